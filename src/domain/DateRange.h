#pragma once

#include "domain/ReportingDate.h"

#include <cstdint>

namespace vk {

// An inclusive range of reporting days: both start and end belong to it.
class DateRange {
public:
    // Requires start <= end; a reversed range aborts.
    DateRange(ReportingDate start, ReportingDate end);

    const ReportingDate& start() const { return start_; }
    const ReportingDate& end() const { return end_; }

    // Number of days in the range, both ends counted: a one-day range counts 1.
    std::int64_t dayCount() const;
    bool contains(const ReportingDate& day) const { return start_ <= day && day <= end_; }

    friend bool operator==(const DateRange&, const DateRange&) = default;

private:
    ReportingDate start_;
    ReportingDate end_;
};

}  // namespace vk
