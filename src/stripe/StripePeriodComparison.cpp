#include "stripe/StripePeriodComparison.h"

#include "stripe/StripeExactArithmetic.h"

namespace vk {

std::optional<std::int64_t> StripePeriodComparison::percentChange(std::int64_t current,
                                                                  std::int64_t previous) {
    if (previous <= 0 || current < 0) {
        return std::nullopt;
    }
    // Both inputs fit 64 bits, so the difference times 100 fits the 128-bit numerator.
    const detail::Int128 numerator =
        (static_cast<detail::Int128>(current) - static_cast<detail::Int128>(previous)) * 100;
    return detail::roundedQuotient(numerator, previous);
}

}  // namespace vk
