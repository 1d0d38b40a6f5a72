#include "ui/common/RedrawCoalescer.h"

#include <QMetaObject>

namespace vk::ui {

RedrawCoalescer::RedrawCoalescer(std::function<void()> redraw, QObject* parent)
    : QObject(parent), redraw_(std::move(redraw)) {}

void RedrawCoalescer::request() {
    if (pending_) {
        return;
    }
    pending_ = true;
    // Queued to this object: when the view (its parent) goes away first, nothing runs.
    QMetaObject::invokeMethod(
        this, [this] { flush(); }, Qt::QueuedConnection);
}

void RedrawCoalescer::flush() {
    if (pending_) {
        pending_ = false;
        redraw_();
    }
}

}  // namespace vk::ui
