#pragma once

// Plain states of the two reporting models for the tests of the figures built on them: no model,
// no event loop, only the records the models would hold.

#include "reporting/RevenueCatReportingState.h"
#include "reporting/StripeDashboardState.h"

#include <cstdint>
#include <optional>

namespace vk::test {

// The currency, account, project and period that most figures tests read.
inline const QString usd = QStringLiteral("USD");
inline const QString acct1 = QStringLiteral("acct_1");
inline const QString proj1 = QStringLiteral("proj_1");
inline constexpr auto thisMonth = StripeReportingPeriod::thisMonth;

inline StripeBalanceTransaction sale(const char* id, std::int64_t amount,
                                     const char* currency = "usd",
                                     std::optional<QString> subscriptionID = std::nullopt,
                                     bool classified = true, std::int64_t created = 0) {
    StripeBalanceTransaction transaction;
    transaction.id = QString::fromLatin1(id);
    transaction.amount = amount;
    transaction.net = amount;
    transaction.currency = QString::fromLatin1(currency);
    transaction.type = amount < 0 ? QStringLiteral("refund") : QStringLiteral("charge");
    transaction.created = created;
    transaction.subscriptionID = std::move(subscriptionID);
    transaction.sourceClassificationComplete = classified;
    return transaction;
}

inline StripeConnectedAccount stripeAccount(const char* id, bool included = true,
                                            bool livemode = true) {
    StripeConnectedAccount account;
    account.id = QString::fromLatin1(id);
    account.name = QStringLiteral("Account ") + account.id;
    account.livemode = livemode;
    account.includedInTotal = included;
    return account;
}

inline StripeSubscription stripeSubscription(const char* id,
                                             std::optional<QString> itemID = std::nullopt) {
    StripeSubscription subscription;
    subscription.id = QString::fromLatin1(id);
    subscription.status = QStringLiteral("active");
    StripeSubscription::Item item;
    item.id = std::move(itemID);
    item.price.currency = QStringLiteral("usd");
    item.price.unit_amount = 1000;
    item.price.recurring = StripeSubscription::Item::Price::Recurring{QStringLiteral("month"), 1};
    item.quantity = 1;
    subscription.items.data.push_back(item);
    return subscription;
}

// One live account "acct_1", included, with its sales of this month loaded.
inline StripeDashboardState stripeWithSales(StripeDashboardState::Transactions sales) {
    StripeDashboardState state;
    state.hasLoadedConnectionStatus = true;
    state.isConnected = true;
    state.menuBarCurrency = QStringLiteral("USD");
    state.connectedAccounts = {stripeAccount("acct_1")};
    state.selectedAccountID = QStringLiteral("acct_1");
    state.reportingTransactionsByAccount[QStringLiteral("acct_1")] = std::move(sales);
    state.includedSalesLoadedPeriod = StripeReportingPeriod::thisMonth;
    return state;
}

// RevenueCat without a grant, as a refresh that read none leaves it.
inline RevenueCatReportingState revenueCatNotConnected() {
    RevenueCatReportingState state;
    state.hasLoadedConnectionStatus = true;
    return state;
}

// A connected RevenueCat account showing project "proj_1" alone, its revenue of this month in
// `currency` loaded, and the Stripe subscriptions it reports.
inline RevenueCatReportingState revenueCatWithRevenue(double value, const char* currency = "USD",
                                                      QSet<QString> stripeSubscriptions = {}) {
    RevenueCatReportingState state;
    const QString id = QStringLiteral("proj_1");
    state.hasLoadedConnectionStatus = true;
    state.isConnected = true;
    state.projects = {RevenueCatProject{id, QStringLiteral("Project One")}};
    state.visibleProjectIDs = {id};
    state.includedProjectIDs = {id};
    state.selectedProjectID = id;
    state.revenue = RevenueCatPeriodRevenue{QString::fromLatin1(currency), value};
    state.loadedPeriod = StripeReportingPeriod::thisMonth;
    state.loadedCurrency = QString::fromLatin1(currency);
    state.revenueByProjectID[id] = *state.revenue;
    state.includedRevenueLoadedPeriod = StripeReportingPeriod::thisMonth;
    state.includedRevenueLoadedCurrency = QString::fromLatin1(currency);
    state.stripeSubscriptionIDsByProjectID[id] = stripeSubscriptions;
    state.activeStripeSubscriptionIDsByProjectID[id] = stripeSubscriptions;
    state.billingSubscriptionKeysByProjectID[id] = stripeSubscriptions;
    return state;
}

}  // namespace vk::test
