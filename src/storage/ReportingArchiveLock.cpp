/*
 * Owns the process-wide archive mutex, built thread-safely on first use.
 */
#include "storage/ReportingArchiveLock.h"

namespace vk::detail {

std::recursive_mutex& reportingArchiveMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

}  // namespace vk::detail
