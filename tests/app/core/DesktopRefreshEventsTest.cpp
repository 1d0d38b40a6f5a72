// The desktop's refresh events: how far away the next local midnight is (daylight-saving days
// included), the day-change timer armed at start, and a session without system bus.

#include "app/DesktopRefreshEvents.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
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

// What each wake and each firing of the day-change timer announces, by the local date then.
TEST(DesktopRefreshEventsTest, AnnouncesADayChangeOnlyWhenTheDateMoved) {
    auto clock =
        std::make_shared<FakeClock>(QDateTime(QDate(2026, 3, 10), QTime(23, 0), QTimeZone::utc()));
    DesktopRefreshEvents events(
        clock,
        SystemLog(QStringLiteral("refresh"), [](SystemLogLevel, const QString&, const QString&) {}),
        QDBusConnection(QStringLiteral("vk-no-such-bus")));
    std::vector<QString> announced;
    QObject::connect(&events, &SystemRefreshEvents::calendarDayChanged,
                     [&] { announced.push_back(QStringLiteral("day")); });
    QObject::connect(&events, &SystemRefreshEvents::woke,
                     [&] { announced.push_back(QStringLiteral("woke")); });
    events.start();
    const auto wake = [&] {
        ASSERT_TRUE(QMetaObject::invokeMethod(&events, "onPrepareForSleep", Q_ARG(bool, false)));
    };
    const auto timerFires = [&] {
        ASSERT_TRUE(QMetaObject::invokeMethod(&events, "onDayChangeTimer"));
    };

    const struct {
        const char* name;
        QDateTime now;
        std::function<void()> event;
        std::vector<QString> announced;
        std::chrono::milliseconds rearmed;
    } steps[] = {
        {"a wake the same evening",
         QDateTime(QDate(2026, 3, 10), QTime(23, 30), QTimeZone::utc()),
         wake,
         {QStringLiteral("woke")},
         30min},
        {"the timer a little early: nothing, armed for the rest",
         QDateTime(QDate(2026, 3, 10), QTime(23, 59, 50), QTimeZone::utc()),
         timerFires,
         {},
         10s},
        {"the timer at midnight",
         QDateTime(QDate(2026, 3, 11), QTime(0, 0), QTimeZone::utc()),
         timerFires,
         {QStringLiteral("day")},
         24h},
        {"a wake two days later announces the day",
         QDateTime(QDate(2026, 3, 13), QTime(8, 0), QTimeZone::utc()),
         wake,
         {QStringLiteral("day")},
         16h},
        {"a second wake that day is a wake",
         QDateTime(QDate(2026, 3, 13), QTime(9, 0), QTimeZone::utc()),
         wake,
         {QStringLiteral("woke")},
         15h},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        announced.clear();
        clock->setNow(step.now);
        step.event();
        EXPECT_EQ(announced, step.announced);
        EXPECT_EQ(events.dayChangeInterval(), step.rearmed);
    }
}

}  // namespace
}  // namespace vk
