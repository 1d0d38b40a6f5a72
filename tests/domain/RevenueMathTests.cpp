/*
 * Checks money, period changes and the calculations that join them. Amounts are whole minor units
 * in int64, so many cases sit at the ends of that range, where a result must be exact or be
 * refused. A change that can't be worked out comes back as unavailable, while a sum that doesn't
 * fit comes back as an error naming its currency.
 */
#include "domain/RevenueMath.h"

#include "DomainPrinters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_set>
#include <vector>

namespace vk::test {
namespace {

// The int64 limits, used to build cases that are one unit inside or outside what Money can hold.
constexpr std::int64_t maxUnits = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t minUnits = std::numeric_limits<std::int64_t>::min();

Money usd(std::int64_t cents) {
    return Money{cents, "USD"};
}
Money eur(std::int64_t cents) {
    return Money{cents, "EUR"};
}

// Built from text so that the expected value is an exact decimal, without the rounding of a
// double.
PeriodChange percent(const char* value) {
    return PeriodChange::percentage(Decimal{value});
}

// The code is upper-cased on construction, so "usd" and "USD" make equal amounts. Equal amounts
// must also hash alike, or lookups in an unordered_set would miss them.
TEST(MoneyTest, CodeIsUpperCasedAndPartOfEqualityAndHash) {
    const Money lower{150, "usd"};
    EXPECT_EQ(lower.currencyCode(), "USD");
    EXPECT_EQ(lower, (Money{150, "USD"}));
    EXPECT_EQ(std::hash<Money>{}(lower), std::hash<Money>{}(Money{150, "USD"}));
    EXPECT_NE(lower, (Money{150, "EUR"}));
    EXPECT_NE(lower, (Money{151, "USD"}));

    const std::unordered_set<Money> set{usd(1), eur(1), usd(2)};
    EXPECT_EQ(set.size(), 3u);
}

TEST(PeriodChangeTest, PercentagesCompareNumerically) {
    EXPECT_EQ(percent("20"), percent("20.000"));
    EXPECT_NE(percent("20"), percent("20.0001"));
    // A computed change of 0 percent and noChange are different results and must not compare
    // equal.
    EXPECT_NE(percent("0"), PeriodChange::noChange());
    EXPECT_EQ(PeriodChange::newFigure(), PeriodChange::newFigure());
    EXPECT_NE(PeriodChange::newFigure(), PeriodChange::unavailable());
}

// The percentage is the difference divided by the previous amount, sign included: from -10000 to
// 5000 the difference is 15000, and 15000 / -10000 gives -150 percent. A previous amount of zero
// can't be a divisor, so the result is newFigure, or noChange if both are zero. When an input is
// missing, incomplete, in another currency or too far apart for int64, both the difference and the
// percentage are withheld.
TEST(RevenueMathTest, Change) {
    const RevenueChange unavailable{std::nullopt, PeriodChange::unavailable()};
    struct Case {
        const char* name;
        std::optional<Money> current;
        std::optional<Money> previous;
        bool complete;
        RevenueChange expected;
    };
    const Case cases[] = {
        {"rise", usd(12000), usd(10000), true, {usd(2000), percent("20")}},
        {"fall", usd(8000), usd(10000), true, {usd(-2000), percent("-20")}},
        {"from zero", usd(500), usd(0), true, {usd(500), PeriodChange::newFigure()}},
        {"negative from zero", usd(-500), usd(0), true, {usd(-500), PeriodChange::newFigure()}},
        {"zero to zero", usd(0), usd(0), true, {usd(0), PeriodChange::noChange()}},
        {"to zero", usd(0), usd(2500), true, {usd(-2500), percent("-100")}},
        {"negative previous reverses the sign",
         usd(5000),
         usd(-10000),
         true,
         {usd(15000), percent("-150")}},
        {"codes compare after upper-casing",
         Money{12000, "usd"},
         usd(10000),
         true,
         {usd(2000), percent("20")}},
        {"incomplete comparison", usd(12000), usd(10000), false, unavailable},
        {"no current", std::nullopt, usd(10000), true, unavailable},
        {"no previous", usd(12000), std::nullopt, true, unavailable},
        {"neither", std::nullopt, std::nullopt, true, unavailable},
        {"other currency", usd(12000), eur(10000), true, unavailable},
        {"difference above int64", Money{maxUnits, "USD"}, usd(-1), true, unavailable},
        {"difference below int64", Money{minUnits, "USD"}, usd(1), true, unavailable},
        {"extremes that still fit",
         Money{maxUnits, "USD"},
         Money{maxUnits, "USD"},
         true,
         {usd(0), percent("0")}},
    };
    const RevenueMath math;
    for (const Case& c : cases) {
        EXPECT_EQ(math.change(c.current, c.previous, c.complete), c.expected) << c.name;
    }
}

TEST(RevenueMathTest, PercentageKeepsTheDecimalTypesFullPrecision) {
    const RevenueChange change = RevenueMath{}.change(usd(40000), usd(30000), true);
    EXPECT_EQ(change.absolute, usd(10000));
    ASSERT_EQ(change.percentage.kind(), PeriodChange::Kind::percentage);
    const Decimal value = *change.percentage.percent();
    // Fails if the result was rounded to two places.
    EXPECT_NE(value, Decimal{"33.33"});
    // A third has no finite decimal form, so the check allows a tiny distance instead of asking
    // for equality.
    EXPECT_LT(abs(value - Decimal{"33.333333333333333333333333333333333333333333333333"}),
              Decimal{"1e-46"})
        << value.str(60);
}

// Only the final total has to fit int64: the largest amount plus 1 minus 1 passes, although the
// running sum leaves the range. Groups come out in code order whatever the input order, and a
// currency whose amounts cancel out stays in the list with zero.
TEST(RevenueMathTest, SumGroupsByCurrencyInCodeOrder) {
    struct Case {
        const char* name;
        std::vector<Money> amounts;
        std::vector<Money> expected;
    };
    const Case cases[] = {
        {"empty", {}, {}},
        {"two currencies", {eur(100), usd(200), eur(300)}, {eur(400), usd(200)}},
        {"sorted by code",
         {Money{1, "GBP"}, Money{2, "AUD"}, Money{3, "CHF"}},
         {Money{2, "AUD"}, Money{3, "CHF"}, Money{1, "GBP"}}},
        {"zero total is kept", {usd(500), eur(1), usd(-500)}, {eur(1), usd(0)}},
        {"lower-case codes join their group", {Money{100, "usd"}, usd(200)}, {usd(300)}},
        {"intermediate overflow that cancels out",
         {Money{maxUnits, "USD"}, usd(1), usd(-1)},
         {Money{maxUnits, "USD"}}},
        {"smallest total", {Money{minUnits + 1, "EUR"}, eur(-1)}, {Money{minUnits, "EUR"}}},
    };
    const RevenueMath math;
    for (const Case& c : cases) {
        const auto total = math.sum(c.amounts);
        ASSERT_TRUE(total.has_value()) << c.name;
        EXPECT_EQ(*total, c.expected) << c.name;
    }
}

// One currency that doesn't fit fails the whole sum, even when the others do, so a caller gets no
// partial list. In the last row, taking 1 from twice the largest amount still leaves far too much.
TEST(RevenueMathTest, SumFailsWholeWhenACurrencyTotalOverflows) {
    struct Case {
        std::vector<Money> amounts;
        const char* currency;
    };
    const Case cases[] = {
        {{eur(5), Money{maxUnits, "USD"}, usd(1)}, "USD"},
        {{Money{minUnits, "EUR"}, usd(7), eur(-1)}, "EUR"},
        {{Money{maxUnits, "GBP"}, Money{maxUnits, "GBP"}, Money{-1, "GBP"}}, "GBP"},
    };
    const RevenueMath math;
    for (const Case& c : cases) {
        const auto total = math.sum(c.amounts);
        // The error may be read only after a failure, so a sum that succeeds ends the test here.
        ASSERT_FALSE(total.has_value()) << c.currency;
        EXPECT_EQ(total.error().currencyCode, c.currency);
    }
}

}  // namespace
}  // namespace vk::test
