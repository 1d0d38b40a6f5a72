#pragma once

#include "models/stripe/StripeModelCore.h"

#include "platform/Clock.h"
#include "reporting/ProviderFailureArea.h"
#include "stripe/SharedTransactions.h"
#include "stripe/StripeErrorText.h"
#include "stripe/StripeInvoicePaymentIndex.h"
#include "stripe/StripePaymentIntent.h"
#include "stripe/StripeReportingPeriod.h"
#include "stripe/StripeSandboxClient.h"
#include "stripe/StripeSubscriptionMetrics.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace vk {

// What a refresh run learns beyond the selected account: the period sales (and subscription
// figures) of the other accounts in the combined total, each account's sales tied to their
// subscriptions, and new purchases in every connected account. The model owns it; it lives
// exactly as long as the model.
class StripeIncludedSalesLoader final {
public:
    using Transactions = StripeDashboardState::Transactions;
    using Subscriptions = StripeDashboardState::Subscriptions;

    // An account's subscription figures for a period, and the read that could not be done.
    struct SubscriptionMetricsReading {
        StripeSubscriptionMetrics metrics;
        // Set when the customers or the paid invoices could not be read: the figures then lack
        // what that read adds.
        std::optional<StripeSandboxError> error;
        ProviderFailureArea area = ProviderFailureArea::customers;
        const char* permission = StripePermission::customersRead;
    };

    explicit StripeIncludedSalesLoader(StripeModelCore& core);

    // The period figures of `subscriptions`, with the customer aggregates and the lifetime value
    // added from the account's customers and paid invoices as far as they can be read. Touches
    // no model; it stops early once `owner` is gone, and the caller checks its own after
    // awaiting it.
    static QCoro::Task<SubscriptionMetricsReading> readSubscriptionMetrics(
        StripeSandboxClient client, Subscriptions subscriptions, StripeReportingPeriod period,
        std::shared_ptr<const Clock> clock, QPointer<QObject> owner);

    // Reads the included accounts other than the selected one, whose sales of this period the
    // run has already put in the state when `selectedLoaded`. Set when an account's sales of
    // this period's window were kept through a failure that passes by itself: that failure.
    QCoro::Task<std::optional<StripeSandboxError>> loadIncludedAccountSales(
        StripeReportingPeriod period, QString selectedAccountID, bool selectedLoaded);
    QCoro::Task<> refreshAdditionalNotificationAccounts(QString excludedAccountID);
    // The sales of an included account with its charges and refunds tied to their subscriptions
    // through the account's invoice payments, read incrementally into the account's index. A
    // failed lookup leaves the sales it could not decide unclassified and keeps its text in
    // salesTieFailures (and, when `recordsFailure`, in the diagnostics).
    QCoro::Task<Transactions> tieSalesToSubscriptions(StripeSandboxClient client, QString accountID,
                                                      std::uint64_t generation,
                                                      StripeReportingPeriod period,
                                                      Transactions sales, bool recordsFailure);
    // The list shared, with its summary (currencies, totals, refund sums) already worked out. A
    // long list is summarised on a pool thread: the figures read that summary on every redraw,
    // and worked out there for every account of a refresh at once it would hold up the main
    // thread for a whole pass over their sales.
    static QCoro::Task<SharedTransactions> shareSummarised(Transactions sales);
    void announcePurchases(const std::vector<StripePaymentIntent>& payments,
                           const QString& accountID);
    // Forgets the invoice payments read for an account, once its data must not outlive it.
    void dropInvoicePaymentIndex(const QString& accountID);

private:
    // An account's invoice-payment index, with the key generation it was read under.
    struct InvoicePaymentIndexEntry {
        std::uint64_t keyGeneration = 0;
        StripeInvoicePaymentIndex index;
    };
    // One included account's sales of the period: its tied sales, or why they could not be read.
    struct AccountSales {
        std::optional<SharedTransactions> sales;
        QString failure;
        // Set when the failure passes by itself: Stripe not reached for the sales at all, rate
        // limited, or failing on its side.
        std::optional<StripeSandboxError> transient;
        std::optional<StripeSandboxClient> client;
    };

    QCoro::Task<AccountSales> readAccountSales(StripeConnectedAccount account,
                                               StripeReportingPeriod period);
    // readAccountSales, then (when they were read) readAccountSubscriptions.
    QCoro::Task<AccountSales> loadAccount(StripeConnectedAccount account,
                                          StripeReportingPeriod period);
    // The account's newest payments, handed to the purchase announcements.
    QCoro::Task<> pollAccountPayments(StripeConnectedAccount account);
    // The account's subscriptions and their metrics, kept under its id.
    QCoro::Task<> readAccountSubscriptions(StripeSandboxClient client, QString accountID,
                                           StripeReportingPeriod period);
    void setTieFailure(const QString& accountID, std::optional<QString> failure);

    StripeModelCore& core_;
    // Kept in memory only, so that a refresh reads just the invoice payments that are new.
    std::map<QString, InvoicePaymentIndexEntry> invoicePaymentIndexes_;
};

}  // namespace vk
