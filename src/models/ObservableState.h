#pragma once

#include "platform/TurnCoalescer.h"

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
// hears of it once, in the announcement stage of the step after the turn (TurnCoalescer), however
// many updates came in the meantime. Views then redraw in the same step, once per turn.
template <typename State>
class ObservableState final {
public:
    // `publish` announces the state to the owner's observers; it runs on `owner`'s thread and
    // never after `owner` is gone.
    ObservableState(State initial, QObject& owner, std::function<void()> publish)
        : state_(std::move(initial)),
          publish_(owner, TurnCoalescer::Stage::announce, std::move(publish)) {}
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
        // Once, after everything this turn still does; never after the owner is gone.
        publish_.request();
        return true;
    }

private:
    State state_;
    std::uint64_t version_ = 0;
    TurnCoalescer publish_;
};

}  // namespace vk
