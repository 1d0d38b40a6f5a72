/*
 * Reads the system's clocks and converts between QDateTime and seconds counted from 2001, going
 * through whole milliseconds in both directions.
 */
#include "platform/Clock.h"

#include <cmath>
#include <ctime>

namespace vk {

namespace {
// 2001-01-01 00:00:00 UTC in seconds since 1970.
constexpr qint64 referenceEpochUnixSeconds = 978307200;
}  // namespace

QDateTime SystemClock::now() const {
    return QDateTime::currentDateTimeUtc();
}

std::chrono::milliseconds SystemClock::monotonicElapsed() {
    timespec spec{};
#ifdef CLOCK_BOOTTIME
    // A failing call falls through to the steady clock below. The two may count from different
    // origins, so only differences between readings mean anything.
    if (clock_gettime(CLOCK_BOOTTIME, &spec) == 0) {
        return std::chrono::seconds(spec.tv_sec) +
               std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::nanoseconds(spec.tv_nsec));
    }
#endif
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

QTimeZone SystemClock::timeZone() const {
    return QTimeZone::systemTimeZone();
}

double toReferenceSeconds(const QDateTime& instant) {
    // Subtracting as integers keeps the milliseconds exact until the division: 1.5 s after the
    // 2001 epoch is 978307201500 - 978307200000 = 1500, giving 1.5.
    return static_cast<double>(instant.toMSecsSinceEpoch() - referenceEpochUnixSeconds * 1000) /
           1000.0;
}

QDateTime fromReferenceSeconds(double seconds) {
    const double ms = seconds * 1000.0 + static_cast<double>(referenceEpochUnixSeconds) * 1000.0;
    // Stored dates come from files: anything outside what a 64-bit millisecond count holds is
    // not a date.
    if (!std::isfinite(ms) || std::fabs(ms) > 9.0e18) {
        // The bound lies below the 64-bit maximum of about 9.22e18, so the rounding and cast that
        // follow cannot overflow.
        return {};
    }
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(ms)), QTimeZone::utc());
}

}  // namespace vk
