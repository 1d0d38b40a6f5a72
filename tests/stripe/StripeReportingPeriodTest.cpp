/*
 * Pins down the date windows and money arithmetic behind a sales report: where each reporting
 * period starts, which earlier window it is compared with, the percentage between two amounts, and
 * the sum of sales in one currency. The calendar tests turn wall-clock text into an instant in a
 * named zone, run it through the period functions, and compare the results as text with a UTC
 * offset. A sweep over two years then checks rules instead of fixed answers. The percentage and
 * sum tests use tables and small lists of built transactions, including values at the 64-bit
 * limits, where an unavailable result is expected as an empty optional.
 */
#include "stripe/StripePeriodComparison.h"
#include "stripe/StripeReportingPeriod.h"
#include "stripe/StripeSalesSummary.h"

#include "platform/Clock.h"
#include "stripe/StripeFixtures.h"

#include <QDate>
#include <QHash>
#include <QTime>
#include <QTimeZone>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace vk::test {
namespace {

using Period = StripeReportingPeriod;

// Looks the zone up in the time zone data of the machine running the tests. The expectation is not
// fatal, so a missing zone is reported by name and the test goes on with an invalid one; later
// failures in the same case then follow from that first message.
QTimeZone zoneNamed(const char* name) {
    const QTimeZone zone{QByteArray(name)};
    EXPECT_TRUE(zone.isValid()) << name << " is missing from the system's time zone data";
    return zone;
}

// "yyyy-MM-ddTHH:mm:ss" read as a wall-clock time in `zone`.
QDateTime localTime(const char* text, const QTimeZone& zone) {
    // The text carries no offset, so this parse says nothing about `zone`. The return below takes
    // over only the date and time fields and places them in `zone`; converting with toTimeZone
    // instead would shift the clock reading.
    const QDateTime parsed = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    EXPECT_TRUE(parsed.isValid()) << text;
    return QDateTime(parsed.date(), parsed.time(), zone);
}

// The instant as wall-clock time with its UTC offset, so that a table row shows on which side of
// a daylight-saving change it lies.
std::string wallClock(const QDateTime& instant, const QTimeZone& zone) {
    const QDateTime local = instant.toTimeZone(zone);
    // This is the offset in force at that very instant, so one zone gives different values through
    // the year. The sign is printed on its own and the digits come from the absolute value, so
    // that hours stay two digits wide: -14400 seconds becomes "-04:00", where dividing the signed
    // number would print "-4".
    const int offset = local.offsetFromUtc();
    return (local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
            QString::asprintf("%c%02d:%02d", offset < 0 ? '-' : '+', std::abs(offset) / 3600,
                              std::abs(offset) % 3600 / 60))
        .toStdString();
}

// Checks the texts in both directions: each case gives its raw value and title, and the raw value
// alone reads back to the case. Reading is exact about case and surrounding spaces, and a display
// title such as "Last 7 days" is rejected too.
TEST(StripeReportingPeriodTest, RawValuesAreTheCaseNamesAndNothingElseReadsBack) {
    const char* const expected[][2] = {{"today", "Today"},
                                       {"last7Days", "Last 7 days"},
                                       {"thisMonth", "This month"},
                                       {"thisYear", "This year"}};
    // Fatal on purpose: the loop indexes `expected` by position in allStripeReportingPeriods, so a
    // longer list would read past the table. A new period needs a row here, in the same order.
    ASSERT_EQ(allStripeReportingPeriods.size(), 4u);
    for (std::size_t i = 0; i < allStripeReportingPeriods.size(); ++i) {
        const Period period = allStripeReportingPeriods[i];
        EXPECT_EQ(rawValue(period), QString::fromLatin1(expected[i][0]));
        EXPECT_EQ(title(period), QString::fromLatin1(expected[i][1]));
        EXPECT_EQ(stripeReportingPeriodFromRawValue(rawValue(period)), period);
        // The hash of a period has to equal the hash of its raw text under the same seed, not
        // merely be stable.
        EXPECT_EQ(qHash(period, 7), qHash(rawValue(period), 7));
    }
    for (const char* text :
         {"Today", "last7days", "LAST7DAYS", " today", "thisMonth ", "", "0", "Last 7 days"}) {
        EXPECT_EQ(stripeReportingPeriodFromRawValue(QString::fromLatin1(text)), std::nullopt)
            << '"' << text << '"';
    }
}

// One row of the calendar table. `now` has no offset because the zone supplies it, while the three
// expected values are written in the format wallClock() produces, offset included.
struct PeriodCase {
    const char* zone;
    const char* now;  // wall-clock time in the zone
    Period period;
    const char* start;
    const char* windowStart;
    const char* windowEnd;
    // Only shown in the trace when the row fails.
    const char* note;
};

// Two kinds of window appear in the rows. Today and the last 7 days are compared with the whole
// calendar days just before them: on 7 March 2023 the period starts on 1 March and its window on
// 22 February. Month and year windows last as long as the time elapsed so far, capped at the
// period's start: noon on 10 May is 9.5 days in, so the window ends at noon on 10 April, but noon
// on 31 March is 30.5 days in and February 2024 has only 29, so it ends on 1 March.
TEST(StripeReportingPeriodTest, StartsAndComparisonWindowsFollowTheUsersCalendar) {
    const PeriodCase cases[] = {
        {"UTC", "2024-05-10T00:30:00", Period::today, "2024-05-10T00:00:00+00:00",
         "2024-05-09T00:00:00+00:00", "2024-05-10T00:00:00+00:00", "whole previous day"},
        {"UTC", "2023-03-07T15:00:00", Period::last7Days, "2023-03-01T00:00:00+00:00",
         "2023-02-22T00:00:00+00:00", "2023-03-01T00:00:00+00:00", "common year"},
        {"UTC", "2024-03-07T15:00:00", Period::last7Days, "2024-03-01T00:00:00+00:00",
         "2024-02-23T00:00:00+00:00", "2024-03-01T00:00:00+00:00", "leap year"},
        {"UTC", "2024-03-31T12:00:00", Period::thisMonth, "2024-03-01T00:00:00+00:00",
         "2024-02-01T00:00:00+00:00", "2024-03-01T00:00:00+00:00", "capped at end of February"},
        {"UTC", "2024-03-01T06:00:00", Period::thisMonth, "2024-03-01T00:00:00+00:00",
         "2024-02-01T00:00:00+00:00", "2024-02-01T06:00:00+00:00", "six hours in"},
        {"UTC", "2024-05-10T12:00:00", Period::thisMonth, "2024-05-01T00:00:00+00:00",
         "2024-04-01T00:00:00+00:00", "2024-04-10T12:00:00+00:00", "same elapsed time"},
        {"UTC", "2024-12-31T12:00:00", Period::thisYear, "2024-01-01T00:00:00+00:00",
         "2023-01-01T00:00:00+00:00", "2024-01-01T00:00:00+00:00", "leap year, capped"},
        {"UTC", "2025-01-01T00:00:00", Period::today, "2025-01-01T00:00:00+00:00",
         "2024-12-31T00:00:00+00:00", "2025-01-01T00:00:00+00:00", "new year's midnight"},
        {"UTC", "2025-01-01T00:00:00", Period::thisYear, "2025-01-01T00:00:00+00:00",
         "2024-01-01T00:00:00+00:00", "2024-01-01T00:00:00+00:00", "nothing elapsed yet"},
        {"UTC", "2025-01-03T08:00:00", Period::last7Days, "2024-12-28T00:00:00+00:00",
         "2024-12-21T00:00:00+00:00", "2024-12-28T00:00:00+00:00", "across the year"},
        {"UTC", "2025-01-15T12:00:00", Period::thisMonth, "2025-01-01T00:00:00+00:00",
         "2024-12-01T00:00:00+00:00", "2024-12-15T12:00:00+00:00", "previous month in last year"},
        {"Asia/Tokyo", "2024-07-01T05:00:00", Period::thisMonth, "2024-07-01T00:00:00+09:00",
         "2024-06-01T00:00:00+09:00", "2024-06-01T05:00:00+09:00", "still June in UTC"},
        // Berlin springs forward at 02:00 on 31 March 2024: that day has 23 hours.
        {"Europe/Berlin", "2024-03-31T04:00:00", Period::today, "2024-03-31T00:00:00+01:00",
         "2024-03-30T00:00:00+01:00", "2024-03-31T00:00:00+01:00", "on the change day"},
        {"Europe/Berlin", "2024-04-01T10:00:00", Period::today, "2024-04-01T00:00:00+02:00",
         "2024-03-31T00:00:00+01:00", "2024-04-01T00:00:00+02:00", "23-hour previous day"},
        {"Europe/Berlin", "2024-04-03T09:00:00", Period::last7Days, "2024-03-28T00:00:00+01:00",
         "2024-03-21T00:00:00+01:00", "2024-03-28T00:00:00+01:00", "period spans the change"},
        {"Europe/Berlin", "2024-04-10T12:00:00", Period::last7Days, "2024-04-04T00:00:00+02:00",
         "2024-03-28T00:00:00+01:00", "2024-04-04T00:00:00+02:00", "window spans the change"},
        {"Europe/Berlin", "2024-03-31T12:00:00", Period::thisMonth, "2024-03-01T00:00:00+01:00",
         "2024-02-01T00:00:00+01:00", "2024-03-01T00:00:00+01:00", "capped"},
        // New York falls back at 02:00 on 3 November 2024: that day has 25 hours.
        {"America/New_York", "2024-11-04T12:00:00", Period::today, "2024-11-04T00:00:00-05:00",
         "2024-11-03T00:00:00-04:00", "2024-11-04T00:00:00-05:00", "25-hour previous day"},
        {"America/New_York", "2024-11-08T09:00:00", Period::last7Days, "2024-11-02T00:00:00-04:00",
         "2024-10-26T00:00:00-04:00", "2024-11-02T00:00:00-04:00", "period spans the change"},
        // Elapsed time is counted in seconds: the hour gained since 1 November moves the end of
        // October's window one hour past the same wall-clock time.
        {"America/New_York", "2024-11-05T12:00:00", Period::thisMonth, "2024-11-01T00:00:00-04:00",
         "2024-10-01T00:00:00-04:00", "2024-10-05T13:00:00-04:00",
         "elapsed seconds, not wall clock"},
        // Santiago skips midnight on 8 September 2024: the day starts at 01:00.
        {"America/Santiago", "2024-09-08T12:00:00", Period::today, "2024-09-08T01:00:00-03:00",
         "2024-09-07T00:00:00-04:00", "2024-09-08T01:00:00-03:00", "midnight skipped"},
        {"America/Santiago", "2024-09-09T12:00:00", Period::today, "2024-09-09T00:00:00-03:00",
         "2024-09-08T01:00:00-03:00", "2024-09-09T00:00:00-03:00", "previous day lacks midnight"},
    };
    for (const PeriodCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.zone << ' ' << c.now << ' '
                                          << rawValue(c.period).toStdString() << ": " << c.note);
        const QTimeZone zone = zoneNamed(c.zone);
        const QDateTime now = localTime(c.now, zone);
        const QDateTime start = startDate(c.period, now, zone);
        // Takes the same `now` and zone as startDate, so the row checks that both functions agree
        // on where the period begins.
        const StripeComparisonWindow window = comparisonWindow(c.period, now, zone);
        // Comparing text with the offset checks the instant as well as the clock reading. In the
        // New York November row, 4 days and 12 hours by the clock are 109 real hours because of
        // the extra one, and 1 October plus 109 hours is 13:00 on 5 October.
        EXPECT_EQ(wallClock(start, zone), c.start);
        EXPECT_EQ(wallClock(window.start, zone), c.windowStart);
        EXPECT_EQ(wallClock(window.end, zone), c.windowEnd);
    }
}

// The clock overloads have to give the same results as passing the clock's time and zone by hand.
// The titles are matched by position, so they follow the order of allStripeReportingPeriods.
TEST(StripeReportingPeriodTest, WindowTitlesAndTheClockOverloads) {
    const QTimeZone berlin = zoneNamed("Europe/Berlin");
    const FakeClock clock(localTime("2024-04-01T10:00:00", berlin), berlin);
    const char* const titles[] = {"previous day", "previous 7 days", "same period last month",
                                  "same period last year"};
    for (std::size_t i = 0; i < allStripeReportingPeriods.size(); ++i) {
        const Period period = allStripeReportingPeriods[i];
        const StripeComparisonWindow window = comparisonWindow(period, clock);
        EXPECT_EQ(window.title, QString::fromLatin1(titles[i]));
        EXPECT_EQ(window, comparisonWindow(period, clock.now(), berlin));
        EXPECT_EQ(startDate(period, clock), startDate(period, clock.now(), berlin));
        // Needs its own check because QDateTime equality compares instants, not how they are
        // expressed. Midnight in Berlin on 1 April has to come back as 22:00 UTC on 31 March, and
        // the line above would accept either form.
        EXPECT_EQ(startDate(period, clock).timeSpec(), Qt::UTC);
    }
}

// Every few hours over two years, across daylight-saving changes in both directions: each period
// starts at local midnight of the right day, and each window lies before its period.
TEST(StripeReportingPeriodTest, WindowsStayOrderedAcrossTwoYearsOfDaylightSavingChanges) {
    // Berlin and New York change their clocks on different dates, and Sydney has its summer time
    // in the opposite half of the year. None of the three skips midnight in these years, which is
    // why the loop may demand 00:00 exactly; a zone like Santiago would fail that check.
    for (const char* name : {"Europe/Berlin", "America/New_York", "Australia/Sydney"}) {
        SCOPED_TRACE(name);
        const QTimeZone zone = zoneNamed(name);
        const QDateTime first(QDate(2023, 1, 1), QTime(0, 0), QTimeZone::utc());
        // Five shares no factor with 24, so successive samples drift through every hour of the
        // day. The range of 732 days runs past the end of 2024, which brings in the first day of
        // 2025.
        for (qint64 hours = 0; hours < 2 * 366 * 24; hours += 5) {
            // The extra 20 minutes and 34 seconds keep the samples off whole hours, so `now` does
            // not fall exactly on a boundary.
            const QDateTime now = first.addSecs(hours * 3600 + 1234);
            // The day must be read in the zone, not in UTC: late in the UTC day, Sydney is already
            // on the next date.
            const QDate day = now.toTimeZone(zone).date();
            // In the order of allStripeReportingPeriods. Seven days including today means going
            // back six.
            const QDate expectedStartDays[] = {
                day, day.addDays(-6), QDate(day.year(), day.month(), 1), QDate(day.year(), 1, 1)};
            for (std::size_t i = 0; i < allStripeReportingPeriods.size(); ++i) {
                const Period period = allStripeReportingPeriods[i];
                const QDateTime start = startDate(period, now, zone);
                const StripeComparisonWindow window = comparisonWindow(period, now, zone);
                const QDateTime localStart = start.toTimeZone(zone);
                // Fatal checks stop the sweep at the first bad sample; otherwise one mistake could
                // repeat through thousands of them.
                ASSERT_EQ(localStart.date(), expectedStartDays[i])
                    << wallClock(now, zone) << ' ' << rawValue(period).toStdString();
                ASSERT_EQ(localStart.time(), QTime(0, 0)) << wallClock(now, zone);
                ASSERT_LE(start, now);
                ASSERT_LE(window.start, window.end) << wallClock(now, zone);
                // With the check before it, this keeps the window in order and free of overlap
                // with its period, so no sale can count on both sides of the comparison.
                ASSERT_LE(window.end, start) << wallClock(now, zone);
                const QDateTime windowStart = window.start.toTimeZone(zone);
                ASSERT_EQ(windowStart.time(), QTime(0, 0));
                if (period == Period::today || period == Period::last7Days) {
                    // The day-based windows touch their period with no gap. Their start is checked
                    // by date rather than by a number of hours, since a week holding a clock
                    // change lasts 167 or 169 hours.
                    ASSERT_EQ(window.end, start);
                    ASSERT_EQ(windowStart.date(),
                              localStart.date().addDays(period == Period::today ? -1 : -7));
                } else {
                    // At most, not equal: the cap can make the earlier window shorter than the
                    // time elapsed, as at the end of March, but it may not be longer.
                    ASSERT_LE(window.start.msecsTo(window.end), start.msecsTo(now));
                }
            }
        }
    }
}

struct PercentCase {
    std::int64_t current;
    std::int64_t previous;
    // Empty when no meaningful percentage exists or the result does not fit in 64 bits.
    std::optional<std::int64_t> expected;
};

// The change is (current - previous) / previous in percent, so 9 against 8 is 12.5 and gives 13,
// while 1 against 8 is -87.5 and gives -88. The previous amount must be positive and the current
// one not negative; a current amount of zero is still valid and gives -100. At the top end, kMax
// against 99 is only about one percent too large for the result type, so it tests the limit
// closely.
TEST(StripePeriodComparisonTest, PercentChangeRoundsHalvesAwayFromZeroExactly) {
    const PercentCase cases[] = {
        {5, 0, std::nullopt},   // nothing to compare with
        {5, -3, std::nullopt},  // nor with a negative sum
        {-1, 5, std::nullopt},  // refunds exceed charges now
        {0, 0, std::nullopt},
        {9, 8, 13},       // +12.5
        {1, 8, -88},      // -87.5
        {201, 200, 1},    // +0.5
        {101, 200, -50},  // -49.5
        {0, 5, -100},
        {7, 7, 0},
        {3, 2, 50},
        {1, 3, -67},  // -66.67
        {2, 3, -33},  // -33.33
        // Exact halves that binary floating point puts just below .5.
        {63, 40, 58},   // +57.5
        {17, 40, -58},  // -57.5
        {81, 40, 103},  // +102.5
        {kMax, kMax, 0},
        {kMax / 100, 1, (kMax / 100 - 1) * 100},
        {kMax, 1, std::nullopt},  // far beyond 64 bits of percent
        {kMax, 99, std::nullopt},
    };
    for (const PercentCase& c : cases) {
        EXPECT_EQ(StripePeriodComparison::percentChange(c.current, c.previous), c.expected)
            << c.current << " against " << c.previous;
    }
}

// Builds a transaction with just the fields these tests vary. The net figure is the amount less
// 30, except so near the 64-bit minimum that the subtraction would overflow. An omitted category
// or subscription leaves that field at its default, which is how the tests express "type alone"
// and "no subscription".
StripeBalanceTransaction transaction(std::int64_t amount, const char* currency, const char* type,
                                     std::optional<const char*> category = std::nullopt,
                                     std::optional<const char*> subscription = std::nullopt) {
    StripeBalanceTransaction t;
    // Derived from the amount, so equal amounts share an id. The list of three kMax charges relies
    // on repeated ids being summed, since a single one would fit.
    t.id = QStringLiteral("txn_%1").arg(amount);
    t.amount = amount;
    // Fees must never enter the sales sum; the net figure differs from the amount where it can.
    t.net = amount >= std::numeric_limits<std::int64_t>::min() + 30 ? amount - 30 : amount;
    t.currency = QString::fromLatin1(currency);
    t.type = QString::fromLatin1(type);
    if (category) {
        t.reporting_category = QString::fromLatin1(*category);
    }
    if (subscription) {
        t.subscriptionID = QString::fromLatin1(*subscription);
        t.sourceClassificationComplete = true;
    }
    return t;
}

// Counted in dollars are 1000 - 300 + 250 + 40 = 990. The category decides when there is one, so a
// "payment" with category "CHARGE" counts and a "charge" with category "fee" does not; only
// without a category does the type decide.
TEST(StripeSalesSummaryTest, ChargesLessRefundsBeforeFeesInOneCurrency) {
    const std::vector<StripeBalanceTransaction> sales = {
        transaction(1000, "usd", "charge", "charge", "sub_a"),
        transaction(-300, "usd", "refund", "refund", "sub_b"),
        transaction(250, "usd", "Charge"),                      // type alone, any case
        transaction(40, "USD", "payment", "CHARGE"),            // category wins over type
        transaction(-7000, "usd", "payout", "payout"),          // not a sale
        transaction(-25, "usd", "stripe_fee", "fee"),           // not a sale
        transaction(60, "usd", "charge", "fee"),                // category fee: not a sale
        transaction(5000, "eur", "charge", "charge", "sub_a"),  // another currency
        transaction(-100, "usd", "payment_refund"),             // no such category
    };
    EXPECT_EQ(StripeSalesSummary::amount(sales, u"USD"), 990);
    EXPECT_EQ(StripeSalesSummary::amount(sales, u"usd"), 990);
    EXPECT_EQ(StripeSalesSummary::amount(sales, u"Eur"), 5000);
    // A currency without transactions gives zero, not an empty result; empty is kept for sums that
    // do not fit.
    EXPECT_EQ(StripeSalesSummary::amount(sales, u"GBP"), 0);
    EXPECT_EQ(StripeSalesSummary::amount({}, u"USD"), 0);

    // Leaving out a refunded subscription brings its refund back; transactions without a
    // subscription are never left out.
    EXPECT_EQ(StripeSalesSummary::amount(sales, u"USD", {QStringLiteral("sub_b")}), 1290);
    // Without the 1000 charge of sub_a the refund outweighs what is left, 990 - 1000 = -10. A
    // negative sum is a valid answer and is not clamped to zero.
    EXPECT_EQ(StripeSalesSummary::amount(sales, u"USD", {QStringLiteral("sub_a")}), -10);
    EXPECT_EQ(StripeSalesSummary::amount(sales, u"EUR", {QStringLiteral("sub_a")}), 0);
    EXPECT_EQ(StripeSalesSummary::amount(sales, u"USD", {QStringLiteral("sub_z")}), 990);
}

TEST(StripeSalesSummaryTest, ASumBeyondSixtyFourBitsIsUnavailable) {
    // Neither helper sets a category, so these transactions count by their type.
    const auto charge = [](std::int64_t amount) { return transaction(amount, "usd", "charge"); };
    const auto refund = [](std::int64_t amount) { return transaction(amount, "usd", "refund"); };
    EXPECT_EQ(StripeSalesSummary::amount({charge(kMax), charge(1)}, u"USD"), std::nullopt);
    EXPECT_EQ(StripeSalesSummary::amount({refund(kMin), refund(-1)}, u"USD"), std::nullopt);
    // In wrapping 64-bit arithmetic three times kMax comes round to kMax - 2, a believable
    // positive number. Looking only at the sign of the final total would miss this overflow.
    EXPECT_EQ(StripeSalesSummary::amount({charge(kMax), charge(kMax), charge(kMax)}, u"USD"),
              std::nullopt);
    // A running total that passes the limit but ends inside it is exact, whatever the order.
    EXPECT_EQ(StripeSalesSummary::amount({charge(kMax), charge(10), refund(-20)}, u"USD"),
              kMax - 10);
    // Reaches the other limit: kMin + kMax is -1, and the last charge brings it to 0.
    EXPECT_EQ(StripeSalesSummary::amount({refund(kMin), charge(kMax), charge(1)}, u"USD"), 0);
    // Only the counted transactions can overflow the sum.
    EXPECT_EQ(
        StripeSalesSummary::amount({charge(kMax), transaction(kMax, "eur", "charge")}, u"USD"),
        kMax);
}

}  // namespace
}  // namespace vk::test
