#pragma once

#include <functional>

class QObject;

namespace vk::ui {

// Runs `step` on a later turn of the event loop, once the timers already due have run (a frame's
// repaint among them), and never after `context` is gone. A window that opens in steps uses it
// between its costly steps: a call posted to the next turn is delivered before that turn's timers,
// so two costly steps posted one after the other hold the event loop as one long pause.
void afterDueTimers(QObject* context, std::function<void()> step);

}  // namespace vk::ui
