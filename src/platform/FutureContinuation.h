#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>

#include <memory>
#include <type_traits>
#include <utility>

namespace vk {

// Runs `function` on `context`'s thread once `future` has finished, passing its result (none for
// a QFuture<void>), unless `context` is destroyed first: then the function is dropped and nothing
// waits on anything any more. Call it on `context`'s thread. Continuations of futures finished in
// some order run in that order.
//
// QFuture::then(context, …) cannot stand in for this: in Qt 6.4 a context destroyed before the
// future finishes leaves the continuation calling into a dead object (an assertion in a debug
// build, a crash in a release one), and so does the application object used as the context when
// the work outlives it at exit. The watcher here is a child of `context` and goes with it.
//
// The returned future finishes once the function has run; it is cancelled when the function is
// dropped: the context went first, or the work ended without a result.
template <typename T, typename Function>
QFuture<void> whenFinished(QFuture<T> future, QObject* context, Function function) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> continued = promise->future();
    if (context == nullptr) {
        return continued;  // cancelled as `promise` goes
    }
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [watcher, promise, function = std::move(function)]() mutable {
                         const QFuture<T> finished = watcher->future();
                         // First, so that a function that destroys the context finds the watcher
                         // still a child of it, and nothing touches the watcher afterwards.
                         watcher->deleteLater();
                         if constexpr (std::is_void_v<T>) {
                             function();
                         } else {
                             if (finished.resultCount() == 0) {
                                 promise->future().cancel();
                                 promise->finish();
                                 return;
                             }
                             function(finished.result());
                         }
                         promise->finish();
                     });
    watcher->setFuture(std::move(future));
    return continued;
}

}  // namespace vk
