// The refresh of the selected account.
#include "models/stripe/StripeSandboxDashboardModel.h"

#include "models/stripe/StripeIncludedSalesLoader.h"
#include "models/stripe/StripeReportCache.h"
#include "stripe/StripeErrorText.h"
#include "reporting/PurchaseSoundNotifier.h"

#include <QFuture>
#include <QPointer>

#include <QCoroFuture>

#include <algorithm>

namespace vk {

namespace {

using KeyResult = KeychainStripeTestKeyStore::Result<std::optional<QString>>;

QString unavailableText() {
    return stripeStatusUnavailableText();
}

QString missingKeyText() {
    return stripeErrorMessage(StripeSandboxError::missingKey);
}

QString permissionText(StripeSandboxError error, const char* permission) {
    return stripeErrorMessage(error, QString::fromLatin1(permission));
}

}  // namespace

QCoro::Task<> StripeSandboxDashboardModel::refresh(PurchaseRefreshOrigin origin) {
    // The gate: no suspension before the decision, so nothing can come between the test of
    // isLoading and its write.
    if (isLoading_) {
        // A manual request is only redundant when the running work already loads what the model
        // shows now: the same account and period, with that period's sales already on screen. A
        // request for another account (the user switched while a run was reading the old one) is
        // owed a run of its own, and so is one for an account whose key was replaced or deleted
        // since the running work read it.
        const bool sameTarget =
            busyAccountID_ == selectedAccountID_ &&
            busyPeriod_.value_or(menuBarPeriod_) == menuBarPeriod_ &&
            (!busyAccountID_ || busyKeyGeneration_ == keyGeneration(*busyAccountID_));
        if (origin == PurchaseRefreshOrigin::manual && loadedReportingPeriod_ == menuBarPeriod_ &&
            sameTarget) {
            co_return;
        }
        refreshQueued_ = true;
        if (origin == PurchaseRefreshOrigin::automatic) {
            queuedRefreshOrigin_ = PurchaseRefreshOrigin::automatic;
        }
        co_return;
    }
    setLoading(true);
    QPointer<StripeSandboxDashboardModel> self(this);
    co_await performRun(origin);
    if (!self) {
        co_return;
    }
    finishRun();
}

void StripeSandboxDashboardModel::finishRun() {
    busyAccountID_.reset();
    busyPeriod_.reset();
    busyKeyGeneration_.reset();
    setLoading(false);
    if (!refreshQueued_) {
        return;
    }
    const PurchaseRefreshOrigin followUp = queuedRefreshOrigin_;
    refreshQueued_ = false;
    queuedRefreshOrigin_ = PurchaseRefreshOrigin::manual;
    startRefreshLater(followUp);
}

// One run. Its account and period are fixed at the start; everything it learns about that account
// is kept under the account's id, but the fields that show the selected account (and the cache
// record under the shown account and period) are written only while the model still shows that
// account and period. A user who switches accounts mid-run therefore never sees, or has cached,
// the previous account's figures under the new one; the follow-up run loads the new one.
QCoro::Task<> StripeSandboxDashboardModel::performRun(PurchaseRefreshOrigin origin) {
    QPointer<StripeSandboxDashboardModel> self(this);
    setMessage(std::nullopt);
    assign(reportingMessage_, std::optional<QString>());

    const std::optional<StripeConnectedAccount> selected = selectedAccount();
    if (!selected) {
        assign(isConnected_, false);
        setMessage(missingKeyText());
        co_return;
    }
    const QString accountID = selected->id;
    busyAccountID_ = accountID;
    // Taken before the key is read: a key replaced or deleted from here on makes everything this
    // run learns belong to the old key.
    const std::uint64_t generation = keyGeneration(accountID);
    busyKeyGeneration_ = generation;

    const KeychainStripeTestKeyStore keyStore = accountsStore_.keyStore(accountID);
    QFuture<KeyResult> keyRead = keychainWorker_->start([keyStore] { return keyStore.load(); });
    const KeyResult key = co_await keyRead;
    if (!self) {
        co_return;
    }
    const bool accountStillShown = selectedAccountID_ == accountID;
    if (!key || !*key) {
        if (accountStillShown) {
            setMessage(!key ? unavailableText() : missingKeyText());
        }
        co_return;
    }

    const Result<StripeSandboxClient> made = makeClient(**key);
    if (!made) {
        record(made.error(), ProviderFailureArea::sales);
        if (accountStillShown) {
            setMessage(stripeErrorMessage(made.error()));
        }
        co_return;
    }
    const StripeSandboxClient client = *made;
    const RunTarget target{accountID, menuBarPeriod_, generation};
    const auto keyStillCurrent = [this, &target] {
        return keyGeneration(target.accountID) == target.keyGeneration;
    };
    busyPeriod_ = target.period;
    const StripeReportingPeriod period = target.period;
    std::vector<QString> failures;

    // Account profile: the registry entry follows the name the account has at Stripe.
    {
        const auto profile = co_await client.fetchAccountProfile();
        if (!self) {
            co_return;
        }
        if (!profile) {
            record(profile.error(), ProviderFailureArea::account);
            failures.push_back(permissionText(profile.error(), StripePermission::accountRead));
        } else if (const std::optional<QString> name = profile->displayName()) {
            auto entry = std::find_if(
                connectedAccounts_.begin(), connectedAccounts_.end(),
                [&accountID](const StripeConnectedAccount& a) { return a.id == accountID; });
            if (entry != connectedAccounts_.end() && entry->name != *name && keyStillCurrent()) {
                std::vector<StripeConnectedAccount> renamed = connectedAccounts_;
                renamed[static_cast<std::size_t>(entry - connectedAccounts_.begin())].name = *name;
                assign(connectedAccounts_, renamed);
                const KeychainStripeAccountsStore accountsStore = accountsStore_;
                QFuture<bool> save = keychainWorker_->start([accountsStore, renamed] {
                    return accountsStore.saveAccounts(renamed).has_value();
                });
                const bool saved = co_await save;
                if (!self) {
                    co_return;
                }
                if (!saved) {
                    failures.push_back(unavailableText());
                }
            }
        }
    }

    // Balance, and its reading in the account's history.
    {
        const auto fetched = co_await client.fetchBalance();
        if (!self) {
            co_return;
        }
        if (!fetched) {
            record(fetched.error(), ProviderFailureArea::balance);
            failures.push_back(permissionText(fetched.error(), StripePermission::balanceRead));
        } else if (keyStillCurrent()) {
            if (targetStillShown(target)) {
                setBalance(*fetched);
            }
            const KeychainStripeBalanceHistoryStore history = historyStore(accountID);
            const StripeBalanceResponse response = *fetched;
            const QDateTime readAt = now();
            const QTimeZone calendar = zone();
            QFuture<std::optional<std::vector<StripeBalanceSnapshot>>> store =
                keychainWorker_->start([history, response, readAt,
                               calendar]() -> std::optional<std::vector<StripeBalanceSnapshot>> {
                    const auto snapshot = StripeBalanceSnapshot::fromBalance(readAt, response);
                    if (snapshot) {
                        if (auto written = history.record(*snapshot, calendar)) {
                            return std::move(*written);
                        }
                    }
                    if (auto stored = history.load()) {
                        return std::move(*stored);
                    }
                    return std::nullopt;
                });
            const std::optional<std::vector<StripeBalanceSnapshot>> stored = co_await store;
            if (!self) {
                co_return;
            }
            if (stored && targetStillShown(target)) {
                assign(balanceHistory_, *stored);
            }
        }
    }

    // Recent activity.
    {
        const auto page = co_await client.fetchTransactions(std::nullopt, recentTransactionLimit);
        if (!self) {
            co_return;
        }
        if (!page) {
            record(page.error(), ProviderFailureArea::sales);
            failures.push_back(
                permissionText(page.error(), StripePermission::balanceTransactionsRead));
        } else if (targetStillShown(target)) {
            assign(transactions_, page->data);
            assign(hasMore_, page->has_more);
        }
    }

    // Payments; automatic runs also look for new purchases here and in the other accounts.
    {
        const auto page = co_await client.fetchPaymentIntents(std::nullopt, paymentPageLimit);
        if (!self) {
            co_return;
        }
        if (!page) {
            record(page.error(), ProviderFailureArea::payments);
            const QString text = permissionText(page.error(), StripePermission::paymentIntentsRead);
            if (targetStillShown(target)) {
                assign(paymentsMessage_, std::optional<QString>(text));
            }
            failures.push_back(text);
        } else {
            if (targetStillShown(target)) {
                assign(paymentIntents_, page->data);
                assign(paymentHasMore_, page->has_more);
                assign(paymentsMessage_, std::optional<QString>());
            }
            if (origin == PurchaseRefreshOrigin::automatic) {
                salesLoader_->announcePurchases(page->data, accountID);
            }
        }
        if (origin == PurchaseRefreshOrigin::automatic &&
            PurchaseSoundNotifier::isEnabled(*standardDefaults_)) {
            co_await salesLoader_->refreshAdditionalNotificationAccounts(accountID);
            if (!self) {
                co_return;
            }
        }
    }

    // Subscriptions, then the customers and paid invoices behind their metrics.
    {
        const auto subscriptions = co_await client.fetchSubscriptions();
        if (!self) {
            co_return;
        }
        if (!keyStillCurrent()) {
            // Read with a key the account no longer has: nothing of it is kept under the account.
        } else if (!subscriptions) {
            record(subscriptions.error(), ProviderFailureArea::subscriptions);
            std::map<QString, Subscriptions> without = subscriptionsByAccountID_;
            without.erase(accountID);
            assignSubscriptions(std::move(without));
            std::set<QString> failed = subscriptionLookupFailuresByAccountID_;
            failed.insert(accountID);
            assign(subscriptionLookupFailuresByAccountID_, failed);
            if (targetStillShown(target)) {
                assign(subscriptionMetrics_, std::optional<StripeSubscriptionMetrics>());
                assign(subscriptionMetricsMessage_,
                       std::optional<QString>(permissionText(subscriptions.error(),
                                                             StripePermission::subscriptionsRead)));
            }
        } else {
            std::map<QString, Subscriptions> with = subscriptionsByAccountID_;
            with[accountID] = *subscriptions;
            assignSubscriptions(std::move(with));
            std::set<QString> failed = subscriptionLookupFailuresByAccountID_;
            failed.erase(accountID);
            assign(subscriptionLookupFailuresByAccountID_, failed);
            StripeSubscriptionMetrics metrics =
                StripeSubscriptionMetrics::fromSubscriptions(*subscriptions, period, now(), zone());

            const auto customers = co_await client.fetchCustomers(period, now(), zone());
            if (!self) {
                co_return;
            }
            if (!customers) {
                record(customers.error(), ProviderFailureArea::customers);
                failures.push_back(
                    permissionText(customers.error(), StripePermission::customersRead));
            } else {
                metrics = metrics.includingCustomerAggregates(*customers, *subscriptions, *clock_);
                QSet<QString> customerIDs;
                for (const StripeCustomer& customer : *customers) {
                    customerIDs.insert(customer.id);
                }
                const auto invoices =
                    co_await client.fetchPaidInvoices(customerIDs, period, now(), zone());
                if (!self) {
                    co_return;
                }
                if (!invoices) {
                    record(invoices.error(), ProviderFailureArea::invoices);
                    failures.push_back(
                        permissionText(invoices.error(), StripePermission::invoicesRead));
                } else {
                    metrics = metrics.includingLifetimeValue(*customers, *subscriptions, *invoices);
                }
            }
            std::map<QString, StripeSubscriptionMetrics> byAccount =
                subscriptionMetricsByAccountID_;
            byAccount[accountID] = metrics;
            if (targetStillShown(target)) {
                assign(subscriptionMetrics_, std::optional<StripeSubscriptionMetrics>(metrics));
                assign(subscriptionMetricsByAccountID_, byAccount);
                assign(subscriptionMetricsMessage_, std::optional<QString>());
            } else if (menuBarPeriod_ == period && keyStillCurrent()) {
                // Kept under the account for the All-accounts figures; never a figure of another
                // period.
                assign(subscriptionMetricsByAccountID_, byAccount);
            }
        }
    }

    // Period sales.
    std::optional<Transactions> selectedSales;
    {
        auto sales = co_await client.fetchSalesTransactions(period, now(), zone());
        if (!self) {
            co_return;
        }
        if (sales && keyStillCurrent()) {
            *sales = co_await salesLoader_->tieSalesToSubscriptions(
                client, accountID, generation, period, std::move(*sales), true);
            if (!self) {
                co_return;
            }
        }
        if (!sales) {
            record(sales.error(), ProviderFailureArea::sales);
            const QString text =
                permissionText(sales.error(), StripePermission::balanceTransactionsRead);
            if (targetStillShown(target)) {
                assign(reportingMessage_, std::optional<QString>(text));
                assign(loadedReportingPeriod_, std::optional<StripeReportingPeriod>());
            }
            failures.push_back(text);
        } else if (keyStillCurrent()) {
            selectedSales = *sales;
            std::map<QString, Transactions> byAccount = reportingTransactionsByAccount_;
            byAccount[accountID] = *sales;
            if (targetStillShown(target)) {
                assign(reportingTransactions_, *sales);
                assign(loadedReportingPeriod_, std::optional<StripeReportingPeriod>(period));
                assign(reportingMessage_, std::optional<QString>());
            }
            assign(reportingTransactionsByAccount_, byAccount);
            if (targetStillShown(target)) {
                const std::vector<QString> currencies = includedLiveReportingCurrencies();
                const QString wanted = menuBarCurrency_.toUpper();
                if (std::find(currencies.begin(), currencies.end(), wanted) == currencies.end()) {
                    const QString usd = QStringLiteral("USD");
                    if (std::find(currencies.begin(), currencies.end(), usd) != currencies.end()) {
                        setMenuBarCurrency(usd);
                    } else if (!currencies.empty()) {
                        setMenuBarCurrency(currencies.front());
                    }
                }
            }
        }
    }

    const bool salesLoaded = selectedSales.has_value();
    co_await salesLoader_->loadIncludedAccountSales(period, accountID, std::move(selectedSales));
    if (!self) {
        co_return;
    }

    // Comparison window.
    {
        const StripeComparisonWindow window = comparisonWindow(period, now(), zone());
        const auto compared = co_await client.fetchTransactions(window.start, window.end);
        if (!self) {
            co_return;
        }
        if (!compared) {
            record(compared.error(), ProviderFailureArea::sales);
            if (targetStillShown(target)) {
                assign(reportingComparisonTransactions_, Transactions());
                assign(loadedReportingComparisonPeriod_, std::optional<StripeReportingPeriod>());
                assign(reportingComparisonMessage_,
                       std::optional<QString>(permissionText(
                           compared.error(), StripePermission::balanceTransactionsRead)));
            }
        } else if (targetStillShown(target)) {
            assign(reportingComparisonTransactions_, *compared);
            assign(loadedReportingComparisonPeriod_, std::optional<StripeReportingPeriod>(period));
            assign(reportingComparisonMessage_, std::optional<QString>());
        }
    }

    if (targetStillShown(target)) {
        setMessage(failures.empty() ? std::nullopt : std::optional<QString>(failures.front()));
        assign(lastUpdated_, std::optional<QDateTime>(now()));
        // Without the shown account's sales (offline, say) the copy would replace the last good
        // one with one that has no figure to show at the next start; the last good one stays.
        reportCache_->persistCachedReport(!salesLoaded);
    }
}

}  // namespace vk
