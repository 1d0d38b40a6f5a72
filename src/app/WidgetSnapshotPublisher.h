#pragma once

#include "reporting/RevenueCatReportingState.h"
#include "reporting/StripeDashboardState.h"
#include "snapshot/VembaKroltWidgetSnapshot.h"
#include "snapshot/VembaKroltWidgetSnapshotStore.h"

#include <QStringList>

#include <chrono>
#include <functional>

namespace vk {

class Clock;
class RevenueCatReportingModel;
class StripeSandboxDashboardModel;

// Turns the two models' current state into the widget snapshot, stores it in the shared suite
// and asks the widget host to reload. The only producer of the snapshot; the application calls it
// whenever the models' figures change, whether or not a window is open. The figures themselves
// are WidgetSnapshotFigures'.
struct WidgetSnapshotPublisher {
    using ReloadAllTimelines = std::function<void()>;

    // One refresh moves the models one after the other (Stripe's report, RevenueCat's, its
    // activity), and each move publishes: a snapshot that differs from the stored one only in
    // its time, by less than this, is the same refresh's, and is neither stored nor reloaded.
    // The widgets show that time in minutes ("updated 2 min ago"), and refreshes come a minute
    // apart: each refresh still stores its time once, so that the widgets say truly how old
    // their figures are.
    static constexpr std::chrono::seconds sameRefreshSpan{30};

    // Builds the snapshot and saves it, then asks for a reload once the snapshot is on disk (at
    // once when the save did nothing). A snapshot of the figures stored already, of the same
    // refresh (see sameRefreshSpan), is neither saved nor reloaded, and answers true.
    // A UI-test launch (see isUITestLaunch) builds, saves and asks nothing, and so does a launch
    // that has not yet read both the Stripe accounts and the RevenueCat grant; both answer false.
    // `store` should carry no reload request of its own: this asks once, after the save.
    static bool publish(const StripeSandboxDashboardModel& stripe,
                        const RevenueCatReportingModel& revenueCat,
                        const VembaKroltWidgetSnapshotStore& store,
                        const ReloadAllTimelines& reloadAllTimelines, const Clock& clock,
                        const QStringList& launchArguments);
    static bool publish(const StripeDashboardState& stripe,
                        const RevenueCatReportingState& revenueCat,
                        const VembaKroltWidgetSnapshotStore& store,
                        const ReloadAllTimelines& reloadAllTimelines, const Clock& clock,
                        const QStringList& launchArguments);

    // Whether `snapshot` holds the figures `store` holds, and a time of the same refresh.
    static bool sameRefreshAsStored(const VembaKroltWidgetSnapshotStore& store,
                                    const VembaKroltWidgetSnapshot& snapshot);
};

}  // namespace vk
