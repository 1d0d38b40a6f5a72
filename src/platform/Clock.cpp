#include "platform/Clock.h"

#include <cmath>

namespace vk {

namespace {
// 2001-01-01 00:00:00 UTC in seconds since 1970.
constexpr qint64 referenceEpochUnixSeconds = 978307200;
}  // namespace

QDateTime SystemClock::now() const {
    return QDateTime::currentDateTimeUtc();
}

QTimeZone SystemClock::timeZone() const {
    return QTimeZone::systemTimeZone();
}

double toReferenceSeconds(const QDateTime& instant) {
    return static_cast<double>(instant.toMSecsSinceEpoch() - referenceEpochUnixSeconds * 1000) /
           1000.0;
}

QDateTime fromReferenceSeconds(double seconds) {
    const double ms = seconds * 1000.0 + static_cast<double>(referenceEpochUnixSeconds) * 1000.0;
    // Stored dates come from files: anything outside what a 64-bit millisecond count holds is
    // not a date.
    if (!std::isfinite(ms) || std::fabs(ms) > 9.0e18) {
        return {};
    }
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(ms)), QTimeZone::utc());
}

}  // namespace vk
