#include "ui/common/OpeningSteps.h"

#include <QEvent>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <utility>

namespace vk::ui {

void afterDueTimers(QObject* context, std::function<void()> step) {
    // First a posted call, delivered after the events already posted (the layout and the paint
    // that the step before asked for); from there a timer of its own with no delay, which waits
    // behind the timers that came due meanwhile. Started at once, the timer would be due before
    // a frame's repaint that falls due while the step before is still running.
    QMetaObject::invokeMethod(
        context,
        [context, step = std::move(step)]() mutable {
            auto* timer = new QTimer(context);
            timer->setSingleShot(true);
            timer->setInterval(0);
            QObject::connect(timer, &QTimer::timeout, context, [timer, step = std::move(step)] {
                timer->deleteLater();
                step();
            });
            timer->start();
        },
        Qt::QueuedConnection);
}

namespace {

// Waits, as the widget's child, for its window's first exposure, then hands the step on.
class ExposureWait final : public QObject {
public:
    ExposureWait(QWidget* widget, QWindow* window, std::function<void()> step)
        : QObject(widget), window_(window), step_(std::move(step)) {
        window->installEventFilter(this);
        // A window kept off the screen (another workspace, a minimised start) still gets its
        // content.
        constexpr std::chrono::milliseconds ceiling{250};
        QTimer::singleShot(ceiling, this, [this] { handOn(); });
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Expose && window_->isExposed()) {
            // The exposure is drawn after this returns, before the step's posted start.
            handOn();
        }
        return false;
    }

private:
    void handOn() {
        if (!step_) {
            return;
        }
        if (window_) {
            window_->removeEventFilter(this);
        }
        afterDueTimers(parent(), std::exchange(step_, {}));
        deleteLater();
    }

    QPointer<QWindow> window_;
    std::function<void()> step_;
};

}  // namespace

void afterFirstPicture(QWidget* widget, std::function<void()> step) {
    afterDueTimers(widget, [widget, step = std::move(step)]() mutable {
        QWidget* top = widget->window();
        QWindow* window = top->windowHandle();
        if (!top->isVisible() || window == nullptr || window->isExposed()) {
            step();
            return;
        }
        new ExposureWait(widget, window, std::move(step));
    });
}

}  // namespace vk::ui
