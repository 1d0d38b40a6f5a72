#pragma once

#include "support/AnalyticsClient.h"
#include "ui/onboarding/OnboardingStep.h"

#include <QObject>

#include <functional>
#include <optional>

namespace vk::ui {

// Measures how long the user actively spends on each setup step and sends the step events of the
// setup funnel. Only time while the application is active counts, and every pause between two
// counted moments (the step's start, an input event, the step's end) adds at most 60 seconds, so
// a guide left open over lunch does not report an hour on one step.
//
// Main thread only. Input is watched through an application-wide event filter while a step is
// timed; the filter lets every event through and only schedules a tick.
class OnboardingAnalyticsTracker final : public QObject {
    Q_OBJECT
public:
    // Sends one event: name, properties, meaningful.
    using Capture = std::function<void(const QString& event, const AnalyticsProperties& properties,
                                       bool meaningful)>;
    // Seconds on a monotonic clock (time since boot, or any fixed origin).
    using Uptime = std::function<double()>;

    static constexpr double maximumCountedGap = 60.0;

    // `capture` empty: nothing is sent (timing still runs). `uptime` empty: a monotonic clock.
    OnboardingAnalyticsTracker(Capture capture, Uptime uptime, bool appIsActive,
                               QObject* parent = nullptr);
    ~OnboardingAnalyticsTracker() override;

    void start(OnboardingStep step, std::optional<OnboardingStep> previous);
    void completeCurrentStep(std::optional<OnboardingStep> next);
    void leaveCurrentStepForBackNavigation();
    void skipCurrentStep(int totalSteps);
    void appBecameActive();
    void appResignedActive();
    // One counted user interaction (what the input filter schedules).
    void noteInteraction();

    std::optional<OnboardingStep> activeStep() const { return activeStep_; }
    double measuredActiveTime() const { return measuredActiveTime_; }
    bool appIsActive() const { return appIsActive_; }
    bool isMonitoringInput() const { return monitoring_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The clamped gap between two uptime readings: 0 for a negative or undefined gap, at most 60.
    static double clampedGap(double gap);
    double finishTiming();
    void closeCurrentStep(std::optional<OnboardingStep> next);
    void endStep(const QString& event, bool meaningful, const AnalyticsProperties& extra,
                 const QString& secondEvent = QString());
    void reset();
    void installInteractionMonitor();
    void removeInteractionMonitor();
    void send(const QString& event, const AnalyticsProperties& properties, bool meaningful) const;

    Capture capture_;
    Uptime uptime_;
    std::optional<OnboardingStep> activeStep_;
    std::optional<double> stepStartedAt_;
    std::optional<double> lastInteractionAt_;
    double measuredActiveTime_ = 0;
    bool monitoring_ = false;
    bool appIsActive_;
    bool tickScheduled_ = false;
};

}  // namespace vk::ui
