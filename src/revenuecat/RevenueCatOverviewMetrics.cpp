/*
 * Reads a whole overview answer: the currency first, then the metric list, passing each element to
 * the single-metric reader and keeping the array's order. The result is built locally, so a
 * failure part-way hands out no incomplete list.
 */
#include "revenuecat/RevenueCatOverviewMetrics.h"

#include "revenuecat/RevenueCatJsonFields.h"

namespace vk {

std::expected<RevenueCatOverviewMetrics, RevenueCatReportingError>
RevenueCatOverviewMetrics::fromJson(const nlohmann::json& object) {
    constexpr auto fail = RevenueCatReportingError::invalidResponse;
    RevenueCatOverviewMetrics overview;
    if (!object.is_object() ||
        !revenuecat::readOptionalString(object, "currency", overview.currency)) {
        return std::unexpected(fail);
    }
    const nlohmann::json* metrics = revenuecat::member(object, "metrics");
    // A missing list is a failure, but an empty array is accepted and gives an answer without
    // metrics.
    if (metrics == nullptr || !metrics->is_array()) {
        return std::unexpected(fail);
    }
    overview.metrics.reserve(metrics->size());
    for (const nlohmann::json& element : *metrics) {
        auto metric = RevenueCatOverviewMetric::fromJson(element);
        if (!metric) {
            return std::unexpected(metric.error());
        }
        overview.metrics.push_back(std::move(*metric));
    }
    return overview;
}

}  // namespace vk
