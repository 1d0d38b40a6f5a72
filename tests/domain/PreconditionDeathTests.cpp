#include "domain/DateRange.h"
#include "domain/DateRangePreset.h"
#include "domain/Money.h"
#include "domain/Precondition.h"
#include "domain/ReportingDate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>

namespace vk::test {
namespace {

int checkedHalf(int even) {
    VK_PRECONDITION(even % 2 == 0, "the value must be even");
    return even / 2;
}

// A broken caller contract stops the process in every build type, naming the contract and the
// condition, instead of running on; a kept one costs nothing and runs on.
TEST(PreconditionDeathTest, BrokenContractAbortsWithItsMessageAndConditionKeptOneRunsOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EQ(checkedHalf(4), 2);
    EXPECT_DEATH(checkedHalf(3), "precondition failed: the value must be even \\[even % 2 == 0\\]");
}

// Broken caller contracts stop the process with a message in every build type instead of
// computing with a day or amount that does not exist.
TEST(PreconditionDeathTest, BrokenDomainContractsAbortWithAMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* message;
    };
    const Case cases[] = {
        {"reversed range",
         [] {
             DateRange{{2024, 1, 2}, {2024, 1, 1}};
         },
         "DateRange must not end before it starts"},
        {"arithmetic on a non-day",
         [] {
             ReportingDate{2023, 2, 29}.addingDays(1);
         },
         "real day of the UTC Gregorian calendar"},
        {"month arithmetic on a non-day",
         [] {
             ReportingDate{2024, 13, 1}.addingMonths(1);
         },
         "real day of the UTC Gregorian calendar"},
        {"range of a preset on a non-day",
         [] {
             date_range_preset::range(DateRangePreset::monthToDate, {2024, 4, 31});
         },
         "real day of the UTC Gregorian calendar"},
        {"past the last representable day",
         [] {
             ReportingDate{32767, 12, 31}.addingDays(1);
         },
         "left the calendar's year range"},
        {"before the first representable month",
         [] {
             ReportingDate{-32767, 1, 1}.addingMonths(-1);
         },
         "left the calendar's year range"},
        {"day count overflowing int64",
         [] {
             ReportingDate{2024, 1, 1}.addingDays(std::numeric_limits<std::int64_t>::max());
         },
         "left the calendar's year range"},
        {"short currency code", [] { Money(100, "US"); }, "currency code of 3 characters"},
        {"long currency code", [] { Money(100, "USDX"); }, "currency code of 3 characters"},
    };
    for (const Case& c : cases) {
        EXPECT_DEATH(c.call(), c.message) << c.name;
    }
}

}  // namespace
}  // namespace vk::test
