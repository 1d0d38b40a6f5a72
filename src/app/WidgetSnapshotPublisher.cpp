#include "app/WidgetSnapshotPublisher.h"

#include "app/UITestLaunch.h"
#include "models/revenuecat/RevenueCatReportingModel.h"
#include "models/stripe/StripeSandboxDashboardModel.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "reporting/AllSourcesRevenueSummary.h"
#include "reporting/WidgetSnapshotFigures.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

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
    const VembaKroltWidgetSnapshot snapshot =
        WidgetSnapshotFigures::snapshot(stripe, revenueCat, clock.now(), clock.timeZone());
    if (sameRefreshAsStored(store, snapshot)) {
        return true;
    }
    // The reload follows the record onto the disk.
    store.save(snapshot, reloadAllTimelines);
    return true;
}

bool WidgetSnapshotPublisher::sameRefreshAsStored(const VembaKroltWidgetSnapshotStore& store,
                                                  const VembaKroltWidgetSnapshot& snapshot) {
    if (!store.suite()) {
        return false;
    }
    // What this process stored last (the store's view, with its writes still on their way): no
    // read of the file.
    const std::optional<QByteArray> bytes = store.suite()->stored(preference::widgetSnapshot);
    const std::optional<VembaKroltWidgetSnapshot> stored =
        bytes ? VembaKroltWidgetSnapshot::decode(*bytes) : std::nullopt;
    if (!stored || !stored->updatedAt.isValid() || !snapshot.updatedAt.isValid()) {
        return false;
    }
    const qint64 apartMs = std::abs(stored->updatedAt.msecsTo(snapshot.updatedAt));
    if (apartMs >= std::chrono::milliseconds(sameRefreshSpan).count()) {
        return false;
    }
    // Compared as stored, in JSON, where a date read back may differ from the one written in its
    // last fraction of a millisecond.
    nlohmann::json storedJson =
        nlohmann::json::parse(bytes->constBegin(), bytes->constEnd(), nullptr, false);
    nlohmann::json snapshotJson = snapshot.toJson();
    if (!storedJson.is_object()) {
        return false;
    }
    storedJson.erase("updatedAt");
    snapshotJson.erase("updatedAt");
    return storedJson == snapshotJson;
}

}  // namespace vk
