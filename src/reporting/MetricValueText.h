#pragma once

#include "revenuecat/RevenueCatOverviewMetric.h"
#include "stripe/StripeBalanceTransaction.h"
#include "stripe/StripeSubscription.h"

#include <QDateTime>
#include <QMap>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace vk::metric_text {

// The value texts of the metric cards. Percentages are written the way the en_US formatter
// writes them ("12.5%"), everywhere.

// Each currency's amount as Stripe money, codes ascending, joined by " · "; empty for none.
QString formattedMoneyTotals(const QMap<QString, std::int64_t>& totals);
// A ratio as a percentage with at most two fraction digits; none for none or a non-finite ratio.
std::optional<QString> formattedPercent(std::optional<double> ratio);

// A RevenueCat metric on a card: money (two fraction digits, in the RevenueCat report's currency,
// "USD" when it has none), a percentage, or a plain number.
std::optional<QString> revenueCatCardValue(const RevenueCatOverviewMetric& metric,
                                           const QString& cardTitle,
                                           const std::optional<QString>& reportCurrency);
// A row of the further RevenueCat metrics: by its unit.
QString additionalMetricValue(const RevenueCatOverviewMetric& metric,
                              const std::optional<QString>& reportCurrency);
// One project's value on a card while all projects are shown.
QString projectMetricValue(const RevenueCatOverviewMetric& metric);

// The RevenueCat metrics no card covers, by name, case ignored.
std::vector<RevenueCatOverviewMetric> additionalMetrics(
    const std::map<QString, RevenueCatOverviewMetric>& metrics);

// Refunded share of the charged amount in `currency` (any case), from the categories of the
// transactions; none without charges, or when a sum does not fit 64 bits.
std::optional<double> stripeRefundRate(const std::vector<StripeBalanceTransaction>& transactions,
                                       const QString& currency);
// The same over several lists taken together (the included accounts' sales), without joining them.
std::optional<double> stripeRefundRate(
    const std::vector<const std::vector<StripeBalanceTransaction>*>& lists,
    const QString& currency);
// Share of the trials that ended within [start, end] and went on to be paid; none without such
// a trial.
std::optional<double> stripeTrialConversionRate(
    const std::vector<StripeSubscription>& subscriptions, const QDateTime& start,
    const QDateTime& end);

}  // namespace vk::metric_text
