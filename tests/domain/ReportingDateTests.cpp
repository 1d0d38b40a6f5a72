/*
 * Checks calendar days from validation through arithmetic, ordering and hashing to JSON. Most
 * tests walk a table of cases and print the failing date, so a new edge case is usually one more
 * row. The decoding tests expect an error value that names the reason and the member, never an
 * exception.
 */
#include "domain/ReportingDate.h"

#include "DomainPrinters.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <climits>
#include <cstdint>
#include <string>
#include <unordered_set>

namespace vk::test {
namespace {

using D = ReportingDate;

// A date can hold impossible fields, and isValid tells them apart. Years run from -32767 to 32767,
// so 32768 is refused although it fits an int. The row with month 256 + 1 would pass as January if
// the month were cut to 8 bits before the check.
TEST(ReportingDateTest, IsValidAcceptsOnlyRealCalendarDays) {
    struct Case {
        D date;
        bool valid;
    };
    const Case cases[] = {
        {{2024, 2, 29}, true},         {{2023, 2, 29}, false},
        {{1900, 2, 29}, false},  // century, not a leap year
        {{2000, 2, 29}, true},   // divisible by 400, a leap year
        {{2024, 4, 31}, false},        {{2024, 13, 1}, false},
        {{2024, 0, 1}, false},         {{2024, 1, 0}, false},
        {{2024, 1, -1}, false},        {{32767, 12, 31}, true},
        {{-32767, 1, 1}, true},        {{32768, 1, 1}, false},
        {{65536 + 2024, 1, 1}, false},  // would wrap to 2024 if narrowed unchecked
        {{2024, 256 + 1, 1}, false},   {{2024, 1, INT_MAX}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.date.isValid(), c.valid) << testing::PrintToString(c.date);
    }
}

// Going back 366 days from 31 March 2024 lands on 31 March 2023, because 29 February 2024 lies
// between them. Zero days must give the same date back.
TEST(ReportingDateTest, AddingDaysCrossesMonthYearAndLeapDays) {
    struct Case {
        D start;
        std::int64_t days;
        D expected;
    };
    const Case cases[] = {
        {{2024, 2, 28}, 1, {2024, 2, 29}},    {{2024, 2, 29}, 1, {2024, 3, 1}},
        {{2023, 2, 28}, 1, {2023, 3, 1}},     {{2023, 12, 31}, 1, {2024, 1, 1}},
        {{2024, 1, 1}, -1, {2023, 12, 31}},   {{2024, 3, 1}, -1, {2024, 2, 29}},
        {{2024, 3, 31}, -366, {2023, 3, 31}}, {{2024, 3, 31}, -29, {2024, 3, 2}},
        {{2024, 6, 15}, 0, {2024, 6, 15}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.start.addingDays(c.days), c.expected)
            << testing::PrintToString(c.start) << " + " << c.days << " days";
    }
}

// The whole month count is applied before the day is clamped. From 31 January 2024, 25 months back
// is 31 December 2021; clamping at each step would already have lost the 31st in November 2023.
TEST(ReportingDateTest, AddingMonthsClampsToTheTargetMonthsLastDay) {
    struct Case {
        D start;
        std::int64_t months;
        D expected;
    };
    const Case cases[] = {
        {{2024, 1, 31}, 1, {2024, 2, 29}},   {{2023, 1, 31}, 1, {2023, 2, 28}},
        {{2024, 3, 31}, -1, {2024, 2, 29}},  {{2024, 5, 31}, 1, {2024, 6, 30}},
        {{2024, 2, 29}, 12, {2025, 2, 28}},  {{2024, 11, 15}, 2, {2025, 1, 15}},
        {{2024, 1, 15}, -1, {2023, 12, 15}}, {{2024, 1, 31}, -25, {2021, 12, 31}},
        {{2024, 6, 10}, 0, {2024, 6, 10}},   {{2024, 12, 1}, 1, {2025, 1, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.start.addingMonths(c.months), c.expected)
            << testing::PrintToString(c.start) << " + " << c.months << " months";
    }
}

// The last day follows the full leap-year rule: February ends on the 28th in 1900 and on the 29th
// in 2000.
TEST(ReportingDateTest, StartAndLastDayOfMonth) {
    struct Case {
        D date;
        D start;
        D last;
    };
    const Case cases[] = {
        {{2024, 2, 10}, {2024, 2, 1}, {2024, 2, 29}},
        {{2023, 2, 28}, {2023, 2, 1}, {2023, 2, 28}},
        {{1900, 2, 1}, {1900, 2, 1}, {1900, 2, 28}},
        {{2000, 2, 15}, {2000, 2, 1}, {2000, 2, 29}},
        {{2024, 4, 30}, {2024, 4, 1}, {2024, 4, 30}},
        {{2024, 12, 5}, {2024, 12, 1}, {2024, 12, 31}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.date.startOfMonth(), c.start) << testing::PrintToString(c.date);
        EXPECT_EQ(c.date.lastDayOfMonth(), c.last) << testing::PrintToString(c.date);
    }
}

TEST(ReportingDateTest, OrdersByYearThenMonthThenDayAndHashesAllFields) {
    EXPECT_LT((D{2023, 12, 31}), (D{2024, 1, 1}));
    EXPECT_LT((D{2024, 1, 31}), (D{2024, 2, 1}));
    EXPECT_LT((D{2024, 2, 1}), (D{2024, 2, 2}));
    // The later date has the smaller day number, so this fails if days are compared before months.
    EXPECT_GT((D{2024, 10, 1}), (D{2024, 9, 30}));

    // The first two dates swap month and day, so they stay separate only if equality looks at each
    // field in its own place.
    const std::unordered_set<D> days{{2024, 1, 2}, {2024, 2, 1}, {2023, 1, 2}};
    EXPECT_EQ(days.size(), 3u);
    EXPECT_TRUE(days.contains(D{2024, 2, 1}));
    EXPECT_FALSE(days.contains(D{2024, 1, 1}));
}

TEST(ReportingDateTest, JsonRoundTripUsesIntegerMembers) {
    const D date{2024, 2, 29};
    const nlohmann::json encoded = date.toJson();
    EXPECT_EQ(encoded, nlohmann::json::parse(R"({"year": 2024, "month": 2, "day": 29})"));

    // Going through text instead of the JSON object in memory also covers the number types that
    // the parser produces.
    const auto decoded = D::fromJson(nlohmann::json::parse(encoded.dump()));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, date);

    // A member this version does not know is ignored.
    const auto withExtra =
        D::fromJson(nlohmann::json::parse(R"({"year": 2023, "month": 12, "day": 31, "era": 1})"));
    // Stops here on failure, because the next line dereferences the result.
    ASSERT_TRUE(withExtra.has_value());
    EXPECT_EQ(*withExtra, (D{2023, 12, 31}));
}

// Integers are checked before they are narrowed. The year 4294969320 is 2^32 + 2024 and would
// become 2024 in 32 bits, just as the day -4294967295 would become 1. Such values are integers, so
// the reason is notACalendarDay together with the member that is out of range. The month 3.0 is
// refused as notAnInteger, because JSON parsing makes it a floating-point number.
TEST(ReportingDateTest, DecodingReportsWhatIsWrongWithoutThrowing) {
    using Reason = ReportingDateDecodeError::Reason;
    struct Case {
        const char* json;
        ReportingDateDecodeError expected;
    };
    const Case cases[] = {
        {R"({"year": 2024, "month": 3})", {Reason::missingMember, "day"}},
        {R"({"month": 3, "day": 1})", {Reason::missingMember, "year"}},
        {R"({"year": 2024, "month": "3", "day": 1})", {Reason::notAnInteger, "month"}},
        {R"({"year": 2024, "month": 3.0, "day": 1})", {Reason::notAnInteger, "month"}},
        {R"({"year": 2024, "month": 3, "day": null})", {Reason::notAnInteger, "day"}},
        {R"([2024, 3, 1])", {Reason::notAnObject, ""}},
        {R"("2024-03-01")", {Reason::notAnObject, ""}},
        {R"({"year": 2023, "month": 2, "day": 29})", {Reason::notACalendarDay, ""}},
        {R"({"year": 2024, "month": 13, "day": 1})", {Reason::notACalendarDay, ""}},
        {R"({"year": 4294969320, "month": 1, "day": 1})", {Reason::notACalendarDay, "year"}},
        {R"({"year": 2024, "month": 1, "day": -4294967295})", {Reason::notACalendarDay, "day"}},
        {R"({"year": 18446744073709551615, "month": 1, "day": 1})",
         {Reason::notACalendarDay, "year"}},
    };
    for (const Case& c : cases) {
        const auto decoded = D::fromJson(nlohmann::json::parse(c.json));
        // The error may be read only when there is no value, so a successful decode has to end the
        // test here.
        ASSERT_FALSE(decoded.has_value()) << c.json;
        EXPECT_EQ(decoded.error(), c.expected) << c.json;
    }
}

}  // namespace
}  // namespace vk::test
