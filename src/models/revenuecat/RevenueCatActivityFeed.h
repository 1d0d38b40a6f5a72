#pragma once

#include <QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "models/revenuecat/RevenueCatAccountSession.h"
#include "models/revenuecat/RevenueCatReportingModel.h"
#include "reporting/PurchaseRefreshOrigin.h"

namespace vk {

class BackendClient;

// The RevenueCat activity feed: recent customer events of the selected or included projects, and
// the purchase alerts that automatic loads feed. Part of the RevenueCat model: it lives exactly
// as long as its model and publishes through the model's own batched writes. One load runs at a
// time, with at most one automatic request waiting behind it.
class RevenueCatActivityFeed {
public:
    explicit RevenueCatActivityFeed(RevenueCatReportingModel& model) : model_(model) {}
    RevenueCatActivityFeed(const RevenueCatActivityFeed&) = delete;
    RevenueCatActivityFeed& operator=(const RevenueCatActivityFeed&) = delete;

    QCoro::Task<> refresh(std::shared_ptr<RevenueCatAccountSession> account, bool force,
                          PurchaseRefreshOrigin origin, QDateTime now);

private:
    using Batch = RevenueCatReportingModel::Batch;
    using LoadFailure = RevenueCatReportingModel::LoadFailure;
    using IDSet = RevenueCatReportingModel::IDSet;
    using TextMap = RevenueCatReportingModel::TextMap;

    struct Queued {
        std::shared_ptr<RevenueCatAccountSession> account;
        bool force = false;
    };

    QCoro::Task<> run(std::shared_ptr<BackendClient> backend, PurchaseRefreshOrigin origin,
                      QDateTime now, std::uint64_t generation);
    QCoro::Task<> fail(LoadFailure failure);
    void end();

    // The text for projects whose events RevenueCat does not give.
    static QString unavailableText(const QStringList& names);

    RevenueCatReportingModel& model_;
    std::optional<Queued> queued_;
    // Projects whose events path answered 404, and the calendar day it did: not asked again
    // before the next day.
    std::map<QString, QDate> eventsMissingOn_;
};

}  // namespace vk
