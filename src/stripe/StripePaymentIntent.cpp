/*
 * Decodes a payment intent through a chain of required readers that stops at the first failure,
 * and converts its creation time on request.
 */
#include "stripe/StripePaymentIntent.h"

#include <nlohmann/json.hpp>

#include "stripe/StripeJsonFields.h"

namespace vk {

QDateTime StripePaymentIntent::date() const {
    return stripejson::unixDate(created);
}

std::expected<StripePaymentIntent, StripeSandboxError> StripePaymentIntent::fromJson(
    const nlohmann::json& object) {
    const auto invalid = std::unexpected(StripeSandboxError::invalidResponse);
    try {
        StripePaymentIntent payment;
        // The object check must come first, since the readers require an object. Only presence,
        // type and integer range are tested: a negative amount or an unfamiliar status still
        // decodes.
        if (!object.is_object() || !stripejson::readString(object, "id", payment.id) ||
            !stripejson::readBool(object, "livemode", payment.livemode) ||
            !stripejson::readInt64(object, "amount_received", payment.amount_received) ||
            !stripejson::readString(object, "currency", payment.currency) ||
            !stripejson::readString(object, "status", payment.status) ||
            !stripejson::readInt64(object, "created", payment.created)) {
            return invalid;
        }
        return payment;
    } catch (const nlohmann::json::exception&) {
        return invalid;
    }
}

}  // namespace vk
