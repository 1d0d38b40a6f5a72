// The desktop's refresh events: how far away the next local midnight is (daylight-saving days
// included), the day-change timer armed at start, a session without system bus, and the day
// change in virtual time while the wall clock is set forward and back.

#include "app/DesktopRefreshEvents.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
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

// Virtual time for the events: the fake clock passes second by second, and the two timers fire
// as timers on the monotonic clock do (the wall-clock check every interval since start, the
// day-change timer when the count reaches its due time). Each announced day change is noted
// with the monotonic second it came at and the local date then.
class DayChangeTimeline {
public:
    explicit DayChangeTimeline(QDateTime start)
        : clock(std::make_shared<FakeClock>(start)),
          events(clock,
                 SystemLog(QStringLiteral("refresh"),
                           [this](SystemLogLevel, const QString&, const QString& message) {
                               logged.push_back(message);
                           }),
                 QDBusConnection(QStringLiteral("vk-no-such-bus"))) {
        QObject::connect(&events, &SystemRefreshEvents::calendarDayChanged, [this] {
            announced.push_back({second(), clock->now().date()});
        });
        events.start();
        logged.clear();  // the line about the missing system bus
        nextCheck = clock->elapsed() + DesktopRefreshEvents::wallClockCheckInterval;
    }

    qint64 second() const {
        return std::chrono::duration_cast<std::chrono::seconds>(clock->elapsed()).count();
    }

    void pass(qint64 seconds) {
        for (qint64 i = 0; i < seconds; ++i) {
            clock->advance(1);
            if (clock->elapsed() >= nextCheck) {
                nextCheck += DesktopRefreshEvents::wallClockCheckInterval;
                ASSERT_TRUE(QMetaObject::invokeMethod(&events, "onWallClockCheck"));
            }
            if (clock->elapsed() >= events.dayChangeDue()) {
                ASSERT_TRUE(QMetaObject::invokeMethod(&events, "onDayChangeTimer"));
            }
        }
    }

    // How long until the day-change timer fires, and until the wall clock reaches the start of
    // `day`.
    std::chrono::milliseconds untilDue() const { return events.dayChangeDue() - clock->elapsed(); }
    std::chrono::milliseconds untilMidnightOf(QDate day) const {
        return std::chrono::milliseconds(
            clock->now().msecsTo(QDateTime(day, QTime(0, 0), QTimeZone::utc())));
    }

    struct Announcement {
        qint64 second;
        QDate day;
        friend bool operator==(const Announcement&, const Announcement&) = default;
    };

    std::shared_ptr<FakeClock> clock;
    std::vector<Announcement> announced;
    std::vector<QString> logged;
    DesktopRefreshEvents events;
    std::chrono::milliseconds nextCheck{};
};

void PrintTo(const DayChangeTimeline::Announcement& a, std::ostream* os) {
    *os << a.day.toString(Qt::ISODate).toStdString() << "@" << a.second;
}

const QDate march10(2026, 3, 10);
const QDate march11(2026, 3, 11);

QDateTime at(QDate day, QTime time) {
    return QDateTime(day, time, QTimeZone::utc());
}

TEST(DesktopRefreshEventsTest, AStepForwardPastMidnightIsOneDayChangeWithinAMinute) {
    DayChangeTimeline time(at(march10, QTime(23, 50)));
    time.pass(100);
    time.clock->stepWall(15 * 60);  // 23:51:40 -> 00:06:40
    const qint64 steppedAt = time.second();
    // Past the midnight the timer was first set for (500 s after the start) and well beyond.
    time.pass(3 * 3600);
    ASSERT_EQ(time.announced.size(), 1u);
    EXPECT_EQ(time.announced.front().day, march11);
    EXPECT_GT(time.announced.front().second, steppedAt);
    EXPECT_LE(time.announced.front().second, steppedAt + 60);
    EXPECT_EQ(time.logged, std::vector<QString>{QStringLiteral(
                               "the wall clock was set 900 s forward: the day change follows it")});
    // Armed for the next wall-clock midnight.
    EXPECT_EQ(time.untilDue(), time.untilMidnightOf(march11.addDays(1)));
}

TEST(DesktopRefreshEventsTest, EachCrossingOfTheWallDayIsAnnouncedOnceAcrossAStepBack) {
    DayChangeTimeline time(at(march10, QTime(23, 59)));
    const qint64 start = time.second();
    time.pass(120);                 // midnight, on the timer
    time.clock->stepWall(-5 * 60);  // 00:01 -> 23:56, back across midnight
    const qint64 steppedAt = time.second();
    time.pass(2 * 3600);  // midnight again, four minutes later by the wall clock
    ASSERT_EQ(time.announced.size(), 3u);
    // The first crossing at midnight exactly.
    EXPECT_EQ(time.announced[0], (DayChangeTimeline::Announcement{start + 60, march11}));
    // The step back is a change of the date too: the figures of "today" are another day's.
    EXPECT_EQ(time.announced[1].day, march10);
    EXPECT_GT(time.announced[1].second, steppedAt);
    EXPECT_LE(time.announced[1].second, steppedAt + 60);
    // The second crossing at its own midnight, not the one the first timer would have led to.
    EXPECT_EQ(time.announced[2], (DayChangeTimeline::Announcement{steppedAt + 4 * 60, march11}));
}

TEST(DesktopRefreshEventsTest, StepsThatCrossNoMidnightAnnounceNothing) {
    DayChangeTimeline time(at(march10, QTime(22, 0)));
    time.pass(600);
    time.clock->stepWall(30 * 60);  // 22:10 -> 22:40
    time.pass(600);
    time.clock->stepWall(-45 * 60);  // 22:50 -> 22:05
    time.pass(600);
    time.clock->stepWall(1);  // too small to log
    time.pass(60);
    EXPECT_TRUE(time.announced.empty());
    EXPECT_EQ(
        time.logged,
        (std::vector<QString>{
            QStringLiteral("the wall clock was set 1800 s forward: the day change follows it"),
            QStringLiteral("the wall clock was set 2700 s back: the day change follows it")}));
    EXPECT_EQ(time.untilDue(), time.untilMidnightOf(march11));
    // And the day still changes at its midnight.
    time.pass(2 * 3600);
    ASSERT_EQ(time.announced.size(), 1u);
    EXPECT_EQ(time.announced.front().day, march11);
}

}  // namespace
}  // namespace vk
