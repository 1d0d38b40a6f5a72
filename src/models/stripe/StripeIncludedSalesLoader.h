#pragma once

#include "models/stripe/StripeSandboxDashboardModel.h"

#include "stripe/StripeInvoicePaymentIndex.h"
#include "stripe/StripePaymentIntent.h"
#include "stripe/StripeReportingPeriod.h"
#include "stripe/StripeSandboxClient.h"

#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <map>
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

    explicit StripeIncludedSalesLoader(StripeSandboxDashboardModel& model);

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
