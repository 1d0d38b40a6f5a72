#pragma once

#include <cstdint>
#include <optional>

namespace vk {

// Percentage change between a period's sales and its comparison window's.
struct StripePeriodComparison {
    StripePeriodComparison() = delete;

    // (current - previous) / previous * 100 in whole percent, halves rounded away from zero
    // (12.5 -> 13, -87.5 -> -88). Absent when there is nothing to compare with (previous 0 or
    // less), when current is negative, or when the result does not fit a signed 64-bit integer.
    // The ratio is worked out exactly in integers: in binary floating point 63 against 40
    // (exactly +57.5 %) would come out just below the half and round the wrong way.
    static std::optional<std::int64_t> percentChange(std::int64_t current, std::int64_t previous);
};

}  // namespace vk
