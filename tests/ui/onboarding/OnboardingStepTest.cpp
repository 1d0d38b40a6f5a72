/*
 * Checks the order and stored numbers of the onboarding steps, then how a tracker turns step
 * changes into analytics events that carry the active time spent on a step. The tracker runs
 * against two callbacks: one appends what it sends to a list, the other returns a clock value that
 * the test moves by hand. A typical test starts a step, advances the clock, ends the step by
 * completing, skipping, leaving or starting another, and then reads the list. No test sleeps, so
 * the expected milliseconds can be exact.
 */
#include "ui/onboarding/OnboardingAnalyticsTracker.h"
#include "ui/onboarding/OnboardingStep.h"

#include "ui/UiTestSupport.h"

#include <QKeyEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace vk::test {
namespace {

using ui::OnboardingAnalyticsTracker;
using ui::OnboardingStep;

AnalyticsValue text(const char* value) {
    return AnalyticsValue(QString::fromLatin1(value));
}

TEST(OnboardingStepTest, StoredNumbersNameOnlyTheFourSteps) {
    // 1 sits between the valid 0 and 2, so a plain range check from -1 to 3 would wrongly accept
    // it.
    for (qint64 raw : {1, -2, 4, 7, -5}) {
        EXPECT_FALSE(ui::onboardingStepFromRawValue(raw).has_value()) << raw;
    }
    EXPECT_EQ(ui::onboardingStepFromRawValue(-1), OnboardingStep::permissions);
    EXPECT_EQ(ui::onboardingStepFromRawValue(0), OnboardingStep::signIn);
    EXPECT_EQ(ui::onboardingStepFromRawValue(2), OnboardingStep::connectProviders);
    EXPECT_EQ(ui::onboardingStepFromRawValue(3), OnboardingStep::chooseSources);
}

// Stored numbers and places in the guide differ: permissions is stored as -1 and comes first,
// signIn is stored as 0 and comes second. Neighbours follow the guide, from signIn (0) straight to
// connectProviders (2), and the two ends give no value instead of wrapping round.
TEST(OnboardingStepTest, OrderFollowsTheGuideNotTheStoredNumbers) {
    EXPECT_EQ(ui::nextStep(OnboardingStep::signIn), OnboardingStep::connectProviders);
    EXPECT_EQ(ui::previousStep(OnboardingStep::connectProviders), OnboardingStep::signIn);
    EXPECT_FALSE(ui::previousStep(OnboardingStep::permissions).has_value());
    EXPECT_FALSE(ui::nextStep(OnboardingStep::chooseSources).has_value());
    EXPECT_EQ(ui::position(OnboardingStep::connectProviders), 2);
    for (OnboardingStep step : ui::allOnboardingSteps) {
        EXPECT_EQ(ui::isLast(step), step == OnboardingStep::chooseSources);
    }
}

TEST(OnboardingStepTest, BasePropertiesCarryThePreviousStepOnlyWhenGiven) {
    // Comparing the whole map also catches an extra or renamed key, which single lookups would
    // miss.
    const AnalyticsProperties expected{
        {QStringLiteral("step_id"), text("connect_providers")},
        {QStringLiteral("step_name"), text("Connect providers")},
        {QStringLiteral("step_index"), 2},
        {QStringLiteral("total_steps"), 4},
        {QStringLiteral("previous_step_id"), text("sign_in")},
    };
    EXPECT_EQ(ui::properties(OnboardingStep::connectProviders, OnboardingStep::signIn), expected);

    const AnalyticsProperties first = ui::properties(OnboardingStep::permissions);
    // Four entries, not five: without a previous step the key is left out, not sent with an empty
    // value.
    EXPECT_EQ(first.size(), 4U);
    // The index is the zero-based place in the guide, not the stored number, which is -1 for this
    // step.
    EXPECT_EQ(first.at(QStringLiteral("step_index")), AnalyticsValue(0));
    EXPECT_EQ(first.at(QStringLiteral("total_steps")), AnalyticsValue(4));
}

struct TrackedEvent {
    QString event;
    AnalyticsProperties properties;
    bool meaningful;
};

// A tracker on a hand-moved clock, recording what it sends.
class OnboardingTrackerTest : public ::testing::Test {
public:
    // Both callbacks capture the fixture and use its members when called, so assigning to now is
    // enough to let time pass for the tracker.
    OnboardingAnalyticsTracker tracker{
        [this](const QString& event, const AnalyticsProperties& properties, bool meaningful) {
            sent.push_back({event, properties, meaningful});
        },
        [this] { return now; }, true};
    // In seconds, while the tracker reports milliseconds: adding 10 here counts as 10000 ms.
    double now = 1000;
    std::vector<TrackedEvent> sent;

    qint64 timeOnStep(const TrackedEvent& event) const {
        // std::get throws when the value is held as another type, so this also checks that the
        // time is sent as a whole number.
        return std::get<qint64>(event.properties.at(QStringLiteral("time_on_step_ms")).storage());
    }
    QStringList events() const {
        QStringList names;
        for (const TrackedEvent& s : sent) {
            names.append(s.event);
        }
        return names;
    }
};

TEST_F(OnboardingTrackerTest, CountsOnlyActiveTimeWithEveryPauseCappedAtAMinute) {
    struct Case {
        const char* name;
        std::function<void(OnboardingTrackerTest&)> play;
        qint64 expectedMs;
    };
    // The 60 s cap applies to each gap between interactions, not to the total, so a step can last
    // longer than a minute if the user stays active.
    const std::vector<Case> cases{
        {"five idle minutes count one", [](OnboardingTrackerTest& t) { t.now += 300; }, 60000},
        {"clicks at 10, 20 and 30 s, done 2 s later",
         [](OnboardingTrackerTest& t) {
             // Gaps of 10, 10, 10 and 2 s are each under the cap and add up to 32 s.
             for (int i = 0; i < 3; ++i) {
                 t.now += 10;
                 t.tracker.noteInteraction();
             }
             t.now += 2;
         },
         32000},
        {"20 s, an hour away, 5 s back",
         [](OnboardingTrackerTest& t) {
             t.now += 20;
             // Resigning closes the 20 s gap and becoming active opens a new one, so the hour adds
             // nothing: 20 + 5 = 25 s. Counted as an ordinary pause, it would add a capped 60 s.
             t.tracker.appResignedActive();
             t.now += 3600;
             t.tracker.noteInteraction();  // ignored while inactive
             t.tracker.appBecameActive();
             t.now += 5;
         },
         25000},
        {"a clock that went back counts nothing", [](OnboardingTrackerTest& t) { t.now -= 50; }, 0},
        {"fractions are truncated", [](OnboardingTrackerTest& t) { t.now += 0.4567; }, 456},
    };
    // The cases share one tracker and a clock that is not reset between them. Each case has to
    // complete its step, because starting signIn while it is still active sends nothing and the
    // next case would lack its viewed event.
    for (const Case& c : cases) {
        sent.clear();
        tracker.start(OnboardingStep::signIn, std::nullopt);
        c.play(*this);
        tracker.completeCurrentStep(OnboardingStep::connectProviders);
        ASSERT_EQ(sent.size(), 2U) << c.name;
        EXPECT_EQ(sent[1].event, QStringLiteral("onboarding_step_completed")) << c.name;
        EXPECT_EQ(timeOnStep(sent[1]), c.expectedMs) << c.name;
    }
}

TEST_F(OnboardingTrackerTest, StartingTheSameStepAgainNeitherResendsNorResets) {
    tracker.start(OnboardingStep::signIn, std::nullopt);
    now += 10;
    // The repeated start must leave the running time alone: 10 + 5 s gives 15000 ms, where a reset
    // would give 5000.
    tracker.start(OnboardingStep::signIn, std::nullopt);
    now += 5;
    tracker.completeCurrentStep(std::nullopt);
    EXPECT_EQ(events(), QStringList({QStringLiteral("onboarding_step_viewed"),
                                     QStringLiteral("onboarding_step_completed")}));
    EXPECT_EQ(timeOnStep(sent[1]), 15000);
    EXPECT_FALSE(sent[1].properties.contains(QStringLiteral("next_step_id")));
}

TEST_F(OnboardingTrackerTest, StartingAnotherStepCompletesTheActiveOneFirst) {
    tracker.start(OnboardingStep::signIn, std::nullopt);
    now += 3;
    // This one call sends two events: the completion of signIn, with the new step as its
    // next_step_id, and then the view of connectProviders.
    tracker.start(OnboardingStep::connectProviders, OnboardingStep::signIn);
    ASSERT_EQ(sent.size(), 3U);
    EXPECT_EQ(sent[1].event, QStringLiteral("onboarding_step_completed"));
    EXPECT_TRUE(sent[1].meaningful);
    EXPECT_EQ(sent[1].properties.at(QStringLiteral("step_id")), text("sign_in"));
    EXPECT_EQ(sent[1].properties.at(QStringLiteral("next_step_id")), text("connect_providers"));
    EXPECT_FALSE(sent[1].properties.contains(QStringLiteral("previous_step_id")));
    EXPECT_EQ(sent[2].event, QStringLiteral("onboarding_step_viewed"));
    EXPECT_FALSE(sent[2].meaningful);
    EXPECT_EQ(sent[2].properties,
              ui::properties(OnboardingStep::connectProviders, OnboardingStep::signIn));
}

TEST_F(OnboardingTrackerTest, SkipSendsSkippedThenAbandonedWithTheSameProperties) {
    tracker.start(OnboardingStep::signIn, std::nullopt);
    now += 4;
    tracker.skipCurrentStep(4);
    ASSERT_EQ(sent.size(), 3U);
    EXPECT_EQ(sent[1].event, QStringLiteral("onboarding_step_skipped"));
    EXPECT_TRUE(sent[1].meaningful);
    EXPECT_EQ(sent[2].event, QStringLiteral("onboarding_abandoned"));
    EXPECT_FALSE(sent[2].meaningful);
    // One skip reports the same 4 s twice, so adding up times across both event names would count
    // it double.
    EXPECT_EQ(sent[1].properties, sent[2].properties);
    EXPECT_EQ(sent[1].properties.at(QStringLiteral("total_steps")), AnalyticsValue(4));
    EXPECT_EQ(timeOnStep(sent[1]), 4000);
    EXPECT_FALSE(tracker.activeStep().has_value());
    EXPECT_FALSE(tracker.isMonitoringInput());
}

// The fixture builds a new tracker for each test, so none of these calls finds a started step.
TEST_F(OnboardingTrackerTest, StepOperationsWithoutAnActiveStepSendNothing) {
    tracker.completeCurrentStep(OnboardingStep::signIn);
    tracker.leaveCurrentStepForBackNavigation();
    tracker.skipCurrentStep(4);
    tracker.noteInteraction();
    tracker.appResignedActive();
    tracker.appBecameActive();
    EXPECT_TRUE(sent.empty());
}

TEST_F(OnboardingTrackerTest, BackNavigationLeavesTheStepWithoutCountingItDone) {
    tracker.start(OnboardingStep::connectProviders, OnboardingStep::signIn);
    now += 7;
    tracker.leaveCurrentStepForBackNavigation();
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[1].event, QStringLiteral("onboarding_step_left"));
    EXPECT_FALSE(sent[1].meaningful);
    EXPECT_EQ(timeOnStep(sent[1]), 7000);
    EXPECT_FALSE(sent[1].properties.contains(QStringLiteral("next_step_id")));
}

TEST_F(OnboardingTrackerTest, InputAnywhereInTheApplicationCountsAsAnInteraction) {
    // The tracker is not told about this widget, so the key can count only if input is watched
    // across the application.
    QWidget target;
    target.setFocusPolicy(Qt::StrongFocus);
    tracker.start(OnboardingStep::signIn, std::nullopt);
    EXPECT_TRUE(tracker.isMonitoringInput());
    now += 50;
    // sendEvent delivers at once and does not take ownership, so the event can live on the stack.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(&target, &press);
    QCoreApplication::processEvents();
    now += 50;  // a 50 s gap after the key: 50 + 50, not a single capped 60
    tracker.completeCurrentStep(std::nullopt);
    EXPECT_EQ(timeOnStep(sent.back()), 100000);
}

}  // namespace
}  // namespace vk::test
