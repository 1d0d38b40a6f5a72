#include "models/stripe/StripeIncludedSalesLoader.h"

#include "reporting/PurchaseSoundNotifier.h"
#include "reporting/StripeDashboardFigures.h"
#include "stripe/StripeErrorText.h"

#include "platform/SerialWorkQueue.h"

#include <QFuture>
#include <QPointer>
#include <QThreadPool>

#include <QCoroFuture>

#include <algorithm>

namespace vk {

namespace {

using KeyResult = StripeModelCore::KeyResult;
using ClientResult = StripeSandboxClient::Result<StripeSandboxClient>;

// A list at least this long is summarised on a pool thread; a shorter one costs less to summarise
// than the two thread hops.
constexpr std::size_t poolSummaryLength = 1000;

// The failure text of an included account's key, client or period sales.
QString salesFailureText(std::optional<StripeSandboxError> error) {
    if (!error) {
        return stripeStatusUnavailableText();
    }
    return stripeErrorMessage(*error,
                              QString::fromLatin1(StripePermission::balanceTransactionsRead));
}

// The newest moment the sales show, by Stripe's clock: each sale's creation and its charge's.
// The invoice payments are read up to there, never up to this computer's clock: one behind would
// leave the newest sales untied, one ahead would have the index vouch for a stretch of time
// Stripe has not reached yet, and a subscription's charge made in it would count as no
// subscription's.
std::int64_t newestOnStripesClock(const std::vector<StripeBalanceTransaction>& sales) {
    std::int64_t newest = 0;
    for (const StripeBalanceTransaction& sale : sales) {
        newest = std::max(newest, sale.created);
        if (sale.sourcePayment) {
            newest = std::max(newest, sale.sourcePayment->chargeCreated);
        }
    }
    return newest;
}

}  // namespace

StripeIncludedSalesLoader::StripeIncludedSalesLoader(StripeModelCore& core) : core_(core) {}

QCoro::Task<StripeIncludedSalesLoader::SubscriptionMetricsReading>
StripeIncludedSalesLoader::readSubscriptionMetrics(StripeSandboxClient client,
                                                   Subscriptions subscriptions,
                                                   StripeReportingPeriod period,
                                                   std::shared_ptr<const Clock> clock,
                                                   QPointer<QObject> owner) {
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

QCoro::Task<SharedTransactions> StripeIncludedSalesLoader::shareSummarised(Transactions sales) {
    if (sales.size() < poolSummaryLength) {
        co_return SharedTransactions(std::move(sales));
    }
    QFuture<SharedTransactions> sharing =
        startOnPool(*QThreadPool::globalInstance(), [list = std::move(sales)]() mutable {
            SharedTransactions shared(std::move(list));
            (void)shared.summary();
            return shared;
        });
    co_return co_await sharing;
}

void StripeIncludedSalesLoader::setTieFailure(const QString& accountID,
                                              std::optional<QString> failure) {
    core_.update([&accountID, &failure](StripeDashboardState& s) {
        const auto kept = s.salesTieFailures.find(accountID);
        if (!failure) {
            if (kept == s.salesTieFailures.end()) {
                return false;
            }
            s.salesTieFailures.erase(kept);
            return true;
        }
        if (kept != s.salesTieFailures.end() && kept->second == *failure) {
            return false;
        }
        s.salesTieFailures[accountID] = std::move(*failure);
        return true;
    });
}

QCoro::Task<StripeIncludedSalesLoader::Transactions>
StripeIncludedSalesLoader::tieSalesToSubscriptions(StripeSandboxClient client, QString accountID,
                                                   std::uint64_t generation,
                                                   StripeReportingPeriod period, Transactions sales,
                                                   bool recordsFailure) {
    QPointer<QObject> self(core_.context());
    const std::vector<StripeConnectedAccount> included =
        StripeDashboardFigures::includedReportingAccounts(core_.state());
    const bool isIncluded =
        std::any_of(included.begin(), included.end(),
                    [&accountID](const StripeConnectedAccount& a) { return a.id == accountID; });
    // Only the combined total leaves subscriptions out, and only of included accounts; sales
    // that need no tie cost no request.
    if (!isIncluded || !StripeInvoicePaymentIndex::needsTies(sales)) {
        setTieFailure(accountID, std::nullopt);
        co_return sales;
    }

    StripeInvoicePaymentIndex index;
    if (const auto kept = invoicePaymentIndexes_.find(accountID);
        kept != invoicePaymentIndexes_.end() && kept->second.keyGeneration == generation) {
        index = std::move(kept->second.index);
    }
    const std::int64_t periodStart =
        startDate(period, core_.now(), core_.zone()).toSecsSinceEpoch();
    std::optional<StripeSandboxError> failure;
    for (const StripeInvoicePaymentIndex::Window& window :
         index.missingWindows(sales, periodStart, newestOnStripesClock(sales))) {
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
    // Even a partial index decides soundly what it covers; the rest stays unclassified.
    Transactions tied = index.tie(std::move(sales));
    // What was read stays, so that the next refresh asks only for the rest; never under a key
    // the account no longer has.
    if (core_.keyGeneration(accountID) == generation) {
        invoicePaymentIndexes_[accountID] = InvoicePaymentIndexEntry{generation, std::move(index)};
    } else {
        invoicePaymentIndexes_.erase(accountID);
    }
    if (failure && recordsFailure) {
        core_.record(*failure, ProviderFailureArea::invoices);
    }
    setTieFailure(accountID,
                  failure ? std::optional<QString>(stripeErrorMessage(
                                *failure, QString::fromLatin1(StripePermission::invoicesRead)))
                          : std::nullopt);
    co_return tied;
}

void StripeIncludedSalesLoader::dropInvoicePaymentIndex(const QString& accountID) {
    invoicePaymentIndexes_.erase(accountID);
}

void StripeIncludedSalesLoader::announcePurchases(const std::vector<StripePaymentIntent>& payments,
                                                  const QString& accountID) {
    // The baseline moves on every automatic run, alerts on or off; the notifier decides whether
    // anything is announced.
    // The new purchases stay untold in the store until their banner is about to show: the
    // records that mark them as told go with them to the notifier.
    PurchaseRecords told;
    const std::vector<PurchaseRevenue> purchases = PurchaseSoundNotifier::stripeNewPurchases(
        payments, accountID, core_.services().preferences, told);
    if (PurchaseSoundNotifier* notifier = core_.services().purchaseNotifier) {
        notifier->notifyNewPurchases(purchases, std::move(told));
    } else if (told) {
        told.write();
    }
}

QCoro::Task<StripeIncludedSalesLoader::AccountSales> StripeIncludedSalesLoader::readAccountSales(
    StripeConnectedAccount account, StripeReportingPeriod period) {
    QPointer<QObject> self(core_.context());
    AccountSales result;
    const std::uint64_t generation = core_.keyGeneration(account.id);
    QFuture<KeyResult> keyRead = core_.loadKeyInBackground(account.id);
    const KeyResult key = co_await keyRead;
    if (!self) {
        co_return result;
    }
    if (!key || !*key) {
        result.failure =
            salesFailureText(!key ? key.error().stripeError() : StripeSandboxError::missingKey);
        co_return result;
    }
    const ClientResult client = core_.makeClient(**key);
    if (!client) {
        result.failure = salesFailureText(client.error());
        co_return result;
    }
    auto sales = co_await client->fetchSalesTransactions(period, core_.now(), core_.zone());
    if (!self) {
        co_return result;
    }
    if (!sales) {
        result.failure = salesFailureText(sales.error());
        if (isTransientStripeError(sales.error())) {
            result.transient = sales.error();
        }
        co_return result;
    }
    Transactions tied = co_await tieSalesToSubscriptions(*client, account.id, generation, period,
                                                         std::move(*sales), false);
    if (!self) {
        co_return result;
    }
    result.sales = co_await shareSummarised(std::move(tied));
    result.client = *client;
    co_return result;
}

QCoro::Task<> StripeIncludedSalesLoader::readAccountSubscriptions(StripeSandboxClient client,
                                                                  QString accountID,
                                                                  StripeReportingPeriod period) {
    QPointer<QObject> self(core_.context());
    auto subscriptions = co_await client.fetchSubscriptions();
    if (!self) {
        co_return;
    }
    if (!subscriptions) {
        core_.update([&accountID](StripeDashboardState& s) {
            s.subscriptionsByAccountID.erase(accountID);
            s.subscriptionMetricsByAccountID.erase(accountID);
            s.subscriptionLookupFailuresByAccountID.insert(accountID);
        });
        co_return;
    }
    core_.update([&accountID, &subscriptions](StripeDashboardState& s) {
        s.subscriptionsByAccountID[accountID] = *subscriptions;
    });
    // What could not be read only leaves its part out of this account's figures.
    QCoro::Task<SubscriptionMetricsReading> reading =
        readSubscriptionMetrics(client, std::move(*subscriptions), period, core_.clock(), self);
    SubscriptionMetricsReading read = co_await std::move(reading);
    if (!self) {
        co_return;
    }
    core_.update([&accountID, &read, period](StripeDashboardState& s) {
        // Metrics are figures of one period; while the tray shows another, they would only mix
        // periods in the All-accounts figures.
        if (s.menuBarPeriod == period) {
            s.subscriptionMetricsByAccountID[accountID] = std::move(read.metrics);
        }
        s.subscriptionLookupFailuresByAccountID.erase(accountID);
    });
}

QCoro::Task<StripeIncludedSalesLoader::AccountSales> StripeIncludedSalesLoader::loadAccount(
    StripeConnectedAccount account, StripeReportingPeriod period) {
    QPointer<QObject> self(core_.context());
    QCoro::Task<AccountSales> reading = readAccountSales(account, period);
    AccountSales read = co_await std::move(reading);
    if (self && read.sales) {
        co_await readAccountSubscriptions(*read.client, account.id, period);
    }
    co_return read;
}

// Each account is read by a task of its own, all at once: every Stripe account has a rate limit
// of its own, and the network client keeps several requests to the host in flight. Each account's
// own requests still go one after another.
QCoro::Task<std::optional<StripeSandboxError>> StripeIncludedSalesLoader::loadIncludedAccountSales(
    StripeReportingPeriod period, QString selectedAccountID, bool selectedLoaded) {
    QPointer<QObject> self(core_.context());
    // The selected account's sales of this period come from the run itself, never from the shown
    // fields: those may belong to another account by now.
    std::vector<QString> ids;
    std::vector<QCoro::Task<AccountSales>> loads;
    for (const StripeConnectedAccount& account :
         StripeDashboardFigures::includedReportingAccounts(core_.state())) {
        if (!(selectedLoaded && account.id == selectedAccountID)) {
            ids.push_back(account.id);
            loads.push_back(loadAccount(account, period));
        }
    }
    std::vector<AccountSales> reads;
    for (QCoro::Task<AccountSales>& load : loads) {
        reads.push_back(co_await load);
        if (!self) {
            co_return std::nullopt;
        }
    }

    // Out of Stripe's reach, or with Stripe busy or failing on its side, an account keeps the
    // sales it has of this period's window, with no failure text to withhold the total; any
    // other answer from Stripe, or a window that turned since they were read, fails it as always.
    const StripeDashboardState& current = core_.state();
    const bool windowHolds =
        current.includedSalesLoadedPeriod == period && current.lastUpdated &&
        StripeDashboardFigures::sameWindow(period, *current.lastUpdated, core_.now(), core_.zone());
    std::optional<StripeSandboxError> kept;
    std::map<QString, SharedTransactions> found;
    std::map<QString, QString> failures;
    for (std::size_t i = 0; i < reads.size(); ++i) {
        AccountSales& read = reads[i];
        const QString& accountID = ids[i];
        if (read.sales) {
            found[accountID] = std::move(*read.sales);
        } else if (read.transient && windowHolds &&
                   current.reportingTransactionsByAccount.contains(accountID) &&
                   !current.accountSalesFailures.contains(accountID)) {
            if (!kept) {
                kept = read.transient;
            }
        } else {
            failures[accountID] = std::move(read.failure);
        }
    }

    // One update: the combined total never sees some accounts of this run beside others of the
    // last one.
    core_.update([&found, &failures, period](StripeDashboardState& s) {
        for (auto& [accountID, sales] : found) {
            s.reportingTransactionsByAccount[accountID] = std::move(sales);
        }
        s.accountSalesFailures = std::move(failures);
        s.includedSalesLoadedPeriod = period;
    });
    co_return kept;
}

QCoro::Task<> StripeIncludedSalesLoader::pollAccountPayments(StripeConnectedAccount account) {
    QPointer<QObject> self(core_.context());
    QFuture<KeyResult> keyRead = core_.loadKeyInBackground(account.id);
    const KeyResult key = co_await keyRead;
    if (!self) {
        co_return;
    }
    if (!key) {
        core_.record(key.error().stripeError().value_or(StripeSandboxError::network),
                     ProviderFailureArea::payments);
        co_return;
    }
    if (!*key) {
        co_return;
    }
    const ClientResult client = core_.makeClient(**key);
    if (!client) {
        // Only a key that is no restricted key fails here, and that records nothing.
        core_.record(client.error(), ProviderFailureArea::payments);
        co_return;
    }
    const auto page =
        co_await client->fetchPaymentIntents(std::nullopt, StripeModelCore::paymentPageLimit);
    if (!self) {
        co_return;
    }
    if (!page) {
        core_.record(page.error(), ProviderFailureArea::payments);
        co_return;
    }
    announcePurchases(page->data, account.id);
}

// The other accounts are polled all at once, as their sales are.
QCoro::Task<> StripeIncludedSalesLoader::refreshAdditionalNotificationAccounts(
    QString excludedAccountID) {
    std::vector<QCoro::Task<>> polls;
    for (const StripeConnectedAccount& account : core_.state().connectedAccounts) {
        if (account.id != excludedAccountID &&
            PurchaseSoundNotifier::isSourceEnabled(
                QString::fromLatin1(PurchaseSoundNotifier::stripeSource), account.id,
                core_.standardDefaults())) {
            polls.push_back(pollAccountPayments(account));
        }
    }
    for (QCoro::Task<>& poll : polls) {
        co_await poll;
    }
}

}  // namespace vk
