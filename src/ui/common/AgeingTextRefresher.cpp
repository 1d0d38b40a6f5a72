/*
 * Repeats a render callback on a timer for as long as a view is shown, driven by the show and hide
 * events it filters from that view.
 */
#include "ui/common/AgeingTextRefresher.h"

#include <QEvent>
#include <QWidget>

namespace vk::ui {

AgeingTextRefresher::AgeingTextRefresher(QWidget* view, std::function<void()> render)
    : QObject(view), render_(std::move(render)) {
    timer_.setInterval(intervalMilliseconds);
    connect(&timer_, &QTimer::timeout, this, [this] { render_(); });
    view->installEventFilter(this);
    if (view->isVisible()) {
        timer_.start();
    }
}

bool AgeingTextRefresher::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent()) {
        if (event->type() == QEvent::Show && !timer_.isActive()) {
            timer_.start();
            // Ages moved on while the view was hidden, so the texts are corrected now, not one
            // interval later.
            render_();
        } else if (event->type() == QEvent::Hide) {
            timer_.stop();
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace vk::ui
