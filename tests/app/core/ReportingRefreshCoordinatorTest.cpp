// The refresh coordinator on a fake clock and a hand-opened minute clock: which triggers it
// accepts and when the scheduled one fires. Each case is a script of steps:
//   +N        N seconds pass                       tick     the minute clock wakes up
//   set+N     the wall clock is set N seconds on   set-N    ... N seconds back (no time passes)
//   wake      the computer woke                   day      the calendar day changed
//   active    the application became active      start    start() (again)
// and the triggers it must hand on, each with its wall-clock time in seconds after the first
// start.

#include "app/ReportingRefreshCoordinator.h"

#include "reporting/ManualSleep.h"

#include <QCoreApplication>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace vk {
namespace {

using Trigger = ReportingRefreshCoordinator::Trigger;

// Times in `fired` are seconds from this instant, so they turn negative once the wall clock is set
// back before it: 60 s on, set back 7200 s, then 60 s more gives -7080.
const QDateTime start0(QDate(2026, 3, 10), QTime(12, 0), QTimeZone::utc());

// Runs the coordinator on two separate times: `current`, the wall clock, and `elapsed`, the
// monotonic count. The coordinator reads both through callbacks into this object, so a script step
// takes effect by changing a member, opening the sleep or emitting a signal. Each trigger handed
// on is noted as its raw value, an @ and the wall-clock offset.
struct Rig {
    explicit Rig(double refreshInterval)
        : interval(refreshInterval),
          coordinator(
              &events, 30, [this] { return this->interval; },
              [this](Trigger t) {
                  fired.push_back(rawValue(t).toStdString() + "@" +
                                  std::to_string(start0.secsTo(current)));
              },
              [this] { return current; }, sleep.function(), [this] { return elapsed; }) {}

    // Applies the steps strictly in order. Clocks, coordinator and `fired` keep their state
    // between calls, so a second script carries on where the first ended.
    void run(const std::string& script) {
        std::size_t at = 0;
        while (at < script.size()) {
            // With no further space, find returns npos and the minimum turns it into the script's
            // length; the last step is then taken whole and `at` moves past the end.
            const std::size_t end = std::min(script.find(' ', at), script.size());
            const std::string step = script.substr(at, end - at);
            at = end + 1;
            // Two spaces in a row give an empty step, which would otherwise end up as an unknown
            // one.
            if (step.empty()) {
                continue;
            }
            if (step[0] == '+') {
                // stoll reads the sign as well, so "+60" is 60.
                const qint64 seconds = std::stoll(step);
                current = current.addSecs(seconds);
                // Time that really passes moves both clocks. Moving only one would look like a
                // step of the wall clock.
                elapsed += std::chrono::seconds(seconds);
            } else if (step.starts_with("set")) {
                // Only the wall clock moves; the monotonic count stays. Cutting off "set" leaves
                // the sign, so "set-7200" adds -7200.
                current = current.addSecs(std::stoll(step.substr(3)));
            } else if (step == "tick") {
                // Wakes the waiting minute loop without moving time, so a script decides how much
                // time has passed at a wake-up, as in "+30 tick".
                sleep.open();
            } else if (step == "wake") {
                Q_EMIT events.woke();
            } else if (step == "day") {
                Q_EMIT events.calendarDayChanged();
            } else if (step == "active") {
                Q_EMIT events.activated();
            } else if (step == "start") {
                coordinator.start();
            } else {
                // Does not stop the script: the remaining steps still run, but the test fails.
                ADD_FAILURE() << "unknown step " << step;
            }
        }
    }

    double interval;
    QDateTime current = start0;
    // Starts at 1000 s instead of zero, so code that takes the count itself for the time since
    // start() would give wrong results.
    std::chrono::milliseconds elapsed{1'000'000};
    test::ManualSleep sleep;
    SystemRefreshEvents events;
    std::vector<std::string> fired;
    // Destroyed right after the coordinator: lets its waiting minute loop see it gone and end,
    // so no coroutine is left suspended when the test ends.
    struct OpenOnDestruction {
        // `sleep` is declared before this member and therefore still exists when the destructor
        // opens it.
        test::ManualSleep& sleep;
        ~OpenOnDestruction() { sleep.open(); }
    } opener{sleep};
    // Has to stay the last member: it is built from `events`, `sleep` and callbacks that read the
    // other members, and being destroyed first it never outlives them.
    ReportingRefreshCoordinator coordinator;
};

struct EdgeCase {
    const char* name;
    // In seconds, handed to the coordinator as it is, including values it has to correct.
    double interval;
    const char* script;
    std::vector<std::string> fired;
};

class CoordinatorEdgeTest : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(CoordinatorEdgeTest, HandsOnTheExpectedTriggers) {
    Rig rig(GetParam().interval);
    rig.run(GetParam().script);
    EXPECT_EQ(rig.fired, GetParam().fired);
}

// Every ordering comparison with NaN is false, so a lower bound written as a comparison could let
// it through; its case expects the same 60 s as a too small interval.
const double notANumber = std::nan("");

// Activations are measured from the last accepted trigger of whatever kind. With one accepted at
// 0, those at 10 and 29 are dropped and the one at 30 passes, because the drop at 29 did not
// restart the 30 s. Scheduled refreshes come only at wake-ups: an interval of 150 s is not reached
// at 60 or 120, so it fires at 180. A wake at 40 restarts that count, which makes the wake-up at
// 60 too early and the one at 120 due. Steps of the wall clock change the noted times, not these
// distances.
INSTANTIATE_TEST_SUITE_P(
    Script, CoordinatorEdgeTest,
    ::testing::Values(EdgeCase{"nothing_before_start", 60, "wake day active +60 tick", {}},
                      EdgeCase{"first_activation_runs", 60, "start active", {"appActivated@0"}},
                      EdgeCase{"activation_within_30s_dropped_and_not_recorded",
                               60,
                               "start active +10 active +19 active +1 active",
                               {"appActivated@0", "appActivated@30"}},
                      EdgeCase{"activation_20s_after_scheduled_dropped",
                               60,
                               "start +60 tick +20 active +10 active",
                               {"scheduled@60", "appActivated@90"}},
                      EdgeCase{"wakes_and_day_changes_are_never_dropped",
                               60,
                               "start wake +1 day +1 wake",
                               {"macWoke@0", "calendarDayChanged@1", "macWoke@2"}},
                      EdgeCase{"every_wake_up_fires_at_the_application_interval",
                               60,
                               "start +60 tick +60 tick +60 tick",
                               {"scheduled@60", "scheduled@120", "scheduled@180"}},
                      EdgeCase{"wake_restarts_the_count",
                               60,
                               "start +40 wake +20 tick +60 tick",
                               {"macWoke@40", "scheduled@120"}},
                      EdgeCase{"day_change_restarts_the_count",
                               60,
                               "start +40 day +20 tick +60 tick",
                               {"calendarDayChanged@40", "scheduled@120"}},
                      EdgeCase{"interval_below_60s_is_raised_to_60s",
                               10,
                               "start +30 tick +30 tick",
                               {"scheduled@60"}},
                      EdgeCase{"interval_that_is_not_a_number_counts_as_60s",
                               notANumber,
                               "start +60 tick",
                               {"scheduled@60"}},
                      EdgeCase{"interval_of_150s_fires_at_the_third_wake_up",
                               150,
                               "start +60 tick +60 tick +60 tick",
                               {"scheduled@180"}},
                      EdgeCase{"wall_clock_set_back_2h_keeps_the_minute",
                               60,
                               "start +60 tick set-7200 +60 tick +60 tick wake +60 tick +60 tick",
                               {"scheduled@60", "scheduled@-7080", "scheduled@-7020",
                                "macWoke@-7020", "scheduled@-6960", "scheduled@-6900"}},
                      EdgeCase{"wall_clock_set_forward_2h_fires_once_a_minute",
                               60,
                               "start +60 tick set+7200 +60 tick +60 tick",
                               {"scheduled@60", "scheduled@7320", "scheduled@7380"}},
                      EdgeCase{"wall_clock_set_back_drops_no_activation",
                               60,
                               "start active set-7200 +30 active",
                               {"appActivated@0", "appActivated@-7170"}},
                      EdgeCase{"wall_clock_set_forward_lets_no_early_activation",
                               60,
                               "start active set+7200 +10 active +20 active",
                               {"appActivated@0", "appActivated@7230"}},
                      EdgeCase{"wall_clock_set_back_and_forward_before_a_wake_up",
                               150,
                               "start +60 tick set-7200 +60 tick set+7200 +60 tick +60 tick",
                               {"scheduled@180"}},
                      EdgeCase{"second_start_adds_no_listener_and_no_loop",
                               60,
                               "start +1 start wake +59 tick",
                               {"macWoke@1"}}),
    [](const ::testing::TestParamInfo<EdgeCase>& testCase) {
        // GoogleTest makes this part of the test's name, so case names must be unique and hold
        // only letters, digits and underscores.
        return std::string(testCase.param.name);
    });

TEST(ReportingRefreshCoordinatorTest, StartSetsTheCountAndOneMinuteClock) {
    Rig rig(60);
    EXPECT_FALSE(rig.coordinator.isRunning());
    // The 5 s before the first start tell the moment of start() apart from the moment of
    // construction, which would give start0.
    rig.run("+5 start start");
    EXPECT_TRUE(rig.coordinator.isRunning());
    EXPECT_EQ(rig.coordinator.lastScheduledRefreshAt(), start0.addSecs(5));
    // Starting sets the count for the scheduled refresh but is no trigger, so it cannot hold off
    // the first activation.
    EXPECT_EQ(rig.coordinator.lastTriggerAt(), std::nullopt);
    // Two starts, one waiter: a second loop would make this 2.
    ASSERT_EQ(rig.sleep.waitingCount(), 1u);
    EXPECT_EQ(rig.sleep.requested().front(), std::chrono::seconds(60));
    // A dropped activation records nothing.
    rig.run("active +10 active");
    // The activation at 5 was accepted and the one at 15 came only 10 s later, so the time stays
    // at 5.
    EXPECT_EQ(rig.coordinator.lastTriggerAt(), start0.addSecs(5));
}

// Each refresh the coordinator hands on leaves one line in the log naming its trigger; a dropped
// activation, which refreshes nothing, leaves none.
TEST(ReportingRefreshCoordinatorTest, EachAcceptedTriggerLogsOneLineNamingIt) {
    Rig rig(60);
    std::vector<std::string> logged;
    rig.coordinator.setLog(
        SystemLog(QStringLiteral("refresh"),
                  [&logged](SystemLogLevel level, const QString& category, const QString& message) {
                      // Checked inside the sink, so it holds for each line as it arrives.
                      EXPECT_EQ(level, SystemLogLevel::info);
                      logged.push_back((category + QStringLiteral(": ") + message).toStdString());
                  }));
    // The activation at 10 is dropped. The wake at 70 restarts the count, so the wake-up at 130 is
    // due exactly then; the day change in the same second still passes, and the activation at 170
    // is 40 s after it.
    rig.run("start active +10 active +50 tick +10 wake +60 tick day +40 active");
    EXPECT_EQ(rig.fired, (std::vector<std::string>{"appActivated@0", "scheduled@60", "macWoke@70",
                                                   "scheduled@130", "calendarDayChanged@130",
                                                   "appActivated@170"}));
    // The log has its own words for the triggers: macWoke is written as "wake". The order matches
    // `fired`.
    EXPECT_EQ(
        logged,
        (std::vector<std::string>{
            "refresh: automatic refresh (activation)", "refresh: automatic refresh (scheduled)",
            "refresh: automatic refresh (wake)", "refresh: automatic refresh (scheduled)",
            "refresh: automatic refresh (day change)", "refresh: automatic refresh (activation)"}));
}

TEST(ReportingRefreshCoordinatorTest, MinuteClockEndsWithTheCoordinator) {
    test::ManualSleep sleep;
    SystemRefreshEvents events;
    int fired = 0;
    // Held by pointer so that it can be destroyed while `events` and `sleep` live on and can still
    // call into what is left of it.
    auto coordinator = std::make_unique<ReportingRefreshCoordinator>(
        &events, 30, [] { return 60.0; }, [&fired](Trigger) { ++fired; }, [] { return start0; },
        sleep.function());
    coordinator->start();
    coordinator.reset();
    Q_EMIT events.woke();
    // Resumes the loop that was waiting when the coordinator went. It has to notice that and end;
    // waiting for another minute would leave a waiter to be counted below.
    sleep.open();
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(sleep.waitingCount(), 0u);
}

// As at quit: the coordinator goes while its own minute timer waits. The waiting loop ends then
// and there instead of staying suspended for good (which the sanitizer build reports as a leak),
// and nothing fires afterwards.
TEST(ReportingRefreshCoordinatorTest, TheOwnMinuteTimerEndsWithTheCoordinator) {
    SystemRefreshEvents events;
    int fired = 0;
    // No sleep function is passed here, so the coordinator waits on its own timer.
    auto coordinator = std::make_unique<ReportingRefreshCoordinator>(
        &events, 30, [] { return 60.0; }, [&fired](Trigger) { ++fired; }, [] { return start0; });
    coordinator->start();
    coordinator.reset();
    Q_EMIT events.woke();
    // Delivers events already queued, without waiting for a real minute to pass.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(fired, 0);
}

}  // namespace
}  // namespace vk
