#pragma once

#include <QObject>

#include <functional>

namespace vk::ui {

// The one way a view learns of changes: every source it reads (the reporting models, the account
// store, the update policy, its preferences) reaches its redraw through here, and the view redraws
// at most once per turn of the event loop, reading the state as the turn's updates left it. The
// account store and the preferences announce each change as it is made (a sign-in sets the busy
// flag, the user and the message one after another); a view that redrew on each would do the work
// several times and show half-updated states.
class RedrawCoalescer final : public QObject {
    Q_OBJECT
public:
    RedrawCoalescer(std::function<void()> redraw, QObject* parent);

    // Asks for one redraw at the start of the next turn; further requests before it runs add
    // nothing.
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
