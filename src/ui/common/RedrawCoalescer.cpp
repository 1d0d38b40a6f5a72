/*
 * Forwards to one TurnCoalescer step, bound to the redraw stage, which does the merging and
 * timing.
 */
#include "ui/common/RedrawCoalescer.h"

namespace vk::ui {

RedrawCoalescer::RedrawCoalescer(std::function<void()> redraw, QObject* parent)
    : QObject(parent), step_(*this, TurnCoalescer::Stage::redraw, std::move(redraw)) {}

void RedrawCoalescer::request() {
    step_.request();
}

void RedrawCoalescer::flush() {
    step_.flush();
}

}  // namespace vk::ui
