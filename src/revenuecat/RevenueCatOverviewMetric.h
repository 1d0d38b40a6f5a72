#pragma once

#include <QDateTime>
#include <QString>

#include <expected>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "revenuecat/RevenueCatReportingError.h"

namespace vk {

// One metric of a project: read from the overview answer, or built from a chart, an aggregation
// or the report cache. The identifier is unique only within one project.
struct RevenueCatOverviewMetric {
    QString id;
    QString name;
    QString unit;
    std::optional<QString> period;
    double value = 0;
    std::optional<QDateTime> lastUpdatedAt;
    bool isIncomplete = false;

    // "id" (required; an identifier that fails the identifier check fails the record), "name"
    // (defaults to the id), "unit" (defaults to ""), "period", "value" (required number),
    // "incomplete" (defaults to false) and "last_updated_at_iso8601". An update time in none of
    // the accepted forms leaves `lastUpdatedAt` empty and is no failure.
    static std::expected<RevenueCatOverviewMetric, RevenueCatReportingError> fromJson(
        const nlohmann::json& object);

    // Accepted update-time forms, in this order: internet date-time without and with a fraction
    // of a second, then "yyyy-MM-dd HH:mm:ss.SSSSSS" with an offset.
    static std::optional<QDateTime> parseUpdateTime(const QString& text);

    // Same texts, flag and period, and both values finite and equal once rounded to hundredths:
    // what the user sees would not change. The update time is not compared.
    bool isEquivalentForDisplay(const RevenueCatOverviewMetric& other) const;

    // All seven fields; a value that is not a number equals nothing.
    friend bool operator==(const RevenueCatOverviewMetric&,
                           const RevenueCatOverviewMetric&) = default;
};

namespace revenuecat {
// Both finite and equal once multiplied by 100 and rounded half away from zero.
bool equalInHundredths(double a, double b);
}  // namespace revenuecat

}  // namespace vk
