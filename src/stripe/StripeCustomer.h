/*
 * Declares a customer record reduced to its id and creation time, its JSON reader, and the list
 * response type built on it.
 */
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <expected>

#include <nlohmann/json_fwd.hpp>

#include "stripe/StripeList.h"
#include "stripe/StripeSandboxError.h"

namespace vk {

struct StripeCustomer {
    QString id;
    std::int64_t created = 0;  // seconds since 1970-01-01 UTC

    QDateTime date() const;

    // Both fields are required; other keys are ignored.
    static std::expected<StripeCustomer, StripeSandboxError> fromJson(const nlohmann::json& object);
};

using StripeCustomersResponse = StripeList<StripeCustomer>;

}  // namespace vk
