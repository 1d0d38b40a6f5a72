/*
 * Reads a customer's identifier from JSON, answering invalidResponse when the value is not an
 * object or its id cannot be read.
 */
#include "revenuecat/RevenueCatCustomer.h"

#include "revenuecat/RevenueCatJsonFields.h"

namespace vk {

std::expected<RevenueCatCustomer, RevenueCatReportingError> RevenueCatCustomer::fromJson(
    const nlohmann::json& object) {
    RevenueCatCustomer customer;
    if (!object.is_object() || !revenuecat::readString(object, "id", customer.id)) {
        return std::unexpected(RevenueCatReportingError::invalidResponse);
    }
    return customer;
}

}  // namespace vk
