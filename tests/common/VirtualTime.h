#pragma once

// Minutes of a paced client on a fake clock, in milliseconds of real time.
//
// Code under test sleeps through sleep(); nothing else moves the clock. Whenever no HTTP request
// is in flight (counted by the client that http() wraps) and the event loop has been quiet for a
// moment, the clock jumps to the earliest wake-up and the sleepers due then resume. So time never
// moves between the moment a request takes its slot and the moment a loopback server reads the
// clock for it, and a server on another thread can read the time through nowMs().
//
// A test's own schedule (a minute loop) sleeps through sleepUntilIdle(): such a sleeper wakes
// only while the idle predicate holds, so the work the previous step started has ended first,
// however long the machine takes for it.

#include <QDateTime>
#include <QTimer>

#include <QCoroTask>

#include <atomic>
#include <chrono>
#include <coroutine>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "platform/Clock.h"
#include "platform/HttpClient.h"

namespace vk::test {

class VirtualTime {
public:
    explicit VirtualTime(QDateTime start)
        : clock_(std::make_shared<FakeClock>(start)), nowMs_(start.toMSecsSinceEpoch()) {
        driver_.setInterval(std::chrono::milliseconds(1));
        QObject::connect(&driver_, &QTimer::timeout, [this] { step(); });
        driver_.start();
    }
    VirtualTime(const VirtualTime&) = delete;
    VirtualTime& operator=(const VirtualTime&) = delete;
    // Sleepers still waiting stay suspended: resuming them would run code whose objects are gone.
    ~VirtualTime() { driver_.stop(); }

    std::shared_ptr<FakeClock> clock() const { return clock_; }
    QDateTime now() const { return clock_->now(); }
    // The present, readable from any thread.
    qint64 nowMs() const { return nowMs_.load(); }

    std::function<QCoro::Task<>(std::chrono::milliseconds)> sleepFunction() {
        return [this](std::chrono::milliseconds duration) { return sleep(duration); };
    }

    QCoro::Task<> sleep(std::chrono::milliseconds duration) {
        if (duration.count() <= 0) {
            co_return;
        }
        Wake wake{this, clock_->now().toMSecsSinceEpoch() + duration.count(), false};
        co_await wake;
    }

    QCoro::Task<> sleepUntilIdle(QDateTime instant) {
        Wake wake{this, std::max(instant.toMSecsSinceEpoch(), clock_->now().toMSecsSinceEpoch()),
                  true};
        co_await wake;
    }

    void setIdle(std::function<bool()> idle) { idle_ = std::move(idle); }

    // An HTTP client that counts the requests in flight, so that time stands still for them.
    std::shared_ptr<HttpClient> http(std::shared_ptr<HttpClient> inner) {
        return std::make_shared<Counting>(std::move(inner), &inFlight_);
    }

private:
    struct Sleeper {
        std::coroutine_handle<> handle;
        bool needsIdle = false;
    };
    struct Wake {
        VirtualTime* time;
        qint64 at;
        bool needsIdle;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) {
            time->waiting_.emplace(at, Sleeper{handle, needsIdle});
        }
        void await_resume() const noexcept {}
    };

    class Counting final : public HttpClient {
    public:
        Counting(std::shared_ptr<HttpClient> inner, int* inFlight)
            : inner_(std::move(inner)), inFlight_(inFlight) {}
        QCoro::Task<HttpResult> send(HttpRequest request) override {
            ++*inFlight_;
            HttpResult result = co_await inner_->send(std::move(request));
            --*inFlight_;
            co_return result;
        }

    private:
        std::shared_ptr<HttpClient> inner_;
        int* inFlight_;
    };

    void step() {
        if (inFlight_ > 0 || waiting_.empty()) {
            quietSteps_ = 0;
            return;
        }
        // A few quiet turns first: work queued on the event loop or a worker thread runs at the
        // present time, not after the jump.
        if (++quietSteps_ < 10) {
            return;
        }
        quietSteps_ = 0;
        const bool idle = !idle_ || idle_();
        auto next = waiting_.begin();
        while (next != waiting_.end() && next->second.needsIdle && !idle) {
            ++next;
        }
        if (next == waiting_.end()) {
            return;
        }
        const qint64 at = std::max(next->first, clock_->now().toMSecsSinceEpoch());
        clock_->setNow(QDateTime::fromMSecsSinceEpoch(at, QTimeZone::utc()));
        nowMs_.store(at);
        std::vector<std::coroutine_handle<>> due;
        for (auto it = waiting_.begin(); it != waiting_.end() && it->first <= at;) {
            if (it->second.needsIdle && !idle) {
                ++it;
                continue;
            }
            due.push_back(it->second.handle);
            it = waiting_.erase(it);
        }
        for (std::coroutine_handle<> handle : due) {
            handle.resume();
        }
    }

    std::shared_ptr<FakeClock> clock_;
    std::atomic<qint64> nowMs_;
    std::multimap<qint64, Sleeper> waiting_;
    std::function<bool()> idle_;
    int inFlight_ = 0;
    int quietSteps_ = 0;
    QTimer driver_;
};

}  // namespace vk::test
