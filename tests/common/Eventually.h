#pragma once

// A wait for a condition that the application's own events bring about, under the tests' ceiling.

#include "common/TestCeiling.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

#include <chrono>
#include <functional>

namespace vk::test {

// Runs the application's events until `done` holds, under the ceiling.
inline bool eventually(const std::function<bool()>& done) {
    const QDeadlineTimer deadline(ceiling(std::chrono::seconds(20)));
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

}  // namespace vk::test
