#pragma once

// The envelope shared by the paged lists of customers, subscriptions and events.

#include <QString>

#include <expected>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "revenuecat/RevenueCatJsonFields.h"
#include "revenuecat/RevenueCatReportingError.h"

namespace vk::revenuecat {

// "items" (required array; one element that fails fails the page) and, when `withNextPage`,
// "next_page" (optional string).
template <typename Element>
bool readListPage(const nlohmann::json& object, bool withNextPage, std::vector<Element>& items,
                  std::optional<QString>& nextPage, RevenueCatReportingError& error) {
    error = RevenueCatReportingError::invalidResponse;
    if (!object.is_object()) {
        return false;
    }
    if (withNextPage && !readOptionalString(object, "next_page", nextPage)) {
        return false;
    }
    const nlohmann::json* elements = member(object, "items");
    if (elements == nullptr || !elements->is_array()) {
        return false;
    }
    items.reserve(elements->size());
    for (const nlohmann::json& element : *elements) {
        auto decoded = Element::fromJson(element);
        if (!decoded) {
            error = decoded.error();
            return false;
        }
        items.push_back(std::move(*decoded));
    }
    return true;
}

}  // namespace vk::revenuecat
