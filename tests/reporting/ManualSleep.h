#pragma once

// A stand-in for the notifier's timer: every sleep waits until the test opens the gate, so the
// coalescing window is crossed exactly when the test says and never by the wall clock.

#include <QCoroTask>

#include <chrono>
#include <coroutine>
#include <functional>
#include <utility>
#include <vector>

namespace vk::test {

class ManualSleep {
public:
    ManualSleep() = default;
    ManualSleep(const ManualSleep&) = delete;
    ManualSleep& operator=(const ManualSleep&) = delete;

    // The function to hand to the notifier.
    std::function<QCoro::Task<>(std::chrono::milliseconds)> function() {
        return [this](std::chrono::milliseconds duration) { return sleep(duration); };
    }

    // Resumes every sleeper waiting now; those run to their next suspension before this returns.
    void open() {
        auto waiting = std::exchange(waiting_, {});
        for (std::coroutine_handle<> handle : waiting) {
            handle.resume();
        }
    }

    // Opens the gate until nobody waits at it (a sleeper may sleep again once resumed), so that
    // no sleep is left pending, and its frame unfreed, when the test ends.
    void drain() {
        for (int round = 0; round < 16 && !waiting_.empty(); ++round) {
            open();
        }
    }

    std::size_t waitingCount() const { return waiting_.size(); }
    const std::vector<std::chrono::milliseconds>& requested() const { return requested_; }

private:
    struct Gate {
        ManualSleep* owner;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { owner->waiting_.push_back(handle); }
        void await_resume() const noexcept {}
    };

    QCoro::Task<> sleep(std::chrono::milliseconds duration) {
        requested_.push_back(duration);
        co_await Gate{this};
    }

    std::vector<std::coroutine_handle<>> waiting_;
    std::vector<std::chrono::milliseconds> requested_;
};

}  // namespace vk::test
