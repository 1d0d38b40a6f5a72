#include "ui/common/RedrawCoalescer.h"

#include "ui/UiTestSupport.h"

#include <QCoreApplication>
#include <QObject>

namespace vk::test {
namespace {

// Requests within one turn fold into one redraw at the next turn; a flush draws at once, and the
// redraw it took the place of adds nothing. A flush with nothing requested draws nothing.
TEST(RedrawCoalescerTest, FoldsRequestsAndAFlushDrawsOnceAtOnce) {
    QObject owner;
    int redraws = 0;
    auto* coalescer = new ui::RedrawCoalescer([&redraws] { ++redraws; }, &owner);

    coalescer->request();
    coalescer->request();
    EXPECT_EQ(redraws, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(redraws, 1);

    coalescer->request();
    coalescer->flush();
    EXPECT_EQ(redraws, 2);
    EXPECT_FALSE(coalescer->isPending());
    QCoreApplication::processEvents();
    EXPECT_EQ(redraws, 2);

    coalescer->flush();
    EXPECT_EQ(redraws, 2);

    // A request after a flush in the same turn is drawn once more, at the next turn.
    coalescer->request();
    coalescer->flush();
    coalescer->request();
    QCoreApplication::processEvents();
    EXPECT_EQ(redraws, 4);
}

}  // namespace
}  // namespace vk::test
