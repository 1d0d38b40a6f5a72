#pragma once

#include <QString>

#include <expected>

#include <nlohmann/json_fwd.hpp>

#include "revenuecat/RevenueCatReportingError.h"

namespace vk {

// One customer of a project; only its identifier is read.
struct RevenueCatCustomer {
    QString id;

    static std::expected<RevenueCatCustomer, RevenueCatReportingError> fromJson(
        const nlohmann::json& object);

    friend bool operator==(const RevenueCatCustomer&, const RevenueCatCustomer&) = default;
};

}  // namespace vk
