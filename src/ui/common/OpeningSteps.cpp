#include "ui/common/OpeningSteps.h"

#include <QTimer>

namespace vk::ui {

void afterDueTimers(QObject* context, std::function<void()> step) {
    // A timer of its own with no delay: it waits behind the timers that were due before it.
    auto* timer = new QTimer(context);
    timer->setSingleShot(true);
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, context, [timer, step = std::move(step)] {
        timer->deleteLater();
        step();
    });
    timer->start();
}

}  // namespace vk::ui
