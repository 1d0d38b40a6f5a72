/*
 * Pins the day arithmetic of reporting ranges with hand-worked calendar cases. The first tests
 * take a DateRange alone and check that both its ends belong to it. The later ones turn a preset
 * and a fixed "today" into a range and the range it is compared with, so nothing here depends on
 * the machine's date. Failures print dates through the PrintTo overloads of DomainPrinters.h.
 */
#include "domain/DateRange.h"
#include "domain/DateRangePreset.h"

#include "DomainPrinters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace vk::test {
namespace {

using D = ReportingDate;

// The count is the difference between the ends plus one: 1 February to 1 March 2024 is 29 days
// apart and counts 30, and a range that starts and ends on one day counts 1.
TEST(DateRangeTest, DayCountCountsBothEnds) {
    struct Case {
        D start;
        D end;
        std::int64_t days;
    };
    const Case cases[] = {
        {{2024, 2, 1}, {2024, 3, 1}, 30},    {{2024, 5, 5}, {2024, 5, 5}, 1},
        {{2023, 12, 31}, {2024, 1, 1}, 2},   {{2023, 1, 1}, {2023, 12, 31}, 365},
        {{2024, 1, 1}, {2024, 12, 31}, 366},
    };
    for (const Case& c : cases) {
        // The extra parentheses are needed because the preprocessor splits macro arguments at
        // commas inside braces, but not inside parentheses.
        EXPECT_EQ((DateRange{c.start, c.end}.dayCount()), c.days)
            << testing::PrintToString(DateRange{c.start, c.end});
    }
}

TEST(DateRangeTest, ContainsBothEndsAndNothingOutside) {
    const DateRange range{{2024, 2, 27}, {2024, 3, 2}};
    EXPECT_TRUE(range.contains({2024, 2, 27}));
    EXPECT_TRUE(range.contains({2024, 2, 29}));
    EXPECT_TRUE(range.contains({2024, 3, 2}));
    EXPECT_FALSE(range.contains({2024, 2, 26}));
    EXPECT_FALSE(range.contains({2024, 3, 3}));
    // Month and day alone would fall between 27 February and 2 March, so this fails if the year is
    // left out of the comparison.
    EXPECT_FALSE(range.contains({2023, 2, 28}));
}

TEST(DateRangePresetTest, RawValuesAreTheCaseNamesInOrder) {
    const std::string_view names[] = {"today",      "yesterday",   "last7Days",
                                      "last30Days", "monthToDate", "previousMonth"};
    // Must stop the test on a mismatch, since the loop below indexes allCases by the size of
    // names.
    ASSERT_EQ(date_range_preset::allCases.size(), std::size(names));
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const DateRangePreset preset = date_range_preset::allCases[i];
        EXPECT_EQ(date_range_preset::rawValue(preset), names[i]);
        EXPECT_EQ(date_range_preset::fromRawValue(names[i]), preset);
    }
    // Parsing is an exact match: other letter case, a trailing space or an unknown name gives
    // nullopt, not a nearest preset.
    for (const std::string_view other : {"Today", "LAST7DAYS", "", "today ", "lastWeek"}) {
        EXPECT_EQ(date_range_preset::fromRawValue(other), std::nullopt) << '"' << other << '"';
    }
}

// Rolling presets compare with the same number of days just before them: last30Days on 31 March
// 2024 starts on 2 March, and its comparison runs from 1 February to 1 March, also 30 days. Month
// presets compare by calendar month instead, so lengths may differ: February's 29 days stand
// against January's 31.
TEST(DateRangePresetTest, RangesAndComparisonRanges) {
    using P = DateRangePreset;
    struct Case {
        D today;
        P preset;
        DateRange range;
        DateRange comparison;
    };
    const Case cases[] = {
        // End of a 31-day month in a leap year.
        {{2024, 3, 31}, P::today, {{2024, 3, 31}, {2024, 3, 31}}, {{2024, 3, 30}, {2024, 3, 30}}},
        {{2024, 3, 31},
         P::yesterday,
         {{2024, 3, 30}, {2024, 3, 30}},
         {{2024, 3, 29}, {2024, 3, 29}}},
        {{2024, 3, 31},
         P::last7Days,
         {{2024, 3, 25}, {2024, 3, 31}},
         {{2024, 3, 18}, {2024, 3, 24}}},
        {{2024, 3, 31}, P::last30Days, {{2024, 3, 2}, {2024, 3, 31}}, {{2024, 2, 1}, {2024, 3, 1}}},
        {{2024, 3, 31},
         P::monthToDate,
         {{2024, 3, 1}, {2024, 3, 31}},
         {{2024, 2, 1}, {2024, 2, 29}}},
        {{2024, 3, 31},
         P::previousMonth,
         {{2024, 2, 1}, {2024, 2, 29}},
         {{2024, 1, 1}, {2024, 1, 31}}},
        // Month to date cut at a short February outside a leap year.
        {{2023, 3, 31},
         P::monthToDate,
         {{2023, 3, 1}, {2023, 3, 31}},
         {{2023, 2, 1}, {2023, 2, 28}}},
        // Month to date in the middle of a month: the same days of the month before.
        {{2024, 5, 15},
         P::monthToDate,
         {{2024, 5, 1}, {2024, 5, 15}},
         {{2024, 4, 1}, {2024, 4, 15}}},
        // First day of a year.
        {{2024, 1, 1}, P::today, {{2024, 1, 1}, {2024, 1, 1}}, {{2023, 12, 31}, {2023, 12, 31}}},
        {{2024, 1, 1},
         P::yesterday,
         {{2023, 12, 31}, {2023, 12, 31}},
         {{2023, 12, 30}, {2023, 12, 30}}},
        {{2024, 1, 1},
         P::last7Days,
         {{2023, 12, 26}, {2024, 1, 1}},
         {{2023, 12, 19}, {2023, 12, 25}}},
        {{2024, 1, 1},
         P::monthToDate,
         {{2024, 1, 1}, {2024, 1, 1}},
         {{2023, 12, 1}, {2023, 12, 1}}},
        {{2024, 1, 1},
         P::previousMonth,
         {{2023, 12, 1}, {2023, 12, 31}},
         {{2023, 11, 1}, {2023, 11, 30}}},
        // Day after a leap day.
        {{2024, 3, 1},
         P::yesterday,
         {{2024, 2, 29}, {2024, 2, 29}},
         {{2024, 2, 28}, {2024, 2, 28}}},
        {{2024, 3, 1}, P::last30Days, {{2024, 2, 1}, {2024, 3, 1}}, {{2024, 1, 2}, {2024, 1, 31}}},
    };
    for (const Case& c : cases) {
        // Both checks below share this trace, so a failure names the preset and the day it was
        // asked for.
        SCOPED_TRACE(testing::Message() << date_range_preset::rawValue(c.preset) << " on "
                                        << testing::PrintToString(c.today));
        EXPECT_EQ(date_range_preset::range(c.preset, c.today), c.range);
        EXPECT_EQ(date_range_preset::comparisonRange(c.preset, c.today), c.comparison);
    }
}

}  // namespace
}  // namespace vk::test
