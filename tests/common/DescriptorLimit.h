#pragma once

// Room for many open files while a test holds a crowd of idle connections: the soft limit on open
// descriptors is raised to what the test needs for as long as this lives (or until `restore()`).

#include <sys/resource.h>

namespace vk::test {

class RaisedDescriptorLimit {
public:
    explicit RaisedDescriptorLimit(rlim_t needed) {
        if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) {
            return;
        }
        if (saved_.rlim_cur >= needed) {
            raised_ = true;
            return;
        }
        if (saved_.rlim_max != RLIM_INFINITY && saved_.rlim_max < needed) {
            return;
        }
        rlimit raised = saved_;
        raised.rlim_cur = needed;
        raised_ = changed_ = ::setrlimit(RLIMIT_NOFILE, &raised) == 0;
    }
    ~RaisedDescriptorLimit() { restore(); }
    RaisedDescriptorLimit(const RaisedDescriptorLimit&) = delete;
    RaisedDescriptorLimit& operator=(const RaisedDescriptorLimit&) = delete;

    // False where the hard limit is below what was asked (the test then has to skip).
    bool raised() const { return raised_; }
    rlim_t hardLimit() const { return saved_.rlim_max; }

    void restore() {
        if (changed_) {
            ::setrlimit(RLIMIT_NOFILE, &saved_);
            changed_ = false;
        }
    }

private:
    rlimit saved_{};
    bool raised_ = false;
    bool changed_ = false;
};

}  // namespace vk::test
