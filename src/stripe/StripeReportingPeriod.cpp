/*
 * Works out when a reporting period starts and which earlier window it is compared with. Days,
 * months and years are counted as calendar dates in the user's zone, turned into instants with
 * startOfDay, and returned in UTC. comparisonWindow builds on startDate, so both agree on where
 * the current period begins. The overloads that take a Clock only supply its time and zone.
 */
#include "stripe/StripeReportingPeriod.h"

#include "platform/Clock.h"
#include "platform/StringCatalog.h"

#include <QDate>
#include <QHashFunctions>

namespace vk {

namespace {

// Used only when the calendar yields no earlier day, since a real local day can last 23 or 25
// hours.
constexpr qint64 secondsPerDay = 86400;

// The calendar day of `instant` on the user's wall clock.
QDate localDay(const QDateTime& instant, const QTimeZone& zone) {
    return instant.toTimeZone(zone).date();
}

// The first instant of the month or year that follows the one containing `instant`.
QDateTime startOfNextMonth(const QDateTime& instant, const QTimeZone& zone) {
    const QDate day = localDay(instant, zone);
    // Going to the first of the month before adding one keeps the result on a first, whatever the
    // day of `instant`.
    return QDate(day.year(), day.month(), 1).addMonths(1).startOfDay(zone);
}

QDateTime startOfNextYear(const QDateTime& instant, const QTimeZone& zone) {
    const QDate day = localDay(instant, zone);
    return QDate(day.year(), 1, 1).addYears(1).startOfDay(zone);
}

// The month and year windows cover the same elapsed time as the current period, measured in
// milliseconds rather than calendar units, and stop at the end of the earlier month or year so
// that a long current month is never compared with days of the current one.
StripeComparisonWindow sameElapsedWindow(const QDateTime& now, const QDateTime& start,
                                         const QDateTime& previousStart,
                                         const QDateTime& previousEnd, QString title) {
    qint64 elapsed = 0;
    QDateTime shifted;
    // On overflow `shifted` stays invalid, and the window then ends at the cap.
    if (!__builtin_sub_overflow(now.toMSecsSinceEpoch(), start.toMSecsSinceEpoch(), &elapsed)) {
        shifted = previousStart.addMSecs(elapsed);
    }
    // At noon on 31 March in UTC, 30.5 days have elapsed. Counted from 1 February of a 28-day
    // month, that reaches noon on 3 March, so the window is cut at 1 March.
    const QDateTime cap = previousEnd.isValid() ? previousEnd : shifted;
    QDateTime end = shifted;
    if (!shifted.isValid() || (cap.isValid() && cap < shifted)) {
        end = cap;
    }
    return {previousStart.toUTC(), end.toUTC(), std::move(title)};
}

}  // namespace

// Parsing and hashing both go through this text, so changing a string here affects them and any
// stored value.
QString rawValue(StripeReportingPeriod period) {
    switch (period) {
        case StripeReportingPeriod::today:
            return QStringLiteral("today");
        case StripeReportingPeriod::last7Days:
            return QStringLiteral("last7Days");
        case StripeReportingPeriod::thisMonth:
            return QStringLiteral("thisMonth");
        case StripeReportingPeriod::thisYear:
            return QStringLiteral("thisYear");
    }
    Q_UNREACHABLE();
}

std::optional<StripeReportingPeriod> stripeReportingPeriodFromRawValue(QStringView text) {
    // Comparing against rawValue keeps parsing in step with writing. A new period must also be
    // added to allStripeReportingPeriods, or its text will not be recognised.
    for (const StripeReportingPeriod period : allStripeReportingPeriods) {
        if (text == rawValue(period)) {
            return period;
        }
    }
    return std::nullopt;
}

QString title(StripeReportingPeriod period) {
    switch (period) {
        case StripeReportingPeriod::today:
            return uiText("Today");
        case StripeReportingPeriod::last7Days:
            return uiText("Last 7 days");
        case StripeReportingPeriod::thisMonth:
            return uiText("This month");
        case StripeReportingPeriod::thisYear:
            return uiText("This year");
    }
    Q_UNREACHABLE();
}

QDateTime startDate(StripeReportingPeriod period, const QDateTime& now, const QTimeZone& zone) {
    const QDate today = localDay(now, zone);
    // startOfDay gives the day's first instant even when a daylight-saving change skips midnight.
    const QDateTime startOfToday = today.startOfDay(zone);
    QDateTime start;
    switch (period) {
        case StripeReportingPeriod::today:
            start = startOfToday;
            break;
        case StripeReportingPeriod::last7Days:
            // Today is itself one of the seven days: on 20 March the period starts on 14 March.
            start = today.addDays(-6).startOfDay(zone);
            break;
        case StripeReportingPeriod::thisMonth:
            start = QDate(today.year(), today.month(), 1).startOfDay(zone);
            break;
        case StripeReportingPeriod::thisYear:
            start = QDate(today.year(), 1, 1).startOfDay(zone);
            break;
    }
    // Only at the edges of the representable calendar is there no such day; today's start is
    // the closest sensible answer then.
    if (!start.isValid()) {
        start = startOfToday;
    }
    return start.toUTC();
}

QDateTime startDate(StripeReportingPeriod period, const Clock& clock) {
    return startDate(period, clock.now(), clock.timeZone());
}

StripeComparisonWindow comparisonWindow(StripeReportingPeriod period, const QDateTime& now,
                                        const QTimeZone& zone) {
    const QDateTime start = startDate(period, now, zone);
    // `start` is in UTC, so its date must be taken in `zone` again. At UTC+2, local midnight on 10
    // March is 22:00 on 9 March in UTC, which would give the wrong day.
    const QDate startDay = localDay(start, zone);
    switch (period) {
        case StripeReportingPeriod::today: {
            QDateTime previous = startDay.addDays(-1).startOfDay(zone);
            if (!previous.isValid()) {
                previous = start.addSecs(-secondsPerDay);
            }
            return {previous.toUTC(), start, uiText("previous day")};
        }
        case StripeReportingPeriod::last7Days: {
            // With today 20 March, startDay is 14 March and the window runs from 7 March to the
            // start of 14 March, so the two periods meet without overlap.
            QDateTime previous = startDay.addDays(-7).startOfDay(zone);
            if (!previous.isValid()) {
                previous = start.addSecs(-7 * secondsPerDay);
            }
            return {previous.toUTC(), start, uiText("previous 7 days")};
        }
        case StripeReportingPeriod::thisMonth: {
            QDateTime previous = startDay.addMonths(-1).startOfDay(zone);
            if (!previous.isValid()) {
                previous = start;
            }
            // The cap is the end of the month that holds `previous`, normally the start of the
            // current month.
            return sameElapsedWindow(now, start, previous, startOfNextMonth(previous, zone),
                                     uiText("same period last month"));
        }
        case StripeReportingPeriod::thisYear: {
            QDateTime previous = startDay.addYears(-1).startOfDay(zone);
            if (!previous.isValid()) {
                previous = start;
            }
            // The same cap matters for years: late on 31 December of a leap year, the elapsed time
            // is longer than a 365-day previous year.
            return sameElapsedWindow(now, start, previous, startOfNextYear(previous, zone),
                                     uiText("same period last year"));
        }
    }
    Q_UNREACHABLE();
}

StripeComparisonWindow comparisonWindow(StripeReportingPeriod period, const Clock& clock) {
    return comparisonWindow(period, clock.now(), clock.timeZone());
}

std::size_t qHash(StripeReportingPeriod period, std::size_t seed) noexcept {
    // The text is a QStringLiteral, so building it allocates nothing, which suits noexcept.
    return ::qHash(rawValue(period), seed);
}

}  // namespace vk
