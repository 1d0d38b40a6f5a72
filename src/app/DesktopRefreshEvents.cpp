#include "app/DesktopRefreshEvents.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <algorithm>
#include <cstdlib>

namespace vk {

namespace {

constexpr auto loginService = "org.freedesktop.login1";
constexpr auto loginPath = "/org/freedesktop/login1";
constexpr auto loginInterface = "org.freedesktop.login1.Manager";

}  // namespace

DesktopRefreshEvents::DesktopRefreshEvents(std::shared_ptr<const Clock> clock, SystemLog log,
                                           QDBusConnection systemBus, QObject* parent)
    : SystemRefreshEvents(parent),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      log_(std::move(log)),
      systemBus_(std::move(systemBus)) {
    dayChangeTimer_.setSingleShot(true);
    // A coarse timer may fire up to 5 % early: hours before midnight on a long interval.
    dayChangeTimer_.setTimerType(Qt::PreciseTimer);
    connect(&dayChangeTimer_, &QTimer::timeout, this, &DesktopRefreshEvents::onDayChangeTimer);
    wallClockCheck_.setInterval(wallClockCheckInterval);
    connect(&wallClockCheck_, &QTimer::timeout, this, &DesktopRefreshEvents::onWallClockCheck);
}

QDate DesktopRefreshEvents::today() const {
    return clock_->now().toTimeZone(clock_->timeZone()).date();
}

bool DesktopRefreshEvents::takeDayChange() {
    const QDate now = today();
    if (now == day_) {
        return false;
    }
    day_ = now;
    return true;
}

void DesktopRefreshEvents::onDayChangeTimer() {
    // Even a precise timer is only as good as the clock it was armed against (the clock may
    // have been set, or the zone changed): the day counts as changed only when the date has.
    const bool changed = takeDayChange();
    armDayChange();
    if (changed) {
        Q_EMIT calendarDayChanged();
    }
}

void DesktopRefreshEvents::onWallClockCheck() {
    const qint64 stepped =
        armedWall_.msecsTo(clock_->now()) - (clock_->elapsed() - armedElapsed_).count();
    if (std::abs(stepped) >=
        std::chrono::duration_cast<std::chrono::milliseconds>(loggedWallClockStep).count()) {
        log_.write(SystemLogLevel::info,
                   QStringLiteral("the wall clock was set %1 s %2: the day change follows it")
                       .arg(std::abs(stepped) / 1000)
                       .arg(stepped > 0 ? QStringLiteral("forward") : QStringLiteral("back")));
    }
    // Armed again every time, not only after a step: the zone may have changed too, and a
    // timer that already points at the right midnight loses nothing.
    const bool changed = takeDayChange();
    armDayChange();
    if (changed) {
        Q_EMIT calendarDayChanged();
    }
}

void DesktopRefreshEvents::start() {
    if (started_) {
        return;
    }
    started_ = true;

    watchesWake_ =
        systemBus_.isConnected() &&
        systemBus_.connect(QString::fromLatin1(loginService), QString::fromLatin1(loginPath),
                           QString::fromLatin1(loginInterface), QStringLiteral("PrepareForSleep"),
                           this, SLOT(onPrepareForSleep(bool)));
    if (!watchesWake_) {
        log_.write(SystemLogLevel::info,
                   QStringLiteral("no system bus: figures are not refreshed on wake"));
    }

    day_ = today();
    armDayChange();
    wallClockCheck_.start();

    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) {
                    if (state == Qt::ApplicationActive) {
                        Q_EMIT activated();
                    }
                });
    }
}

void DesktopRefreshEvents::onPrepareForSleep(bool goingToSleep) {
    if (goingToSleep) {
        return;
    }
    // The day-change timer slept too; midnight may have passed or moved.
    const bool changed = takeDayChange();
    armDayChange();
    // A day that began while asleep is announced as the day change: it refreshes everything a
    // wake does and more (RevenueCat even without a grant), so one announcement serves both.
    if (changed) {
        Q_EMIT calendarDayChanged();
    } else {
        Q_EMIT woke();
    }
}

std::chrono::milliseconds DesktopRefreshEvents::untilNextLocalMidnight(const QDateTime& now,
                                                                       const QTimeZone& zone) {
    const QDateTime local = now.toTimeZone(zone);
    // startOfDay handles days that do not begin at 00:00 (a daylight-saving jump at midnight).
    const QDateTime next = local.date().addDays(1).startOfDay(zone);
    const qint64 ms = now.msecsTo(next);
    return std::chrono::milliseconds(std::max<qint64>(ms, 1000));
}

std::chrono::milliseconds DesktopRefreshEvents::dayChangeInterval() const {
    return std::chrono::milliseconds(dayChangeTimer_.interval());
}

void DesktopRefreshEvents::armDayChange() {
    armedWall_ = clock_->now();
    armedElapsed_ = clock_->elapsed();
    const std::chrono::milliseconds interval =
        untilNextLocalMidnight(armedWall_, clock_->timeZone());
    // A day has at most 25 hours, well inside a timer's int range.
    dayChangeTimer_.start(interval);
    dayChangeDue_ = armedElapsed_ + interval;
}

}  // namespace vk
