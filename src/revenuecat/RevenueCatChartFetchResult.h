#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include "platform/StringCatalog.h"
#include "revenuecat/RevenueCatOverviewMetric.h"

namespace vk {

// What the chart fetch of one project gives: the metrics it could derive, for every chart that
// failed a short reason, and the charts the rate budget held back this time. A metric id is in
// at most one of the three; a chart that was not requested is in none.
struct RevenueCatChartFetchResult {
    QHash<QString, RevenueCatOverviewMetric> metrics;  // by metric id
    QHash<QString, QString> failureReasons;            // by metric id
    QSet<QString> deferredMetricIDs;

    friend bool operator==(const RevenueCatChartFetchResult&,
                           const RevenueCatChartFetchResult&) = default;
};

namespace revenuecat {

// A project's failure text when only some of its charts failed: its other metrics are still
// shown or on their way.
inline QString chartsFailedText() {
    return uiText("Some charts could not be loaded.");
}

}  // namespace revenuecat

}  // namespace vk
