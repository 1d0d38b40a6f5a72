/*
 * Sorts metric identifiers into two fixed sets and folds a list of metrics into one. The additive
 * set is built from the subscription set, so the two answers overlap rather than exclude each
 * other. The sum consults neither set: whoever calls it has to ask about the identifiers first.
 */
#include "reporting/RevenueCatMetricAggregation.h"

#include <QSet>

#include <cmath>

namespace vk {

namespace {

const QSet<QString>& subscriptionBasedIDs() {
    static const QSet<QString> ids{
        QStringLiteral("mrr"),
        QStringLiteral("monthly_recurring_revenue"),
        QStringLiteral("arr"),
        QStringLiteral("annual_recurring_revenue"),
        QStringLiteral("actives"),
        QStringLiteral("active_subscriptions"),
        QStringLiteral("active_subscribers"),
        QStringLiteral("active_trials"),
        QStringLiteral("trials"),
        QStringLiteral("actives_movement"),
        QStringLiteral("actives_new"),
        QStringLiteral("mrr_movement"),
    };
    return ids;
}

// Starts from a copy of the subscription set, so an identifier added there becomes additive too.
// "mrr" is in both sets, "revenue" only in this one.
const QSet<QString>& additiveIDs() {
    static const QSet<QString> ids = [] {
        QSet<QString> all = subscriptionBasedIDs();
        all.insert(QStringLiteral("customers_new"));
        all.insert(QStringLiteral("new_customers"));
        all.insert(QStringLiteral("revenue"));
        return all;
    }();
    return ids;
}

}  // namespace

// Matching is exact and case-sensitive, and an empty list gives false.
bool RevenueCatMetricAggregation::isAdditive(const QStringList& ids) {
    for (const QString& id : ids) {
        if (additiveIDs().contains(id)) {
            return true;
        }
    }
    return false;
}

bool RevenueCatMetricAggregation::isSubscriptionBased(const QStringList& ids) {
    for (const QString& id : ids) {
        if (subscriptionBasedIDs().contains(id)) {
            return true;
        }
    }
    return false;
}

std::optional<RevenueCatOverviewMetric> RevenueCatMetricAggregation::sum(
    const std::vector<RevenueCatOverviewMetric>& metrics, const QString& outputID) {
    if (metrics.empty()) {
        return std::nullopt;
    }
    const RevenueCatOverviewMetric& first = metrics.front();
    double total = 0;
    std::optional<QDateTime> earliest;
    bool incomplete = false;
    for (const RevenueCatOverviewMetric& metric : metrics) {
        // One misfit drops the whole result, since a partial total would pass for a full one.
        if (metric.unit != first.unit || metric.period != first.period ||
            !std::isfinite(metric.value)) {
            return std::nullopt;
        }
        total += metric.value;
        // A metric without a time is passed over; with none, 10:00 and 09:00, the result carries
        // 09:00.
        if (metric.lastUpdatedAt && (!earliest || *metric.lastUpdatedAt < *earliest)) {
            earliest = metric.lastUpdatedAt;
        }
        incomplete = incomplete || metric.isIncomplete;
    }
    // Finite values can still overflow together: 1e308 + 1e308 is infinite.
    if (!std::isfinite(total)) {
        return std::nullopt;
    }
    RevenueCatOverviewMetric result;
    result.id = outputID;
    result.name = first.name;
    result.unit = first.unit;
    result.period = first.period;
    result.value = total;
    result.lastUpdatedAt = earliest;
    result.isIncomplete = incomplete;
    return result;
}

}  // namespace vk
