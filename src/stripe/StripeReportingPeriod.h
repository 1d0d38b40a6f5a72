#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QTimeZone>
#include <QtGlobal>

#include <array>
#include <cstddef>
#include <optional>

#include "stripe/StripeComparisonWindow.h"

namespace vk {

class Clock;

// The reporting period every figure belongs to. The raw values are stored (preferences, archive
// keys, cached reports), so they never change and are never written as numbers.
enum class StripeReportingPeriod {
    today,
    last7Days,
    thisMonth,
    thisYear,
};

inline constexpr std::array<StripeReportingPeriod, 4> allStripeReportingPeriods{
    StripeReportingPeriod::today, StripeReportingPeriod::last7Days,
    StripeReportingPeriod::thisMonth, StripeReportingPeriod::thisYear};

// "today", "last7Days", "thisMonth", "thisYear": the case name. Also the period's identity in
// lists.
QString rawValue(StripeReportingPeriod period);

// Exactly one of the four raw values (case-sensitive, no trimming); anything else gives none and
// the reader applies its own default.
std::optional<StripeReportingPeriod> stripeReportingPeriodFromRawValue(QStringView text);

// "Today", "Last 7 days", "This month", "This year".
QString title(StripeReportingPeriod period);

// The first instant of the period that contains `now`, with days, months and years taken in the
// Gregorian calendar of `zone`. A day that contains a daylight-saving change is 23 or 25 hours
// long; the period still starts at local midnight (or the day's first instant when midnight is
// skipped). Returned in UTC.
QDateTime startDate(StripeReportingPeriod period, const QDateTime& now, const QTimeZone& zone);
QDateTime startDate(StripeReportingPeriod period, const Clock& clock);

// The earlier window the period's sales are compared with. Day and week periods compare with the
// whole days just before the period; month and year periods with the same elapsed time (in
// seconds) from the start of the previous month or year, never past that month's or year's end.
StripeComparisonWindow comparisonWindow(StripeReportingPeriod period, const QDateTime& now,
                                        const QTimeZone& zone);
StripeComparisonWindow comparisonWindow(StripeReportingPeriod period, const Clock& clock);

// Hashes the raw value, so hashes do not depend on the declaration order.
std::size_t qHash(StripeReportingPeriod period, std::size_t seed = 0) noexcept;

}  // namespace vk
