#include "ui/activity/ActivityFeedRefresh.h"

#include "models/revenuecat/RevenueCatReportingModel.h"
#include "models/stripe/StripeSandboxDashboardModel.h"
#include "models/stripe/TrayReportingScope.h"

#include <QDateTime>

#include <QCoroTask>

namespace vk::ui {

namespace {

// The launch's first activity load, with no report under way: the launch's report still waits
// for Stripe's currency (the dashboard's activity card appears before the tray's first figure is
// in).
bool aheadOfTheReport(const RevenueCatReportingModel& revenueCat) {
    return revenueCat.isConnected() && !revenueCat.isLoading() && !revenueCat.activitiesLoading() &&
           !revenueCat.activitiesUpdatedAt();
}

QCoro::Task<> load(QPointer<StripeSandboxDashboardModel> stripe,
                   QPointer<RevenueCatReportingModel> revenueCat,
                   std::shared_ptr<RevenueCatAccountSession> account, bool force,
                   PurchaseRefreshOrigin origin, bool includeStripe) {
    if (includeStripe && stripe && stripe->isConnected()) {
        co_await stripe->refresh(origin);
    }
    // An activity load ahead of the launch's report would read every customers page (and the
    // project list, when no saved report knows it) for itself, and the report then the same
    // again. So it follows the report then: the report is asked for in the tray's scope once
    // Stripe's currency is known (the launch's own request takes it in when that came first), and
    // the activity load waits for its project list and starts its pass from its listing.
    if (revenueCat && stripe && aheadOfTheReport(*revenueCat)) {
        const TrayReportingScope scope = co_await TrayReportingScope::settled(stripe);
        if (revenueCat && aheadOfTheReport(*revenueCat)) {
            QCoro::Task<> report = revenueCat->refresh(account, scope.period, scope.currency, false,
                                                       QDateTime::currentDateTimeUtc());
            // Goes on by itself; the activity load below waits for what it lists.
            (void)report;
        }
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
