#pragma once

#include <QObject>

#include <functional>

namespace vk::ui {

// Folds every change notification that arrives within one turn of the event loop into one
// redraw at the start of the next turn. A model publishes several changes in a row (a refresh
// sets its loading flag, its figures and its message); a view that rebuilt on each of them would
// do the work several times and flicker between half-updated states.
class RedrawCoalescer final : public QObject {
    Q_OBJECT
public:
    RedrawCoalescer(std::function<void()> redraw, QObject* parent);

    // Asks for one redraw; further requests before it runs add nothing.
    void request();
    // Runs a requested redraw at once instead of at the start of the next turn; the queued one
    // then adds nothing. For a view that must show a change before long work in the same turn.
    void flush();
    bool isPending() const { return pending_; }

private:
    std::function<void()> redraw_;
    bool pending_ = false;
};

}  // namespace vk::ui
