#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vk {

// An exact decimal amount: significand × 10^-scale, with 0 <= scale <= 18. Provider amounts are
// built from integer minor units or from the shortest decimal text of a JSON number, so 9.99
// stays 9.99 and sums carry no binary rounding. Every operation is checked: a value that would
// leave the 64-bit significand gives nothing instead of a wrong figure.
class DecimalAmount {
public:
    static constexpr int maximumScale = 18;

    // `minorUnits` / 10^exponent; nothing for an exponent outside 0...18.
    static std::optional<DecimalAmount> fromMinorUnits(std::int64_t minorUnits, int exponent);
    // The shortest decimal that reads back as `value` (0.1 is 0.1, not 0.1000000000000000055...);
    // nothing for infinities, NaN and values beyond the significand or scale.
    static std::optional<DecimalAmount> fromDouble(double value);

    DecimalAmount() = default;

    std::int64_t significand() const { return significand_; }
    int scale() const { return scale_; }

    // The exact sum; nothing when it does not fit.
    std::optional<DecimalAmount> plus(const DecimalAmount& other) const;

    // Plain decimal text without exponent or trailing fraction zeros: "12.5", "-0.05", "1200".
    std::string text() const;

    // Numeric equality: 1.50 == 1.5.
    friend bool operator==(const DecimalAmount& left, const DecimalAmount& right);

private:
    DecimalAmount(std::int64_t significand, int scale) : significand_(significand), scale_(scale) {}

    std::int64_t significand_ = 0;
    int scale_ = 0;
};

}  // namespace vk
