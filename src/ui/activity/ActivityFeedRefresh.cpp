#include "ui/activity/ActivityFeedRefresh.h"

#include "models/revenuecat/RevenueCatReportingModel.h"
#include "models/stripe/StripeSandboxDashboardModel.h"

#include <QDateTime>

#include <QCoroTask>

namespace vk::ui {

namespace {

QCoro::Task<> load(QPointer<StripeSandboxDashboardModel> stripe,
                   QPointer<RevenueCatReportingModel> revenueCat,
                   std::shared_ptr<RevenueCatAccountSession> account, bool force,
                   PurchaseRefreshOrigin origin, bool includeStripe) {
    if (includeStripe && stripe && stripe->isConnected()) {
        co_await stripe->refresh(origin);
    }
    if (revenueCat) {
        co_await revenueCat->refreshActivities(account, force, origin,
                                               QDateTime::currentDateTimeUtc());
    }
}

}  // namespace

void refreshActivityFeed(QPointer<StripeSandboxDashboardModel> stripe,
                         QPointer<RevenueCatReportingModel> revenueCat,
                         std::shared_ptr<RevenueCatAccountSession> account, bool force,
                         PurchaseRefreshOrigin origin, bool includeStripe) {
    QCoro::Task<> task = load(std::move(stripe), std::move(revenueCat), std::move(account), force,
                              origin, includeStripe);
    (void)task;
}

}  // namespace vk::ui
