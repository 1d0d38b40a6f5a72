#pragma once

#include <expected>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "revenuecat/RevenueCatCustomerEvent.h"
#include "revenuecat/RevenueCatReportingError.h"

namespace vk {

// The answer of one customer's events request: "items" only, never a further page.
struct RevenueCatCustomerEventList {
    std::vector<RevenueCatCustomerEvent> items;

    static std::expected<RevenueCatCustomerEventList, RevenueCatReportingError> fromJson(
        const nlohmann::json& object);
};

}  // namespace vk
