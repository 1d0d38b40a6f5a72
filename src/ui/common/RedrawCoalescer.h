#pragma once

#include "platform/TurnCoalescer.h"

#include <QObject>

#include <functional>

namespace vk::ui {

// The one way a view learns of changes: every source it reads (the reporting models, the account
// store, the update policy, its preferences) reaches its redraw through here, and the view redraws
// at most once per turn of the event loop, reading the state as the turn's updates left it. The
// account store and the preferences announce each change as it is made (a sign-in sets the busy
// flag, the user and the message one after another); the models announce once, in the step after
// the turn. That step is this one: a redraw asked for by a model's announcement runs in the same
// step, right after every model has announced, so a model's change is drawn one turn after it and
// once, however many models and preferences moved.
class RedrawCoalescer final : public QObject {
    Q_OBJECT
public:
    RedrawCoalescer(std::function<void()> redraw, QObject* parent);

    // Asks for one redraw in the step after this turn; further requests before it runs add
    // nothing.
    void request();
    // Runs a requested redraw at once instead of in the step after the turn; the step then skips
    // it. For a view that must show a change before long work in the same turn.
    void flush();
    bool isPending() const { return step_.isPending(); }

private:
    TurnCoalescer step_;
};

}  // namespace vk::ui
