#pragma once

#include <QString>

#include <expected>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "revenuecat/RevenueCatCustomer.h"
#include "revenuecat/RevenueCatReportingError.h"

namespace vk {

// One page of a project's customers.
struct RevenueCatCustomerList {
    std::vector<RevenueCatCustomer> items;
    std::optional<QString> nextPage;  // "next_page": a path with its query

    static std::expected<RevenueCatCustomerList, RevenueCatReportingError> fromJson(
        const nlohmann::json& object);
};

}  // namespace vk
