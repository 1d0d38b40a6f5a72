/*
 * Reads a currency and amount from JSON and compares two such amounts as displayed, sharing the
 * hundredths rounding with the overview metrics.
 */
#include "revenuecat/RevenueCatPeriodRevenue.h"

#include "revenuecat/RevenueCatJsonFields.h"
#include "revenuecat/RevenueCatOverviewMetric.h"

namespace vk {

std::expected<RevenueCatPeriodRevenue, RevenueCatReportingError> RevenueCatPeriodRevenue::fromJson(
    const nlohmann::json& object) {
    RevenueCatPeriodRevenue revenue;
    if (!object.is_object() || !revenuecat::readString(object, "currency", revenue.currency) ||
        !revenuecat::readNumber(object, "value", revenue.value)) {
        return std::unexpected(RevenueCatReportingError::invalidResponse);
    }
    return revenue;
}

bool RevenueCatPeriodRevenue::isEquivalentForDisplay(const RevenueCatPeriodRevenue& other) const {
    // Both codes are upper-cased only for the comparison, so "usd" 9.991 matches "USD" 9.994; the
    // stored text keeps its case.
    return currency.toUpper() == other.currency.toUpper() &&
           revenuecat::equalInHundredths(value, other.value);
}

}  // namespace vk
