#pragma once

#include "domain/DateRange.h"
#include "domain/ReportingDate.h"

#include <array>
#include <optional>
#include <string_view>

namespace vk {

// The named reporting ranges, each with the range it is compared against.
enum class DateRangePreset {
    today,
    yesterday,
    last7Days,
    last30Days,
    monthToDate,
    previousMonth,
};

namespace date_range_preset {

// Every preset, in the order pickers list them.
inline constexpr std::array allCases{
    DateRangePreset::today,      DateRangePreset::yesterday,   DateRangePreset::last7Days,
    DateRangePreset::last30Days, DateRangePreset::monthToDate, DateRangePreset::previousMonth,
};

// The stored name of a preset: the case name, e.g. "last7Days".
std::string_view rawValue(DateRangePreset preset);
// The preset with exactly this stored name; nothing for any other text (case matters).
std::optional<DateRangePreset> fromRawValue(std::string_view raw);

// The range the preset covers when the current day is `today`.
DateRange range(DateRangePreset preset, const ReportingDate& today);
// The range the preset's range is compared against:
// - today, yesterday, last 7 and last 30 days: the window of the same length that ends the day
//   before the preset's own range;
// - month to date: the same stretch of the previous month, cut at that month's last day;
// - previous month: the whole month before it.
DateRange comparisonRange(DateRangePreset preset, const ReportingDate& today);

}  // namespace date_range_preset

}  // namespace vk
