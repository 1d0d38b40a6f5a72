#pragma once

#include <QCoroTask>

#include <algorithm>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <memory>
#include <utility>

namespace vk {

// The connections QNetworkAccessManager opens to one host over HTTP/1.1; further requests queue
// inside Qt and leave late. No fan-out of RevenueCat requests is wider.
inline constexpr std::size_t maxRequestsPerHost = 6;

namespace detail {

template <typename Result>
struct FanOutState {
    std::deque<Result> finished;
    std::coroutine_handle<> waiter;
};

// Awaits one child and hands its result to the parent. The parent is resumed only when it is
// waiting; otherwise it finds the result in the queue the next time it looks.
template <typename Result>
QCoro::Task<> collectChild(std::shared_ptr<FanOutState<Result>> state, QCoro::Task<Result> child) {
    Result result = co_await std::move(child);
    state->finished.push_back(std::move(result));
    if (std::coroutine_handle<> waiter = std::exchange(state->waiter, nullptr)) {
        waiter.resume();
    }
}

template <typename Result>
struct NextFinished {
    FanOutState<Result>* state;
    bool await_ready() const noexcept { return !state->finished.empty(); }
    void await_suspend(std::coroutine_handle<> parent) noexcept { state->waiter = parent; }
    void await_resume() const noexcept {}
};

}  // namespace detail

// Runs `start(i)` for every i in [0, count), at most `limit` at a time: the first `limit` start
// at once and each time one finishes the next index starts, so tasks start in index order. Each
// result goes to `collect` as soon as its task finishes (completion order). When `collect`
// returns false nothing further is started; the tasks already running are still awaited and
// their results dropped, so no task outlives the call.
//
// `start` is callable with a std::size_t and returns QCoro::Task<Result>; `collect` takes a
// Result&& and returns bool. Everything runs on the calling thread.
template <typename Result, typename Start, typename Collect>
QCoro::Task<> boundedFanOut(std::size_t count, std::size_t limit, Start start, Collect collect) {
    auto state = std::make_shared<detail::FanOutState<Result>>();
    limit = std::max<std::size_t>(limit, 1);
    std::size_t next = 0;
    std::size_t running = 0;
    bool starting = true;
    for (;;) {
        while (starting && running < limit && next < count) {
            ++running;
            // The child runs on its own from here; its frame frees itself when it finishes.
            auto child = detail::collectChild<Result>(state, start(next++));
            (void)child;
        }
        if (running == 0) {
            co_return;
        }
        // A named awaiter: GCC 12 destroys a temporary awaiter twice.
        detail::NextFinished<Result> nextFinished{state.get()};
        co_await nextFinished;
        Result result = std::move(state->finished.front());
        state->finished.pop_front();
        --running;
        if (starting && !collect(std::move(result))) {
            starting = false;
        }
    }
}

}  // namespace vk
