#pragma once

#include "app/SystemRefreshEvents.h"
#include "platform/SystemLog.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace vk {

// The one source of the application's automatic refreshes. It turns four kinds of event into
// refresh triggers: the calendar day changing, the computer waking, the application becoming
// active, and a clock that wakes once a minute. Activations that follow another accepted trigger
// too closely are dropped; the minute clock fires once the wanted spacing (never below 60 s) has
// passed since the count last started, and a day change or a wake starts the count again.
//
// Spacing is measured on a monotonic clock that counts the time asleep too, never on the wall
// clock: time synchronisation setting the wall clock back or forward neither stops the scheduled
// refreshes for the length of the step nor fires a burst of them. The wall clock only dates the
// triggers (and, in the refreshes, says which day it is).
//
// Lives on the main thread. Once started it runs until it is destroyed (at the latest when the
// application quits); then events reach nothing and the minute clock ends at once (on an injected
// `sleep`, at its next wake-up), leaving no suspended coroutine behind.
class ReportingRefreshCoordinator final : public QObject {
    Q_OBJECT

public:
    enum class Trigger { calendarDayChanged, macWoke, appActivated, scheduled };

    using Now = std::function<QDateTime()>;
    // The wanted spacing of scheduled triggers, in seconds; asked at every wake-up.
    using RefreshInterval = std::function<double()>;
    using OnTrigger = std::function<void(Trigger)>;
    using Sleep = std::function<QCoro::Task<>(std::chrono::milliseconds)>;
    // A monotonic count from any origin (Clock::elapsed).
    using Elapsed = std::function<std::chrono::milliseconds()>;

    // How often the minute clock wakes up, and the least spacing of scheduled triggers.
    static constexpr std::chrono::seconds wakeUpInterval{60};
    static constexpr double minimumRefreshInterval = 60;

    // Stores its arguments; registers nothing and starts nothing. `events` must outlive the
    // coordinator or be destroyed with it. `now` defaults to the current date, `sleep` to a timer
    // of the coordinator's own, `elapsed` to the system's monotonic clock (a test that moves a
    // fake `now` passes its clock's `elapsed` too).
    ReportingRefreshCoordinator(SystemRefreshEvents* events, double minimumTriggerInterval,
                                RefreshInterval refreshInterval, OnTrigger onTrigger, Now now = {},
                                Sleep sleep = {}, Elapsed elapsed = {}, QObject* parent = nullptr);

    // Where each accepted trigger is logged, one line naming it ("automatic refresh (day
    // change)"), so that the log shows why each refresh ran; nothing is logged without one.
    void setLog(SystemLog log) { log_ = std::move(log); }

    // Listens to the events and starts the minute clock; a second call does nothing.
    void start();
    // True when the trigger was accepted and handed on, false when it was dropped (only an
    // activation within the minimum interval of the last accepted trigger is).
    bool dispatch(Trigger trigger);

    bool isRunning() const { return isRunning_; }
    const std::optional<QDateTime>& lastTriggerAt() const { return lastTriggerAt_; }
    const std::optional<QDateTime>& lastScheduledRefreshAt() const {
        return lastScheduledRefreshAt_;
    }

private:
    static QCoro::Task<> scheduleLoop(QPointer<ReportingRefreshCoordinator> self, Sleep sleep);
    void scheduledWakeUp();

    QPointer<SystemRefreshEvents> events_;
    double minimumTriggerInterval_;
    RefreshInterval refreshInterval_;
    OnTrigger onTrigger_;
    Now now_;
    Sleep sleep_;
    Elapsed elapsed_;
    std::optional<SystemLog> log_;
    // Wall-clock dates, for what they say of the triggers; the counts below measure the spacing.
    std::optional<QDateTime> lastTriggerAt_;
    std::optional<QDateTime> lastScheduledRefreshAt_;
    std::optional<std::chrono::milliseconds> lastTriggerElapsed_;
    std::optional<std::chrono::milliseconds> lastScheduledElapsed_;
    bool isRunning_ = false;
};

QString rawValue(ReportingRefreshCoordinator::Trigger trigger);
// How the log names a trigger: "scheduled", "wake", "activation", "day change".
QString logName(ReportingRefreshCoordinator::Trigger trigger);

}  // namespace vk
