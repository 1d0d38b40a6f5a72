#pragma once

#include "storage/ProviderModePolicy.h"
#include "stripe/SharedTransactions.h"
#include "stripe/StripeBalanceResponse.h"
#include "stripe/StripeBalanceSnapshot.h"
#include "stripe/StripeBalanceTransaction.h"
#include "stripe/StripeConnectedAccount.h"
#include "stripe/StripePaymentIntent.h"
#include "stripe/StripeReportingPeriod.h"
#include "stripe/StripeSandboxError.h"
#include "stripe/StripeSubscription.h"
#include "stripe/StripeSubscriptionMetrics.h"

#include <QDateTime>
#include <QString>

#include <map>
#include <optional>
#include <set>
#include <vector>

namespace vk {

// Everything the Stripe model shows, as one plain value. The model keeps its state in one of
// these; the figures derived from it (StripeDashboardFigures), the combined total and the widget
// snapshot read it as a const snapshot, so they are computed and tested without the model.
//
// The sales lists are shared and never change once in the state (a refresh moves in new ones), so
// a reader that only reads, such as the save of the offline copy on the keychain worker, takes
// them without copying their values.
struct StripeDashboardState {
    using Transactions = std::vector<StripeBalanceTransaction>;
    using Subscriptions = std::vector<StripeSubscription>;

    // Which accounts may enter totals (fixed for the model's life).
    ProviderModePolicy modePolicy{false};

    // The selected account.
    std::optional<StripeBalanceResponse> balance;
    std::vector<StripeBalanceSnapshot> balanceHistory;
    SharedTransactions transactions;
    std::vector<StripePaymentIntent> paymentIntents;
    bool paymentHasMore = false;
    std::optional<QString> paymentsMessage;
    bool hasMore = false;

    // Status.
    bool isLoading = false;
    std::optional<QString> message;
    bool isConnected = false;
    bool isConnectingAccount = false;
    std::vector<StripeConnectedAccount> connectedAccounts;
    bool isShowingAllAccounts = false;
    std::optional<QString> selectedAccountID;
    std::optional<QDateTime> lastUpdated;
    bool hasLoadedConnectionStatus = false;
    // The period sales on screen are saved ones, read at `lastUpdated`: put back from the offline
    // copy, or kept through a refresh that could not reach Stripe at all.
    bool showingSavedReport = false;
    // Why a refresh kept them: Stripe out of reach, busy (429) or failing on its side (5xx).
    // A restored copy says the same as an unreachable Stripe until a refresh says otherwise.
    StripeSandboxError savedDataCause = StripeSandboxError::network;

    // The selected account's sales of the loaded period and of its comparison window.
    SharedTransactions reportingTransactions;
    std::optional<StripeReportingPeriod> loadedReportingPeriod;
    std::optional<QString> reportingMessage;
    SharedTransactions reportingComparisonTransactions;
    std::optional<StripeReportingPeriod> loadedReportingComparisonPeriod;
    std::optional<QString> reportingComparisonMessage;

    // Subscriptions and their metrics.
    std::optional<StripeSubscriptionMetrics> subscriptionMetrics;
    std::map<QString, Subscriptions> subscriptionsByAccountID;
    std::map<QString, StripeSubscriptionMetrics> subscriptionMetricsByAccountID;
    std::set<QString> subscriptionLookupFailuresByAccountID;
    std::optional<QString> subscriptionMetricsMessage;

    // The tray's period and currency, and the included accounts' sales of that period.
    StripeReportingPeriod menuBarPeriod = StripeReportingPeriod::thisMonth;
    QString menuBarCurrency;
    std::map<QString, SharedTransactions> reportingTransactionsByAccount;
    std::map<QString, QString> accountSalesFailures;
    std::optional<StripeReportingPeriod> includedSalesLoadedPeriod;
    // Per included account, why its sales could not be tied to their subscriptions on the last
    // refresh (the text of the failed invoice-payment lookup).
    std::map<QString, QString> salesTieFailures;

    // At start-up, what the saved report's period sales come to, read before the sales themselves
    // (a small record kept beside the report): per account in the report, the summary its sales
    // list will have once read. Until the lists of that period are in, it stands in for their
    // summaries in the tray's totals and currencies, and only where those read nothing but the
    // summaries; it goes as soon as the report has been read (or found unusable), or the account
    // or period changes.
    struct SavedSalesFigures {
        StripeReportingPeriod period = StripeReportingPeriod::thisMonth;
        std::map<QString, SharedTransactions::Summary> summaries;
        QDateTime lastUpdated;
    };
    std::optional<SavedSalesFigures> savedSalesFigures;
};

}  // namespace vk
