#pragma once

#include <QHash>
#include <QString>

#include "revenuecat/RevenueCatOverviewMetric.h"

namespace vk {

// What the chart fetch of one project gives: the metrics it could derive and, for every chart
// that failed, a short reason. A metric id is in at most one of the maps; a chart that was not
// requested is in neither.
struct RevenueCatChartFetchResult {
    QHash<QString, RevenueCatOverviewMetric> metrics;  // by metric id
    QHash<QString, QString> failureReasons;            // by metric id

    friend bool operator==(const RevenueCatChartFetchResult&,
                           const RevenueCatChartFetchResult&) = default;
};

}  // namespace vk
