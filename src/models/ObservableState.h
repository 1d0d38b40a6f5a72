#pragma once

#include <QMetaObject>
#include <QObject>

#include <concepts>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

namespace vk {

// Stores `value` in `field` when it differs; says whether it did. A change that writes fields
// which may already hold the value returns what these say, so that it announces nothing when
// nothing moved.
template <typename T, typename U>
bool replaceIfDifferent(T& field, U&& value) {
    if (field == value) {
        return false;
    }
    field = std::forward<U>(value);
    return true;
}

// The state of an observable model, and the one way it changes.
//
// Every change goes through update(): the change is applied to the state at once, and the owner
// hears of it once, when control is next back in the event loop, however many updates came in
// the meantime. Views therefore redraw once per turn, not once per field.
template <typename State>
class ObservableState final {
public:
    // `publish` announces the state to the owner's observers; it runs on `owner`'s thread and
    // never after `owner` is gone.
    ObservableState(State initial, QObject& owner, std::function<void()> publish)
        : state_(std::move(initial)), owner_(owner), publish_(std::move(publish)) {}
    ObservableState(const ObservableState&) = delete;
    ObservableState& operator=(const ObservableState&) = delete;

    const State& value() const { return state_; }
    // Counts the updates applied so far: an observer that saw the same number saw the same state.
    std::uint64_t version() const { return version_; }

    // Applies `change` to the state. A change that returns false changed nothing and announces
    // nothing; one that returns nothing always counts as a change. Says whether it counted.
    template <typename Change>
        requires std::invocable<Change&, State&>
    bool update(Change&& change) {
        if constexpr (std::is_same_v<std::invoke_result_t<Change&, State&>, bool>) {
            if (!change(state_)) {
                return false;
            }
        } else {
            change(state_);
        }
        ++version_;
        schedulePublish();
        return true;
    }

private:
    void schedulePublish() {
        if (publishPending_) {
            return;
        }
        publishPending_ = true;
        // Queued to the owner: dropped with it, and run after everything this turn still does.
        QMetaObject::invokeMethod(
            &owner_,
            [this] {
                publishPending_ = false;
                publish_();
            },
            Qt::QueuedConnection);
    }

    State state_;
    std::uint64_t version_ = 0;
    QObject& owner_;
    std::function<void()> publish_;
    bool publishPending_ = false;
};

}  // namespace vk
