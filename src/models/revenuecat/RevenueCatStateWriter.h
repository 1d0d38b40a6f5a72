#pragma once

#include <optional>
#include <utility>

#include "reporting/RevenueCatReportingState.h"

namespace vk {

// What an update of the RevenueCat model is given: the state to read, and writes that store a
// field only when the value differs and remember that something changed, so that an update
// which writes what is already there announces nothing.
class RevenueCatStateWriter {
public:
    using State = RevenueCatReportingState;

    explicit RevenueCatStateWriter(State& state) : state_(state) {}
    RevenueCatStateWriter(const RevenueCatStateWriter&) = delete;
    RevenueCatStateWriter& operator=(const RevenueCatStateWriter&) = delete;

    const State& state() const { return state_; }
    bool changed() const { return changed_; }

    // Stores `value` in `field` unless it is equal to what is there; true when it stored.
    template <typename T, typename V>
    bool set(T State::*field, V&& value) {
        T& slot = state_.*field;
        if (slot == value) {
            return false;
        }
        slot = std::forward<V>(value);
        changed_ = true;
        return true;
    }

    // Another project is selected: the all-projects scope ends, and the figures and load markers
    // of the previous selection go, since they do not belong to the new one. Nothing happens
    // for the selection already made.
    bool selectProject(std::optional<QString> id) {
        if (!set(&State::selectedProjectID, std::move(id))) {
            return false;
        }
        set(&State::isShowingAllProjects, false);
        set(&State::metrics, State::MetricMap{});
        set(&State::revenue, std::nullopt);
        set(&State::activities, std::vector<RevenueCatCustomerEvent>{});
        set(&State::activitiesUpdatedAt, std::nullopt);
        set(&State::currency, std::nullopt);
        set(&State::lastUpdated, std::nullopt);
        forgetLoadedReport();
        return true;
    }

    // Says that no figure shown belongs to a loaded period, currency and project.
    void forgetLoadedReport() {
        set(&State::loadedPeriod, std::nullopt);
        set(&State::loadedCurrency, std::nullopt);
        set(&State::loadedProjectID, std::nullopt);
    }

private:
    State& state_;
    bool changed_ = false;
};

}  // namespace vk
