#include "platform/FutureContinuation.h"

#include <QCoreApplication>
#include <QPromise>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vk {
namespace {

TEST(FutureContinuationTest, RunsInFinishingOrderAndIsDroppedWithItsContext) {
    auto context = std::make_unique<QObject>();
    std::vector<int> seen;
    QPromise<int> first;
    QPromise<int> second;
    QPromise<int> orphaned;
    QPromise<int> unanswered;
    for (QPromise<int>* promise : {&first, &second, &orphaned, &unanswered}) {
        promise->start();
    }
    const QFuture<void> firstDone =
        whenFinished(first.future(), context.get(), [&seen](int value) { seen.push_back(value); });
    whenFinished(second.future(), context.get(), [&seen](int value) { seen.push_back(value); });
    // Work that ends without a result (a worker torn down) calls nothing.
    const QFuture<void> unansweredDone = whenFinished(
        unanswered.future(), context.get(), [&seen](int value) { seen.push_back(-value); });
    unanswered.future().cancel();
    unanswered.finish();

    second.addResult(2);
    second.finish();
    first.addResult(1);
    first.finish();
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (std::vector<int>{2, 1}));
    EXPECT_TRUE(firstDone.isFinished());
    EXPECT_FALSE(firstDone.isCanceled());
    EXPECT_TRUE(unansweredDone.isCanceled());

    // The receiver goes while the work still runs, as a model at quit: nothing is called when
    // the work ends later, and whoever awaits the continuation is released.
    const QFuture<void> orphanedDone = whenFinished(orphaned.future(), context.get(),
                                                    [&seen](int value) { seen.push_back(value); });
    context.reset();
    EXPECT_TRUE(orphanedDone.isFinished());
    EXPECT_TRUE(orphanedDone.isCanceled());
    orphaned.addResult(3);
    orphaned.finish();
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (std::vector<int>{2, 1}));
}

}  // namespace
}  // namespace vk
