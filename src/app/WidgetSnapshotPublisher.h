#pragma once

#include "reporting/RevenueCatReportingState.h"
#include "reporting/StripeDashboardState.h"
#include "snapshot/VembaKroltWidgetSnapshot.h"
#include "snapshot/VembaKroltWidgetSnapshotStore.h"

#include <QDateTime>
#include <QLocale>
#include <QStringList>
#include <QTimeZone>

#include <functional>
#include <optional>

namespace vk {

class Clock;
class RevenueCatReportingModel;
class StripeSandboxDashboardModel;

// Turns the two models' current state into the widget snapshot, stores it in the shared suite
// and asks the widget host to reload. The only producer of the snapshot; the popover and the
// dashboard call it when they start and whenever the figures they watch change.
//
// The snapshot carries totals, the latest activity and three recurring-revenue insights, never a
// customer, product, account or project name or id, nor a payment status.
struct WidgetSnapshotPublisher {
    using ReloadAllTimelines = std::function<void()>;

    // Builds the snapshot and saves it, then asks for a reload (also when the save did nothing).
    // A UI-test launch (see isUITestLaunch) builds, saves and asks nothing, and so does a launch
    // that has not yet read both the Stripe accounts and the RevenueCat grant. `store` should carry
    // no reload request of its own: this asks once, after the save.
    static void publish(const StripeSandboxDashboardModel& stripe,
                        const RevenueCatReportingModel& revenueCat,
                        const VembaKroltWidgetSnapshotStore& store,
                        const ReloadAllTimelines& reloadAllTimelines, const Clock& clock,
                        const QStringList& launchArguments);
    static void publish(const StripeDashboardState& stripe,
                        const RevenueCatReportingState& revenueCat,
                        const VembaKroltWidgetSnapshotStore& store,
                        const ReloadAllTimelines& reloadAllTimelines, const Clock& clock,
                        const QStringList& launchArguments);

    // The record for two model states. `now` and `zone` place the tray period for the recurring
    // metrics; `locale` groups the subscriber count.
    static VembaKroltWidgetSnapshot snapshot(const StripeDashboardState& stripe,
                                             const RevenueCatReportingState& revenueCat,
                                             const QDateTime& now, const QTimeZone& zone,
                                             const QLocale& locale = QLocale());

    // The newest succeeded Stripe payment or RevenueCat event, reduced to provider, date, amount
    // and a fixed label; Stripe first on equal dates.
    static std::optional<VembaKroltWidgetSnapshot::Activity> latestSanitizedActivity(
        const StripeDashboardState& stripe, const RevenueCatReportingState& revenueCat);

    // The Stripe recurring metrics without the subscriptions RevenueCat already reports as
    // active; absent when that overlap is unknown.
    static std::optional<StripeSubscriptionMetrics> duplicateAdjustedRecurringMetrics(
        const StripeDashboardState& stripe, const RevenueCatReportingState& revenueCat,
        const QDateTime& now, const QTimeZone& zone);

    // The available balance in `currency`: absent without a balance, without an entry in the
    // currency, or when the entries do not add up within 64 bits.
    static std::optional<std::int64_t> availableBalance(const StripeDashboardState& stripe,
                                                        const QString& currency);
};

}  // namespace vk
