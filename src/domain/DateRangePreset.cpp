/*
 * Turns a preset and the caller's current day into concrete inclusive date ranges, and maps
 * presets to and from their stored names. comparisonRange builds on range: the day-window presets
 * move back by their own length, while the two month presets follow calendar months. No clock is
 * read here, so the day passed in decides the result.
 */
#include "domain/DateRangePreset.h"

#include "domain/Precondition.h"

#include <algorithm>

namespace vk::date_range_preset {

std::string_view rawValue(DateRangePreset preset) {
    switch (preset) {
        case DateRangePreset::today:
            return "today";
        case DateRangePreset::yesterday:
            return "yesterday";
        case DateRangePreset::last7Days:
            return "last7Days";
        case DateRangePreset::last30Days:
            return "last30Days";
        case DateRangePreset::monthToDate:
            return "monthToDate";
        case DateRangePreset::previousMonth:
            return "previousMonth";
    }
    return {};
}

std::optional<DateRangePreset> fromRawValue(std::string_view raw) {
    // Searching through rawValue keeps both directions in step, but a preset left out of allCases
    // could not be read back.
    for (const DateRangePreset preset : allCases) {
        if (rawValue(preset) == raw) {
            return preset;
        }
    }
    return std::nullopt;
}

DateRange range(DateRangePreset preset, const ReportingDate& today) {
    switch (preset) {
        case DateRangePreset::today:
            return DateRange{today, today};
        case DateRangePreset::yesterday: {
            const ReportingDate yesterday = today.addingDays(-1);
            return DateRange{yesterday, yesterday};
        }
        case DateRangePreset::last7Days:
            // Today is one of the 7 days, so the start lies only 6 back.
            return DateRange{today.addingDays(-6), today};
        case DateRangePreset::last30Days:
            return DateRange{today.addingDays(-29), today};
        case DateRangePreset::monthToDate:
            return DateRange{today.startOfMonth(), today};
        case DateRangePreset::previousMonth: {
            const ReportingDate start = today.startOfMonth().addingMonths(-1);
            return DateRange{start, start.lastDayOfMonth()};
        }
    }
    ::vk::detail::preconditionFailed("known preset", "DateRangePreset out of range", __FILE__,
                                     __LINE__);
}

DateRange comparisonRange(DateRangePreset preset, const ReportingDate& today) {
    switch (preset) {
        case DateRangePreset::monthToDate: {
            const ReportingDate start = today.startOfMonth().addingMonths(-1);
            // On 31 March 2023 this is min(31, 28), giving 1 to 28 February; on 10 March it gives
            // 1 to 10 February.
            const int endDay = std::min(today.day, start.lastDayOfMonth().day);
            return DateRange{start, ReportingDate{start.year, start.month, endDay}};
        }
        case DateRangePreset::previousMonth: {
            const ReportingDate start = range(preset, today).start().addingMonths(-1);
            return DateRange{start, start.lastDayOfMonth()};
        }
        case DateRangePreset::today:
        case DateRangePreset::yesterday:
        case DateRangePreset::last7Days:
        case DateRangePreset::last30Days:
            break;
    }
    const DateRange own = range(preset, today);
    const ReportingDate end = own.start().addingDays(-1);
    // The end day itself counts, hence the - 1: last7Days on 20 March covers 14 to 20, so end is
    // 13 March and the start, 6 days earlier, is 7 March.
    return DateRange{end.addingDays(-(own.dayCount() - 1)), end};
}

}  // namespace vk::date_range_preset
