#pragma once

// Runs a coroutine to completion on the test's event loop under a hard time-out. Results come
// back as values: an exception in a task nobody awaits would be lost, so tasks report failures in
// their return values and the runner only tells "finished" from "timed out".

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include "common/TestCeiling.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vk::test {

namespace detail {

template <typename T>
struct RunState {
    std::optional<T> result;
    QEventLoop* loop = nullptr;
};

template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<RunState<T>> state) {
    state->result.emplace(co_await std::move(task));
    if (state->loop != nullptr) {
        state->loop->quit();
    }
}

struct Done {};

inline QCoro::Task<Done> asDone(QCoro::Task<> task) {
    co_await std::move(task);
    co_return Done{};
}

}  // namespace detail

inline constexpr std::chrono::milliseconds defaultTaskTimeout = std::chrono::seconds(60);

// The task's value, or nothing when it did not finish within the time-out (scaled as ceiling()
// says).
template <typename T>
std::optional<T> runTask(QCoro::Task<T> task,
                         std::chrono::milliseconds timeout = defaultTaskTimeout) {
    auto state = std::make_shared<detail::RunState<T>>();
    QEventLoop loop;
    state->loop = &loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    auto driver = detail::drive(std::move(task), state);
    if (!state->result) {
        timer.start(ceiling(timeout));
        loop.exec();
    }
    // A task still running after the time-out must not reach back into this frame.
    state->loop = nullptr;
    return std::move(state->result);
}

// True when a task without a value finished within the time-out.
inline bool runVoidTask(QCoro::Task<> task,
                        std::chrono::milliseconds timeout = defaultTaskTimeout) {
    return runTask(detail::asDone(std::move(task)), timeout).has_value();
}

// Runs the test's event loop until `done` holds or the time-out passes; the answer is `done()`.
// For work that goes on beside the loop (a worker thread) rather than in a task to await.
inline bool runEventsUntil(const std::function<bool()>& done,
                           std::chrono::milliseconds timeout = defaultTaskTimeout) {
    if (done()) {
        return true;
    }
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    poll.start(1);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(ceiling(timeout));
    loop.exec();
    return done();
}

// True when an event posted now reaches the calling thread's loop: the thread is not stuck.
inline bool postedEventArrives() {
    bool arrived = false;
    QTimer::singleShot(0, [&arrived] { arrived = true; });
    return runEventsUntil([&arrived] { return arrived; });
}

}  // namespace vk::test
