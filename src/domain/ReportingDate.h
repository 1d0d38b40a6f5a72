#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace vk {

// Why a JSON value is not a reporting date.
struct ReportingDateDecodeError {
    enum class Reason {
        notAnObject,      // the value is not a JSON object
        missingMember,    // "year", "month" or "day" is absent
        notAnInteger,     // a member holds something other than an integer
        notACalendarDay,  // the three numbers name no day of the UTC Gregorian calendar
    };

    Reason reason;
    std::string member;  // the member at fault; empty when the value as a whole is

    friend bool operator==(const ReportingDateDecodeError&,
                           const ReportingDateDecodeError&) = default;
};

// A calendar day with no time of day and no time zone. All arithmetic runs in the Gregorian
// calendar in UTC, never in the user's calendar or zone, so that a reporting day means the same
// thing on every machine.
//
// Building a date stores the three numbers as given and checks nothing, so that it stays cheap;
// every operation that needs the calendar requires a real calendar day (see isValid()) and aborts
// otherwise. Values from outside (files, user input) are checked with isValid() or come in
// through fromJson(), which refuses anything else.
struct ReportingDate {
    int year;
    int month;  // 1 to 12
    int day;    // 1 to the month's length

    constexpr ReportingDate(int y, int m, int d) : year(y), month(m), day(d) {}

    // A day of the Gregorian calendar inside the year range std::chrono can represent
    // (-32767 to 32767).
    bool isValid() const;

    // The day n days later (earlier when n is negative).
    ReportingDate addingDays(std::int64_t n) const;
    // The day n months later (earlier when n is negative). A day of the month that the target
    // month lacks becomes that month's last day: 2024-01-31 plus one month is 2024-02-29.
    ReportingDate addingMonths(std::int64_t n) const;
    ReportingDate startOfMonth() const;
    ReportingDate lastDayOfMonth() const;

    // Midnight UTC of the day, and back. The way back requires a day inside the calendar's year
    // range.
    std::chrono::sys_days sysDays() const;
    static ReportingDate fromSysDays(std::chrono::sys_days days);

    // {"year": …, "month": …, "day": …}, all three required integers.
    nlohmann::json toJson() const;
    static std::expected<ReportingDate, ReportingDateDecodeError> fromJson(
        const nlohmann::json& json);

    // Year, then month, then day.
    friend constexpr auto operator<=>(const ReportingDate&, const ReportingDate&) = default;
    friend constexpr bool operator==(const ReportingDate&, const ReportingDate&) = default;
};

}  // namespace vk

template <>
struct std::hash<vk::ReportingDate> {
    std::size_t operator()(const vk::ReportingDate& date) const noexcept {
        // Months and days are small, so packing the three fields keeps distinct real days distinct.
        const auto packed =
            (static_cast<std::uint64_t>(static_cast<std::uint32_t>(date.year)) << 32) ^
            (static_cast<std::uint64_t>(static_cast<std::uint32_t>(date.month)) << 16) ^
            static_cast<std::uint64_t>(static_cast<std::uint32_t>(date.day));
        return std::hash<std::uint64_t>{}(packed);
    }
};
