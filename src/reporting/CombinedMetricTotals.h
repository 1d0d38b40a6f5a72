#pragma once

#include "reporting/SubscriptionMetricCatalogue.h"
#include "revenuecat/RevenueCatOverviewMetric.h"
#include "stripe/StripeSubscriptionMetrics.h"

#include <QMap>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace vk {

// The one combined value of a metric card that shows both providers: Revenue, Subscribers,
// Active Trials, MRR and ARR add the Stripe figure and the RevenueCat figure of the current scopes
// without counting twice a Stripe subscription that RevenueCat also reports. Whenever a rule
// cannot be satisfied there is no combined value: never a partial or estimated sum.
namespace combined_metric {

// The Stripe accounts in scope and, per account, the subscriptions RevenueCat also reports.
struct OverlapContext {
    QSet<QString> accountIDs;
    std::map<QString, QSet<QString>> exclusions;
};

// What the combination reads of the two providers. The Stripe side is asked lazily, and only
// as far as the card needs it; an empty function stands for "no Stripe model".
struct Sources {
    // The RevenueCat metric of the current project scope (the aggregate of the included projects
    // or the selected project's).
    std::optional<RevenueCatOverviewMetric> revenueCatMetric;
    // The currency RevenueCat reported the overview metrics in.
    std::optional<QString> revenueCatCurrency;
    bool hasStripeModel = false;
    // The overlap context for the given Stripe store identifiers (none: the active
    // subscriptions RevenueCat reports for its scope).
    std::function<std::optional<OverlapContext>(std::optional<QSet<QString>>)> overlapContext;
    // The Stripe metrics of the scope without the excluded subscriptions.
    std::function<std::optional<StripeSubscriptionMetrics>(const std::map<QString, QSet<QString>>&)>
        recurringMetrics;
    // The trialing Stripe-store subscriptions RevenueCat reports for its scope.
    std::function<std::optional<QSet<QString>>()> trialIdentifiers;
    // Stripe trials of the context's accounts outside its exclusions.
    std::function<std::optional<std::int64_t>(const OverlapContext&)> activeTrialCount;
    // The combined revenue of both providers, formatted.
    std::function<std::optional<QString>()> combinedRevenue;
};

std::optional<QString> summedValue(MetricCardKind kind, const Sources& sources);

// The Stripe count plus the RevenueCat value, as a grouped integer ("12,345"); none unless the
// total is finite, whole, within 64 bits and (unless allowed) not negative.
std::optional<QString> formatCombinedCount(double revenueCatValue, std::int64_t stripeCount,
                                           bool allowsNegative);

// A RevenueCat money metric plus Stripe's totals of the same currency: none when the RevenueCat
// unit is no currency code, a Stripe total is in another currency, or a sum does not fit.
std::optional<QString> combinedMoney(const RevenueCatOverviewMetric& revenueCat,
                                     const std::optional<QString>& revenueCatCurrency,
                                     const QMap<QString, std::int64_t>& stripeTotals);

}  // namespace combined_metric
}  // namespace vk
