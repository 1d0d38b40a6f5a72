#pragma once

#include "reporting/RevenueCatReportingState.h"
#include "reporting/StripeDashboardState.h"
#include "snapshot/VembaKroltWidgetSnapshot.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <optional>

namespace vk {

// The figures of the widget snapshot, from the two models' states: totals, the latest activity
// and three recurring-revenue insights, never a customer, product, account or project name or id,
// nor a payment status.
struct WidgetSnapshotFigures {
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

    // The available balance in `currency` (upper case): absent without a balance, without an
    // entry in the currency, or when the entries do not add up within 64 bits.
    static std::optional<std::int64_t> availableBalance(const StripeDashboardState& stripe,
                                                        const QString& currency);
};

}  // namespace vk
