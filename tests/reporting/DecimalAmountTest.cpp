/*
 * Pins down exact decimal amounts built from a double or from a count of minor units with a number
 * of decimal digits. Results are compared mostly through their text, which drops trailing zeros,
 * and sums are taken with plus. Construction and addition return an optional, so input out of
 * range comes back empty instead of rounded or wrapped.
 */
#include "reporting/DecimalAmount.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace vk::test {
namespace {

struct DoubleCase {
    double value;
    const char* text;  // nullptr: no amount
};

class DecimalAmountFromDouble : public ::testing::TestWithParam<DoubleCase> {};

// Prices arrive as JSON numbers; the amount must be the decimal the provider wrote, not the
// binary neighbour of it.
TEST_P(DecimalAmountFromDouble, KeepsTheShortestDecimal) {
    const auto amount = DecimalAmount::fromDouble(GetParam().value);
    if (GetParam().text == nullptr) {
        EXPECT_FALSE(amount);
    } else {
        ASSERT_TRUE(amount);
        EXPECT_EQ(amount->text(), GetParam().text);
    }
}

// 1e18 still fits a signed 64-bit count while 1e20 does not, and 1e-30 gives no amount instead of
// a rounded zero. Negative zero loses its sign, and 1e-7 is written out without an exponent.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecimalAmountFromDouble,
    ::testing::Values(DoubleCase{9.99, "9.99"}, DoubleCase{0.1, "0.1"}, DoubleCase{1200.0, "1200"},
                      DoubleCase{-4.5, "-4.5"}, DoubleCase{0.0, "0"}, DoubleCase{-0.0, "0"},
                      DoubleCase{1e-7, "0.0000001"}, DoubleCase{123456789.125, "123456789.125"},
                      DoubleCase{1e18, "1000000000000000000"}, DoubleCase{1e20, nullptr},
                      DoubleCase{1e-30, nullptr},
                      DoubleCase{std::numeric_limits<double>::infinity(), nullptr},
                      DoubleCase{std::numeric_limits<double>::quiet_NaN(), nullptr}));

TEST(DecimalAmount, MinorUnitsDivideExactly) {
    EXPECT_EQ(DecimalAmount::fromMinorUnits(1234, 2)->text(), "12.34");
    EXPECT_EQ(DecimalAmount::fromMinorUnits(5, 3)->text(), "0.005");
    EXPECT_EQ(DecimalAmount::fromMinorUnits(500, 0)->text(), "500");
    EXPECT_EQ(DecimalAmount::fromMinorUnits(-1050, 2)->text(), "-10.5");
    EXPECT_EQ(DecimalAmount::fromMinorUnits(std::numeric_limits<std::int64_t>::min(), 2)->text(),
              "-92233720368547758.08");
    // Digit counts of -1 and 19 are refused; 10 to the 19th is already beyond a signed 64-bit
    // integer.
    EXPECT_FALSE(DecimalAmount::fromMinorUnits(1, -1));
    EXPECT_FALSE(DecimalAmount::fromMinorUnits(1, 19));
}

TEST(DecimalAmount, SumsAreExactAndOverflowGivesNothing) {
    // 0.1 + 0.2 is 0.3 here, unlike in binary floating point.
    const auto sum = DecimalAmount::fromDouble(0.1)->plus(*DecimalAmount::fromDouble(0.2));
    ASSERT_TRUE(sum);
    EXPECT_EQ(sum->text(), "0.3");
    // 0.3 and 30 with 2 digits are the same value, so equality does not depend on how an amount
    // was built.
    EXPECT_EQ(*sum, *DecimalAmount::fromMinorUnits(30, 2));

    const auto mixed =
        DecimalAmount::fromMinorUnits(1999, 2)->plus(*DecimalAmount::fromMinorUnits(1, 3));
    EXPECT_EQ(mixed->text(), "19.991");

    // At 0 digits the largest count leaves no room: adding 1 overflows at once, and adding 0.01
    // would first need this count times 100.
    const auto largest =
        *DecimalAmount::fromMinorUnits(std::numeric_limits<std::int64_t>::max(), 0);
    EXPECT_FALSE(largest.plus(*DecimalAmount::fromMinorUnits(1, 0)));
    // Aligning the scales can overflow too.
    EXPECT_FALSE(largest.plus(*DecimalAmount::fromMinorUnits(1, 2)));
}

}  // namespace
}  // namespace vk::test
