#pragma once

// The states a person with a large business sees: the longest figures the views must show whole
// ("$1,234,567,890.12", "CHF 12,345,678.90", "-$12,345.67", "¥123,456,789", and a headline of
// "$1,234,567.89") and account and project names of 60 characters, put into both models through
// their own update, so that every screen test of long figures reads the same states.
//
// The headline, for the tray's period (this month) and currency (USD):
// - source All, one project or all included: RevenueCat's selected and only included project
//   brings $1,000,000.00 and the included Stripe account $234,567.89 (RevenueCat reports none of
//   its subscriptions, so nothing overlaps): $1,234,567.89;
// - source Stripe, the selected account: its sales of the period, $1,234,567.89 (all included
//   accounts: $234,567.89);
// - source RevenueCat: $1,000,000.00.

#include "models/revenuecat/RevenueCatReportingModel.h"
#include "models/stripe/StripeSandboxDashboardModel.h"

#include "ui/stripe/StripeViewFixture.h"

#include <QDateTime>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>

namespace vk::test::longFigures {

inline const QString headline = QStringLiteral("$1,234,567.89");
inline constexpr std::int64_t headlineMinorUnits = 123'456'789;
// The longest figures of each kind: dollars with cents, a currency written as its code, a
// negative amount, a currency without minor units.
inline const QStringList longest = {
    QStringLiteral("$1,234,567,890.12"), QStringLiteral("CHF\u00a012,345,678.90"),
    QStringLiteral("-$12,345.67"), QStringLiteral("\u00a5123,456,789"), headline};

// `start` made up to exactly 60 characters with words, as a real long name reads.
inline QString longName(const QString& start) {
    QString name = start;
    const QString filler = QStringLiteral(" Subscriptions International Holdings Group");
    while (name.size() < 60) {
        name += filler;
    }
    name.truncate(60);
    if (name.endsWith(QLatin1Char(' '))) {
        name[59] = QLatin1Char('s');
    }
    return name;
}

inline const QString accountA = QStringLiteral("acct_long_a");
inline const QString accountB = QStringLiteral("acct_long_b");
inline const QString projectA = QStringLiteral("proj_long_a");
inline const QString projectB = QStringLiteral("proj_long_b");
inline QString accountNameA() {
    return longName(QStringLiteral("Ashgrove Mobile Studios"));
}
inline QString accountNameB() {
    return longName(QStringLiteral("Brightwater Labs Europe"));
}
inline QString projectNameA() {
    return longName(QStringLiteral("Cobalt Habit Tracker Pro"));
}
inline QString projectNameB() {
    return longName(QStringLiteral("Driftwood Meditation"));
}

inline StripeBalanceTransaction sale(std::int64_t amount, const QString& currency,
                                     std::int64_t created, const QString& type) {
    StripeBalanceTransaction t;
    t.id = QStringLiteral("txn_long_%1_%2").arg(created).arg(amount);
    t.amount = amount;
    t.net = amount;
    t.currency = currency;
    t.type = type;
    t.reporting_category = type;
    t.created = created;
    return t;
}

inline StripePaymentIntent payment(const QString& id, std::int64_t amount, const QString& currency,
                                   std::int64_t created) {
    StripePaymentIntent p;
    p.id = id;
    p.livemode = true;
    p.amount_received = amount;
    p.currency = currency;
    p.status = QStringLiteral("succeeded");
    p.created = created;
    return p;
}

// Two live accounts with long names, the first selected and the only one included in totals;
// its balance, payments and sales of this month and the last, in the longest figures.
inline void fillStripe(StripeSandboxDashboardModel& model, const QDateTime& now) {
    const std::int64_t t = now.toSecsSinceEpoch();
    model.update([&](StripeDashboardState& s) {
        s.connectedAccounts = {
            StripeConnectedAccount{accountA, accountNameA(), true, true, true, std::nullopt},
            StripeConnectedAccount{accountB, accountNameB(), true, true, false, std::nullopt}};
        s.isConnected = true;
        s.hasLoadedConnectionStatus = true;
        s.selectedAccountID = accountA;
        s.isShowingAllAccounts = false;
        s.menuBarCurrency = QStringLiteral("USD");
        s.balance = StripeBalanceResponse{true,
                                          {{123'456'789'012, QStringLiteral("usd")},
                                           {1'234'567'890, QStringLiteral("chf")},
                                           {123'456'789, QStringLiteral("jpy")}},
                                          {{-1'234'567, QStringLiteral("usd")}}};
        s.paymentIntents = {
            payment(QStringLiteral("pi_long_1"), 123'456'789'012, QStringLiteral("usd"), t - 60),
            payment(QStringLiteral("pi_long_2"), 1'234'567'890, QStringLiteral("chf"), t - 120),
            payment(QStringLiteral("pi_long_3"), 123'456'789, QStringLiteral("jpy"), t - 180),
            payment(QStringLiteral("pi_long_4"), headlineMinorUnits, QStringLiteral("usd"),
                    t - 240),
            payment(QStringLiteral("pi_long_5"), 1'234'567, QStringLiteral("usd"), t - 300)};
        s.paymentsMessage = std::nullopt;
        s.lastUpdated = now;
        // The selected account's period: $1,235,802.46 of charges less $1,234.57 refunded.
        s.reportingTransactions = SharedTransactions{
            sale(123'580'246, QStringLiteral("usd"), t - 3600, QStringLiteral("charge")),
            sale(-123'457, QStringLiteral("usd"), t - 1800, QStringLiteral("refund"))};
        s.loadedReportingPeriod = s.menuBarPeriod;
        s.reportingComparisonTransactions = SharedTransactions{
            sale(1'234'567, QStringLiteral("usd"), t - 40 * 86400, QStringLiteral("charge"))};
        s.loadedReportingComparisonPeriod = s.menuBarPeriod;
        s.reportingTransactionsByAccount.clear();
        s.reportingTransactionsByAccount.emplace(
            accountA, SharedTransactions{sale(23'456'789, QStringLiteral("usd"), t - 3600,
                                              QStringLiteral("charge"))});
        s.accountSalesFailures.clear();
        s.includedSalesLoadedPeriod = s.menuBarPeriod;
        s.message = std::nullopt;
        s.isLoading = false;
    });
}

inline RevenueCatOverviewMetric metric(const char* id, const char* name, const char* unit,
                                       double value) {
    RevenueCatOverviewMetric m;
    m.id = QLatin1String(id);
    m.name = QLatin1String(name);
    m.unit = QLatin1String(unit);
    m.value = value;
    return m;
}

inline RevenueCatCustomerEvent event(const char* id, const char* type, std::int64_t seconds,
                                     double price, const char* currency, const QString& project) {
    const nlohmann::json body = {{"id", id},
                                 {"type", type},
                                 {"occurred_at", seconds * 1000},
                                 {"body", {{"price", price}, {"currency", currency}}}};
    return RevenueCatCustomerEvent::fromJson(body)->inProject(project);
}

// Two projects with long names, both shown, the first selected and the only one included; its
// revenue, metrics and latest events in the longest figures.
inline void fillRevenueCat(RevenueCatReportingModel& model, const QDateTime& now) {
    const std::int64_t t = now.toSecsSinceEpoch();
    model.update([&](RevenueCatReportingState& s) {
        s.projects = {RevenueCatProject{projectA, projectNameA()},
                      RevenueCatProject{projectB, projectNameB()}};
        s.visibleProjectIDs = {projectA, projectB};
        s.includedProjectIDs = {projectA};
        s.selectedProjectID = projectA;
        s.isShowingAllProjects = false;
        s.isConnected = true;
        s.hasLoadedConnectionStatus = true;
        s.isLoading = false;
        s.message = std::nullopt;
        s.lastUpdated = now;
        s.currency = QStringLiteral("USD");
        s.revenue = RevenueCatPeriodRevenue{QStringLiteral("USD"), 1'000'000.00};
        s.loadedPeriod = s.reportingPeriod;
        s.loadedCurrency = s.reportingCurrency;
        s.revenueByProjectID = {{projectA, {QStringLiteral("USD"), 1'000'000.00}},
                                {projectB, {QStringLiteral("USD"), 12'345'678.90}}};
        s.revenueFailuresByProjectID.clear();
        s.includedRevenueLoadedPeriod = StripeReportingPeriod::thisMonth;
        s.includedRevenueLoadedCurrency = QStringLiteral("USD");
        s.stripeSubscriptionIDsByProjectID = {{projectA, {}}, {projectB, {}}};
        s.activeStripeSubscriptionIDsByProjectID = {{projectA, {}}, {projectB, {}}};
        s.trialStripeSubscriptionIDsByProjectID = {{projectA, {}}, {projectB, {}}};
        RevenueCatReportingState::MetricMap metrics;
        for (const RevenueCatOverviewMetric& m :
             {metric("mrr", "MRR", "$", 1'234'567'890.12),
              metric("revenue", "Revenue", "$", 1'234'567.89),
              metric("arr", "ARR", "$", 12'345'678'901.23),
              metric("actives", "Active Subscriptions", "#", 123'456'789),
              metric("active_trials", "Active Trials", "#", 1'234'567),
              metric("new_customers", "New Customers", "#", 12'345'678),
              metric("churn", "Churn", "%", 12.34),
              metric("ltv_per_customer", "LTV per Customer", "$", 12'345.67),
              metric("ltv_per_paying_customer", "LTV per Paying Customer", "$", 1'234'567.89),
              metric("trial_conversion", "Trial Conversion", "%", 45.67),
              metric("refund_rate", "Refund Rate", "%", 1.23)}) {
            metrics[m.id] = m;
        }
        s.metrics = metrics;
        s.metricsByProjectID = {{projectA, metrics}, {projectB, metrics}};
        s.loadedProjectID = projectA;
        s.loadedMetricPeriod = s.reportingPeriod;
        s.loadedMetricCurrency = s.reportingCurrency;
        s.activities = {
            event("ev_long_1", "INITIAL_PURCHASE", t - 90, 1'234'567.89, "USD", projectA),
            event("ev_long_2", "RENEWAL", t - 150, 12'345'678.90, "CHF", projectA),
            event("ev_long_3", "RENEWAL", t - 210, 123'456'789, "JPY", projectB),
            event("ev_long_4", "CANCELLATION", t - 270, -12'345.67, "USD", projectA)};
        s.activityProjectNames = {{projectA, projectNameA()}, {projectB, projectNameB()}};
        s.activitiesLoading = false;
        s.activitiesMessage = std::nullopt;
        s.activitiesUpdatedAt = now;
        return true;
    });
    // The key of the scope the metrics were loaded for, read from the state just set.
    const QString scopeKey =
        model.metricScopeKey(model.state().reportingPeriod, model.state().reportingCurrency);
    model.update([&](RevenueCatReportingState& s) {
        s.loadedMetricScopeKey = scopeKey;
        return true;
    });
}

// Every included account and project in view, as the popover's Today shows them for All.
inline void showAllIncluded(StripeSandboxDashboardModel& stripe,
                            RevenueCatReportingModel& revenueCat) {
    stripe.update([](StripeDashboardState& s) { s.isShowingAllAccounts = true; });
    revenueCat.update([](RevenueCatReportingState& s) {
        return replaceIfDifferent(s.isShowingAllProjects, true);
    });
}

// Both providers, as above.
inline void fill(StripeSandboxDashboardModel& stripe, RevenueCatReportingModel& revenueCat,
                 const QDateTime& now) {
    fillStripe(stripe, now);
    fillRevenueCat(revenueCat, now);
}

}  // namespace vk::test::longFigures
