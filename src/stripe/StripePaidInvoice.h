/*
 * Holds one invoice of a Stripe listing, with its amount kept in minor units beside the currency
 * code.
 */
#pragma once

#include <QString>

#include <cstdint>
#include <expected>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "stripe/StripeList.h"
#include "stripe/StripeSandboxError.h"

namespace vk {

struct StripePaidInvoice {
    QString id;
    // An invoice without a customer decodes, but fetchPaidInvoices leaves it out.
    std::optional<QString> customer;
    std::int64_t amount_paid = 0;  // minor units
    QString currency;
    std::optional<QString> status;
    std::optional<bool> livemode;

    static std::expected<StripePaidInvoice, StripeSandboxError> fromJson(
        const nlohmann::json& object);
};

using StripePaidInvoicesResponse = StripeList<StripePaidInvoice>;

}  // namespace vk
