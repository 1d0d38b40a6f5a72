#pragma once

#include <QFuture>
#include <QString>

#include <cstdint>
#include <optional>

#include "models/revenuecat/RevenueCatReportingModel.h"
#include "storage/EncryptedReportingArchive.h"
#include "stripe/StripeReportingPeriod.h"

namespace vk {

struct CachedRevenueCatReport;

// The last report of each period, currency and scope, kept in the encrypted archive so that the
// figures are on screen at start-up before the network answers. Part of the RevenueCat model: it
// lives exactly as long as its model and writes the model's state through the model's own
// batched writes.
class RevenueCatReportCache {
public:
    // No archive keeps nothing (the UI-test surface).
    RevenueCatReportCache(RevenueCatReportingModel& model,
                          std::optional<EncryptedReportingArchive> archive);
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
    using Batch = RevenueCatReportingModel::Batch;

    void apply(const CachedRevenueCatReport& record);

    RevenueCatReportingModel& model_;
    std::optional<EncryptedReportingArchive> archive_;
    // Counts restores of the archived report; only the latest one is applied.
    std::uint64_t restoreTicket_ = 0;
};

}  // namespace vk
