/*
 * Adds up the active time of one setup step at a time and reports it when that step ends. A step
 * opens in start and closes through endStep, which takes the last reading, sends the event or
 * events and clears the state. stepStartedAt_ and lastInteractionAt_ hold clock readings, and the
 * gap from the later mark goes into measuredActiveTime_ on input, on loss of focus and at the end
 * of the step. While the application is inactive both marks are normally empty and the total
 * stands still.
 */
#include "ui/onboarding/OnboardingAnalyticsTracker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace vk::ui {

namespace {

double monotonicSeconds() {
    // The timer starts on the first call, so that reading is close to zero. The class works with
    // differences between readings, so the origin does not matter.
    static QElapsedTimer timer = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

}  // namespace

OnboardingAnalyticsTracker::OnboardingAnalyticsTracker(Capture capture, Uptime uptime,
                                                       bool appIsActive, QObject* parent)
    : QObject(parent),
      capture_(std::move(capture)),
      uptime_(uptime ? std::move(uptime) : Uptime(monotonicSeconds)),
      appIsActive_(appIsActive) {}

OnboardingAnalyticsTracker::~OnboardingAnalyticsTracker() {
    removeInteractionMonitor();
}

// Positive infinity counts as the full 60 seconds, while NaN and negative infinity count as 0. A
// gap of 75 gives 60, and 12.5 stays 12.5.
double OnboardingAnalyticsTracker::clampedGap(double gap) {
    if (!std::isfinite(gap) || gap < 0) {
        // A clock that went backwards, or no reading at all, counts nothing.
        return (std::isinf(gap) && gap > 0) ? maximumCountedGap : 0;
    }
    return std::min(gap, maximumCountedGap);
}

// Moves both marks to now, so a second call straight after adds next to nothing. Started at 100
// with input at 130 and the end at 230, a step gets 30 plus 60 (cut from 100), 90 seconds in
// total.
double OnboardingAnalyticsTracker::finishTiming() {
    if (!appIsActive_ || !stepStartedAt_) {
        return measuredActiveTime_;
    }
    const double now = uptime_();
    const double since = lastInteractionAt_.value_or(*stepStartedAt_);
    measuredActiveTime_ += clampedGap(now - since);
    stepStartedAt_ = now;
    lastInteractionAt_ = now;
    return measuredActiveTime_;
}

void OnboardingAnalyticsTracker::noteInteraction() {
    if (!appIsActive_ || !activeStep_) {
        return;
    }
    const double now = uptime_();
    // Without a mark there is no gap to measure, so this input just sets the starting point.
    if (!stepStartedAt_ && !lastInteractionAt_) {
        stepStartedAt_ = now;
        lastInteractionAt_ = now;
        return;
    }
    const double since = lastInteractionAt_ ? *lastInteractionAt_ : *stepStartedAt_;
    measuredActiveTime_ += clampedGap(now - since);
    stepStartedAt_ = now;
    lastInteractionAt_ = now;
}

void OnboardingAnalyticsTracker::send(const QString& event, const AnalyticsProperties& properties,
                                      bool meaningful) const {
    if (capture_) {
        capture_(event, properties, meaningful);
    }
}

void OnboardingAnalyticsTracker::start(OnboardingStep step,
                                       std::optional<OnboardingStep> previous) {
    if (activeStep_ == step) {
        return;
    }
    // Closing comes first because endStep clears the state that the next lines fill. If the caller
    // has already ended the old step, this does nothing and no second event goes out.
    closeCurrentStep(step);
    activeStep_ = step;
    stepStartedAt_ = uptime_();
    lastInteractionAt_.reset();
    measuredActiveTime_ = 0;
    installInteractionMonitor();
    send(QStringLiteral("onboarding_step_viewed"), properties(step, previous), false);
}

void OnboardingAnalyticsTracker::closeCurrentStep(std::optional<OnboardingStep> next) {
    if (!activeStep_) {
        return;
    }
    AnalyticsProperties extra;
    if (next) {
        extra.emplace(QStringLiteral("next_step_id"), analyticsID(*next));
    }
    endStep(QStringLiteral("onboarding_step_completed"), true, extra);
}

void OnboardingAnalyticsTracker::completeCurrentStep(std::optional<OnboardingStep> next) {
    closeCurrentStep(next);
}

void OnboardingAnalyticsTracker::leaveCurrentStepForBackNavigation() {
    if (!activeStep_) {
        return;
    }
    endStep(QStringLiteral("onboarding_step_left"), false, {});
}

void OnboardingAnalyticsTracker::skipCurrentStep(int totalSteps) {
    if (!activeStep_) {
        return;
    }
    // Both events carry the same properties, and the first alone is flagged as meaningful.
    endStep(QStringLiteral("onboarding_step_skipped"), true,
            {{QStringLiteral("total_steps"), totalSteps}}, QStringLiteral("onboarding_abandoned"));
}

// Needs an active step, which the callers check. The time and the properties are read before reset
// empties them; 12.3456 seconds is sent as 12345 ms.
void OnboardingAnalyticsTracker::endStep(const QString& event, bool meaningful,
                                         const AnalyticsProperties& extra,
                                         const QString& secondEvent) {
    const double seconds = finishTiming();
    AnalyticsProperties result = properties(*activeStep_);
    // Truncated toward zero; finishTiming never gives a negative or undefined total.
    result.insert_or_assign(QStringLiteral("time_on_step_ms"),
                            static_cast<qint64>(std::trunc(seconds * 1000.0)));
    for (const auto& [key, value] : extra) {
        result.insert_or_assign(key, value);
    }
    send(event, result, meaningful);
    if (!secondEvent.isEmpty()) {
        send(secondEvent, result, false);
    }
    removeInteractionMonitor();
    reset();
}

void OnboardingAnalyticsTracker::reset() {
    activeStep_.reset();
    stepStartedAt_.reset();
    lastInteractionAt_.reset();
    measuredActiveTime_ = 0;
}

void OnboardingAnalyticsTracker::appBecameActive() {
    if (appIsActive_) {
        return;
    }
    appIsActive_ = true;
    if (activeStep_) {
        // The time spent elsewhere is never counted.
        stepStartedAt_ = uptime_();
        lastInteractionAt_.reset();
    }
}

void OnboardingAnalyticsTracker::appResignedActive() {
    if (!appIsActive_) {
        return;
    }
    if (activeStep_) {
        // Must run before appIsActive_ turns false, since finishTiming adds nothing for an
        // inactive application.
        finishTiming();
    }
    appIsActive_ = false;
    stepStartedAt_.reset();
    lastInteractionAt_.reset();
}

void OnboardingAnalyticsTracker::installInteractionMonitor() {
    removeInteractionMonitor();
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
        monitoring_ = true;
    }
}

void OnboardingAnalyticsTracker::removeInteractionMonitor() {
    if (!monitoring_) {
        return;
    }
    // At shutdown the application object may be gone already, and then there is nothing to detach
    // from.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->removeEventFilter(this);
    }
    monitoring_ = false;
}

bool OnboardingAnalyticsTracker::eventFilter(QObject* watched, QEvent* event) {
    bool counts = false;
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const auto button = static_cast<QMouseEvent*>(event)->button();
            counts = button == Qt::LeftButton || button == Qt::RightButton;
            break;
        }
        case QEvent::KeyPress:
        case QEvent::Wheel:
            counts = true;
            break;
        default:
            break;
    }
    // One input reaches the filter once per widget it travels through; one tick per turn of the
    // event loop is enough. The tick runs later, never inside the delivery of the event.
    if (counts && !tickScheduled_) {
        tickScheduled_ = true;
        QPointer<OnboardingAnalyticsTracker> self(this);
        // The flag holds back further ticks until this one runs. If the step has closed by then
        // and no other is open, noteInteraction returns without counting.
        QTimer::singleShot(0, this, [self] {
            if (self) {
                self->tickScheduled_ = false;
                self->noteInteraction();
            }
        });
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace vk::ui
