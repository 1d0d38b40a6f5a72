// The desktop's refresh events: how far away the next local midnight is (daylight-saving days
// included), the day-change timer armed at start, and a session without system bus.

#include "app/DesktopRefreshEvents.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace vk {
namespace {

using namespace std::chrono_literals;

TEST(DesktopRefreshEventsTest, NextLocalMidnight) {
    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid());
    const struct {
        const char* name;
        QDateTime now;
        QTimeZone zone;
        std::chrono::milliseconds expected;
    } cases[] = {
        {"an ordinary evening in UTC",
         QDateTime(QDate(2026, 3, 10), QTime(22, 30), QTimeZone::utc()), QTimeZone::utc(), 90min},
        {"in the user's zone, not UTC",
         QDateTime(QDate(2026, 3, 10), QTime(22, 30), QTimeZone::utc()), berlin, 30min},
        {"right at midnight: the next one, a day away",
         QDateTime(QDate(2026, 3, 10), QTime(0, 0), berlin), berlin, 24h},
        {"the night the clocks go forward has 23 hours",
         QDateTime(QDate(2026, 3, 28), QTime(23, 0), berlin), berlin, 1h},
        {"across the spring change", QDateTime(QDate(2026, 3, 29), QTime(0, 0), berlin), berlin,
         23h},
        {"across the autumn change", QDateTime(QDate(2026, 10, 25), QTime(0, 0), berlin), berlin,
         25h},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DesktopRefreshEvents::untilNextLocalMidnight(c.now, c.zone), c.expected);
    }
}

TEST(DesktopRefreshEventsTest, WithoutSystemBusSaysSoOnceAndStillWatchesTheDay) {
    std::vector<QString> logged;
    auto clock =
        std::make_shared<FakeClock>(QDateTime(QDate(2026, 3, 10), QTime(23, 0), QTimeZone::utc()));
    DesktopRefreshEvents events(
        clock,
        SystemLog(QStringLiteral("refresh"),
                  [&logged](SystemLogLevel, const QString&, const QString& message) {
                      logged.push_back(message);
                  }),
        QDBusConnection(QStringLiteral("vk-no-such-bus")));
    events.start();
    events.start();
    EXPECT_FALSE(events.watchesWake());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(events.dayChangeInterval(), 1h);
}

}  // namespace
}  // namespace vk
