#pragma once

#include "models/stripe/StripeSandboxDashboardModel.h"

#include "platform/Clock.h"
#include "reporting/ProviderFailureArea.h"
#include "stripe/StripeErrorText.h"
#include "stripe/StripeInvoicePaymentIndex.h"
#include "stripe/StripePaymentIntent.h"
#include "stripe/StripeReportingPeriod.h"
#include "stripe/StripeSandboxClient.h"
#include "stripe/StripeSubscriptionMetrics.h"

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
    using Transactions = StripeSandboxDashboardModel::Transactions;
    using Subscriptions = StripeSandboxDashboardModel::Subscriptions;

    // An account's subscription figures for a period, and the read that could not be done.
    struct SubscriptionMetricsReading {
        StripeSubscriptionMetrics metrics;
        // Set when the customers or the paid invoices could not be read: the figures then lack
        // what that read adds.
        std::optional<StripeSandboxError> error;
        ProviderFailureArea area = ProviderFailureArea::customers;
        const char* permission = StripePermission::customersRead;
    };

    explicit StripeIncludedSalesLoader(StripeSandboxDashboardModel& model);

    // The period figures of `subscriptions`, with the customer aggregates and the lifetime value
    // added from the account's customers and paid invoices as far as they can be read. Touches
    // no model; it stops early once `owner` is gone, and the caller checks its own after
    // awaiting it.
    static QCoro::Task<SubscriptionMetricsReading> readSubscriptionMetrics(
        StripeSandboxClient client, Subscriptions subscriptions, StripeReportingPeriod period,
        std::shared_ptr<const Clock> clock, QPointer<StripeSandboxDashboardModel> owner);

    // Reads the included accounts other than the selected one, whose sales of this period the
    // run has already read (absent when it could not).
    QCoro::Task<> loadIncludedAccountSales(StripeReportingPeriod period, QString selectedAccountID,
                                           std::optional<Transactions> selectedSales);
    QCoro::Task<> refreshAdditionalNotificationAccounts(QString excludedAccountID);
    // The sales of an included account with its charges and refunds tied to their subscriptions
    // through the account's invoice payments, read incrementally into the account's index. A
    // failed lookup leaves the sales it could not decide unclassified and keeps its text in
    // salesTieFailures (and, when `recordsFailure`, in the diagnostics).
    QCoro::Task<Transactions> tieSalesToSubscriptions(StripeSandboxClient client, QString accountID,
                                                      std::uint64_t generation,
                                                      StripeReportingPeriod period,
                                                      Transactions sales, bool recordsFailure);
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

    StripeSandboxDashboardModel& model_;
    // Kept in memory only, so that a refresh reads just the invoice payments that are new.
    std::map<QString, InvoicePaymentIndexEntry> invoicePaymentIndexes_;
};

}  // namespace vk
