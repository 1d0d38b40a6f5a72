#pragma once

// The date texts RevenueCat sends and the calendar days it is asked for. Parsing is strict: only
// ASCII digits in the exact positions of each form, and calendar fields in range.

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QTimeZone>

#include <optional>

namespace vk::revenuecat {

// An internet date-time ("2024-05-01T10:15:00Z", "2024-05-01T12:15:00+02:00"), without a
// fraction of a second, or with one when `withFraction` is set ("2024-05-01T10:15:00.250Z").
// Seconds since 1970-01-01 UTC.
std::optional<double> parseInternetDateTime(QStringView text, bool withFraction);

// "2024-05-01 10:15:00.250000+00:00": six fraction digits and an offset (or "Z").
std::optional<double> parseMicrosecondDateTime(QStringView text);

// "2024-05-01 10:15:00" and "2024-05-01", both read as UTC.
std::optional<double> parseUtcDateTime(QStringView text);
std::optional<double> parseUtcDay(QStringView text);

// The instant `seconds` after 1970-01-01 UTC, at millisecond precision; nothing when the value is
// not finite or beyond what a date can hold.
std::optional<QDateTime> dateFromEpochSeconds(double seconds);

// "yyyy-MM-dd" of the calendar day that holds `instant` in `zone`, in ASCII digits whatever the
// user's locale; nothing for an invalid instant.
std::optional<QString> dayText(const QDateTime& instant, const QTimeZone& zone);

}  // namespace vk::revenuecat
