#pragma once

#include "app/SystemRefreshEvents.h"
#include "platform/Clock.h"
#include "platform/SystemLog.h"

#include <QDBusConnection>
#include <QDate>
#include <QTimer>

#include <chrono>
#include <memory>

namespace vk {

// The refresh events of a Linux desktop session:
// - wake: logind's PrepareForSleep(false) on the system bus. Without a system bus (a container,
//   a test machine) there is no wake event, which the log says once.
// - day change: a precise timer set to the next local midnight of the clock's time zone, set
//   again after it fires and after every wake (a suspended timer does not count the time
//   asleep); it announces the change only when the local date really moved. A wake on another
//   day than the one last seen announces the day change instead of the wake.
//   The timer runs on the monotonic clock, so it alone would miss the wall clock being set (by
//   time synchronisation or the user) or the zone changing: every `wallClockCheckInterval` the
//   local date is looked at again and the timer set again for the midnight the wall clock now
//   leads to. So each change of the local date, a step across midnight either way included, is
//   announced once, within that interval at the latest, and the midnight left behind by a step
//   announces nothing. A step of the wall clock against the monotonic one is logged.
// - activation: the application turning active (QGuiApplication::applicationStateChanged); none
//   in a process without a GUI application.
class DesktopRefreshEvents final : public SystemRefreshEvents {
    Q_OBJECT

public:
    DesktopRefreshEvents(std::shared_ptr<const Clock> clock, SystemLog log,
                         QDBusConnection systemBus = QDBusConnection::systemBus(),
                         QObject* parent = nullptr);

    void start() override;

    // How long from `now` until the next midnight of `zone`: the start of the next local day,
    // however long that day's first hours are across a daylight-saving change. Never less than
    // one second, so a timer armed right at midnight does not fire twice.
    static std::chrono::milliseconds untilNextLocalMidnight(const QDateTime& now,
                                                            const QTimeZone& zone);

    // Whether the wake signal is connected (the system bus answered).
    bool watchesWake() const { return watchesWake_; }
    // The interval the day-change timer is armed with; none before start().
    std::chrono::milliseconds dayChangeInterval() const;
    // When the day-change timer fires, on the monotonic count (Clock::elapsed).
    std::chrono::milliseconds dayChangeDue() const { return dayChangeDue_; }

    // How often the local date is looked at again, and the least step of the wall clock against
    // the monotonic one that is logged.
    static constexpr std::chrono::seconds wallClockCheckInterval{30};
    static constexpr std::chrono::seconds loggedWallClockStep{2};

private Q_SLOTS:
    void onPrepareForSleep(bool goingToSleep);
    void onDayChangeTimer();
    void onWallClockCheck();

private:
    void armDayChange();
    QDate today() const;
    // True (and the new day remembered) when the local date differs from the last one seen.
    bool takeDayChange();

    std::shared_ptr<const Clock> clock_;
    SystemLog log_;
    QDBusConnection systemBus_;
    QTimer dayChangeTimer_;
    QTimer wallClockCheck_;
    std::chrono::milliseconds dayChangeDue_{0};
    // The two clocks when the timer was last armed: how far the wall clock moved against the
    // monotonic one since then is how far it was set.
    QDateTime armedWall_;
    std::chrono::milliseconds armedElapsed_{0};
    QDate day_;
    bool started_ = false;
    bool watchesWake_ = false;
};

}  // namespace vk
