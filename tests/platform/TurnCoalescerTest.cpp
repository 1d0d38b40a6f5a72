#include "platform/TurnCoalescer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <gtest/gtest.h>

#include <memory>

namespace vk::test {
namespace {

using Stage = TurnCoalescer::Stage;

// Runs the posted events until `done` says so, or a ceiling of rounds for a hang.
template <typename Done>
void runUntil(Done done) {
    for (int round = 0; round < 100 && !done(); ++round) {
        QCoreApplication::processEvents();
    }
}

// Posts a marker behind everything already queued: what ran before it ran in the next turn.
void markNextTurn(QObject& context, QStringList& log) {
    QMetaObject::invokeMethod(
        &context, [&log] { log.append(QStringLiteral("next turn")); }, Qt::QueuedConnection);
}

TEST(TurnCoalescerTest, ARedrawAskedForByAnAnnouncementRunsInTheSameStepAfterEveryAnnouncement) {
    QObject context;
    QStringList log;
    TurnCoalescer redraw(context, Stage::redraw, [&log] { log.append(QStringLiteral("redraw")); });
    TurnCoalescer first(context, Stage::announce, [&] {
        log.append(QStringLiteral("first"));
        redraw.request();
    });
    TurnCoalescer second(context, Stage::announce, [&] {
        log.append(QStringLiteral("second"));
        redraw.request();
    });
    // A source that announces at once asks first; the models' announcements still come before it.
    redraw.request();
    first.request();
    second.request();
    first.request();
    markNextTurn(context, log);
    runUntil([&] { return log.contains(QStringLiteral("next turn")); });
    EXPECT_EQ(log, (QStringList{QStringLiteral("first"), QStringLiteral("second"),
                                QStringLiteral("redraw"), QStringLiteral("next turn")}));
    EXPECT_FALSE(redraw.isPending());
}

TEST(TurnCoalescerTest, WorkThatAsksForItselfAgainWaitsForTheNextStep) {
    QObject context;
    QStringList log;
    int runs = 0;
    TurnCoalescer redraw(context, Stage::redraw, [&] {
        log.append(QStringLiteral("redraw %1").arg(++runs));
        if (runs < 3) {
            redraw.request();
        }
    });
    redraw.request();
    markNextTurn(context, log);
    runUntil([&] { return runs == 3; });
    EXPECT_EQ(log, (QStringList{QStringLiteral("redraw 1"), QStringLiteral("next turn"),
                                QStringLiteral("redraw 2"), QStringLiteral("redraw 3")}));
}

TEST(TurnCoalescerTest, FlushRunsAtOnceAndAnObjectThatGoesTakesNothingElseWithIt) {
    QStringList log;
    auto gone = std::make_unique<QObject>();
    auto goneStep = std::make_unique<TurnCoalescer>(*gone, Stage::announce,
                                                    [&log] { log.append(QStringLiteral("gone")); });
    QObject context;
    TurnCoalescer flushed(context, Stage::redraw,
                          [&log] { log.append(QStringLiteral("flushed")); });
    TurnCoalescer staying(context, Stage::redraw,
                          [&log] { log.append(QStringLiteral("staying")); });
    // The first to ask carries the step; it goes before the step runs.
    goneStep->request();
    flushed.request();
    staying.request();
    goneStep.reset();
    gone.reset();
    flushed.flush();
    EXPECT_EQ(log, QStringList{QStringLiteral("flushed")});
    runUntil([&] { return log.size() == 2; });
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(log, (QStringList{QStringLiteral("flushed"), QStringLiteral("staying")}));
}

}  // namespace
}  // namespace vk::test
