#pragma once

#include <mutex>

namespace vk::detail {

// The one lock that every archive operation of the process holds, key creation included.
//
// The index is a read-modify-write of one file, and the export and the maintenance pass run on
// background threads beside the reporting models' saves on the main thread: without a shared
// lock two updates could each read the old index and the later write would drop the earlier
// key. It is recursive because the public operations build on one another (a save creates the
// key and rewrites the index; the maintenance pass loads and saves).
std::recursive_mutex& reportingArchiveMutex();

}  // namespace vk::detail
