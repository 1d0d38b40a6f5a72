#pragma once

#include "stripe/StripeSubscriptionMetrics.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace vk {

// The tint of a metric card's symbol: the desktop's standard named colours.
enum class MetricTint { blue, green, purple, pink, orange, cyan, teal, red };

// Which cards the metric grids show: twelve simple ones or four advanced ones. Stored under
// "insights.metricMode" as "simple" or "advanced"; any other stored text reads as simple.
enum class MetricMode { simple, advanced };
QString rawValue(MetricMode mode);
MetricMode metricModeFromStored(const QString& stored);

// The cards, in catalogue order.
enum class MetricCardKind {
    mrr,
    revenue,
    arr,
    subscribers,
    activeTrials,
    customers,
    activeCustomers,
    activesMovement,
    newPaidSubs,
    churn,
    conversion,
    mrrMovement,
    ltv,
    ltvPerSubscriber,
    trialConversion,
    refundRate,
};

// One card: what it is called and shows, the sentence that stands in for a missing Stripe value,
// and the RevenueCat metric identifiers that stand for it, in order of preference.
struct SubscriptionMetric {
    MetricCardKind kind;
    QString title;
    QString symbol;
    MetricTint tint;
    QString detail;
    std::optional<QString> stripeUnavailable;
    QStringList revenueCatIDs;

    friend bool operator==(const SubscriptionMetric&, const SubscriptionMetric&) = default;
};

// The Stripe figures the cards' Stripe values are made of.
struct StripeMetricFigures {
    std::optional<StripeSubscriptionMetrics> metrics;
    // The finished revenue text of the Revenue card.
    std::optional<QString> revenueValue;
    std::optional<double> refundRate;
    std::optional<double> trialConversionRate;
};

namespace metric_catalogue {

const std::vector<SubscriptionMetric>& simpleMetrics();
const std::vector<SubscriptionMetric>& advancedMetrics();
// The mode's cards, the first `limit` of them when a limit is given.
std::vector<SubscriptionMetric> visibleMetrics(MetricMode mode, std::optional<int> limit);
// Every RevenueCat identifier some card of either mode stands for.
QStringList coveredRevenueCatIDs();
// The card's Stripe value text; none when Stripe has no value for it.
std::optional<QString> stripeValue(const SubscriptionMetric& metric,
                                   const StripeMetricFigures& figures);

}  // namespace metric_catalogue
}  // namespace vk
