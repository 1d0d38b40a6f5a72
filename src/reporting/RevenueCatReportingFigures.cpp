/*
 * Turns one snapshot of the RevenueCat state into the names, metrics, totals and failure texts to
 * show, keeping nothing between calls. Most figures start from a list of projects (included, or
 * the selected one), check that what was loaded matches the asked period and currency, and then
 * read the per-project maps. A combined figure is all or nothing: one project without a usable
 * value, or subscriptions that may be shared between projects, leaves it absent.
 * includedMetricFailureMessage walks the same conditions to say why, so a condition changed in
 * aggregateIncludedMetric needs its counterpart there.
 */
#include "reporting/RevenueCatReportingFigures.h"

#include "reporting/RevenueCatMetricAggregation.h"
#include "revenuecat/RevenueCatChartFetchResult.h"
#include "revenuecat/RevenueCatCurrency.h"

#include <algorithm>
#include <cmath>

namespace vk {

namespace {

bool containsAny(const QStringList& ids, std::initializer_list<const char*> wanted) {
    return std::any_of(wanted.begin(), wanted.end(),
                       [&ids](const char* id) { return ids.contains(QString::fromLatin1(id)); });
}

// Whether a metric missing from a project failed there, rather than waiting for its chart: the
// project failed as a whole, or a chart of the metric did.
bool metricFailed(const RevenueCatReportingState& state, const QString& projectID,
                  const QStringList& ids) {
    // No entry here means the project's last load left no failure, so a value that is missing is
    // merely absent, not failed.
    const auto failure = state.metricFailuresByProjectID.find(projectID);
    if (failure == state.metricFailuresByProjectID.end()) {
        return false;
    }
    // The stored text is what tells the two kinds of failure apart: any text other than
    // chartsFailedText() counts as a failure of the whole project, and the chart codes are then
    // not consulted. Rewording a stored text therefore changes this result.
    if (failure->second != revenuecat::chartsFailedText()) {
        return true;
    }
    // The ids are alternative names of one metric, so a code under one of them is enough. With
    // codes for other metrics only, the result is false, which includedMetricFailureMessage
    // reports as still loading.
    const auto codes = state.chartFailureCodesByProjectID.find(projectID);
    return codes != state.chartFailureCodesByProjectID.end() &&
           std::any_of(ids.begin(), ids.end(),
                       [&codes](const QString& id) { return codes->second.contains(id); });
}

// Other charts of the project failed, this one has not been asked yet: the budget allows only a
// few chart requests a minute, so it comes in a later one.
const QString pendingText = QStringLiteral("Loading this metric from RevenueCat\u2026");

}  // namespace

// Looks through every known project, hidden or not included ones too; absent when the list does
// not hold the id.
std::optional<QString> RevenueCatReportingFigures::projectName(
    const RevenueCatReportingState& state, const QString& id) {
    for (const RevenueCatProject& project : state.projects) {
        if (project.id == id) {
            return project.name;
        }
    }
    return std::nullopt;
}

// Walks the project list rather than the id set, so the result keeps the list's order and an id
// whose project is no longer listed drops out.
std::vector<RevenueCatProject> RevenueCatReportingFigures::visibleProjects(
    const RevenueCatReportingState& state) {
    std::vector<RevenueCatProject> result;
    for (const RevenueCatProject& project : state.projects) {
        if (state.visibleProjectIDs.contains(project.id)) {
            result.push_back(project);
        }
    }
    return result;
}

// The sums take their project count from this result, not from includedProjectIDs: with three
// included ids of which two are listed, a total needs two values.
std::vector<RevenueCatProject> RevenueCatReportingFigures::includedProjects(
    const RevenueCatReportingState& state) {
    std::vector<RevenueCatProject> result;
    for (const RevenueCatProject& project : state.projects) {
        if (state.includedProjectIDs.contains(project.id)) {
            result.push_back(project);
        }
    }
    return result;
}

// Absent both without a selection and when the selected id is not in the project list. The scope
// functions below use the selected id directly and do not make that second check.
std::optional<RevenueCatProject> RevenueCatReportingFigures::selectedProject(
    const RevenueCatReportingState& state) {
    if (!state.selectedProjectID) {
        return std::nullopt;
    }
    for (const RevenueCatProject& project : state.projects) {
        if (project.id == *state.selectedProjectID) {
            return project;
        }
    }
    return std::nullopt;
}

QString RevenueCatReportingFigures::activityProjectName(const RevenueCatReportingState& state,
                                                        const RevenueCatCustomerEvent& event) {
    if (const std::optional<QString>& id = event.projectID()) {
        // The name recorded by the activity load wins over the project list, so an event keeps a
        // name even when its project is not listed.
        const auto named = state.activityProjectNames.find(*id);
        if (named != state.activityProjectNames.end()) {
            return named->second;
        }
        // An event that names a project does not fall through to the selected one: it would be
        // shown under a project it does not belong to.
        return projectName(state, *id).value_or(QStringLiteral("RevenueCat"));
    }
    if (const std::optional<RevenueCatProject> selected = selectedProject(state)) {
        return selected->name;
    }
    return QStringLiteral("RevenueCat");
}

QStringList RevenueCatReportingFigures::metricScopeProjectIDs(
    const RevenueCatReportingState& state) {
    QStringList ids;
    if (state.isShowingAllProjects) {
        for (const RevenueCatProject& project : includedProjects(state)) {
            ids.append(project.id);
        }
        // Sorted so that the scope key depends on which projects are included and not on their
        // order: a list that changes from b, a to a, b still gives "a,b", and the loaded metrics
        // stay current.
        ids.sort();
    } else if (state.selectedProjectID) {
        ids.append(*state.selectedProjectID);
    }
    return ids;
}

// Two included projects a and b in eur give "all|<period>|EUR|a,b". The leading word keeps a lone
// included project apart from the same project selected, whose identifiers are alike. Whoever
// stores loadedMetricScopeKey must build it in this same form, or includedMetricScopeIsCurrent
// stays false.
QString RevenueCatReportingFigures::metricScopeKey(const RevenueCatReportingState& state,
                                                   StripeReportingPeriod period,
                                                   const QString& currency) {
    return (state.isShowingAllProjects ? QStringLiteral("all") : QStringLiteral("selected")) +
           QLatin1Char('|') + rawValue(period) + QLatin1Char('|') + currency.toUpper() +
           QLatin1Char('|') + metricScopeProjectIDs(state).join(QLatin1Char(','));
}

// Loaded metrics count only for the exact scope they were loaded for: including one more project
// changes the key and makes them stale at once. Only the reporting currency is upper-cased here,
// so loadedMetricCurrency has to be stored in upper case.
bool RevenueCatReportingFigures::includedMetricScopeIsCurrent(
    const RevenueCatReportingState& state) {
    return state.loadedMetricPeriod == state.reportingPeriod &&
           state.loadedMetricCurrency == state.reportingCurrency.toUpper() &&
           state.loadedMetricScopeKey ==
               metricScopeKey(state, state.reportingPeriod, state.reportingCurrency);
}

namespace {

// A project whose load failed serves only the metrics whose charts did not fail, and none at all
// when its failure left no chart codes (the overview failed while every chart loaded).
bool metricIsUsable(const RevenueCatReportingState& state, const QString& projectID,
                    const QStringList& ids) {
    // Without a failure the metric may be served, which does not say that a value exists; the
    // callers still look it up.
    if (!state.metricFailuresByProjectID.contains(projectID)) {
        return true;
    }
    const auto codes = state.chartFailureCodesByProjectID.find(projectID);
    if (codes == state.chartFailureCodesByProjectID.end() || codes->second.empty()) {
        return false;
    }
    // One failed id rules out the metric even when another of its ids has a value, since that
    // value may be left from an earlier load. Unlike metricFailed, this does not read the failure
    // text, so the two are not opposites: a failed project without codes is unusable here, yet may
    // count as pending there.
    return std::none_of(ids.begin(), ids.end(),
                        [&codes](const QString& id) { return codes->second.contains(id); });
}

}  // namespace

std::optional<RevenueCatOverviewMetric> RevenueCatReportingFigures::metricValue(
    const RevenueCatReportingState& state, const QStringList& ids) {
    // A selected project that is hidden gives no value, even while its metrics are still held in
    // the state.
    if (!state.selectedProjectID || !state.visibleProjectIDs.contains(*state.selectedProjectID)) {
        return std::nullopt;
    }
    if (!metricIsUsable(state, *state.selectedProjectID, ids)) {
        return std::nullopt;
    }
    // The order of ids is an order of preference: the first one the state holds is returned, and
    // later ones are not compared or added.
    for (const QString& id : ids) {
        const auto found = state.metrics.find(id);
        if (found != state.metrics.end()) {
            return found->second;
        }
    }
    return std::nullopt;
}

// Gives at most one value per included project, in project order, and leaves out a project without
// one silently. A caller that needs them all has to compare the count, as aggregateIncludedMetric
// does.
std::vector<RevenueCatProjectMetricValue> RevenueCatReportingFigures::includedProjectMetricValues(
    const RevenueCatReportingState& state, const QStringList& ids) {
    std::vector<RevenueCatProjectMetricValue> values;
    // Values loaded for another period, currency or set of projects are withheld together, so a
    // stale scope looks the same as one without values.
    if (!includedMetricScopeIsCurrent(state)) {
        return values;
    }
    for (const RevenueCatProject& project : includedProjects(state)) {
        if (!metricIsUsable(state, project.id, ids)) {
            continue;
        }
        const auto projectMetrics = state.metricsByProjectID.find(project.id);
        if (projectMetrics == state.metricsByProjectID.end()) {
            continue;
        }
        for (const QString& id : ids) {
            const auto found = projectMetrics->second.find(id);
            if (found != projectMetrics->second.end()) {
                values.push_back(
                    RevenueCatProjectMetricValue{project.id, project.name, found->second});
                // Stops at the first id found. If a project holding two of the ids gave two
                // values, it could make up for a project with none, and the count check in
                // aggregateIncludedMetric would pass a partial sum.
                break;
            }
        }
    }
    return values;
}

std::optional<RevenueCatOverviewMetric> RevenueCatReportingFigures::aggregateIncludedMetric(
    const RevenueCatReportingState& state, const QStringList& ids) {
    const std::vector<RevenueCatProject> included = includedProjects(state);
    if (!includedMetricScopeIsCurrent(state) || !RevenueCatMetricAggregation::isAdditive(ids) ||
        included.empty()) {
        return std::nullopt;
    }
    // A single project has no other to overlap with, so its value needs neither of these checks
    // and is given even when its subscription keys are unknown.
    if (included.size() >= 2) {
        // New customers are people, not subscriptions: the same person may be new in two
        // projects, so no overlap check can make their sum sound.
        if (containsAny(ids, {"customers_new", "new_customers"})) {
            return std::nullopt;
        }
        // Everything else that is additive (subscriptions, and revenue, which they pay) may
        // count one subscription twice unless the projects are known to share none.
        if (includedProjectsHaveUniqueBillingSubscriptions(state) != true) {
            // Comparing the optional with true turns away both answers that forbid a sum: false (a
            // subscription is shared) and absent (the keys are not fully known).
            return std::nullopt;
        }
    }
    const std::vector<RevenueCatProjectMetricValue> values =
        includedProjectMetricValues(state, ids);
    // With three projects included and two values found, the sum would be a plausible but too low
    // figure, so nothing is given.
    if (values.size() != included.size()) {
        return std::nullopt;
    }
    std::vector<RevenueCatOverviewMetric> metrics;
    metrics.reserve(values.size());
    for (const RevenueCatProjectMetricValue& value : values) {
        metrics.push_back(value.metric);
    }
    // The first id goes along with the values to sum, so ids must hold at least one entry.
    return RevenueCatMetricAggregation::sum(metrics, ids.front());
}

// Absent means no included project lacks the metric. Otherwise the first reason that applies is
// given, in this order: unknown subscription identifiers, a shared subscription, an unaccepted
// currency, a chart still to come, no answer, and last the names of the failed projects.
std::optional<QString> RevenueCatReportingFigures::includedMetricFailureMessage(
    const RevenueCatReportingState& state, const QStringList& ids) {
    if (!state.isShowingAllProjects) {
        const QString selected = state.selectedProjectID.value_or(QString());
        const auto failure = state.metricFailuresByProjectID.find(selected);
        // Pending needs all of this at once: only charts failed, no value is at hand, and none of
        // this metric's own charts is among the failed ones. In every other case the state's
        // general message is used.
        if (failure != state.metricFailuresByProjectID.end() &&
            failure->second == revenuecat::chartsFailedText() && !metricValue(state, ids) &&
            !metricFailed(state, selected, ids)) {
            return pendingText;
        }
        return state.message;
    }
    const std::vector<RevenueCatProject> included = includedProjects(state);
    // Asked before looking for missing values, because these reasons hide the combined metric even
    // when every project has one.
    if (included.size() >= 2 && RevenueCatMetricAggregation::isSubscriptionBased(ids)) {
        const std::optional<bool> unique = includedProjectsHaveUniqueBillingSubscriptions(state);
        if (!unique) {
            return QStringLiteral(
                "RevenueCat did not return complete subscription identifiers for every included "
                "project, so the combined metric cannot be verified.");
        }
        if (!*unique) {
            return QStringLiteral(
                "A subscription appears in more than one included RevenueCat project. The "
                "combined metric is hidden to avoid counting it twice.");
        }
    }
    // Empty while the loaded scope is stale, so every included project then counts as missing
    // below.
    const std::vector<RevenueCatProjectMetricValue> values =
        includedProjectMetricValues(state, ids);
    QStringList failedNames;
    bool anyMissing = false;
    bool anyPending = false;
    std::optional<QString> currencyReason;
    for (const RevenueCatProject& project : included) {
        const bool hasValue =
            std::any_of(values.begin(), values.end(),
                        [&project](const auto& value) { return value.projectID == project.id; });
        if (hasValue) {
            continue;
        }
        anyMissing = true;
        if (metricFailed(state, project.id, ids)) {
            // metricFailed is true only for a project with an entry in metricFailuresByProjectID,
            // so the at() below finds one.
            failedNames.append(project.name);
            // Not asked at all in this currency: that reason, not a failure, is what to say.
            const QString& text = state.metricFailuresByProjectID.at(project.id);
            if (revenuecat::isUnacceptedCurrencyText(text)) {
                currencyReason = text;
            }
        } else if (state.metricFailuresByProjectID.contains(project.id)) {
            anyPending = true;
        }
    }
    if (!anyMissing) {
        return std::nullopt;
    }
    // Comes before the list of names: when one project was refused for its currency and another
    // failed otherwise, the currency is the reason given. Of several such texts the last project's
    // is kept.
    if (currencyReason) {
        return currencyReason;
    }
    // A real failure outweighs a pending chart: with A failed and B pending, the text names A and
    // does not mention B.
    if (failedNames.isEmpty() && anyPending) {
        return pendingText;
    }
    if (failedNames.isEmpty()) {
        return QStringLiteral("RevenueCat did not return this metric for every included project.");
    }
    return QStringLiteral("Metric unavailable for included projects: ") +
           failedNames.join(QStringLiteral(", ")) + QLatin1Char('.');
}

QStringList RevenueCatReportingFigures::includedMetricFailureCodes(
    const RevenueCatReportingState& state, const QStringList& ids) {
    QStringList scope;
    if (state.isShowingAllProjects) {
        for (const RevenueCatProject& project : includedProjects(state)) {
            scope.append(project.id);
        }
    } else if (state.selectedProjectID) {
        scope.append(*state.selectedProjectID);
    }
    // The set removes duplicates and sorts: two projects failing with the same code give it once,
    // and the result does not depend on project order.
    std::set<QString> codes;
    for (const QString& projectID : scope) {
        const auto projectCodes = state.chartFailureCodesByProjectID.find(projectID);
        if (projectCodes == state.chartFailureCodesByProjectID.end()) {
            continue;
        }
        for (const QString& id : ids) {
            const auto code = projectCodes->second.find(id);
            if (code != projectCodes->second.end()) {
                codes.insert(code->second);
            }
        }
    }
    return QStringList(codes.begin(), codes.end());
}

bool RevenueCatReportingFigures::isRevenueCurrent(const RevenueCatReportingState& state,
                                                  StripeReportingPeriod period,
                                                  const QString& currency) {
    const QString upper = currency.toUpper();
    // Checks the currency of the revenue itself besides the one recorded for the load, so an
    // amount reported in another currency does not pass under the requested one. The test of
    // state.revenue has to stay ahead of the access through it.
    return state.loadedPeriod == period && state.loadedCurrency == upper && state.revenue &&
           state.revenue->currency.toUpper() == upper;
}

std::optional<double> RevenueCatReportingFigures::includedRevenueTotal(
    const RevenueCatReportingState& state, const QString& currency, StripeReportingPeriod period) {
    const QString upper = currency.toUpper();
    // Comes before the check for no projects, so even the zero for an empty selection is given
    // only once this period and currency were loaded.
    if (state.includedRevenueLoadedPeriod != period ||
        state.includedRevenueLoadedCurrency != upper) {
        return std::nullopt;
    }
    const std::vector<RevenueCatProject> included = includedProjects(state);
    if (included.empty()) {
        return 0.0;
    }
    // From two projects on, one subscription could be paid into both figures, so unknown overlap
    // withholds the total just as known overlap does.
    if (included.size() > 1 && includedProjectsHaveUniqueBillingSubscriptions(state) != true) {
        return std::nullopt;
    }
    double total = 0;
    for (const RevenueCatProject& project : included) {
        // A failed load leaves the old revenue in place; it must not pass for the current one.
        if (state.revenueFailuresByProjectID.contains(project.id)) {
            return std::nullopt;
        }
        const auto revenue = state.revenueByProjectID.find(project.id);
        // Amounts are added without conversion, so each must already be in the requested currency:
        // 120.5 and 30 in USD give 150.5, while one project in EUR leaves the total absent.
        if (revenue == state.revenueByProjectID.end() ||
            revenue->second.currency.toUpper() != upper) {
            return std::nullopt;
        }
        total += revenue->second.value;
    }
    // One check after the loop is enough: an infinite or NaN amount stays non-finite through the
    // additions, and an overflow of the sum is caught as well.
    if (!std::isfinite(total)) {
        return std::nullopt;
    }
    return total;
}

// Covers the same projects as metricScopeProjectIDs, but as a set for lookups, without an order.
RevenueCatReportingState::IDSet RevenueCatReportingFigures::revenueScopeProjectIDs(
    const RevenueCatReportingState& state) {
    IDSet ids;
    if (state.isShowingAllProjects) {
        for (const RevenueCatProject& project : includedProjects(state)) {
            ids.insert(project.id);
        }
    } else if (state.selectedProjectID) {
        ids.insert(*state.selectedProjectID);
    }
    return ids;
}

namespace {

// The union of the map's entries for the projects, or nothing as soon as one project's entry is
// missing, failed or incomplete: an unknown set must not pass for an empty one.
std::optional<QSet<QString>> trustworthyUnion(const RevenueCatReportingState::IDSetMap& map,
                                              const RevenueCatReportingState::IDSet& failures,
                                              const RevenueCatReportingState::IDSet& incomplete,
                                              const RevenueCatReportingState::IDSet& projectIDs) {
    // With no projects asked for, the result is an empty set and not an absent one: nothing is
    // unknown then.
    QSet<QString> all;
    for (const QString& id : projectIDs) {
        const auto entry = map.find(id);
        if (entry == map.end() || failures.contains(id) || incomplete.contains(id)) {
            return std::nullopt;
        }
        // An id reported by two projects is kept once: {s1, s2} and {s2, s3} give three ids.
        all.unite(entry->second);
    }
    return all;
}

}  // namespace

// This and the two functions below share one failure set and one incomplete set and differ only in
// the map they read, so a failed identifier read withholds all three at once.
std::optional<QSet<QString>> RevenueCatReportingFigures::stripeStoreSubscriptionIdentifiers(
    const RevenueCatReportingState& state, const IDSet& projectIDs) {
    return trustworthyUnion(state.stripeSubscriptionIDsByProjectID,
                            state.stripeSubscriptionIDFailuresByProjectID,
                            state.billingSubscriptionIdentityIncompleteProjectIDs, projectIDs);
}

// Needs the project's entry in the active map itself; having all of its identifiers loaded does
// not stand in for it.
std::optional<QSet<QString>> RevenueCatReportingFigures::activeStripeStoreSubscriptionIdentifiers(
    const RevenueCatReportingState& state, const IDSet& projectIDs) {
    return trustworthyUnion(state.activeStripeSubscriptionIDsByProjectID,
                            state.stripeSubscriptionIDFailuresByProjectID,
                            state.billingSubscriptionIdentityIncompleteProjectIDs, projectIDs);
}

// An entry that is present but empty is a valid answer, meaning no trials, and adds nothing to the
// union.
std::optional<QSet<QString>> RevenueCatReportingFigures::trialStripeStoreSubscriptionIdentifiers(
    const RevenueCatReportingState& state, const IDSet& projectIDs) {
    return trustworthyUnion(state.trialStripeSubscriptionIDsByProjectID,
                            state.stripeSubscriptionIDFailuresByProjectID,
                            state.billingSubscriptionIdentityIncompleteProjectIDs, projectIDs);
}

bool RevenueCatReportingFigures::firstIdentifierReadUnderWay(
    const RevenueCatReportingState& state) {
    if (!state.isConnected) {
        return false;
    }
    // One project still on its first read is enough. Identifiers and billing keys must both be
    // there for a read to count as done once, so a project with identifiers but no keys still
    // qualifies, while a later refresh of one that has both does not.
    for (const QString& id : revenueScopeProjectIDs(state)) {
        // A project whose last read failed has had its answer: it is no first read.
        if (state.stripeSubscriptionIDReadsUnderWay.contains(id) &&
            !state.stripeSubscriptionIDFailuresByProjectID.contains(id) &&
            (!state.stripeSubscriptionIDsByProjectID.contains(id) ||
             !state.billingSubscriptionKeysByProjectID.contains(id))) {
            return true;
        }
    }
    return false;
}

std::optional<bool> RevenueCatReportingFigures::includedProjectsHaveUniqueBillingSubscriptions(
    const RevenueCatReportingState& state) {
    const std::vector<RevenueCatProject> included = includedProjects(state);
    if (included.empty()) {
        return std::nullopt;
    }
    // Every project is checked before any keys are compared, so one unknown project makes the
    // answer unknown even if two others share a key. It also guarantees that at() below finds each
    // entry.
    for (const RevenueCatProject& project : included) {
        if (!state.billingSubscriptionKeysByProjectID.contains(project.id) ||
            state.stripeSubscriptionIDFailuresByProjectID.contains(project.id) ||
            state.billingSubscriptionIdentityIncompleteProjectIDs.contains(project.id)) {
            return std::nullopt;
        }
    }
    // Each project is compared with the union of all before it, which finds an overlap between any
    // two: with {k1, k2}, {k3} and {k2}, the third meets k2 from the first and the answer is
    // false. A single project with known keys gives true.
    QSet<QString> seen;
    for (const RevenueCatProject& project : included) {
        const QSet<QString>& keys = state.billingSubscriptionKeysByProjectID.at(project.id);
        if (seen.intersects(keys)) {
            return false;
        }
        seen.unite(keys);
    }
    return true;
}

}  // namespace vk
