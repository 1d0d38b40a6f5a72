#include "platform/SerialWorkQueue.h"

#include <QThread>

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include <vector>

namespace vk::test {
namespace {

TEST(SerialWorkQueueTest, RunsWorkOneAtATimeInTheOrderStarted) {
    SerialWorkQueue queue;
    std::vector<int> order;  // touched only by the queue's one thread, so no lock is needed
    std::vector<QFuture<int>> futures;
    for (int i = 0; i < 200; ++i) {
        futures.push_back(queue.start([&order, i] {
            if (i % 50 == 0) {
                QThread::msleep(2);  // an early piece that takes longer must still finish first
            }
            order.push_back(i);
            return i * 2;
        }));
    }
    for (QFuture<int>& future : futures) {
        future.waitForFinished();
    }
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
        EXPECT_EQ(futures[static_cast<std::size_t>(i)].result(), i * 2);
    }
}

// At exit the application waits a bounded time for the last saves: work that ends in time has
// fully run when the wait says so, and work held longer makes the wait give up instead of hang.
TEST(SerialWorkQueueTest, WaitingForTheWorkEndsWithItOrAtTheBound) {
    using namespace std::chrono_literals;
    SerialWorkQueue queue;
    std::atomic<bool> release = false;
    std::atomic<int> finished = 0;
    queue.start([&] {
        while (!release) {
            QThread::msleep(1);
        }
        return ++finished;
    });
    queue.start([&] { return ++finished; });
    EXPECT_FALSE(queue.waitForDone(50ms));
    EXPECT_EQ(finished, 0);
    release = true;
    EXPECT_TRUE(queue.waitForDone(30s));
    EXPECT_EQ(finished, 2);
}

}  // namespace
}  // namespace vk::test
