#pragma once

#include "reporting/OverviewRevenueSource.h"
#include "reporting/RevenueCatReportingState.h"
#include "reporting/StripeDashboardState.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace vk {

// The one revenue figure of both providers: the included Stripe accounts' sales of the tray
// period plus the RevenueCat revenue of the same period, without counting twice a Stripe
// subscription that RevenueCat reports as well. Whenever an input needed for a safe figure is
// missing, stale, failed or cannot be verified, the amount is withheld rather than shown partial.
//
// Computed on demand from the two models' states (`model.state()`) and never stored.
struct AllSourcesRevenueSummary {
    QString currency;                    // upper-case code of the amount
    std::optional<std::int64_t> amount;  // minor units of `currency`; absent when withheld

    AllSourcesRevenueSummary(QString currencyCode, std::optional<std::int64_t> minorUnits)
        : currency(std::move(currencyCode)), amount(minorUnits) {}
    AllSourcesRevenueSummary(const StripeDashboardState& stripe,
                             const RevenueCatReportingState& revenueCat);

    // The amount as currency text; absent when the amount is.
    std::optional<QString> formatted() const;

    // The currency of the figure: the Stripe tray currency among the included sales, else the
    // RevenueCat revenue's currency, else USD.
    static QString currencyFor(const StripeDashboardState& stripe,
                               const RevenueCatReportingState& revenueCat);
    // The currency a source's figure is shown in (the tray label, the revenue card): the chosen
    // provider's own currency first, the other's next, USD last. For `all`, currencyFor() above.
    static QString currencyFor(const StripeDashboardState& stripe,
                               const RevenueCatReportingState& revenueCat,
                               OverviewRevenueSource source);
    // Whether a source's figure still waits to learn if its providers are connected: at launch
    // the Stripe accounts and the RevenueCat grant are read before anything can be said.
    static bool awaitsConnectionStatus(const StripeDashboardState& stripe,
                                       const RevenueCatReportingState& revenueCat,
                                       OverviewRevenueSource source);
    // RevenueCat's part in major units for the period and currency: absent when not connected or
    // not current; the included projects' total when showing all of them, else the selected
    // project's revenue.
    static std::optional<double> revenueCatPart(const RevenueCatReportingState& revenueCat,
                                                const QString& currency,
                                                StripeReportingPeriod period);

    friend bool operator==(const AllSourcesRevenueSummary&,
                           const AllSourcesRevenueSummary&) = default;
};

}  // namespace vk
