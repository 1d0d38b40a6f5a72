#pragma once

#include <QString>

#include <expected>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "revenuecat/RevenueCatOverviewMetric.h"
#include "revenuecat/RevenueCatReportingError.h"

namespace vk {

// The answer of one project's overview request. "metrics" is required; one metric that fails
// (an invalid identifier included) fails the whole answer.
struct RevenueCatOverviewMetrics {
    std::optional<QString> currency;
    std::vector<RevenueCatOverviewMetric> metrics;

    static std::expected<RevenueCatOverviewMetrics, RevenueCatReportingError> fromJson(
        const nlohmann::json& object);
};

}  // namespace vk
