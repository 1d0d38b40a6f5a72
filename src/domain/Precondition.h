#pragma once

#include <cstdio>
#include <cstdlib>

namespace vk::detail {

// Reports a broken caller contract and stops the process. The message is a fixed text from the
// call site (never a value the caller passed), so nothing private can end up on stderr.
[[noreturn]] inline void preconditionFailed(const char* condition, const char* message,
                                            const char* file, int line) noexcept {
    std::fprintf(stderr, "%s:%d: precondition failed: %s [%s]\n", file, line, message, condition);
    std::fflush(stderr);
    std::abort();
}

}  // namespace vk::detail

// A caller contract that stays checked in every build type: a broken one aborts with a clear
// message instead of running on into undefined behaviour.
#define VK_PRECONDITION(condition, message)                                              \
    do {                                                                                 \
        if (!(condition)) [[unlikely]] {                                                 \
            ::vk::detail::preconditionFailed(#condition, (message), __FILE__, __LINE__); \
        }                                                                                \
    } while (false)
