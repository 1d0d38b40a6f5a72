#include "app/SystemRefreshTriggerHandler.h"

#include "models/revenuecat/RevenueCatAccountSession.h"
#include "models/revenuecat/RevenueCatReportingModel.h"
#include "models/stripe/StripeRefreshFreshness.h"
#include "models/stripe/StripeSandboxDashboardModel.h"
#include "models/stripe/TrayReportingScope.h"
#include "reporting/PurchaseSoundNotifier.h"
#include "support/AppUpdatePolicyStore.h"

#include <QPointer>
#include <QTimer>

namespace vk {

namespace {

using Now = std::function<QDateTime()>;
using ActivityHold = PurchaseSoundNotifier::CycleHold;

// The period and currency are read when the task runs, not when the trigger arrived: a change
// made in between is what the user sees by then. `hold` is let go as soon as the activity load
// has settled (or did not run), whatever the report is still doing.
//
// The activity load runs beside the report: the report may wait most of a minute for the charts'
// budget, and the purchases this cycle finds must not wait with it. While the projects are known
// the load asks only for customer information, nothing the report asks as well: no chart, and
// customer requests that take their slots from the same process-wide budget as the report's
// subscription reads (which leave a quarter of that domain to others while they read every
// customer, and take only a few requests a minute once the customers are known). With no project
// known
// yet, the load follows the report and takes the projects it listed.
QCoro::Task<> refreshRevenueCat(QPointer<StripeSandboxDashboardModel> stripe,
                                QPointer<RevenueCatReportingModel> revenueCat,
                                std::shared_ptr<RevenueCatAccountSession> session, bool force,
                                Now now, std::shared_ptr<ActivityHold> hold) {
    if (!stripe || !revenueCat) {
        co_return;
    }
    // The Stripe refresh this trigger started (or one already under way) decides the currency.
    const TrayReportingScope scope = co_await TrayReportingScope::settled(stripe);
    if (!revenueCat) {
        co_return;
    }
    const bool beside = !revenueCat->projects().empty();
    QCoro::Task<> report = revenueCat->refresh(session, scope.period, scope.currency, force, now());
    if (!beside) {
        co_await std::move(report);
        if (!revenueCat) {
            co_return;
        }
    }
    QCoro::Task<> activities =
        revenueCat->refreshActivities(session, force, PurchaseRefreshOrigin::automatic, now());
    co_await std::move(activities);
    hold->release();
    // A report still waiting for its budget goes on by itself.
}

}  // namespace

void handleSystemRefreshTrigger(ReportingRefreshCoordinator::Trigger trigger,
                                StripeSandboxDashboardModel& stripeModel,
                                RevenueCatReportingModel& revenueCatModel,
                                std::shared_ptr<RevenueCatAccountSession> accountSession,
                                AppUpdatePolicyStore* policyStore, std::function<QDateTime()> now,
                                PurchaseSoundNotifier* purchaseNotifier) {
    using Trigger = ReportingRefreshCoordinator::Trigger;
    if (!now) {
        now = [] { return QDateTime::currentDateTimeUtc(); };
    }
    const bool force = trigger != Trigger::appActivated;

    // Every task runs from the event loop with its target as context: a target that is gone by
    // then is left alone.
    if (policyStore != nullptr) {
        QTimer::singleShot(0, policyStore, [policyStore] {
            QCoro::Task<> task = policyStore->refresh(false);
            Q_UNUSED(task);
        });
    }
    // An activation is asked for without force: when the window that brought it has just
    // refreshed Stripe, or is doing so, a second run would only queue behind it and read every
    // account again. So is the minute clock's, within a few seconds only: a window opened just
    // before it has read Stripe a moment ago. A wake and a day change always run (the figures
    // read before may belong to another day).
    bool stripeIsFresh = false;
    if (trigger == Trigger::appActivated) {
        stripeIsFresh = stripeRefreshIsRedundant(stripeModel, now());
    } else if (trigger == Trigger::scheduled) {
        stripeIsFresh = stripeRefreshIsRedundant(stripeModel, now(), stripeScheduledFreshSeconds);
    }
    if (stripeModel.isConnected() && !stripeIsFresh) {
        QTimer::singleShot(0, &stripeModel, [model = &stripeModel] {
            QCoro::Task<> task = model->refresh(PurchaseRefreshOrigin::automatic);
            Q_UNUSED(task);
        });
    }
    // A day change reaches RevenueCat even without a grant: the model settles that itself. So
    // does every trigger while no refresh has read the grant yet: a refresh held back at launch
    // must not leave RevenueCat looking disconnected until the next day. Nor does a grant whose
    // reading failed on the way (a keyring that would not answer, a renewal the backend could not
    // be reached for) count as none: only a load that found no usable grant stops the triggers.
    if (!revenueCatModel.isConnected() && revenueCatModel.hasLoadedConnectionStatus() &&
        revenueCatModel.state().missingGrantReason && trigger != Trigger::calendarDayChanged) {
        return;
    }
    // Taken now, before the Stripe refresh can find a purchase: a batch of this cycle waits for
    // RevenueCat's activity load. A task that never runs (its model gone) lets go of it too.
    auto hold = std::make_shared<ActivityHold>(purchaseNotifier != nullptr
                                                   ? purchaseNotifier->holdForRevenueCatActivity()
                                                   : ActivityHold());
    QTimer::singleShot(0, &revenueCatModel,
                       [stripe = QPointer<StripeSandboxDashboardModel>(&stripeModel),
                        revenueCat = QPointer<RevenueCatReportingModel>(&revenueCatModel),
                        session = std::move(accountSession), force, now, hold] {
                           QCoro::Task<> task =
                               refreshRevenueCat(stripe, revenueCat, session, force, now, hold);
                           Q_UNUSED(task);
                       });
}

}  // namespace vk
