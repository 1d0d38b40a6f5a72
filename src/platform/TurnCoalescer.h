#pragma once

#include <QObject>

#include <functional>

namespace vk {

// Work that is done at most once per turn of the event loop, however often it is asked for in the
// turn. Every coalescer of a thread runs in one shared step after the turn: first the models'
// announcements, then the redraws. A redraw asked for by an announcement of that step runs in the
// same step, so a view hears of a model's change one turn after it, not two, and redraws once
// however many models and preferences moved. A coalescer asked for again after it ran in a step
// waits for the next one, so work that keeps asking for itself cannot hold the event loop.
class TurnCoalescer final {
public:
    enum class Stage { announce, redraw };

    // `context` is the object the work belongs to: when it goes, so does the coalescer (it must
    // outlive this object, as a parent or owner does).
    TurnCoalescer(QObject& context, Stage stage, std::function<void()> run);
    ~TurnCoalescer();
    TurnCoalescer(const TurnCoalescer&) = delete;
    TurnCoalescer& operator=(const TurnCoalescer&) = delete;

    // Asks for one run in the step after this turn; further requests before it runs add nothing.
    void request();
    // Runs a requested run at once instead of in the step; the step then skips it.
    void flush();
    bool isPending() const { return pending_; }
    Stage stage() const { return stage_; }
    QObject& context() const { return context_; }

private:
    friend class TurnStep;
    void runNow();

    QObject& context_;
    Stage stage_;
    std::function<void()> run_;
    bool pending_ = false;
    // The step it last ran in (0: none yet).
    unsigned long long ranInStep_ = 0;
};

}  // namespace vk
