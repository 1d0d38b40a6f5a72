/*
 * Builds exact decimal amounts from integers or doubles, adds and compares them, and writes them
 * as text. Amounts of different scales are aligned by multiplying up to the larger scale, so no
 * digit is lost. Only the conversion from a double drops trailing zeros, so equal amounts may hold
 * different significands and scales; the comparison and the text even this out.
 */
#include "reporting/DecimalAmount.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace vk {

namespace {

// Multiplies one step at a time so that an overflow is caught at the step where it happens. An
// exponent of zero returns the value unchanged.
std::optional<std::int64_t> timesPowerOfTen(std::int64_t value, int exponent) {
    for (int step = 0; step < exponent; ++step) {
        if (__builtin_mul_overflow(value, std::int64_t{10}, &value)) {
            return std::nullopt;
        }
    }
    return value;
}

}  // namespace

std::optional<DecimalAmount> DecimalAmount::fromMinorUnits(std::int64_t minorUnits, int exponent) {
    // These bounds keep the scale range that plus and the 128-bit comparison rely on. 999 with
    // exponent 2 is 9.99.
    if (exponent < 0 || exponent > maximumScale) {
        return std::nullopt;
    }
    return DecimalAmount(minorUnits, exponent);
}

std::optional<DecimalAmount> DecimalAmount::fromDouble(double value) {
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    // Shortest round-trip text, in scientific form so that parsing has one shape: "-9.99e+00".
    std::array<char, 64> buffer{};
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::scientific);
    if (written.ec != std::errc()) {
        return std::nullopt;
    }
    const std::string_view text(buffer.data(),
                                static_cast<std::size_t>(written.ptr - buffer.data()));
    const std::size_t exponentAt = text.find('e');
    if (exponentAt == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view mantissa = text.substr(0, exponentAt);
    int exponent = 0;
    const std::string_view exponentText = text.substr(exponentAt + 1);
    // from_chars accepts a leading minus but no plus, so the plus of "e+00" is stepped over.
    const char* exponentBegin = exponentText.data() + (exponentText.starts_with('+') ? 1 : 0);
    if (std::from_chars(exponentBegin, exponentText.data() + exponentText.size(), exponent).ec !=
        std::errc()) {
        return std::nullopt;
    }

    bool negative = false;
    std::int64_t significand = 0;
    int fractionDigits = 0;
    bool inFraction = false;
    for (const char character : mantissa) {
        if (character == '-') {
            negative = true;
        } else if (character == '.') {
            inFraction = true;
        } else {
            // At most 17 significant digits: fits a 64-bit integer.
            significand = significand * 10 + (character - '0');
            if (inFraction) {
                ++fractionDigits;
            }
        }
    }
    if (negative) {
        significand = -significand;
    }
    // 9.99 gives significand 999, two fraction digits and exponent 0, hence scale 2. 1200 is
    // written "1.2e+03", which gives 12 and scale 1 - 3 = -2.
    int scale = fractionDigits - exponent;
    // Trailing zeros of the significand carry no precision; dropping them keeps small scales.
    while (scale > 0 && significand % 10 == 0 && significand != 0) {
        significand /= 10;
        --scale;
    }
    // Negative zero ends here too, since negating the integer 0 changes nothing.
    if (significand == 0) {
        return DecimalAmount(0, 0);
    }
    // A negative scale is multiplied out, as the class holds none: 12 at scale -2 becomes 1200 at
    // scale 0. 1e19 gives nothing, because it passes the 64-bit maximum.
    if (scale < 0) {
        const auto widened = timesPowerOfTen(significand, -scale);
        if (!widened) {
            return std::nullopt;
        }
        return DecimalAmount(*widened, 0);
    }
    if (scale > maximumScale) {
        return std::nullopt;
    }
    return DecimalAmount(significand, scale);
}

std::optional<DecimalAmount> DecimalAmount::plus(const DecimalAmount& other) const {
    // 1.5 and 0.25 meet at scale 2 as 150 and 25, and the sum is 175 at scale 2. An overflow while
    // aligning either side gives nothing, as does one in the addition.
    const int scale = std::max(scale_, other.scale_);
    const auto left = timesPowerOfTen(significand_, scale - scale_);
    const auto right = timesPowerOfTen(other.significand_, scale - other.scale_);
    std::int64_t sum = 0;
    if (!left || !right || __builtin_add_overflow(*left, *right, &sum)) {
        return std::nullopt;
    }
    return DecimalAmount(sum, scale);
}

std::string DecimalAmount::text() const {
    // The magnitude as unsigned, so the most negative significand has a text too.
    const bool negative = significand_ < 0;
    const std::uint64_t magnitude =
        negative ? std::uint64_t{0} - static_cast<std::uint64_t>(significand_)
                 : static_cast<std::uint64_t>(significand_);
    std::string digits = std::to_string(magnitude);
    if (scale_ > 0) {
        const auto scale = static_cast<std::size_t>(scale_);
        if (digits.size() <= scale) {
            // Pads with zeros so that a digit stands before the point: 5 at scale 2 becomes "005"
            // and then "0.05".
            digits.insert(0, scale + 1 - digits.size(), '0');
        }
        digits.insert(digits.size() - scale, 1, '.');
        // The point stops this loop, so zeros of the whole part stay: "100.00" becomes "100." and
        // then "100".
        while (digits.back() == '0') {
            digits.pop_back();
        }
        if (digits.back() == '.') {
            digits.pop_back();
        }
    }
    if (negative && digits != "0") {
        digits.insert(0, 1, '-');
    }
    return digits;
}

bool operator==(const DecimalAmount& left, const DecimalAmount& right) {
    // Compared at the common scale in 128 bits, where aligning cannot overflow (10^18 * 2^63).
    __extension__ typedef __int128 Wide;
    const int scale = std::max(left.scale_, right.scale_);
    Wide a = left.significand_;
    Wide b = right.significand_;
    // At most one of the two loops runs, since the common scale is one side's own. For 1.5 against
    // 1.50, 15 becomes 150.
    for (int step = left.scale_; step < scale; ++step) {
        a *= 10;
    }
    for (int step = right.scale_; step < scale; ++step) {
        b *= 10;
    }
    return a == b;
}

}  // namespace vk
