#pragma once

#include <thread>

namespace vk::ui {

// Reads the desktop's fonts on a thread of its own while the launch goes on. The font
// configuration and the list of installed fonts are read once per process, on the first text
// measured: some ten milliseconds that would otherwise fall inside the first window's first step.
// The font database is shared by all threads and guarded by Qt, so a text measured meanwhile
// waits for the same read instead of starting another. Made once the application object exists;
// the destructor waits for the thread.
class FontDatabaseWarmUp {
public:
    FontDatabaseWarmUp();
    ~FontDatabaseWarmUp();
    FontDatabaseWarmUp(const FontDatabaseWarmUp&) = delete;
    FontDatabaseWarmUp& operator=(const FontDatabaseWarmUp&) = delete;

private:
    std::thread thread_;
};

}  // namespace vk::ui
