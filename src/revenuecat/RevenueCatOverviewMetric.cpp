/*
 * Turns one JSON metric into a record and decides whether two records look the same to the user.
 * Reading stops at the first required or mistyped field that fails, while an unreadable update
 * time is tolerated. The rounding comparison here is also what period revenues use.
 */
#include "revenuecat/RevenueCatOverviewMetric.h"

#include "revenuecat/RevenueCatDateText.h"
#include "revenuecat/RevenueCatJsonFields.h"

#include <cmath>

namespace vk {

namespace revenuecat {

// 9.991 and 9.994 both round to 999 and are equal; 9.994 and 9.996 give 999 and 1000 and are not,
// although they lie closer together. Without the finite check two equal infinities would pass.
bool equalInHundredths(double a, double b) {
    if (!std::isfinite(a) || !std::isfinite(b)) {
        return false;
    }
    return std::round(a * 100) == std::round(b * 100);
}

}  // namespace revenuecat

std::optional<QDateTime> RevenueCatOverviewMetric::parseUpdateTime(const QString& text) {
    std::optional<double> seconds = revenuecat::parseInternetDateTime(text, false);
    if (!seconds) {
        seconds = revenuecat::parseInternetDateTime(text, true);
    }
    if (!seconds) {
        seconds = revenuecat::parseMicrosecondDateTime(text);
    }
    if (!seconds) {
        return std::nullopt;
    }
    return revenuecat::dateFromEpochSeconds(*seconds);
}

std::expected<RevenueCatOverviewMetric, RevenueCatReportingError>
RevenueCatOverviewMetric::fromJson(const nlohmann::json& object) {
    constexpr auto fail = RevenueCatReportingError::invalidResponse;
    RevenueCatOverviewMetric metric;
    // The order matters: the identifier check looks at metric.id, which the read before it has
    // just filled.
    if (!object.is_object() || !revenuecat::readString(object, "id", metric.id) ||
        !revenuecat::isValidIdentifier(metric.id)) {
        return std::unexpected(fail);
    }
    // These go through optionals because their fields are plain values; the defaults are applied
    // further down, once all reads have succeeded.
    std::optional<QString> name;
    std::optional<QString> unit;
    std::optional<bool> incomplete;
    std::optional<QString> updated;
    if (!revenuecat::readOptionalString(object, "name", name) ||
        !revenuecat::readOptionalString(object, "unit", unit) ||
        !revenuecat::readOptionalString(object, "period", metric.period) ||
        !revenuecat::readNumber(object, "value", metric.value) ||
        !revenuecat::readOptionalBool(object, "incomplete", incomplete) ||
        !revenuecat::readOptionalString(object, "last_updated_at_iso8601", updated)) {
        return std::unexpected(fail);
    }
    // The fallback relies on the identifier having been read and checked above.
    metric.name = name.value_or(metric.id);
    metric.unit = unit.value_or(QString());
    metric.isIncomplete = incomplete.value_or(false);
    if (updated) {
        metric.lastUpdatedAt = parseUpdateTime(*updated);
    }
    return metric;
}

bool RevenueCatOverviewMetric::isEquivalentForDisplay(const RevenueCatOverviewMetric& other) const {
    return id == other.id && name == other.name && unit == other.unit && period == other.period &&
           isIncomplete == other.isIncomplete && revenuecat::equalInHundredths(value, other.value);
}

}  // namespace vk
