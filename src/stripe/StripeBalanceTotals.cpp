/*
 * Sums one bucket's money per upper-case currency, where an overflow costs only that currency its
 * sum, unlike StripeBalanceSnapshot::totals, which gives up the whole result.
 */
#include "stripe/StripeBalanceTotals.h"

namespace vk {

StripeBalanceTotals stripeBalanceTotals(const std::vector<StripeMoney>& values) {
    StripeBalanceTotals totals;
    for (const StripeMoney& money : values) {
        // Inserts 0 only for a new code; an existing sum, or none, is left as it is.
        auto [entry, added] = totals.try_emplace(money.currency.toUpper(), std::int64_t{0});
        if (!entry->second) {
            continue;  // already beyond 64 bits: stays unavailable
        }
        std::int64_t sum = 0;
        if (__builtin_add_overflow(*entry->second, money.amount, &sum)) {
            entry->second.reset();
        } else {
            entry->second = sum;
        }
    }
    return totals;
}

}  // namespace vk
