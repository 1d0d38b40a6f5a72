#pragma once

#include "platform/KeychainWorker.h"

#include <QCoreApplication>
#include <QFuture>

namespace vk::test {

// Waits until everything started on `worker` so far is done and its results have reached this
// thread. The worker runs one piece at a time in order, so an empty piece ends after all earlier
// ones; their continuations were queued to this thread before it ended and run in the event pass.
inline void drainWorker(KeychainWorker& worker) {
    QFuture<bool> marker = worker.start([] { return true; });
    marker.waitForFinished();
    QCoreApplication::processEvents();
}

}  // namespace vk::test
