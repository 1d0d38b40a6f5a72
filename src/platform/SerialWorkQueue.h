#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <chrono>
#include <memory>
#include <type_traits>
#include <utility>

namespace vk {

// Runs function on a thread of pool and hands its result to the returned future; awaiting the
// future resumes the caller on its own thread. The function must return a value.
template <typename Function>
QFuture<std::invoke_result_t<Function>> startOnPool(QThreadPool& pool, Function function) {
    using Value = std::invoke_result_t<Function>;
    auto promise = std::make_shared<QPromise<Value>>();
    QFuture<Value> future = promise->future();
    promise->start();
    pool.start([promise, function = std::move(function)]() mutable {
        promise->addResult(function());
        promise->finish();
    });
    return future;
}

// Runs blocking work (keychain calls, archive reads and writes) one piece at a time on a thread of
// its own, in the order it was started, so that a later operation never overtakes an earlier one
// on the same items. Awaiting the returned future resumes the caller on its own thread.
//
// Deliberately not a coroutine: GCC 12 destroys a temporary callable handed to a coroutine
// parameter twice. Destroying a queue waits for the work already started; the process-wide
// queues are never destroyed, so that no work is cut off at exit.
class SerialWorkQueue {
public:
    SerialWorkQueue() : pool_(std::make_unique<QThreadPool>()) { pool_->setMaxThreadCount(1); }

    SerialWorkQueue(const SerialWorkQueue&) = delete;
    SerialWorkQueue& operator=(const SerialWorkQueue&) = delete;

    ~SerialWorkQueue() {
        if (isCurrentThread()) {
            // The last owner let go inside a piece of work (it held the queue's owner): waiting
            // here for the queue's own thread would never end. The pool goes once its thread is
            // idle, from the thread that made it.
            pool_.release()->deleteLater();
        }
    }

    template <typename Function>
    QFuture<std::invoke_result_t<Function>> start(Function function) {
        return startOnPool(*pool_, [this, function = std::move(function)]() mutable {
            owner_ = this;
            return function();
        });
    }

    // True on the queue's thread (during a piece of work and while it is being torn down).
    bool isCurrentThread() const { return owner_ == this; }

    // Waits up to `bound` for every piece of work started so far; false when some is still
    // queued or running then. Never call it from the queue's own thread.
    bool waitForDone(std::chrono::milliseconds bound) {
        return pool_->waitForDone(static_cast<int>(bound.count()));
    }

private:
    // The queue whose pool owns the calling thread; each pool thread serves one queue only.
    static inline thread_local const SerialWorkQueue* owner_ = nullptr;
    std::unique_ptr<QThreadPool> pool_;
};

}  // namespace vk
