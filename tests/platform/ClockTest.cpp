/*
 * Checks that dates and seconds counted from 2001-01-01 00:00 UTC convert into each other exactly,
 * and that values no date can hold come back as an invalid QDateTime. The fake clock is moved by
 * hand and must go on reporting UTC, while its zone is kept apart for local time.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vk::test {
namespace {

TEST(ReferenceDateTest, ConvertsBothWays) {
    const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    EXPECT_EQ(toReferenceSeconds(reference), 0.0);
    EXPECT_EQ(fromReferenceSeconds(0), reference);

    const QDateTime later(QDate(2024, 3, 31), QTime(12, 30, 15, 500), QTimeZone::utc());
    // 8490 whole days give 733536000 seconds and 12:30:15.5 adds 45015.5; the half second shows
    // that milliseconds survive.
    EXPECT_EQ(toReferenceSeconds(later), 733581015.5);
    EXPECT_EQ(fromReferenceSeconds(733581015.5), later);
    // Moments before the reference are negative.
    EXPECT_EQ(fromReferenceSeconds(-978307200), QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc()));
}

TEST(ReferenceDateTest, NonFiniteOrHugeValuesAreNotDates) {
    for (const double value : {std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(), 1e300, -1e300}) {
        EXPECT_FALSE(fromReferenceSeconds(value).isValid()) << value;
    }
    EXPECT_TRUE(fromReferenceSeconds(distantPastReferenceSeconds).isValid());
}

TEST(FakeClockTest, AdvancesAndKeepsItsZone) {
    FakeClock clock(QDateTime(QDate(2024, 3, 30), QTime(23, 0), QTimeZone::utc()),
                    QTimeZone("Europe/Berlin"));
    clock.advance(3600 * 3);
    EXPECT_EQ(clock.now(), QDateTime(QDate(2024, 3, 31), QTime(2, 0), QTimeZone::utc()));
    // 02:00 UTC on the day Berlin springs forward is 04:00 local summer time.
    EXPECT_EQ(clock.now().toTimeZone(clock.timeZone()).time(), QTime(4, 0));
    EXPECT_EQ(clock.now().timeSpec(), Qt::UTC);
}

}  // namespace
}  // namespace vk::test
