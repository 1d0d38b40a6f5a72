/*
 * Rejects a reversed range at construction, so dayCount, whose + 1 counts both ends, never falls
 * below 1.
 */
#include "domain/DateRange.h"

#include "domain/Precondition.h"

namespace vk {

DateRange::DateRange(ReportingDate start, ReportingDate end) : start_(start), end_(end) {
    VK_PRECONDITION(start_ <= end_, "DateRange must not end before it starts");
}

std::int64_t DateRange::dayCount() const {
    return (end_.sysDays() - start_.sysDays()).count() + 1;
}

}  // namespace vk
