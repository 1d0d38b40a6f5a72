#pragma once

#include <QDateTime>
#include <QTimeZone>

#include <chrono>

namespace vk {

// Current time and the user's time zone, injected so that date logic runs in tests on fixed
// instants and zones (daylight-saving changes included).
//
// `now` is the wall clock, which time synchronisation or the user may set back or forward at any
// moment: it says which day it is, never how long something took. Spacing and deadlines are
// measured on `elapsed`, a monotonic count from an arbitrary origin that goes on while the
// computer sleeps.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;  // in UTC
    virtual QTimeZone timeZone() const = 0;
    virtual std::chrono::milliseconds elapsed() const = 0;
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override;
    QTimeZone timeZone() const override;
    // The boot-time clock (the time asleep included); the plain monotonic clock where the system
    // has none.
    std::chrono::milliseconds elapsed() const override { return monotonicElapsed(); }
    static std::chrono::milliseconds monotonicElapsed();
};

// Time passes when the test says. `setNow` and `advance` let time pass: the monotonic count moves
// with the wall clock (a move back only sets the wall clock). `stepWall` sets the wall clock
// alone, as time synchronisation does.
class FakeClock final : public Clock {
public:
    explicit FakeClock(QDateTime now, QTimeZone zone = QTimeZone::utc())
        : now_(now.toUTC()), zone_(zone) {}
    QDateTime now() const override { return now_; }
    QTimeZone timeZone() const override { return zone_; }
    std::chrono::milliseconds elapsed() const override { return elapsed_; }
    void setNow(const QDateTime& now) {
        const qint64 passed = now_.msecsTo(now);
        if (passed > 0) {
            elapsed_ += std::chrono::milliseconds(passed);
        }
        now_ = now.toUTC();
    }
    void advance(qint64 seconds) { setNow(now_.addSecs(seconds)); }
    void stepWall(qint64 seconds) { now_ = now_.addSecs(seconds); }

private:
    QDateTime now_;
    QTimeZone zone_;
    std::chrono::milliseconds elapsed_{0};
};

// Stored dates are seconds since 2001-01-01 00:00:00 UTC (fractions allowed). A value that is not
// finite or lies beyond the representable range gives an invalid QDateTime.
double toReferenceSeconds(const QDateTime& instant);
QDateTime fromReferenceSeconds(double seconds);
// The earliest representable date, used where a record needs "long ago".
inline constexpr double distantPastReferenceSeconds = -63114076800.0;

}  // namespace vk
