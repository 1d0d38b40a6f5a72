#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace vk::detail {

// A wider integer for sums and ratios of provider amounts whose intermediate values may leave
// the 64-bit range even when the result does not.
__extension__ typedef __int128 Int128;

inline std::optional<std::int64_t> narrowed(Int128 value) {
    if (value < std::numeric_limits<std::int64_t>::min() ||
        value > std::numeric_limits<std::int64_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

// numerator / denominator rounded to the nearest whole number, halves away from zero, computed
// exactly (no floating point, so amounts beyond 2^53 and ratios that are exact halves round as
// they should). Absent when the denominator is 0 or the result does not fit 64 bits.
inline std::optional<std::int64_t> roundedQuotient(Int128 numerator, Int128 denominator) {
    if (denominator == 0) {
        return std::nullopt;
    }
    if (denominator < 0) {
        numerator = -numerator;
        denominator = -denominator;
    }
    Int128 quotient = numerator / denominator;  // truncates toward zero
    const Int128 remainder = numerator % denominator;
    const Int128 magnitude = remainder < 0 ? -remainder : remainder;
    if (magnitude >= denominator - magnitude) {
        quotient += numerator < 0 ? -1 : 1;
    }
    return narrowed(quotient);
}

}  // namespace vk::detail
