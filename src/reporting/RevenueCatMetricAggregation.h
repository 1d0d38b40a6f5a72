#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "revenuecat/RevenueCatOverviewMetric.h"

namespace vk {

// Which RevenueCat metrics may be added across projects, and the adding itself. Stateless.
//
// A card names one metric by a list of the identifiers RevenueCat may report it under, the
// preferred one first. Only additive metrics are ever summed; the subscription-based ones count
// subscriptions, so two projects reporting the same subscription would count it twice.
struct RevenueCatMetricAggregation {
    // At least one identifier of the list is additive.
    static bool isAdditive(const QStringList& ids);
    // At least one identifier of the list counts subscriptions.
    static bool isSubscriptionBased(const QStringList& ids);

    // The sum of the metrics under `outputID`: nothing for an empty list, for differing units or
    // periods, for a value that is not finite or a sum that is not. Name, unit and period are the
    // first metric's; the update time is the earliest present one; incomplete when any input is.
    static std::optional<RevenueCatOverviewMetric> sum(
        const std::vector<RevenueCatOverviewMetric>& metrics, const QString& outputID);
};

}  // namespace vk
