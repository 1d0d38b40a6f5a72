#pragma once

#include <QFuture>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/Clock.h"
#include "storage/CachedRevenueCatReport.h"
#include "storage/EncryptedReportingArchive.h"
#include "stripe/StripeReportingPeriod.h"

namespace vk {

class KeychainWorker;
class RevenueCatReportingModel;
struct RevenueCatReportingState;

// The last report of each period, currency and scope, kept in the encrypted archive so that the
// figures are on screen at start-up before the network answers. Part of the RevenueCat model: it
// lives exactly as long as its model, reads its state and writes it through its updates.
class RevenueCatReportCache {
public:
    // No archive keeps nothing (the UI-test surface).
    RevenueCatReportCache(RevenueCatReportingModel& model,
                          std::optional<EncryptedReportingArchive> archive,
                          std::shared_ptr<KeychainWorker> worker,
                          std::shared_ptr<const Clock> clock);
    RevenueCatReportCache(const RevenueCatReportCache&) = delete;
    RevenueCatReportCache& operator=(const RevenueCatReportCache&) = delete;

    // "revenuecat." + period + "." + CURRENCY + "." + ("all:" + included ids | "project:" + id).
    QString archiveKey(StripeReportingPeriod period, const QString& currency) const;
    // Reads the record of the model's period, currency and scope and applies it once it arrives,
    // unless the scope shown has changed meanwhile or a later restore has started.
    QFuture<void> restore();
    // Saves what the model shows now under its scope; a failed save only adds to the message.
    void persist();

private:
    // A record as the model holds its figures, made on the worker.
    using Restored = CachedRevenueCatReport::Source;

    // The record converted, or none when it is of a schema this version does not read.
    static std::optional<Restored> convert(CachedRevenueCatReport record);
    void apply(Restored& record);
    // Selects a shown project when the selection names none of the restored ones.
    void keepSelectionValid();
    static bool applyFigures(RevenueCatReportingState& s, Restored& record);

    RevenueCatReportingModel& model_;
    std::optional<EncryptedReportingArchive> archive_;
    std::shared_ptr<KeychainWorker> worker_;
    std::shared_ptr<const Clock> clock_;
    // Counts restores of the archived report; only the latest one is applied.
    std::uint64_t restoreTicket_ = 0;
};

}  // namespace vk
