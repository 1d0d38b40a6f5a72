#include "platform/TurnCoalescer.h"

#include <QMetaObject>

#include <algorithm>
#include <deque>

namespace vk {

// The shared step of one thread: who waits for it, and whether it is posted.
class TurnStep {
public:
    static TurnStep& current() {
        thread_local TurnStep step;
        return step;
    }

    void add(TurnCoalescer* coalescer) {
        queueOf(coalescer->stage()).push_back(coalescer);
        post();
    }

    // `going`: the coalescer is being destroyed, and its object with it.
    void remove(TurnCoalescer* coalescer, bool going) {
        for (std::deque<TurnCoalescer*>* queue : {&queueOf(coalescer->stage()), &later_}) {
            queue->erase(std::remove(queue->begin(), queue->end(), coalescer), queue->end());
        }
        if (going && carrier_ == &coalescer->context()) {
            // The posted step goes with its carrier: post it again through one still waiting.
            carrier_ = nullptr;
            post();
        }
    }

private:
    std::deque<TurnCoalescer*>& queueOf(TurnCoalescer::Stage stage) {
        return stage == TurnCoalescer::Stage::announce ? announcements_ : redraws_;
    }

    void post() {
        if (carrier_ != nullptr) {
            return;
        }
        TurnCoalescer* first = !announcements_.empty() ? announcements_.front()
                               : !redraws_.empty()     ? redraws_.front()
                                                       : nullptr;
        if (first == nullptr) {
            return;
        }
        // Queued to a waiting coalescer's object, so the call can never reach a deleted one;
        // remove() posts again when that object goes first.
        carrier_ = &first->context();
        QMetaObject::invokeMethod(
            carrier_, [this] { run(); }, Qt::QueuedConnection);
    }

    // A request made while the step runs is run by it, unless the coalescer already ran; the
    // step posted meanwhile then finds little or nothing to do. It is what carries on when a run
    // opens a nested event loop (a modal dialog), so the others are not held up until it closes.
    void run() {
        carrier_ = nullptr;
        const unsigned long long step = ++serial_;
        while (true) {
            auto& queue = !announcements_.empty() ? announcements_ : redraws_;
            if (queue.empty()) {
                break;
            }
            TurnCoalescer* next = queue.front();
            queue.pop_front();
            if (next->ranInStep_ == step) {
                later_.push_back(next);
                continue;
            }
            next->ranInStep_ = step;
            next->runNow();
        }
        for (TurnCoalescer* waiting : later_) {
            queueOf(waiting->stage()).push_back(waiting);
        }
        later_.clear();
        post();
    }

    std::deque<TurnCoalescer*> announcements_;
    std::deque<TurnCoalescer*> redraws_;
    // Asked for again after they ran in the step under way: they wait for the next one.
    std::deque<TurnCoalescer*> later_;
    QObject* carrier_ = nullptr;
    unsigned long long serial_ = 0;
};

TurnCoalescer::TurnCoalescer(QObject& context, Stage stage, std::function<void()> run)
    : context_(context), stage_(stage), run_(std::move(run)) {}

TurnCoalescer::~TurnCoalescer() {
    // Also when not waiting: the posted step may still be queued to this object.
    TurnStep::current().remove(this, true);
}

void TurnCoalescer::request() {
    if (pending_) {
        return;
    }
    pending_ = true;
    TurnStep::current().add(this);
}

void TurnCoalescer::flush() {
    if (!pending_) {
        return;
    }
    TurnStep::current().remove(this, false);
    runNow();
}

void TurnCoalescer::runNow() {
    pending_ = false;
    run_();
}

}  // namespace vk
