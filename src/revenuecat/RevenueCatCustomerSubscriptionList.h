#pragma once

#include <QString>

#include <expected>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "revenuecat/RevenueCatCustomerSubscription.h"
#include "revenuecat/RevenueCatReportingError.h"

namespace vk {

// One page of a customer's subscriptions.
struct RevenueCatCustomerSubscriptionList {
    std::vector<RevenueCatCustomerSubscription> items;
    std::optional<QString> nextPage;  // "next_page": a path with its query

    static std::expected<RevenueCatCustomerSubscriptionList, RevenueCatReportingError> fromJson(
        const nlohmann::json& object);
};

}  // namespace vk
