#pragma once

#include <QString>

#include <expected>

#include <nlohmann/json_fwd.hpp>

#include "revenuecat/RevenueCatReportingError.h"

namespace vk {

// A project's revenue over one period, in major units of `currency` (9.99 means 9.99 units).
struct RevenueCatPeriodRevenue {
    QString currency;
    double value = 0;

    // {"currency": string, "value": number}, both required.
    static std::expected<RevenueCatPeriodRevenue, RevenueCatReportingError> fromJson(
        const nlohmann::json& object);

    // Same currency in any letter case, both values finite and equal in hundredths.
    bool isEquivalentForDisplay(const RevenueCatPeriodRevenue& other) const;

    friend bool operator==(const RevenueCatPeriodRevenue&,
                           const RevenueCatPeriodRevenue&) = default;
};

}  // namespace vk
