/*
 * Turns fixed-form date texts into seconds since 1970 UTC, and seconds or instants back into dates
 * and day texts. Each parser runs its own Cursor over the text in the order of the form: day,
 * separator, clock, then fraction and offset where the form has them, with atEnd last so that
 * trailing text fails the parse. The fields gather in a CivilTime that is range-checked while it
 * is read, and epochSeconds relies on those checks because it tests nothing itself.
 */
#include "revenuecat/RevenueCatDateText.h"

#include <cmath>
#include <cstdint>

namespace vk::revenuecat {

namespace {

// Days from 1970-01-01 to the given proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // Counts years from March, so that a leap day is the last day of its year and needs no case of
    // its own: January 2024 belongs to 2023.
    year -= month <= 2 ? 1 : 0;
    // Integer division rounds toward zero, so a negative year is shifted first to round down:
    // January of year 0 becomes year -1 in era -1, which keeps yearOfEra within 0 to 399.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    // With months numbered from March as 0, (153 * m + 2) / 5 is the number of days before month
    // m: 31 for April (1), 61 for May (2).
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 719468 is the day count from 0000-03-01 to 1970-01-01, so that day gives 4 * 146097 + 135080
    // - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must already be 1 to 12, since it indexes the table.
int daysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Reads the text left to right; every read fails once anything has failed.
class Cursor {
public:
    explicit Cursor(QStringView text) : text_(text) {}

    // Writes out only on success, but digits taken before a failure stay consumed, so callers give
    // up rather than try another form.
    bool digits(int count, int& out) {
        int value = 0;
        for (int i = 0; i < count; ++i) {
            if (position_ >= text_.size()) {
                return false;
            }
            const char16_t c = text_[position_].unicode();
            if (c < u'0' || c > u'9') {
                return false;
            }
            value = value * 10 + (c - u'0');
            ++position_;
        }
        out = value;
        return true;
    }

    // A mismatch consumes nothing, which lets readOffset try "Z", "+" and "-" in turn at the same
    // position.
    bool literal(char16_t expected) {
        if (position_ >= text_.size() || text_[position_].unicode() != expected) {
            return false;
        }
        ++position_;
        return true;
    }

    bool peek(char16_t expected) const {
        return position_ < text_.size() && text_[position_].unicode() == expected;
    }

    // One or more digits after a decimal point, as a fraction of a second.
    bool fraction(double& out, int exactCount = 0) {
        const qsizetype start = position_;
        double value = 0;
        double scale = 0.1;
        while (position_ < text_.size() && text_[position_] >= u'0' && text_[position_] <= u'9') {
            value += (text_[position_].unicode() - u'0') * scale;
            scale /= 10;
            ++position_;
        }
        const qsizetype count = position_ - start;
        // An exactCount of 0 accepts any length from one digit up; with 6, ".25" is refused.
        if (count == 0 || (exactCount > 0 && count != exactCount)) {
            return false;
        }
        out = value;
        return true;
    }

    bool atEnd() const { return position_ == text_.size(); }

private:
    QStringView text_;
    qsizetype position_ = 0;
};

struct CivilTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The month is tested before daysInMonth is called, and short-circuiting keeps that order;
// 2023-02-29 fails here, 2024-02-29 passes.
bool readDay(Cursor& cursor, CivilTime& time) {
    return cursor.digits(4, time.year) && cursor.literal(u'-') && cursor.digits(2, time.month) &&
           cursor.literal(u'-') && cursor.digits(2, time.day) && time.month >= 1 &&
           time.month <= 12 && time.day >= 1 && time.day <= daysInMonth(time.year, time.month);
}

// Digits carry no sign, so upper bounds are enough. A leap second (":60") and "24:00:00" are
// refused.
bool readClock(Cursor& cursor, CivilTime& time) {
    return cursor.digits(2, time.hour) && cursor.literal(u':') && cursor.digits(2, time.minute) &&
           cursor.literal(u':') && cursor.digits(2, time.second) && time.hour <= 23 &&
           time.minute <= 59 && time.second <= 59;
}

// "Z", or a sign and hours and minutes with or without a colon; optionally seconds after a
// second colon when `allowSeconds` is set. The offset in seconds east of UTC.
bool readOffset(Cursor& cursor, int& offsetSeconds, bool allowSeconds) {
    if (cursor.literal(u'Z')) {
        offsetSeconds = 0;
        return true;
    }
    int sign = 0;
    if (cursor.literal(u'+')) {
        sign = 1;
    } else if (cursor.literal(u'-')) {
        sign = -1;
    } else {
        return false;
    }
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    if (!cursor.digits(2, hours)) {
        return false;
    }
    // The colon is optional, but remembered: seconds are read only in the colon form, so
    // "+0530:15" leaves ":15" behind and fails the caller's atEnd.
    const bool colon = cursor.literal(u':');
    if (!cursor.digits(2, minutes)) {
        return false;
    }
    if (allowSeconds && colon && cursor.literal(u':') && !cursor.digits(2, seconds)) {
        return false;
    }
    if (hours > 23 || minutes > 59 || seconds > 59) {
        return false;
    }
    // "+05:30" gives 19800, "-0330" gives -12600.
    offsetSeconds = sign * (hours * 3600 + minutes * 60 + seconds);
    return true;
}

double epochSeconds(const CivilTime& time, double fraction, int offsetSeconds) {
    const std::int64_t days = daysFromCivil(time.year, static_cast<unsigned>(time.month),
                                            static_cast<unsigned>(time.day));
    // Subtracting the offset turns local time into UTC: 12:15 at +02:00 is 10:15. Whole seconds
    // are summed as integers, and only the fraction is added as a double.
    const std::int64_t seconds =
        days * 86400 + time.hour * 3600 + time.minute * 60 + time.second - offsetSeconds;
    return static_cast<double>(seconds) + fraction;
}

}  // namespace

std::optional<double> parseInternetDateTime(QStringView text, bool withFraction) {
    Cursor cursor(text);
    CivilTime time;
    double fraction = 0;
    int offset = 0;
    if (!readDay(cursor, time) || !cursor.literal(u'T') || !readClock(cursor, time)) {
        return std::nullopt;
    }
    // The flag demands a fraction rather than allowing one: without it, a "." reaches readOffset
    // and fails there.
    if (withFraction && (!cursor.literal(u'.') || !cursor.fraction(fraction))) {
        return std::nullopt;
    }
    if (!readOffset(cursor, offset, false) || !cursor.atEnd()) {
        return std::nullopt;
    }
    return epochSeconds(time, fraction, offset);
}

std::optional<double> parseMicrosecondDateTime(QStringView text) {
    Cursor cursor(text);
    CivilTime time;
    double fraction = 0;
    int offset = 0;
    if (!readDay(cursor, time) || !cursor.literal(u' ') || !readClock(cursor, time) ||
        !cursor.literal(u'.') || !cursor.fraction(fraction, 6) ||
        !readOffset(cursor, offset, true) || !cursor.atEnd()) {
        return std::nullopt;
    }
    return epochSeconds(time, fraction, offset);
}

std::optional<double> parseUtcDateTime(QStringView text) {
    Cursor cursor(text);
    CivilTime time;
    if (!readDay(cursor, time) || !cursor.literal(u' ') || !readClock(cursor, time) ||
        !cursor.atEnd()) {
        return std::nullopt;
    }
    return epochSeconds(time, 0, 0);
}

std::optional<double> parseUtcDay(QStringView text) {
    Cursor cursor(text);
    CivilTime time;
    if (!readDay(cursor, time) || !cursor.atEnd()) {
        return std::nullopt;
    }
    // The clock fields keep their zero defaults, so the result is midnight UTC.
    return epochSeconds(time, 0, 0);
}

std::optional<QDateTime> dateFromEpochSeconds(double seconds) {
    // Checked before converting: a double outside the 64-bit range has no defined conversion.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 9.0e15) {
        return std::nullopt;
    }
    // Rounds to the nearest millisecond, halves upward: 0.0625 s gives 63 and -0.0625 s gives -62.
    // The limit of 9.0e15 seconds keeps the product at 9.0e18, inside the 64-bit range.
    const auto milliseconds = static_cast<qint64>(std::floor(seconds * 1000.0 + 0.5));
    QDateTime date = QDateTime::fromMSecsSinceEpoch(milliseconds, QTimeZone::utc());
    if (!date.isValid()) {
        return std::nullopt;
    }
    return date;
}

std::optional<QString> dayText(const QDateTime& instant, const QTimeZone& zone) {
    if (!instant.isValid() || !zone.isValid()) {
        return std::nullopt;
    }
    // The zone is applied before the date is taken: 23:30 UTC on 2024-05-01 is "2024-05-02" at
    // +02:00.
    const QDate day = instant.toTimeZone(zone).date();
    if (!day.isValid()) {
        return std::nullopt;
    }
    return QString::asprintf("%04d-%02d-%02d", day.year(), day.month(), day.day());
}

}  // namespace vk::revenuecat
