#pragma once

#include <QDateTime>
#include <QTimeZone>

namespace vk {

// Current time and the user's time zone, injected so that date logic runs in tests on fixed
// instants and zones (daylight-saving changes included).
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;  // in UTC
    virtual QTimeZone timeZone() const = 0;
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override;
    QTimeZone timeZone() const override;
};

class FakeClock final : public Clock {
public:
    explicit FakeClock(QDateTime now, QTimeZone zone = QTimeZone::utc())
        : now_(now.toUTC()), zone_(zone) {}
    QDateTime now() const override { return now_; }
    QTimeZone timeZone() const override { return zone_; }
    void setNow(const QDateTime& now) { now_ = now.toUTC(); }
    void advance(qint64 seconds) { now_ = now_.addSecs(seconds); }

private:
    QDateTime now_;
    QTimeZone zone_;
};

// Stored dates are seconds since 2001-01-01 00:00:00 UTC (fractions allowed). A value that is not
// finite or lies beyond the representable range gives an invalid QDateTime.
double toReferenceSeconds(const QDateTime& instant);
QDateTime fromReferenceSeconds(double seconds);
// The earliest representable date, used where a record needs "long ago".
inline constexpr double distantPastReferenceSeconds = -63114076800.0;

}  // namespace vk
