#pragma once

#include "reporting/CombinedMetricTotals.h"
#include "reporting/SubscriptionMetricCatalogue.h"
#include "revenuecat/RevenueCatOverviewMetric.h"
#include "stripe/SharedTransactions.h"
#include "stripe/StripeBalanceTransaction.h"
#include "stripe/StripeReportingPeriod.h"
#include "stripe/StripeSubscription.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace vk {

// The figures of the subscription-metric cards that are worked out from the two providers'
// records rather than read as they came: the Stripe refund and trial-conversion rates of the
// current Stripe scope, the RevenueCat value a card shows, and the overlap of the two providers
// that keeps the combined values from counting a subscription twice. Pure: the views hand in
// what their models hold.
namespace metric_card {

// The Stripe accounts a card reads: the included accounts when all accounts are shown, otherwise
// the selected one (none: no figure).
struct StripeScope {
    bool allAccounts = false;
    std::optional<QString> selectedAccountID;
    std::vector<QString> includedAccountIDs;
};

// The Stripe side of the refund rate.
struct StripeRefundInputs {
    StripeScope scope;
    // The period the menu-bar figures are for, and the period the transactions were loaded for
    // (the included sales' period when all accounts are shown).
    StripeReportingPeriod wantedPeriod = StripeReportingPeriod::today;
    std::optional<StripeReportingPeriod> loadedPeriod;
    // The scope's reporting currency (the included accounts' live currency when all are shown).
    std::optional<QString> currency;
    // The selected account's transactions, and every included account's.
    const SharedTransactions* selectedTransactions = nullptr;
    const std::map<QString, SharedTransactions>* transactionsByAccount = nullptr;
};

// The refund rate of the scope: none unless the transactions are of the wanted period, a
// currency is known and, with all accounts shown, every included account's transactions are in.
std::optional<double> stripeRefundRate(const StripeRefundInputs& inputs);

// The trial-conversion rate of the scope over [start, now]: none when an included account's
// subscriptions are missing or failed to load, or no account is in scope.
std::optional<double> stripeTrialConversionRate(
    const StripeScope& scope,
    const std::map<QString, std::vector<StripeSubscription>>& subscriptionsByAccount,
    const std::set<QString>& lookupFailures, const QDateTime& start, const QDateTime& now);

// The accounts whose subscriptions the combined values compare with RevenueCat's: none when the
// scope holds no account.
std::optional<QSet<QString>> overlapAccountIDs(const StripeScope& scope);

// Per account, the Stripe subscriptions RevenueCat also reports (none: unknown).
using MatchedSubscriptions = std::function<std::optional<std::map<QString, QSet<QString>>>(
    const QSet<QString>& storeIdentifiers, const QSet<QString>& accountIDs)>;

// The overlap of the scope with the given RevenueCat store identifiers: none when the scope holds
// no account, the identifiers are unknown or the match cannot be made.
std::optional<combined_metric::OverlapContext> overlapContext(
    const StripeScope& scope, const std::optional<QSet<QString>>& storeIdentifiers,
    const MatchedSubscriptions& matched);

// Stripe trials of the context's accounts outside its exclusions.
std::optional<std::int64_t> activeTrialCount(
    const std::map<QString, std::vector<StripeSubscription>>& subscriptionsByAccount,
    const combined_metric::OverlapContext& context);

// What the RevenueCat value of a card is read from.
struct RevenueCatCardInputs {
    bool showingAllProjects = false;
    // Single-project mode: whether the selected project is one the user shows.
    bool selectedProjectVisible = false;
    // The Revenue card: the included projects' total in the reporting currency (all projects),
    // or the selected project's revenue when it is current for the period and currency.
    std::optional<double> revenue;
    QString revenueCurrency;
    // Every other card: the included projects' aggregate, or the selected project's value.
    std::optional<RevenueCatOverviewMetric> metric;
    // The currency RevenueCat reported the overview metrics in.
    std::optional<QString> metricCurrency;
    // RevenueCat is not connected, or its grant needs a new connection: the figures the model
    // still holds are not shown.
    bool withheld = false;
};

// The card's RevenueCat text: none while RevenueCat's figures are withheld, for a hidden project,
// a missing value, or a metric that does not add up over projects (a rate or an average) when all
// projects are shown.
std::optional<QString> revenueCatValue(const SubscriptionMetric& metric,
                                       const RevenueCatCardInputs& inputs);

}  // namespace metric_card
}  // namespace vk
