#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "stripe/StripeMoney.h"

namespace vk {

// Per upper-case currency code (ascending), the sum of one balance bucket's amounts ("usd" and
// "USD" are one currency). A currency whose sum does not fit 64 bits maps to none, so it shows as
// unavailable while the other currencies keep their sums.
using StripeBalanceTotals = std::map<QString, std::optional<std::int64_t>>;

StripeBalanceTotals stripeBalanceTotals(const std::vector<StripeMoney>& values);

}  // namespace vk
