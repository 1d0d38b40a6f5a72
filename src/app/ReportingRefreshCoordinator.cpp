#include "app/ReportingRefreshCoordinator.h"

#include <QTimer>

#include <cmath>
#include <coroutine>

namespace vk {

namespace {

// Suspends until `timer` is destroyed.
struct TimerDestroyed {
    QTimer* timer;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) {
        QObject::connect(timer, &QObject::destroyed, [waiting] { waiting.resume(); });
    }
    void await_resume() const noexcept {}
};

// Sleeps on a timer that `owner` owns. The sleep ends when the timer fires, or at once when the
// owner is destroyed (the timer goes with it): a minute loop waiting here at quit then ends with
// the coordinator instead of staying suspended for good.
//
// A precise timer: a coarse one may fire up to 5 % early, and a wake-up a few milliseconds short
// of the minute finds less than a minute passed, so the refresh would slip to the next wake-up.
QCoro::Task<> timerSleep(std::chrono::milliseconds duration, QObject* owner) {
    auto* timer = new QTimer(owner);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, &QObject::deleteLater);
    timer->start(duration);
    co_await TimerDestroyed{timer};
}

}  // namespace

ReportingRefreshCoordinator::ReportingRefreshCoordinator(SystemRefreshEvents* events,
                                                         double minimumTriggerInterval,
                                                         RefreshInterval refreshInterval,
                                                         OnTrigger onTrigger, Now now, Sleep sleep,
                                                         QObject* parent)
    : QObject(parent),
      events_(events),
      minimumTriggerInterval_(minimumTriggerInterval),
      refreshInterval_(std::move(refreshInterval)),
      onTrigger_(std::move(onTrigger)),
      now_(now ? std::move(now) : [] { return QDateTime::currentDateTimeUtc(); }),
      sleep_(sleep ? std::move(sleep) : Sleep([this](std::chrono::milliseconds duration) {
          return timerSleep(duration, this);
      })) {}

void ReportingRefreshCoordinator::start() {
    if (isRunning_) {
        return;
    }
    isRunning_ = true;
    if (events_) {
        // The connections end with either object, so a released coordinator hears nothing.
        connect(events_, &SystemRefreshEvents::calendarDayChanged, this,
                [this] { dispatch(Trigger::calendarDayChanged); });
        connect(events_, &SystemRefreshEvents::woke, this, [this] { dispatch(Trigger::macWoke); });
        connect(events_, &SystemRefreshEvents::activated, this,
                [this] { dispatch(Trigger::appActivated); });
        events_->start();
    }
    lastScheduledRefreshAt_ = now_();
    // Runs on its own; it holds the coordinator weakly and ends once the coordinator is gone.
    QCoro::Task<> loop = scheduleLoop(QPointer<ReportingRefreshCoordinator>(this), sleep_);
    Q_UNUSED(loop);
}

QCoro::Task<> ReportingRefreshCoordinator::scheduleLoop(QPointer<ReportingRefreshCoordinator> self,
                                                        Sleep sleep) {
    while (self) {
        co_await sleep(std::chrono::duration_cast<std::chrono::milliseconds>(wakeUpInterval));
        if (!self) {
            co_return;
        }
        self->scheduledWakeUp();
    }
}

void ReportingRefreshCoordinator::scheduledWakeUp() {
    const QDateTime current = now_();
    // The spacing never falls below a minute, whatever the function answers (a NaN included).
    double threshold = refreshInterval_ ? refreshInterval_() : minimumRefreshInterval;
    if (!(threshold >= minimumRefreshInterval)) {
        threshold = minimumRefreshInterval;
    }
    const QDateTime last = lastScheduledRefreshAt_.value_or(current);
    // Elapsed time on the `now` clock: a clock set back postpones the next scheduled trigger.
    if (static_cast<double>(last.msecsTo(current)) >= threshold * 1000.0) {
        if (dispatch(Trigger::scheduled)) {
            lastScheduledRefreshAt_ = current;
        }
    }
}

bool ReportingRefreshCoordinator::dispatch(Trigger trigger) {
    const QDateTime current = now_();
    if (trigger == Trigger::appActivated && lastTriggerAt_ &&
        static_cast<double>(lastTriggerAt_->msecsTo(current)) < minimumTriggerInterval_ * 1000.0) {
        return false;
    }
    lastTriggerAt_ = current;
    if (trigger == Trigger::calendarDayChanged || trigger == Trigger::macWoke) {
        lastScheduledRefreshAt_ = current;
    }
    if (onTrigger_) {
        onTrigger_(trigger);
    }
    return true;
}

QString rawValue(ReportingRefreshCoordinator::Trigger trigger) {
    using Trigger = ReportingRefreshCoordinator::Trigger;
    switch (trigger) {
        case Trigger::calendarDayChanged:
            return QStringLiteral("calendarDayChanged");
        case Trigger::macWoke:
            return QStringLiteral("macWoke");
        case Trigger::appActivated:
            return QStringLiteral("appActivated");
        case Trigger::scheduled:
            break;
    }
    return QStringLiteral("scheduled");
}

}  // namespace vk
