#include "app/ReportingRefreshCoordinator.h"

#include "platform/Clock.h"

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
                                                         Elapsed elapsed, QObject* parent)
    : QObject(parent),
      events_(events),
      minimumTriggerInterval_(minimumTriggerInterval),
      refreshInterval_(std::move(refreshInterval)),
      onTrigger_(std::move(onTrigger)),
      now_(now ? std::move(now) : [] { return QDateTime::currentDateTimeUtc(); }),
      sleep_(sleep ? std::move(sleep) : Sleep([this](std::chrono::milliseconds duration) {
          return timerSleep(duration, this);
      })),
      elapsed_(elapsed ? std::move(elapsed) : Elapsed(&SystemClock::monotonicElapsed)) {}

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
    lastScheduledElapsed_ = elapsed_();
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
    const std::chrono::milliseconds counted = elapsed_();
    // The spacing never falls below a minute, whatever the function answers (a NaN included).
    double threshold = refreshInterval_ ? refreshInterval_() : minimumRefreshInterval;
    if (!(threshold >= minimumRefreshInterval)) {
        threshold = minimumRefreshInterval;
    }
    const std::chrono::milliseconds last = lastScheduledElapsed_.value_or(counted);
    // Measured on the monotonic count: a wall clock set back or forward moves nothing here.
    if (static_cast<double>((counted - last).count()) >= threshold * 1000.0) {
        if (dispatch(Trigger::scheduled)) {
            lastScheduledRefreshAt_ = current;
            lastScheduledElapsed_ = counted;
        }
    }
}

bool ReportingRefreshCoordinator::dispatch(Trigger trigger) {
    const QDateTime current = now_();
    const std::chrono::milliseconds counted = elapsed_();
    if (trigger == Trigger::appActivated && lastTriggerElapsed_ &&
        static_cast<double>((counted - *lastTriggerElapsed_).count()) <
            minimumTriggerInterval_ * 1000.0) {
        return false;
    }
    lastTriggerAt_ = current;
    lastTriggerElapsed_ = counted;
    if (trigger == Trigger::calendarDayChanged || trigger == Trigger::macWoke) {
        lastScheduledRefreshAt_ = current;
        lastScheduledElapsed_ = counted;
    }
    if (log_) {
        log_->write(SystemLogLevel::info,
                    QStringLiteral("automatic refresh (%1)").arg(logName(trigger)));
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

QString logName(ReportingRefreshCoordinator::Trigger trigger) {
    using Trigger = ReportingRefreshCoordinator::Trigger;
    switch (trigger) {
        case Trigger::calendarDayChanged:
            return QStringLiteral("day change");
        case Trigger::macWoke:
            return QStringLiteral("wake");
        case Trigger::appActivated:
            return QStringLiteral("activation");
        case Trigger::scheduled:
            break;
    }
    return QStringLiteral("scheduled");
}

}  // namespace vk
