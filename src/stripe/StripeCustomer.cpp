/*
 * Reads a customer's id and creation time from JSON; a missing or mistyped field, or an exception
 * from the JSON library, is returned as invalidResponse.
 */
#include "stripe/StripeCustomer.h"

#include <nlohmann/json.hpp>

#include "stripe/StripeJsonFields.h"

namespace vk {

QDateTime StripeCustomer::date() const {
    // The result is in UTC, so a caller that groups by local day must convert it.
    return stripejson::unixDate(created);
}

std::expected<StripeCustomer, StripeSandboxError> StripeCustomer::fromJson(
    const nlohmann::json& object) {
    try {
        StripeCustomer customer;
        if (!object.is_object() || !stripejson::readString(object, "id", customer.id) ||
            !stripejson::readInt64(object, "created", customer.created)) {
            return std::unexpected(StripeSandboxError::invalidResponse);
        }
        return customer;
    } catch (const nlohmann::json::exception&) {
        return std::unexpected(StripeSandboxError::invalidResponse);
    }
}

}  // namespace vk
