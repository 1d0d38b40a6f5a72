#pragma once

#include <QString>

#include "revenuecat/RevenueCatOverviewMetric.h"

namespace vk {

// One included project's value of a metric, as the metric cards list it.
struct RevenueCatProjectMetricValue {
    QString projectID;
    QString projectName;
    RevenueCatOverviewMetric metric;

    // Project identifier, ":" and metric identifier.
    QString id() const { return projectID + QLatin1Char(':') + metric.id; }

    friend bool operator==(const RevenueCatProjectMetricValue&,
                           const RevenueCatProjectMetricValue&) = default;
};

}  // namespace vk
