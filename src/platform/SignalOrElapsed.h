#pragma once

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QTimer>

#include <QCoroFuture>
#include <QCoroTask>

#include <chrono>
#include <memory>

namespace vk {

// Ends once `sender` has sent `signal`, or after `wait`, or once the sender is gone. The callbacks
// share nothing with the awaiting frame but the promise: a signal sent again while the frame is
// already gone, or moved on, touches nothing of it. The sender's going ends the wait through its
// own signal: the other two callbacks are dropped with it unrun, and the frame's share of the
// promise would keep it open.
template <typename Sender, typename Signal>
QCoro::Task<> signalOrElapsed(Sender* sender, Signal signal, std::chrono::milliseconds wait) {
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> done = promise->future();
    promise->start();
    const auto finish = [promise] {
        if (!promise->future().isFinished()) {
            promise->finish();
        }
    };
    QObject::connect(sender, signal, sender, finish, Qt::SingleShotConnection);
    QObject::connect(sender, &QObject::destroyed, sender, finish);
    QTimer::singleShot(wait, sender, finish);
    co_await done;
}

}  // namespace vk
