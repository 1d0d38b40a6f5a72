/*
 * Turns response bytes into JSON and checks the page envelope before any element is decoded.
 * decodeStripeList runs the two functions in that order, and the element type plays no part in
 * either.
 */
#include "stripe/StripeList.h"

#include "stripe/StripeJsonFields.h"

#include <new>

namespace vk::detail {

std::optional<nlohmann::json> parseStripeBody(QByteArrayView body) {
    try {
        nlohmann::json parsed =
            nlohmann::json::parse(body.data(), body.data() + body.size(), nullptr, false);
        if (parsed.is_discarded()) {
            return std::nullopt;
        }
        return parsed;
    } catch (const std::bad_alloc&) {
        // Allocation failure on a hostile body; parse errors come back as a discarded value.
        return std::nullopt;
    }
}

bool readStripeListEnvelope(const nlohmann::json& object, const nlohmann::json*& elements,
                            bool& hasMore) {
    if (!object.is_object() || !stripejson::readBool(object, "has_more", hasMore)) {
        return false;
    }
    const nlohmann::json* data = stripejson::member(object, "data");
    if (data == nullptr || !data->is_array()) {
        return false;
    }
    // This points into `object` and copies nothing, so `object` must outlive the caller's walk
    // over the elements.
    elements = data;
    return true;
}

}  // namespace vk::detail
