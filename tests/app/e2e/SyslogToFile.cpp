// Preloaded into the program by the end-to-end tests: the system log's lines go to the file that
// VK_E2E_SYSLOG names, one line each, so that a test can read what the program logged on a
// machine without a system logger. The program's calls reach either syslog or, in a fortified
// build, __syslog_chk.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

std::mutex lock;

void append(const char* format, va_list arguments) {
    const char* path = std::getenv("VK_E2E_SYSLOG");
    if (path == nullptr) {
        return;
    }
    const std::lock_guard<std::mutex> guard(lock);
    if (std::FILE* file = std::fopen(path, "a")) {
        std::vfprintf(file, format, arguments);
        std::fputc('\n', file);
        std::fclose(file);
    }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void openlog(const char*, int, int) {}

__attribute__((visibility("default"))) void closelog() {}

__attribute__((visibility("default"))) void syslog(int, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    append(format, arguments);
    va_end(arguments);
}

__attribute__((visibility("default"))) void __syslog_chk(int, int, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    append(format, arguments);
    va_end(arguments);
}
}
