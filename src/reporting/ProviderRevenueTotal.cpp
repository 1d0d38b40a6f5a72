/*
 * Converts a RevenueCat amount to minor units in decimal arithmetic and adds it to a Stripe total
 * in the same units. combineIfComplete decides whether the parts are known, combineNonOverlapping
 * adds them, and revenueCatMinorUnits does the conversion. A failure at any step comes back as
 * nothing, never as a partial sum.
 */
#include "reporting/ProviderRevenueTotal.h"

#include "stripe/StripeMoney.h"

#include <boost/multiprecision/cpp_dec_float.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace vk {

namespace {

using Decimal = boost::multiprecision::cpp_dec_float_50;

}  // namespace

std::optional<std::int64_t> ProviderRevenueTotal::revenueCatMinorUnits(
    std::optional<double> majorUnits, const QString& currency) {
    if (!majorUnits || !std::isfinite(*majorUnits)) {
        return std::nullopt;
    }
    // The shortest text that reads back as the double is the amount the provider sent; scaling
    // that text in decimal keeps 2.675 from turning into 267.49999...
    char text[64];
    // The shortest form of a double fits easily in 64 characters. to_chars writes no terminating
    // NUL, so the text ends at written.ptr.
    const auto written = std::to_chars(std::begin(text), std::end(text), *majorUnits);
    if (written.ec != std::errc()) {
        return std::nullopt;
    }
    const int exponent = StripeMoney::minorUnitExponent(currency.toUpper());
    Decimal scaled(std::string(text, written.ptr));
    for (int i = 0; i < exponent; ++i) {
        scaled *= 10;
    }
    // Half away from zero.
    const Decimal half("0.5");
    // 2.675 with two digits scales to 267.5, plus 0.5 is 268. Negative amounts are rounded on
    // their absolute value, giving -268; floor(-267.5 + 0.5) would give -267, which is towards
    // zero.
    Decimal rounded;
    if (scaled < 0) {
        rounded = -Decimal(boost::multiprecision::floor(-scaled + half));
    } else {
        rounded = Decimal(boost::multiprecision::floor(scaled + half));
    }
    // The range is tested while the value is still decimal, before the conversion; 50 digits hold
    // both 19-digit limits exactly.
    static const Decimal lowest(std::numeric_limits<std::int64_t>::min());
    static const Decimal highest(std::numeric_limits<std::int64_t>::max());
    if (rounded < lowest || rounded > highest) {
        return std::nullopt;
    }
    return rounded.convert_to<std::int64_t>();
}

std::optional<std::int64_t> ProviderRevenueTotal::combineIfComplete(
    std::optional<std::int64_t> stripeMinorUnits, std::optional<double> revenueCatMajorUnits,
    bool revenueCatIsConnected, const QString& currency) {
    if (!stripeMinorUnits) {
        return std::nullopt;
    }
    if (revenueCatIsConnected && !revenueCatMajorUnits) {
        return std::nullopt;
    }
    return combineNonOverlapping(*stripeMinorUnits, revenueCatMajorUnits, currency);
}

std::optional<std::int64_t> ProviderRevenueTotal::combineNonOverlapping(
    std::int64_t stripeMinorUnits, std::optional<double> revenueCatMajorUnits,
    const QString& currency) {
    // Handled before converting, because revenueCatMinorUnits also answers nothing for an absent
    // amount, and that would read as a failure below.
    if (!revenueCatMajorUnits) {
        return stripeMinorUnits;
    }
    const std::optional<std::int64_t> converted =
        revenueCatMinorUnits(revenueCatMajorUnits, currency);
    if (!converted) {
        return std::nullopt;
    }
    std::int64_t sum = 0;
    // The builtin returns true on overflow, avoiding the undefined behaviour of a signed addition
    // that overflows.
    if (__builtin_add_overflow(stripeMinorUnits, *converted, &sum)) {
        return std::nullopt;
    }
    return sum;
}

}  // namespace vk
