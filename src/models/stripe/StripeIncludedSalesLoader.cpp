#include "models/stripe/StripeIncludedSalesLoader.h"

#include "reporting/PurchaseSoundNotifier.h"
#include "stripe/StripeErrorText.h"

#include <QFuture>
#include <QPointer>

#include <QCoroFuture>

#include <algorithm>

namespace vk {

namespace {

using KeyResult = StripeSandboxDashboardModel::KeyResult;
using ClientResult = StripeSandboxClient::Result<StripeSandboxClient>;

// The failure text of an included account's key, client or period sales.
QString salesFailureText(std::optional<StripeSandboxError> error) {
    if (!error) {
        return stripeStatusUnavailableText();
    }
    return stripeErrorMessage(*error,
                              QString::fromLatin1(StripePermission::balanceTransactionsRead));
}

}  // namespace

StripeIncludedSalesLoader::StripeIncludedSalesLoader(StripeSandboxDashboardModel& model)
    : model_(model) {}

QCoro::Task<StripeIncludedSalesLoader::SubscriptionMetricsReading>
StripeIncludedSalesLoader::readSubscriptionMetrics(StripeSandboxClient client,
                                                   Subscriptions subscriptions,
                                                   StripeReportingPeriod period,
                                                   std::shared_ptr<const Clock> clock,
                                                   QPointer<StripeSandboxDashboardModel> owner) {
    SubscriptionMetricsReading reading;
    reading.metrics = StripeSubscriptionMetrics::fromSubscriptions(subscriptions, period,
                                                                   clock->now(), clock->timeZone());
    // The requests are made before they are awaited: GCC 12 mishandles temporaries with
    // destructors inside a co_await expression.
    auto customersRead = client.fetchCustomers(period, clock->now(), clock->timeZone());
    const auto customers = co_await std::move(customersRead);
    if (!owner) {
        co_return reading;
    }
    if (!customers) {
        reading.error = customers.error();
        co_return reading;
    }
    reading.metrics =
        reading.metrics.includingCustomerAggregates(*customers, subscriptions, *clock);
    QSet<QString> customerIDs;
    for (const StripeCustomer& customer : *customers) {
        customerIDs.insert(customer.id);
    }
    auto invoicesRead =
        client.fetchPaidInvoices(customerIDs, period, clock->now(), clock->timeZone());
    const auto invoices = co_await std::move(invoicesRead);
    if (!invoices) {
        reading.error = invoices.error();
        reading.area = ProviderFailureArea::invoices;
        reading.permission = StripePermission::invoicesRead;
        co_return reading;
    }
    reading.metrics = reading.metrics.includingLifetimeValue(*customers, subscriptions, *invoices);
    co_return reading;
}

QCoro::Task<StripeIncludedSalesLoader::Transactions>
StripeIncludedSalesLoader::tieSalesToSubscriptions(StripeSandboxClient client, QString accountID,
                                                   std::uint64_t generation,
                                                   StripeReportingPeriod period, Transactions sales,
                                                   bool recordsFailure) {
    QPointer<StripeSandboxDashboardModel> self(&model_);
    const std::vector<StripeConnectedAccount> included = model_.includedReportingAccounts();
    const bool isIncluded =
        std::any_of(included.begin(), included.end(),
                    [&accountID](const StripeConnectedAccount& a) { return a.id == accountID; });
    // Only the combined total leaves subscriptions out, and only of included accounts; sales
    // that need no tie cost no request.
    if (!isIncluded || !StripeInvoicePaymentIndex::needsTies(sales)) {
        std::map<QString, QString> failures = model_.salesTieFailures_;
        failures.erase(accountID);
        model_.assign(model_.salesTieFailures_, std::move(failures));
        co_return sales;
    }

    StripeInvoicePaymentIndex index;
    if (const auto kept = invoicePaymentIndexes_.find(accountID);
        kept != invoicePaymentIndexes_.end() && kept->second.keyGeneration == generation) {
        index = kept->second.index;
    }
    const std::int64_t periodStart =
        startDate(period, model_.now(), model_.zone()).toSecsSinceEpoch();
    std::optional<StripeSandboxError> failure;
    for (const StripeInvoicePaymentIndex::Window& window :
         index.missingWindows(sales, periodStart, model_.now().toSecsSinceEpoch())) {
        const auto listed = co_await client.fetchInvoicePayments(window.from, window.to);
        if (!self) {
            co_return sales;
        }
        if (!listed) {
            failure = listed.error();
            break;
        }
        if (!index.add(*listed, window)) {
            failure = StripeSandboxError::invalidResponse;
            break;
        }
    }
    // What was read stays, so that the next refresh asks only for the rest; never under a key
    // the account no longer has.
    if (model_.keyGeneration(accountID) == generation) {
        invoicePaymentIndexes_[accountID] = InvoicePaymentIndexEntry{generation, index};
    }
    std::map<QString, QString> failures = model_.salesTieFailures_;
    if (failure) {
        if (recordsFailure) {
            model_.record(*failure, ProviderFailureArea::invoices);
        }
        failures[accountID] =
            stripeErrorMessage(*failure, QString::fromLatin1(StripePermission::invoicesRead));
    } else {
        failures.erase(accountID);
    }
    model_.assign(model_.salesTieFailures_, std::move(failures));
    // Even a partial index decides soundly what it covers; the rest stays unclassified.
    co_return index.tie(std::move(sales));
}

void StripeIncludedSalesLoader::dropInvoicePaymentIndex(const QString& accountID) {
    invoicePaymentIndexes_.erase(accountID);
}

void StripeIncludedSalesLoader::announcePurchases(const std::vector<StripePaymentIntent>& payments,
                                                  const QString& accountID) {
    // The baseline moves on every automatic run, alerts on or off; the notifier decides whether
    // anything is announced.
    const std::vector<PurchaseRevenue> purchases =
        PurchaseSoundNotifier::stripeNewPurchases(payments, accountID, *model_.preferences_);
    if (model_.purchaseNotifier_ != nullptr) {
        model_.purchaseNotifier_->notifyNewPurchases(purchases);
    }
}

QCoro::Task<> StripeIncludedSalesLoader::loadIncludedAccountSales(
    StripeReportingPeriod period, QString selectedAccountID,
    std::optional<Transactions> selectedSales) {
    QPointer<StripeSandboxDashboardModel> self(&model_);

    // The selected account's sales of this period come from the run itself, never from the shown
    // fields: those may belong to another account by now.
    const bool selectedLoaded = selectedSales.has_value();
    std::vector<StripeConnectedAccount> toLoad;
    for (const StripeConnectedAccount& account : model_.includedReportingAccounts()) {
        if (selectedLoaded && account.id == selectedAccountID) {
            continue;
        }
        toLoad.push_back(account);
    }

    std::map<QString, Transactions> found;
    if (selectedLoaded) {
        const auto entry =
            std::find_if(model_.connectedAccounts_.begin(), model_.connectedAccounts_.end(),
                         [&selectedAccountID](const StripeConnectedAccount& a) {
                             return a.id == selectedAccountID;
                         });
        if (entry != model_.connectedAccounts_.end() && entry->includedInTotal &&
            model_.modePolicy_.canUse(*entry)) {
            found[selectedAccountID] = std::move(*selectedSales);
        }
    }
    std::map<QString, QString> failures;

    for (const StripeConnectedAccount& account : toLoad) {
        QFuture<KeyResult> keyRead = model_.loadKeyInBackground(account.id);
        const KeyResult key = co_await keyRead;
        if (!self) {
            co_return;
        }
        if (!key) {
            failures[account.id] = salesFailureText(key.error().stripeError());
            continue;
        }
        if (!*key) {
            failures[account.id] = salesFailureText(StripeSandboxError::missingKey);
            continue;
        }
        const ClientResult client = model_.makeClient(**key);
        if (!client) {
            failures[account.id] = salesFailureText(client.error());
            continue;
        }
        const auto sales =
            co_await client->fetchSalesTransactions(period, model_.now(), model_.zone());
        if (!self) {
            co_return;
        }
        if (!sales) {
            failures[account.id] = salesFailureText(sales.error());
            continue;
        }
        found[account.id] = co_await tieSalesToSubscriptions(
            *client, account.id, model_.keyGeneration(account.id), period, *sales, false);
        if (!self) {
            co_return;
        }

        const auto subscriptions = co_await client->fetchSubscriptions();
        if (!self) {
            co_return;
        }
        if (!subscriptions) {
            std::map<QString, Subscriptions> without =
                model_.subscriptionsByAccountID_;
            without.erase(account.id);
            model_.assignSubscriptions(std::move(without));
            std::map<QString, StripeSubscriptionMetrics> metricsWithout =
                model_.subscriptionMetricsByAccountID_;
            metricsWithout.erase(account.id);
            model_.assign(model_.subscriptionMetricsByAccountID_, metricsWithout);
            std::set<QString> failed = model_.subscriptionLookupFailuresByAccountID_;
            failed.insert(account.id);
            model_.assign(model_.subscriptionLookupFailuresByAccountID_, failed);
            continue;
        }
        std::map<QString, Subscriptions> with =
            model_.subscriptionsByAccountID_;
        with[account.id] = *subscriptions;
        model_.assignSubscriptions(std::move(with));
        // What could not be read only leaves its part out of this account's figures.
        QCoro::Task<SubscriptionMetricsReading> reading =
            readSubscriptionMetrics(*client, *subscriptions, period, model_.clock_, self);
        const SubscriptionMetricsReading read = co_await std::move(reading);
        if (!self) {
            co_return;
        }
        const StripeSubscriptionMetrics& metrics = read.metrics;
        // Metrics are figures of one period; while the tray shows another, they would only mix
        // periods in the All-accounts figures.
        if (model_.menuBarPeriod_ == period) {
            std::map<QString, StripeSubscriptionMetrics> byAccount =
                model_.subscriptionMetricsByAccountID_;
            byAccount[account.id] = metrics;
            model_.assign(model_.subscriptionMetricsByAccountID_, byAccount);
        }
        std::set<QString> failed = model_.subscriptionLookupFailuresByAccountID_;
        failed.erase(account.id);
        model_.assign(model_.subscriptionLookupFailuresByAccountID_, failed);
    }

    for (auto& [accountID, sales] : found) {
        std::map<QString, Transactions> byAccount = model_.reportingTransactionsByAccount_;
        byAccount[accountID] = std::move(sales);
        model_.assign(model_.reportingTransactionsByAccount_, byAccount);
    }
    model_.assign(model_.accountSalesFailures_, failures);
    model_.assign(model_.includedSalesLoadedPeriod_, std::optional<StripeReportingPeriod>(period));
}

QCoro::Task<> StripeIncludedSalesLoader::refreshAdditionalNotificationAccounts(
    QString excludedAccountID) {
    QPointer<StripeSandboxDashboardModel> self(&model_);
    const std::vector<StripeConnectedAccount> accounts = model_.connectedAccounts_;
    for (const StripeConnectedAccount& account : accounts) {
        if (account.id == excludedAccountID) {
            continue;
        }
        if (!PurchaseSoundNotifier::isSourceEnabled(
                QString::fromLatin1(PurchaseSoundNotifier::stripeSource), account.id,
                *model_.standardDefaults_)) {
            continue;
        }
        QFuture<KeyResult> keyRead = model_.loadKeyInBackground(account.id);
        const KeyResult key = co_await keyRead;
        if (!self) {
            co_return;
        }
        if (!key) {
            model_.record(key.error().stripeError().value_or(StripeSandboxError::network),
                          ProviderFailureArea::payments);
            continue;
        }
        if (!*key) {
            continue;
        }
        const ClientResult client = model_.makeClient(**key);
        if (!client) {
            // Only a key that is no restricted key fails here, and that records nothing.
            model_.record(client.error(), ProviderFailureArea::payments);
            continue;
        }
        const auto page = co_await client->fetchPaymentIntents(
            std::nullopt, StripeSandboxDashboardModel::paymentPageLimit);
        if (!self) {
            co_return;
        }
        if (!page) {
            model_.record(page.error(), ProviderFailureArea::payments);
            continue;
        }
        announcePurchases(page->data, account.id);
    }
}

}  // namespace vk
