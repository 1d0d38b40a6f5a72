#pragma once

#include <QByteArrayView>

#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "stripe/StripeSandboxError.h"

namespace vk {

// One page of a Stripe listing: {"data": [...], "has_more": bool}. Every element must decode;
// one bad element fails the whole page, because a silently shortened page would under-report sums.
template <class T>
struct StripeList {
    std::vector<T> data;
    bool has_more = false;
};

namespace detail {

// Parses a response body without exceptions; nullopt when the bytes are not JSON.
std::optional<nlohmann::json> parseStripeBody(QByteArrayView body);

// Checks the envelope shape; on success points `elements` at the "data" array.
bool readStripeListEnvelope(const nlohmann::json& object, const nlohmann::json*& elements,
                            bool& hasMore);

}  // namespace detail

// Decodes an already parsed list envelope. Only T::fromJson is instantiated per element type.
template <class T>
std::expected<StripeList<T>, StripeSandboxError> stripeListFromJson(const nlohmann::json& object) {
    const nlohmann::json* elements = nullptr;
    StripeList<T> list;
    if (!detail::readStripeListEnvelope(object, elements, list.has_more)) {
        return std::unexpected(StripeSandboxError::invalidResponse);
    }
    list.data.reserve(elements->size());
    for (const nlohmann::json& element : *elements) {
        auto decoded = T::fromJson(element);
        if (!decoded) {
            return std::unexpected(decoded.error());
        }
        list.data.push_back(std::move(*decoded));
    }
    return list;
}

template <class T>
std::expected<StripeList<T>, StripeSandboxError> decodeStripeList(QByteArrayView body) {
    const std::optional<nlohmann::json> parsed = detail::parseStripeBody(body);
    if (!parsed) {
        return std::unexpected(StripeSandboxError::invalidResponse);
    }
    return stripeListFromJson<T>(*parsed);
}

template <class T>
std::expected<T, StripeSandboxError> decodeStripeObject(QByteArrayView body) {
    const std::optional<nlohmann::json> parsed = detail::parseStripeBody(body);
    if (!parsed) {
        return std::unexpected(StripeSandboxError::invalidResponse);
    }
    return T::fromJson(*parsed);
}

}  // namespace vk
