#pragma once

#include <QString>

#include <expected>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "stripe/StripeSandboxError.h"

namespace vk {

// The parts of Stripe's account object that name the account. Decoded only.
struct StripeAccountProfile {
    struct BusinessProfile {
        std::optional<QString> name;
    };
    struct Settings {
        struct Dashboard {
            std::optional<QString> display_name;
        };
        std::optional<Dashboard> dashboard;
    };

    QString id;
    std::optional<BusinessProfile> businessProfile;  // "business_profile"
    std::optional<Settings> settings;

    // The business name, else the dashboard display name, trimmed; none when both are blank.
    std::optional<QString> displayName() const;

    static std::expected<StripeAccountProfile, StripeSandboxError> fromJson(
        const nlohmann::json& object);
};

}  // namespace vk
