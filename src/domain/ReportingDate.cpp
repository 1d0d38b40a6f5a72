#include "domain/ReportingDate.h"

#include "domain/Precondition.h"

#include <algorithm>
#include <climits>

#include <nlohmann/json.hpp>

namespace vk {

namespace {

// The members year, month and day hide std::chrono's types of the same names inside
// ReportingDate, so the calendar types are always spelled with this prefix.
namespace chr = std::chrono;

constexpr int minYear = static_cast<int>(chr::year::min());
constexpr int maxYear = static_cast<int>(chr::year::max());

chr::year_month_day calendarDay(int y, int m, int d) {
    return chr::year_month_day{chr::year{y}, chr::month{static_cast<unsigned>(m)},
                               chr::day{static_cast<unsigned>(d)}};
}

int lastDayOf(int y, int m) {
    const chr::year_month_day_last last{chr::year{y},
                                        chr::month_day_last{chr::month{static_cast<unsigned>(m)}}};
    return static_cast<int>(static_cast<unsigned>(last.day()));
}

}  // namespace

bool ReportingDate::isValid() const {
    // Range checks first: std::chrono::year keeps its value in a short, and month and day in
    // unsigned chars, so out-of-range numbers would wrap into a different, valid-looking day.
    if (year < minYear || year > maxYear || month < 1 || month > 12 || day < 1 || day > 31) {
        return false;
    }
    return day <= lastDayOf(year, month);
}

chr::sys_days ReportingDate::sysDays() const {
    VK_PRECONDITION(isValid(), "ReportingDate must be a real day of the UTC Gregorian calendar");
    return chr::sys_days{calendarDay(year, month, day)};
}

ReportingDate ReportingDate::fromSysDays(chr::sys_days value) {
    constexpr chr::sys_days first{chr::year::min() / chr::January / 1};
    constexpr chr::sys_days last{chr::year::max() / chr::December / 31};
    VK_PRECONDITION(value >= first && value <= last,
                    "ReportingDate arithmetic left the calendar's year range");
    const chr::year_month_day ymd{value};
    return ReportingDate{static_cast<int>(ymd.year()),
                         static_cast<int>(static_cast<unsigned>(ymd.month())),
                         static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

ReportingDate ReportingDate::addingDays(std::int64_t n) const {
    std::int64_t target = 0;
    const bool overflowed =
        __builtin_add_overflow(sysDays().time_since_epoch().count(), n, &target);
    VK_PRECONDITION(!overflowed, "ReportingDate arithmetic left the calendar's year range");
    return fromSysDays(chr::sys_days{chr::days{target}});
}

ReportingDate ReportingDate::addingMonths(std::int64_t n) const {
    VK_PRECONDITION(isValid(), "ReportingDate must be a real day of the UTC Gregorian calendar");
    // Count months from year 0 so that adding n is one integer addition; reading the sum back
    // with a floored division keeps negative years right.
    const std::int64_t monthIndex = std::int64_t{year} * 12 + (month - 1);
    std::int64_t target = 0;
    const bool overflowed = __builtin_add_overflow(monthIndex, n, &target);
    VK_PRECONDITION(!overflowed, "ReportingDate arithmetic left the calendar's year range");
    std::int64_t targetYear = target / 12;
    std::int64_t targetMonth = target % 12;
    if (targetMonth < 0) {
        targetMonth += 12;
        --targetYear;
    }
    VK_PRECONDITION(targetYear >= minYear && targetYear <= maxYear,
                    "ReportingDate arithmetic left the calendar's year range");
    const int y = static_cast<int>(targetYear);
    const int m = static_cast<int>(targetMonth) + 1;
    const int d = std::min(day, lastDayOf(y, m));
    return ReportingDate{y, m, d};
}

ReportingDate ReportingDate::startOfMonth() const {
    VK_PRECONDITION(isValid(), "ReportingDate must be a real day of the UTC Gregorian calendar");
    return ReportingDate{year, month, 1};
}

ReportingDate ReportingDate::lastDayOfMonth() const {
    VK_PRECONDITION(isValid(), "ReportingDate must be a real day of the UTC Gregorian calendar");
    return ReportingDate{year, month, lastDayOf(year, month)};
}

nlohmann::json ReportingDate::toJson() const {
    return nlohmann::json{{"year", year}, {"month", month}, {"day", day}};
}

std::expected<ReportingDate, ReportingDateDecodeError> ReportingDate::fromJson(
    const nlohmann::json& json) {
    using Reason = ReportingDateDecodeError::Reason;
    if (!json.is_object()) {
        return std::unexpected(ReportingDateDecodeError{Reason::notAnObject, {}});
    }
    // Types are checked before every read, so the JSON library has nothing to throw here.
    const auto member = [&json](const char* name) -> std::expected<int, ReportingDateDecodeError> {
        const auto found = json.find(name);
        if (found == json.end()) {
            return std::unexpected(ReportingDateDecodeError{Reason::missingMember, name});
        }
        if (!found->is_number_integer()) {
            return std::unexpected(ReportingDateDecodeError{Reason::notAnInteger, name});
        }
        const bool fitsInt =
            found->is_number_unsigned()
                ? found->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT_MAX)
                : found->get<std::int64_t>() >= INT_MIN && found->get<std::int64_t>() <= INT_MAX;
        if (!fitsInt) {
            return std::unexpected(ReportingDateDecodeError{Reason::notACalendarDay, name});
        }
        return static_cast<int>(found->get<std::int64_t>());
    };
    const auto y = member("year");
    if (!y) {
        return std::unexpected(y.error());
    }
    const auto m = member("month");
    if (!m) {
        return std::unexpected(m.error());
    }
    const auto d = member("day");
    if (!d) {
        return std::unexpected(d.error());
    }
    // A stored day that names no calendar day is refused here rather than aborting the first
    // calculation made with it.
    const ReportingDate date{*y, *m, *d};
    if (!date.isValid()) {
        return std::unexpected(ReportingDateDecodeError{Reason::notACalendarDay, {}});
    }
    return date;
}

}  // namespace vk
