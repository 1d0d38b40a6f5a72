#include "platform/SerialWorkQueue.h"

#include <QThread>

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

}  // namespace
}  // namespace vk::test
