/*
 * Decodes the parts of a Stripe account object that can name the account and picks one name from
 * them. Decoding is strict: an unreadable id, or an optional part that is present but unreadable,
 * refuses the whole profile with invalidResponse. Absent or null objects leave their optionals
 * empty, and displayName() later looks through whichever were filled.
 */
#include "stripe/StripeAccountProfile.h"

#include <nlohmann/json.hpp>

#include "stripe/StripeJsonFields.h"

namespace vk {

namespace {

using stripejson::member;
using stripejson::readOptionalString;

// Absent or null gives none; anything but an object fails.
bool optionalObject(const nlohmann::json& parent, const char* key, const nlohmann::json*& out) {
    const nlohmann::json* value = member(parent, key);
    if (value == nullptr || value->is_null()) {
        out = nullptr;
        return true;
    }
    if (!value->is_object()) {
        return false;
    }
    // Points into parent without copying, so the result is usable only while parent lives.
    out = value;
    return true;
}

}  // namespace

std::optional<QString> StripeAccountProfile::displayName() const {
    // Slot order is the order of preference; a slot stays empty when a level above its name is
    // missing.
    std::optional<QString> candidates[2];
    if (businessProfile) {
        candidates[0] = businessProfile->name;
    }
    if (settings && settings->dashboard) {
        candidates[1] = settings->dashboard->display_name;
    }
    for (const auto& candidate : candidates) {
        if (candidate) {
            QString trimmed = candidate->trimmed();
            // Blank text counts as no name: a business name of two spaces trims to nothing, and
            // the loop goes on to the dashboard name.
            if (!trimmed.isEmpty()) {
                return trimmed;
            }
        }
    }
    return std::nullopt;
}

std::expected<StripeAccountProfile, StripeSandboxError> StripeAccountProfile::fromJson(
    const nlohmann::json& object) {
    const auto invalid = std::unexpected(StripeSandboxError::invalidResponse);
    try {
        StripeAccountProfile profile;
        if (!object.is_object() || !stripejson::readString(object, "id", profile.id)) {
            return invalid;
        }

        const nlohmann::json* business = nullptr;
        if (!optionalObject(object, "business_profile", business)) {
            return invalid;
        }
        if (business != nullptr) {
            BusinessProfile decoded;
            if (!readOptionalString(*business, "name", decoded.name)) {
                return invalid;
            }
            profile.businessProfile = std::move(decoded);
        }

        const nlohmann::json* settings = nullptr;
        if (!optionalObject(object, "settings", settings)) {
            return invalid;
        }
        if (settings != nullptr) {
            Settings decoded;
            const nlohmann::json* dashboard = nullptr;
            if (!optionalObject(*settings, "dashboard", dashboard)) {
                return invalid;
            }
            if (dashboard != nullptr) {
                Settings::Dashboard decodedDashboard;
                if (!readOptionalString(*dashboard, "display_name",
                                        decodedDashboard.display_name)) {
                    return invalid;
                }
                decoded.dashboard = std::move(decodedDashboard);
            }
            // Set even when the dashboard is absent, so settings without a dashboard stay distinct
            // from no settings.
            profile.settings = std::move(decoded);
        }
        return profile;
    } catch (const nlohmann::json::exception&) {
        // An exception from the JSON library ends in the same error as a failed check, so callers
        // have one failure to handle.
        return invalid;
    }
}

}  // namespace vk
