#pragma once

#include <functional>

class QObject;
class QWidget;

namespace vk::ui {

// Runs `step` on a later turn of the event loop, once the events already posted (the layout and
// paint a step asked for) have been delivered and the timers due by then (a frame's repaint among
// them) have run, and never after `context` is gone. A window that opens in steps uses it between
// its costly steps, so that each step and its drawing hold the event loop apart: a call posted to
// the next turn is delivered before that turn's timers, and a timer started by a step that was
// quick is due before the repaint that came due meanwhile.
void afterDueTimers(QObject* context, std::function<void()> step);

// As afterDueTimers, but while `widget`'s window is shown and not yet on the screen, only after
// the window system has had it drawn there (within a quarter of a second at most). A window's
// first picture (its buffer made and filled) is a costly turn of its own; a step run before it
// would be drawn in that same turn and hold the window's first appearance back by its own cost.
void afterFirstPicture(QWidget* widget, std::function<void()> step);

}  // namespace vk::ui
