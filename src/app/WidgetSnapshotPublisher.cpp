#include "app/WidgetSnapshotPublisher.h"

#include "app/UITestLaunch.h"
#include "models/revenuecat/RevenueCatReportingModel.h"
#include "models/stripe/StripeSandboxDashboardModel.h"
#include "platform/Clock.h"
#include "reporting/AllSourcesRevenueSummary.h"
#include "reporting/WidgetSnapshotFigures.h"

namespace vk {

bool WidgetSnapshotPublisher::publish(const StripeSandboxDashboardModel& stripe,
                                      const RevenueCatReportingModel& revenueCat,
                                      const VembaKroltWidgetSnapshotStore& store,
                                      const ReloadAllTimelines& reloadAllTimelines,
                                      const Clock& clock, const QStringList& launchArguments) {
    return publish(stripe.state(), revenueCat.state(), store, reloadAllTimelines, clock,
                   launchArguments);
}

bool WidgetSnapshotPublisher::publish(const StripeDashboardState& stripe,
                                      const RevenueCatReportingState& revenueCat,
                                      const VembaKroltWidgetSnapshotStore& store,
                                      const ReloadAllTimelines& reloadAllTimelines,
                                      const Clock& clock, const QStringList& launchArguments) {
    // A UI-test launch shows made-up figures that must never reach the user's widgets.
    if (isUITestLaunch(launchArguments)) {
        return false;
    }
    // At launch, until both providers are known as connected or not, the widgets keep the last
    // snapshot (with its own date) rather than a total that would leave a provider out.
    if (AllSourcesRevenueSummary::awaitsConnectionStatus(stripe, revenueCat,
                                                         OverviewRevenueSource::all)) {
        return false;
    }
    // Nor while only the tray's saved figures are in: the rest of the saved report (balance,
    // activity, metrics) follows a moment later.
    if (stripe.savedSalesFigures) {
        return false;
    }
    // The reload follows the record onto the disk.
    store.save(WidgetSnapshotFigures::snapshot(stripe, revenueCat, clock.now(), clock.timeZone()),
               reloadAllTimelines);
    return true;
}

}  // namespace vk
