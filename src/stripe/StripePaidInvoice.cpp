/*
 * Decodes one invoice by running its field readers as a single short-circuit chain. The first
 * reader that fails ends the chain, and the partly filled invoice is dropped.
 */
#include "stripe/StripePaidInvoice.h"

#include <nlohmann/json.hpp>

#include "stripe/StripeJsonFields.h"

namespace vk {

std::expected<StripePaidInvoice, StripeSandboxError> StripePaidInvoice::fromJson(
    const nlohmann::json& object) {
    try {
        StripePaidInvoice invoice;
        // A status other than "paid" still decodes here; fetchPaidInvoices filters by status and
        // customer afterwards.
        if (!object.is_object() || !stripejson::readString(object, "id", invoice.id) ||
            !stripejson::readOptionalString(object, "customer", invoice.customer) ||
            !stripejson::readInt64(object, "amount_paid", invoice.amount_paid) ||
            !stripejson::readString(object, "currency", invoice.currency) ||
            !stripejson::readOptionalString(object, "status", invoice.status) ||
            !stripejson::readOptionalBool(object, "livemode", invoice.livemode)) {
            return std::unexpected(StripeSandboxError::invalidResponse);
        }
        return invoice;
    } catch (const nlohmann::json::exception&) {
        return std::unexpected(StripeSandboxError::invalidResponse);
    }
}

}  // namespace vk
