#pragma once

#include "models/ObservableState.h"
#include "platform/StringCatalog.h"
#include "reporting/RevenueCatReportingState.h"

#include <optional>
#include <utility>
#include <vector>

namespace vk {

// Changes of the RevenueCat state that several parts of the model make inside their updates.
// Each writes a field only when the value differs and says whether it wrote any, so that an
// update which writes what is already there announces nothing.

// Says that no figure shown belongs to a loaded period, currency and project.
inline bool forgetLoadedReport(RevenueCatReportingState& s) {
    bool changed = replaceIfDifferent(s.loadedPeriod, std::nullopt);
    changed |= replaceIfDifferent(s.loadedCurrency, std::nullopt);
    changed |= replaceIfDifferent(s.loadedProjectID, std::nullopt);
    return changed;
}

// A load found no usable grant (`reason` says why): RevenueCat is not connected. The failure texts
// of the grant's earlier loads go, since they tell of a connection that reads nothing any more; the
// figures stay, withheld from every surface, for a later connection. The message says why
// RevenueCat is not connected.
inline bool publishGrantUnusable(RevenueCatReportingState& s, RevenueCatReportingError reason) {
    using State = RevenueCatReportingState;
    bool changed = replaceIfDifferent(s.isConnected, false);
    changed |=
        replaceIfDifferent(s.missingGrantReason, std::optional<RevenueCatReportingError>(reason));
    changed |= replaceIfDifferent(s.message, std::optional<QString>(errorDescription(reason)));
    changed |= replaceIfDifferent(s.reportFailure, std::nullopt);
    changed |= replaceIfDifferent(s.revenueFailuresByProjectID, State::TextMap{});
    changed |= replaceIfDifferent(s.metricFailuresByProjectID, State::TextMap{});
    changed |= replaceIfDifferent(s.chartFailureCodesByProjectID, State::ChartCodeMap{});
    return changed;
}

// A load read a usable grant: RevenueCat is connected again, and the sentence that said why it
// was not leaves with the reason (whatever the load publishes next replaces the rest).
inline bool publishGrantUsable(RevenueCatReportingState& s) {
    bool changed = replaceIfDifferent(s.isConnected, true);
    if (s.missingGrantReason) {
        if (s.message == errorDescription(*s.missingGrantReason)) {
            changed |= replaceIfDifferent(s.message, std::nullopt);
        }
        changed |= replaceIfDifferent(s.missingGrantReason, std::nullopt);
    }
    return changed;
}

// What RevenueCat's figures say while the grant waits for a token RevenueCat takes: a renewal,
// or RevenueCat taking the refused token again.
inline QString renewingAccessText() {
    return uiText("Renewing RevenueCat access\u2026");
}

// RevenueCat refused a token this computer believed fresh, and the grant stays for its renewal
// (RevenueCatGrant::forgetAfterUnauthorized): RevenueCat stays connected and is read on, and its
// figures stay shown as saved, with the renewal as the reason, as after a read that failed on the
// way (no new connection is asked for).
inline bool publishGrantRenewing(RevenueCatReportingState& s) {
    bool changed = publishGrantUsable(s);
    const std::optional<QString> text(renewingAccessText());
    changed |= replaceIfDifferent(s.reportFailure, text);
    changed |= replaceIfDifferent(s.message, text);
    return changed;
}

// Another project is selected: the all-projects scope ends, and the figures and load markers of
// the previous selection go, since they do not belong to the new one. Nothing happens for the
// selection already made.
inline bool changeSelectedProject(RevenueCatReportingState& s, std::optional<QString> id) {
    using State = RevenueCatReportingState;
    if (!replaceIfDifferent(s.selectedProjectID, std::move(id))) {
        return false;
    }
    replaceIfDifferent(s.isShowingAllProjects, false);
    replaceIfDifferent(s.metrics, State::MetricMap{});
    replaceIfDifferent(s.revenue, std::nullopt);
    replaceIfDifferent(s.activities, std::vector<RevenueCatCustomerEvent>{});
    replaceIfDifferent(s.activitiesUpdatedAt, std::nullopt);
    replaceIfDifferent(s.currency, std::nullopt);
    replaceIfDifferent(s.lastUpdated, std::nullopt);
    forgetLoadedReport(s);
    return true;
}

}  // namespace vk
