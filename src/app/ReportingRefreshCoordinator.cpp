#include "app/ReportingRefreshCoordinator.h"

#include <QTimer>

#include <QCoroTimer>

#include <cmath>

namespace vk {

namespace {

// A precise timer: a coarse one may fire up to 5 % early, and a wake-up a few milliseconds short
// of the minute finds less than a minute passed, so the refresh would slip to the next wake-up.
QCoro::Task<> timerSleep(std::chrono::milliseconds duration) {
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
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
      sleep_(sleep ? std::move(sleep) : Sleep(timerSleep)) {}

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
