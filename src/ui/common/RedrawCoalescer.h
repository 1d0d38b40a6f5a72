#pragma once

#include <QObject>

#include <functional>

namespace vk::ui {

// The one way a view learns of changes: every source it reads reaches its redraw through here,
// and the view redraws at most once per turn of the event loop, reading the state as the turn's
// updates left it. Sources come in two kinds. The account store, the update policy and the
// preferences announce each change as it is made (a sign-in sets the busy flag, the user and the
// message one after another): their requests of one turn become one redraw at the start of the
// next. The reporting models already announce once per turn, after the turn's updates: waiting
// another turn would only add latency, so their announcement redraws at once.
class RedrawCoalescer final : public QObject {
    Q_OBJECT
public:
    RedrawCoalescer(std::function<void()> redraw, QObject* parent);

    // From a source that announces each change: asks for one redraw at the start of the next
    // turn; further requests before it runs add nothing.
    void request();
    // From a source that announces once per turn: redraws now, taking a requested redraw along.
    // A second announcement in the same turn (the other model's) waits for the next one.
    void announced();
    // Runs a requested redraw at once instead of at the start of the next turn; the queued one
    // then adds nothing. For a view that must show a change before long work in the same turn.
    void flush();
    bool isPending() const { return pending_; }

private:
    std::function<void()> redraw_;
    bool pending_ = false;
    bool announcedThisTurn_ = false;
};

}  // namespace vk::ui
