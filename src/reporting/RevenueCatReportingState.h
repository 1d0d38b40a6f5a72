#pragma once

#include "revenuecat/RevenueCatCustomerEvent.h"
#include "revenuecat/RevenueCatOverviewMetric.h"
#include "revenuecat/RevenueCatPeriodRevenue.h"
#include "revenuecat/RevenueCatProject.h"
#include "revenuecat/RevenueCatReportingError.h"
#include "stripe/StripeReportingPeriod.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <map>
#include <optional>
#include <set>
#include <vector>

namespace vk {

// Everything the RevenueCat model shows, with the markers of what its figures were loaded for,
// as one plain value. The model keeps its state in one of these; the figures derived from it
// (RevenueCatReportingFigures), the combined total and the widget snapshot read it as a const
// snapshot, so they are computed and tested without the model.
struct RevenueCatReportingState {
    using MetricMap = std::map<QString, RevenueCatOverviewMetric>;  // by metric id
    using ProjectMetricMap = std::map<QString, MetricMap>;          // by project id
    using TextMap = std::map<QString, QString>;                     // by project id
    using RevenueMap = std::map<QString, RevenueCatPeriodRevenue>;  // by project id
    using IDSet = std::set<QString>;
    using IDSetMap = std::map<QString, QSet<QString>>;  // by project id
    using ChartCodeMap = std::map<QString, TextMap>;    // project id -> metric id -> code

    // Projects and metrics.
    std::vector<RevenueCatProject> projects;
    MetricMap metrics;
    ProjectMetricMap metricsByProjectID;
    TextMap metricFailuresByProjectID;
    ChartCodeMap chartFailureCodesByProjectID;

    // Revenue of the selected project, and the activity feed.
    std::optional<RevenueCatPeriodRevenue> revenue;
    std::vector<RevenueCatCustomerEvent> activities;
    TextMap activityProjectNames;
    bool activitiesLoading = false;
    std::optional<QString> activitiesMessage;
    std::optional<QDateTime> activitiesUpdatedAt;

    // Revenue of each included project, and the Stripe subscriptions each project reports.
    RevenueMap revenueByProjectID;
    TextMap revenueFailuresByProjectID;
    IDSetMap stripeSubscriptionIDsByProjectID;
    IDSetMap activeStripeSubscriptionIDsByProjectID;
    IDSetMap trialStripeSubscriptionIDsByProjectID;
    IDSetMap billingSubscriptionKeysByProjectID;
    IDSet billingSubscriptionIdentityIncompleteProjectIDs;
    IDSet stripeSubscriptionIDFailuresByProjectID;
    std::optional<QDateTime> stripeSubscriptionIDsUpdatedAt;
    // Projects whose identifier read the rate budget cut short: it goes on at the next refresh.
    // Never saved; a restart reads them afresh.
    IDSet stripeSubscriptionIDReadsUnderWay;
    // Projects whose customers the running refresh lists, or is about to list, for their
    // identifier read: the activity load waits for that listing rather than reading the same
    // pages beside it. Never saved.
    IDSet customerListingsUnderWay;
    // The activity load is asking for the project list: a refresh that finds no project known
    // waits for that list rather than asking for it beside it. Never saved.
    bool activityListsProjects = false;
    std::optional<StripeReportingPeriod> includedRevenueLoadedPeriod;
    std::optional<QString> includedRevenueLoadedCurrency;

    // Project choices and status.
    IDSet visibleProjectIDs;
    IDSet includedProjectIDs;
    std::optional<QString> currency;
    bool isLoading = false;
    std::optional<QString> message;
    // The last refresh ended before it read the revenue (the grant could not be read or renewed,
    // or the project listing failed): why, in the model's words. The revenue still held is what
    // an earlier refresh read or the archive kept, so it is shown as saved. Gone once a refresh
    // reads the revenue again.
    std::optional<QString> reportFailure;
    std::optional<QDateTime> lastUpdated;
    bool isConnected = false;
    bool hasLoadedConnectionStatus = false;
    // Why no usable grant is held, once a load has looked: notConnected when none is stored
    // (or the user disconnected), unauthorized when the stored one expired with nothing to renew
    // it or RevenueCat refused it, so the user has to connect again. Absent while a grant is
    // usable and before any load has read the grant. RevenueCatConnectionStatus reads it.
    std::optional<RevenueCatReportingError> missingGrantReason;
    StripeReportingPeriod reportingPeriod = StripeReportingPeriod::today;
    QString reportingCurrency;
    std::optional<QString> selectedProjectID;
    bool isShowingAllProjects = false;

    // What the loaded figures belong to.
    std::optional<StripeReportingPeriod> loadedPeriod;
    std::optional<QString> loadedCurrency;
    std::optional<QString> loadedProjectID;
    std::optional<QString> loadedMetricScopeKey;
    std::optional<StripeReportingPeriod> loadedMetricPeriod;
    std::optional<QString> loadedMetricCurrency;
};

}  // namespace vk
