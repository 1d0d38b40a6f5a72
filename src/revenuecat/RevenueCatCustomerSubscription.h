#pragma once

#include <QString>

#include <expected>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "revenuecat/RevenueCatReportingError.h"

namespace vk {

// One store subscription of a customer, as far as matching it against Stripe needs.
struct RevenueCatCustomerSubscription {
    QString store;  // stored unchanged
    // A string is kept unchanged, a whole number becomes its decimal text; anything else (absent,
    // null, another type) leaves it empty without failing the record.
    std::optional<QString> storeSubscriptionIdentifier;
    std::optional<QString> environment;  // stored unchanged
    std::optional<QString> status;       // stored lower-cased

    static std::expected<RevenueCatCustomerSubscription, RevenueCatReportingError> fromJson(
        const nlohmann::json& object);

    friend bool operator==(const RevenueCatCustomerSubscription&,
                           const RevenueCatCustomerSubscription&) = default;
};

}  // namespace vk
