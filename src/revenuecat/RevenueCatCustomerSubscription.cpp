/*
 * Decodes one subscription record, strict about the types of its store, environment and status but
 * lenient about the store's own identifier, which may arrive as text or as a number.
 */
#include "revenuecat/RevenueCatCustomerSubscription.h"

#include "revenuecat/RevenueCatJsonFields.h"

namespace vk {

std::expected<RevenueCatCustomerSubscription, RevenueCatReportingError>
RevenueCatCustomerSubscription::fromJson(const nlohmann::json& object) {
    RevenueCatCustomerSubscription subscription;
    if (!object.is_object() || !revenuecat::readString(object, "store", subscription.store) ||
        !revenuecat::readOptionalString(object, "environment", subscription.environment) ||
        !revenuecat::readOptionalString(object, "status", subscription.status)) {
        return std::unexpected(RevenueCatReportingError::invalidResponse);
    }
    // An absent or null status stays empty and is not an error; "Active" and "ACTIVE" both become
    // "active".
    if (subscription.status) {
        subscription.status = subscription.status->toLower();
    }
    if (const nlohmann::json* identifier =
            revenuecat::member(object, "store_subscription_identifier")) {
        if (identifier->is_string()) {
            // integerValue also takes a whole number written with a fraction: 42.0 gives "42",
            // while 42.5 leaves the field empty.
            subscription.storeSubscriptionIdentifier = revenuecat::stringValue(*identifier);
        } else if (const auto number = revenuecat::integerValue(*identifier)) {
            subscription.storeSubscriptionIdentifier = QString::number(*number);
        }
    }
    return subscription;
}

}  // namespace vk
