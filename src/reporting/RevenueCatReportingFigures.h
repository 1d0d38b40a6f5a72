#pragma once

#include "reporting/RevenueCatReportingState.h"
#include "revenuecat/RevenueCatProjectMetricValue.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace vk {

// The figures derived from the RevenueCat model's state: pure functions of a const snapshot, so
// the model, the combined total and the widget snapshot agree on one reading of it. A total is
// absent whenever it cannot be summed safely; an unknown set of ids never passes for an empty one.
struct RevenueCatReportingFigures {
    using IDSet = RevenueCatReportingState::IDSet;

    // --- Projects and selection (in project order) ---
    static std::vector<RevenueCatProject> visibleProjects(const RevenueCatReportingState& state);
    static std::vector<RevenueCatProject> includedProjects(const RevenueCatReportingState& state);
    static std::optional<RevenueCatProject> selectedProject(const RevenueCatReportingState& state);
    static std::optional<QString> projectName(const RevenueCatReportingState& state,
                                              const QString& id);
    // The name recorded by the last activity load, else the known project's, else "RevenueCat";
    // for an event without project, the selected project's name.
    static QString activityProjectName(const RevenueCatReportingState& state,
                                       const RevenueCatCustomerEvent& event);

    // --- Metrics of the selected and included projects ---
    static std::optional<RevenueCatOverviewMetric> metricValue(
        const RevenueCatReportingState& state, const QStringList& ids);
    static std::vector<RevenueCatProjectMetricValue> includedProjectMetricValues(
        const RevenueCatReportingState& state, const QStringList& ids);
    static std::optional<RevenueCatOverviewMetric> aggregateIncludedMetric(
        const RevenueCatReportingState& state, const QStringList& ids);
    static std::optional<QString> includedMetricFailureMessage(
        const RevenueCatReportingState& state, const QStringList& ids);
    static QStringList includedMetricFailureCodes(const RevenueCatReportingState& state,
                                                  const QStringList& ids);
    static bool includedMetricScopeIsCurrent(const RevenueCatReportingState& state);
    // The included projects (sorted) in the all-projects scope, else the selected one.
    static QStringList metricScopeProjectIDs(const RevenueCatReportingState& state);
    // "all"/"selected" | period | CURRENCY | scope identifiers joined with ",".
    static QString metricScopeKey(const RevenueCatReportingState& state,
                                  StripeReportingPeriod period, const QString& currency);

    // --- Revenue totals and Stripe overlap ---
    // The selected project's revenue was loaded for this period and currency.
    static bool isRevenueCurrent(const RevenueCatReportingState& state,
                                 StripeReportingPeriod period, const QString& currency);
    // The included projects' revenue in major units: 0 with none included; absent unless loaded
    // for exactly this period and currency, when a project failed, lacks revenue or reports
    // another currency, when several projects may share subscriptions, or when not finite.
    static std::optional<double> includedRevenueTotal(const RevenueCatReportingState& state,
                                                      const QString& currency,
                                                      StripeReportingPeriod period);
    // The included projects when showing all of them, else the selected one.
    static IDSet revenueScopeProjectIDs(const RevenueCatReportingState& state);
    // The Stripe subscription ids the projects report; absent when one project's ids are not
    // loaded, failed or incomplete.
    static std::optional<QSet<QString>> stripeStoreSubscriptionIdentifiers(
        const RevenueCatReportingState& state, const IDSet& projectIDs);
    static std::optional<QSet<QString>> activeStripeStoreSubscriptionIdentifiers(
        const RevenueCatReportingState& state, const IDSet& projectIDs);
    static std::optional<QSet<QString>> trialStripeStoreSubscriptionIdentifiers(
        const RevenueCatReportingState& state, const IDSet& projectIDs);
    // A project the figures read (revenueScopeProjectIDs) has no identifiers yet and its first
    // read is under way: a total withheld for want of them is on its way, not unavailable. A read
    // spans several refreshes under RevenueCat's rate limits, minutes for a large project.
    static bool firstIdentifierReadUnderWay(const RevenueCatReportingState& state);
    // Whether the included projects share no billing subscription; absent when unknown.
    static std::optional<bool> includedProjectsHaveUniqueBillingSubscriptions(
        const RevenueCatReportingState& state);
};

}  // namespace vk
