#include "ui/common/OpeningSteps.h"

#include "common/TaskRunner.h"
#include "ui/UiTestSupport.h"

#include <QCoreApplication>
#include <QEvent>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QWindow>

namespace vk::test {
namespace {

// Notes each paint of the widget it watches.
class PaintLog final : public QObject {
public:
    explicit PaintLog(QStringList& log) : log_(log) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            log_ << QStringLiteral("paint");
        }
        return false;
    }

private:
    QStringList& log_;
};

// A step comes after what the step before asked for (the events it posted: a layout, a paint) and
// after a frame's timer that fell due meanwhile, so that a quick step, the costly drawing it asked
// for and the next step never hold the event loop as one pause.
TEST(OpeningStepsTest, AStepWaitsForWhatThePreviousStepPostedAndForAFrameDueMeanwhile) {
    QObject context;
    QStringList log;
    QTimer frame;
    frame.setTimerType(Qt::PreciseTimer);
    frame.setInterval(5);
    int ticks = 0;
    QObject::connect(&frame, &QTimer::timeout, &context, [&] {
        ++ticks;
        log << QStringLiteral("frame");
        if (ticks != 1) {
            return;
        }
        // A quick step right after a frame: it asks for a costly layout and the next step.
        log << QStringLiteral("first step");
        QMetaObject::invokeMethod(
            &context,
            [&log] {
                QThread::msleep(8);
                log << QStringLiteral("layout");
            },
            Qt::QueuedConnection);
        ui::afterDueTimers(&context, [&log] { log << QStringLiteral("second step"); });
    });
    frame.start();
    ASSERT_TRUE(runEventsUntil([&log] { return log.contains(QStringLiteral("second step")); }));
    frame.stop();
    const QStringList upToSecond = log.mid(0, log.indexOf(QStringLiteral("second step")) + 1);
    EXPECT_EQ(upToSecond, (QStringList{QStringLiteral("frame"), QStringLiteral("first step"),
                                       QStringLiteral("layout"), QStringLiteral("frame"),
                                       QStringLiteral("second step")}));

    // Nothing runs once the context is gone.
    bool ran = false;
    {
        QObject gone;
        ui::afterDueTimers(&gone, [&ran] { ran = true; });
    }
    (void)runEventsUntil([] { return false; }, std::chrono::milliseconds(30));
    EXPECT_FALSE(ran);
}

// A window's first picture comes before the first costly step; a hidden widget, or one already on
// the screen, goes on at the next turn.
TEST(OpeningStepsTest, TheFirstStepOfAShownWindowComesAfterItsFirstPicture) {
    QStringList log;
    QWidget window;
    PaintLog paints(log);
    window.installEventFilter(&paints);
    window.resize(200, 120);
    window.show();
    ui::afterFirstPicture(&window, [&log] { log << QStringLiteral("step"); });
    ASSERT_TRUE(runEventsUntil([&log] { return log.contains(QStringLiteral("step")); }));
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log.first(), QStringLiteral("paint"));
    EXPECT_TRUE(window.windowHandle()->isExposed());

    bool hiddenRan = false;
    QWidget hidden;
    ui::afterFirstPicture(&hidden, [&hiddenRan] { hiddenRan = true; });
    EXPECT_TRUE(runEventsUntil([&hiddenRan] { return hiddenRan; }));

    bool againRan = false;
    ui::afterFirstPicture(&window, [&againRan] { againRan = true; });
    EXPECT_TRUE(runEventsUntil([&againRan] { return againRan; }));
}

}  // namespace
}  // namespace vk::test
