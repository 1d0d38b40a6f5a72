#pragma once

#include "app/ReportingRefreshCoordinator.h"

#include <QDateTime>

#include <functional>
#include <memory>

namespace vk {

class AppUpdatePolicyStore;
class PurchaseSoundNotifier;
class RevenueCatAccountSession;
class RevenueCatReportingModel;
class StripeSandboxDashboardModel;

// What the application does with an accepted refresh trigger: it refreshes the version policy,
// the Stripe model (when connected, with the origin automatic, unless an activation or the minute
// clock finds a run under way or just ended) and the RevenueCat report and, beside it, its
// activity feed (when connected or while its connection is not known yet; after a day change also
// when not; the feed follows the report while no project is known). Forced for every
// trigger but an activation. Each refresh starts as its own main-thread task and nothing waits for
// it; the models settle overlapping refreshes themselves. `policyStore` may be null (nothing to
// refresh); `now` defaults to the current date.
//
// The trigger starts one refresh cycle, and a cycle gives one purchase alert: `purchaseNotifier`
// (may be null) holds its deliveries from the trigger until the cycle's RevenueCat activity load
// has settled, so that RevenueCat's purchases join Stripe's instead of following them as an alert
// of their own. The load does not wait for the report, whose charts may wait for their rate
// budget: the hold lasts only as long as the events are read. The other way round, the Stripe
// model holds the deliveries while an automatic run's payments are still to come, so purchases
// of a feed that settles first wait for Stripe's.
void handleSystemRefreshTrigger(ReportingRefreshCoordinator::Trigger trigger,
                                StripeSandboxDashboardModel& stripeModel,
                                RevenueCatReportingModel& revenueCatModel,
                                std::shared_ptr<RevenueCatAccountSession> accountSession,
                                AppUpdatePolicyStore* policyStore,
                                std::function<QDateTime()> now = {},
                                PurchaseSoundNotifier* purchaseNotifier = nullptr);

}  // namespace vk
