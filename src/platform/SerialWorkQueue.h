#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <memory>
#include <type_traits>
#include <utility>

namespace vk {

// Runs blocking work (keychain calls) one piece at a time on a thread of its own, in the order it
// was started, so that a later operation never overtakes an earlier one on the same items.
// Awaiting the returned future resumes the caller on its own thread.
//
// Deliberately not a coroutine: GCC 12 destroys a temporary callable handed to a coroutine
// parameter twice. A queue is meant to live as long as the process (create it with new and keep
// it), so that no work is cut off at exit.
class SerialWorkQueue {
public:
    SerialWorkQueue() { pool_.setMaxThreadCount(1); }

    template <typename Function>
    QFuture<std::invoke_result_t<Function>> start(Function function) {
        using Value = std::invoke_result_t<Function>;
        auto promise = std::make_shared<QPromise<Value>>();
        QFuture<Value> future = promise->future();
        promise->start();
        pool_.start([promise, function = std::move(function)]() mutable {
            promise->addResult(function());
            promise->finish();
        });
        return future;
    }

private:
    QThreadPool pool_;
};

}  // namespace vk
