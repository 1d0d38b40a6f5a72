#pragma once

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "stripe/StripeMoney.h"
#include "stripe/StripeSandboxError.h"

namespace vk {

// The two kinds of balance funds; coded as the text "available" or "pending".
enum class StripeBalanceBucket {
    available,
    pending,
};

std::string_view toString(StripeBalanceBucket bucket);
std::optional<StripeBalanceBucket> stripeBalanceBucketFromString(std::string_view text);

// GET /v1/balance. Decoding also proves that the per-currency sums of each list fit in 64 bits,
// so that every decoded balance can become a StripeBalanceSnapshot.
struct StripeBalanceResponse {
    bool livemode = false;
    std::vector<StripeMoney> available;
    std::vector<StripeMoney> pending;

    static std::expected<StripeBalanceResponse, StripeSandboxError> fromJson(
        const nlohmann::json& object);
    nlohmann::json toJson() const;

    friend bool operator==(const StripeBalanceResponse&, const StripeBalanceResponse&) = default;
};

}  // namespace vk
