#include "models/stripe/StripeRefreshRun.h"

#include "models/stripe/StripeIncludedSalesLoader.h"
#include "models/stripe/StripeReportCache.h"
#include "reporting/PurchaseSoundNotifier.h"
#include "stripe/StripeErrorText.h"

#include <QFuture>
#include <QPointer>
#include <QTimer>

#include <QCoroFuture>

#include <algorithm>
#include <set>

namespace vk {

namespace {

using KeyResult = StripeSandboxDashboardModel::KeyResult;
using ClientResult = StripeSandboxClient::Result<StripeSandboxClient>;
using Subscriptions = StripeSandboxDashboardModel::Subscriptions;
using Transactions = StripeSandboxDashboardModel::Transactions;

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

StripeRefreshRun::StripeRefreshRun(StripeSandboxDashboardModel& model) : model_(model) {}

QCoro::Task<> StripeRefreshRun::refresh(PurchaseRefreshOrigin origin) {
    // The gate: no suspension before the decision, so nothing can come between the test of
    // isLoading and its write.
    if (model_.isLoading_) {
        // A manual request is only redundant when the running work already loads what the model
        // shows now: the same account and period, with that period's sales already on screen. A
        // request for another account (the user switched while a run was reading the old one) is
        // owed a run of its own, and so is one for an account whose key was replaced or deleted
        // since the running work read it.
        const bool sameTarget =
            busyAccountID_ == model_.selectedAccountID_ &&
            busyPeriod_.value_or(model_.menuBarPeriod_) == model_.menuBarPeriod_ &&
            (!busyAccountID_ || busyKeyGeneration_ == model_.keyGeneration(*busyAccountID_));
        if (origin == PurchaseRefreshOrigin::manual &&
            model_.loadedReportingPeriod_ == model_.menuBarPeriod_ && sameTarget) {
            co_return;
        }
        refreshQueued_ = true;
        if (origin == PurchaseRefreshOrigin::automatic) {
            queuedRefreshOrigin_ = PurchaseRefreshOrigin::automatic;
        }
        co_return;
    }
    model_.setLoading(true);
    QPointer<StripeSandboxDashboardModel> self(&model_);
    co_await performRun(origin);
    if (!self) {
        co_return;
    }
    finishRun();
}

QCoro::Task<bool> StripeRefreshRun::applyProfileName(QString accountID, QString name) {
    QPointer<StripeSandboxDashboardModel> self(&model_);
    auto entry =
        std::find_if(model_.connectedAccounts_.begin(), model_.connectedAccounts_.end(),
                     [&accountID](const StripeConnectedAccount& a) { return a.id == accountID; });
    if (entry == model_.connectedAccounts_.end() || entry->name == name) {
        co_return true;
    }
    std::vector<StripeConnectedAccount> renamed = model_.connectedAccounts_;
    renamed[static_cast<std::size_t>(entry - model_.connectedAccounts_.begin())].name = name;
    model_.assign(model_.connectedAccounts_, renamed);
    const KeychainStripeAccountsStore accountsStore = model_.accountsStore_;
    QFuture<bool> save = model_.keychainWorker_->start(
        [accountsStore, renamed] { return accountsStore.saveAccounts(renamed).has_value(); });
    const bool saved = co_await save;
    if (!self) {
        co_return false;
    }
    co_return saved;
}

QCoro::Task<> StripeRefreshRun::readRestoredProfiles() {
    QPointer<StripeSandboxDashboardModel> self(&model_);
    const std::set<QString> pending = model_.restoredAccountIDs_;
    for (const QString& accountID : pending) {
        const bool connected = std::any_of(
            model_.connectedAccounts_.begin(), model_.connectedAccounts_.end(),
            [&accountID](const StripeConnectedAccount& a) { return a.id == accountID; });
        if (!connected) {
            model_.restoredAccountIDs_.erase(accountID);
            continue;
        }
        const std::uint64_t generation = model_.keyGeneration(accountID);
        QFuture<KeyResult> keyRead = model_.loadKeyInBackground(accountID);
        const KeyResult key = co_await keyRead;
        if (!self) {
            co_return;
        }
        if (!key || !*key) {
            continue;  // tried again on the next refresh
        }
        const ClientResult client = model_.makeClient(**key);
        if (!client) {
            continue;
        }
        const auto profile = co_await client->fetchAccountProfile();
        if (!self) {
            co_return;
        }
        if (!profile || model_.keyGeneration(accountID) != generation) {
            continue;
        }
        model_.restoredAccountIDs_.erase(accountID);
        if (const std::optional<QString> name = profile->displayName()) {
            const bool saved = co_await applyProfileName(accountID, *name);
            Q_UNUSED(saved);  // the name shows; the registry is written again with the next change
            if (!self) {
                co_return;
            }
        }
    }
}

void StripeRefreshRun::finishRun() {
    busyAccountID_.reset();
    busyPeriod_.reset();
    busyKeyGeneration_.reset();
    model_.setLoading(false);
    if (!refreshQueued_) {
        return;
    }
    const PurchaseRefreshOrigin followUp = queuedRefreshOrigin_;
    refreshQueued_ = false;
    queuedRefreshOrigin_ = PurchaseRefreshOrigin::manual;
    startRefreshLater(followUp);
}

void StripeRefreshRun::queueFollowUpIfBusy() {
    if (model_.isLoading_) {
        refreshQueued_ = true;
    }
}

// One run. Its account and period are fixed at the start; everything it learns about that account
// is kept under the account's id, but the fields that show the selected account (and the cache
// record under the shown account and period) are written only while the model still shows that
// account and period. A user who switches accounts mid-run therefore never sees, or has cached,
// the previous account's figures under the new one; the follow-up run loads the new one.
QCoro::Task<> StripeRefreshRun::performRun(PurchaseRefreshOrigin origin) {
    QPointer<StripeSandboxDashboardModel> self(&model_);
    model_.setMessage(std::nullopt);
    model_.assign(model_.reportingMessage_, std::optional<QString>());

    const std::optional<StripeConnectedAccount> selected = model_.selectedAccount();
    if (!selected) {
        model_.assign(model_.isConnected_, false);
        model_.setMessage(missingKeyText());
        co_return;
    }
    const QString accountID = selected->id;
    busyAccountID_ = accountID;
    // Taken before the key is read: a key replaced or deleted from here on makes everything this
    // run learns belong to the old key.
    const std::uint64_t generation = model_.keyGeneration(accountID);
    busyKeyGeneration_ = generation;

    QFuture<KeyResult> keyRead = model_.loadKeyInBackground(accountID);
    const KeyResult key = co_await keyRead;
    if (!self) {
        co_return;
    }
    const bool accountStillShown = model_.selectedAccountID_ == accountID;
    if (!key || !*key) {
        if (accountStillShown) {
            model_.setMessage(!key ? unavailableText() : missingKeyText());
        }
        co_return;
    }

    const ClientResult made = model_.makeClient(**key);
    if (!made) {
        model_.record(made.error(), ProviderFailureArea::sales);
        if (accountStillShown) {
            model_.setMessage(stripeErrorMessage(made.error()));
        }
        co_return;
    }
    const StripeSandboxClient client = *made;
    const RunTarget target{accountID, model_.menuBarPeriod_, generation};
    const auto keyStillCurrent = [this, &target] {
        return model_.keyGeneration(target.accountID) == target.keyGeneration;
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
            model_.record(profile.error(), ProviderFailureArea::account);
            failures.push_back(permissionText(profile.error(), StripePermission::accountRead));
        } else {
            model_.restoredAccountIDs_.erase(accountID);
            if (const std::optional<QString> name = profile->displayName();
                name && keyStillCurrent()) {
                const bool saved = co_await applyProfileName(accountID, *name);
                if (!self) {
                    co_return;
                }
                if (!saved) {
                    failures.push_back(unavailableText());
                }
            }
        }
    }
    // Accounts brought back from their key items carry no name of their own yet.
    co_await readRestoredProfiles();
    if (!self) {
        co_return;
    }

    // Balance, and its reading in the account's history.
    {
        const auto fetched = co_await client.fetchBalance();
        if (!self) {
            co_return;
        }
        if (!fetched) {
            model_.record(fetched.error(), ProviderFailureArea::balance);
            failures.push_back(permissionText(fetched.error(), StripePermission::balanceRead));
        } else if (keyStillCurrent()) {
            if (targetStillShown(target)) {
                model_.setBalance(*fetched);
            }
            const KeychainStripeBalanceHistoryStore history = model_.historyStore(accountID);
            const StripeBalanceResponse response = *fetched;
            const QDateTime readAt = model_.now();
            const QTimeZone calendar = model_.zone();
            QFuture<std::optional<std::vector<StripeBalanceSnapshot>>> store =
                model_.keychainWorker_->start(
                    [history, response, readAt,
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
                model_.assign(model_.balanceHistory_, *stored);
            }
        }
    }

    // Recent activity.
    {
        const auto page = co_await client.fetchTransactions(
            std::nullopt, StripeSandboxDashboardModel::recentTransactionLimit);
        if (!self) {
            co_return;
        }
        if (!page) {
            model_.record(page.error(), ProviderFailureArea::sales);
            failures.push_back(
                permissionText(page.error(), StripePermission::balanceTransactionsRead));
        } else if (targetStillShown(target)) {
            model_.assign(model_.transactions_, page->data);
            model_.assign(model_.hasMore_, page->has_more);
        }
    }

    // Payments; automatic runs also look for new purchases here and in the other accounts.
    {
        const auto page = co_await client.fetchPaymentIntents(
            std::nullopt, StripeSandboxDashboardModel::paymentPageLimit);
        if (!self) {
            co_return;
        }
        if (!page) {
            model_.record(page.error(), ProviderFailureArea::payments);
            const QString text = permissionText(page.error(), StripePermission::paymentIntentsRead);
            if (targetStillShown(target)) {
                model_.assign(model_.paymentsMessage_, std::optional<QString>(text));
            }
            failures.push_back(text);
        } else {
            if (targetStillShown(target)) {
                model_.assign(model_.paymentIntents_, page->data);
                model_.assign(model_.paymentHasMore_, page->has_more);
                model_.assign(model_.paymentsMessage_, std::optional<QString>());
            }
            if (origin == PurchaseRefreshOrigin::automatic) {
                model_.salesLoader_->announcePurchases(page->data, accountID);
            }
        }
        if (origin == PurchaseRefreshOrigin::automatic &&
            PurchaseSoundNotifier::isEnabled(*model_.standardDefaults_)) {
            co_await model_.salesLoader_->refreshAdditionalNotificationAccounts(accountID);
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
            model_.record(subscriptions.error(), ProviderFailureArea::subscriptions);
            std::map<QString, Subscriptions> without = model_.subscriptionsByAccountID_;
            without.erase(accountID);
            model_.assignSubscriptions(std::move(without));
            std::set<QString> failed = model_.subscriptionLookupFailuresByAccountID_;
            failed.insert(accountID);
            model_.assign(model_.subscriptionLookupFailuresByAccountID_, failed);
            if (targetStillShown(target)) {
                model_.assign(model_.subscriptionMetrics_,
                              std::optional<StripeSubscriptionMetrics>());
                model_.assign(model_.subscriptionMetricsMessage_,
                              std::optional<QString>(permissionText(
                                  subscriptions.error(), StripePermission::subscriptionsRead)));
            }
        } else {
            std::map<QString, Subscriptions> with = model_.subscriptionsByAccountID_;
            with[accountID] = *subscriptions;
            model_.assignSubscriptions(std::move(with));
            std::set<QString> failed = model_.subscriptionLookupFailuresByAccountID_;
            failed.erase(accountID);
            model_.assign(model_.subscriptionLookupFailuresByAccountID_, failed);

            QCoro::Task<StripeIncludedSalesLoader::SubscriptionMetricsReading> reading =
                StripeIncludedSalesLoader::readSubscriptionMetrics(client, *subscriptions, period,
                                                                   model_.clock_, self);
            const StripeIncludedSalesLoader::SubscriptionMetricsReading read =
                co_await std::move(reading);
            if (!self) {
                co_return;
            }
            if (read.error) {
                model_.record(*read.error, read.area);
                failures.push_back(permissionText(*read.error, read.permission));
            }
            const StripeSubscriptionMetrics& metrics = read.metrics;
            std::map<QString, StripeSubscriptionMetrics> byAccount =
                model_.subscriptionMetricsByAccountID_;
            byAccount[accountID] = metrics;
            if (targetStillShown(target)) {
                model_.assign(model_.subscriptionMetrics_,
                              std::optional<StripeSubscriptionMetrics>(metrics));
                model_.assign(model_.subscriptionMetricsByAccountID_, byAccount);
                model_.assign(model_.subscriptionMetricsMessage_, std::optional<QString>());
            } else if (model_.menuBarPeriod_ == period && keyStillCurrent()) {
                // Kept under the account for the All-accounts figures; never a figure of another
                // period.
                model_.assign(model_.subscriptionMetricsByAccountID_, byAccount);
            }
        }
    }

    // Period sales.
    std::optional<Transactions> selectedSales;
    {
        auto sales = co_await client.fetchSalesTransactions(period, model_.now(), model_.zone());
        if (!self) {
            co_return;
        }
        if (sales && keyStillCurrent()) {
            *sales = co_await model_.salesLoader_->tieSalesToSubscriptions(
                client, accountID, generation, period, std::move(*sales), true);
            if (!self) {
                co_return;
            }
        }
        if (!sales) {
            model_.record(sales.error(), ProviderFailureArea::sales);
            const QString text =
                permissionText(sales.error(), StripePermission::balanceTransactionsRead);
            if (targetStillShown(target)) {
                model_.assign(model_.reportingMessage_, std::optional<QString>(text));
                model_.assign(model_.loadedReportingPeriod_,
                              std::optional<StripeReportingPeriod>());
            }
            failures.push_back(text);
        } else if (keyStillCurrent()) {
            selectedSales = *sales;
            std::map<QString, Transactions> byAccount = model_.reportingTransactionsByAccount_;
            byAccount[accountID] = *sales;
            if (targetStillShown(target)) {
                model_.assign(model_.reportingTransactions_, *sales);
                model_.assign(model_.loadedReportingPeriod_,
                              std::optional<StripeReportingPeriod>(period));
                model_.assign(model_.reportingMessage_, std::optional<QString>());
            }
            model_.assign(model_.reportingTransactionsByAccount_, byAccount);
            if (targetStillShown(target)) {
                const std::vector<QString> currencies = model_.includedLiveReportingCurrencies();
                const QString wanted = model_.menuBarCurrency_.toUpper();
                if (std::find(currencies.begin(), currencies.end(), wanted) == currencies.end()) {
                    const QString usd = QStringLiteral("USD");
                    if (std::find(currencies.begin(), currencies.end(), usd) != currencies.end()) {
                        model_.setMenuBarCurrency(usd);
                    } else if (!currencies.empty()) {
                        model_.setMenuBarCurrency(currencies.front());
                    }
                }
            }
        }
    }

    const bool salesLoaded = selectedSales.has_value();
    co_await model_.salesLoader_->loadIncludedAccountSales(period, accountID,
                                                           std::move(selectedSales));
    if (!self) {
        co_return;
    }

    // Comparison window.
    {
        const StripeComparisonWindow window = comparisonWindow(period, model_.now(), model_.zone());
        const auto compared = co_await client.fetchTransactions(window.start, window.end);
        if (!self) {
            co_return;
        }
        if (!compared) {
            model_.record(compared.error(), ProviderFailureArea::sales);
            if (targetStillShown(target)) {
                model_.assign(model_.reportingComparisonTransactions_, Transactions());
                model_.assign(model_.loadedReportingComparisonPeriod_,
                              std::optional<StripeReportingPeriod>());
                model_.assign(model_.reportingComparisonMessage_,
                              std::optional<QString>(permissionText(
                                  compared.error(), StripePermission::balanceTransactionsRead)));
            }
        } else if (targetStillShown(target)) {
            model_.assign(model_.reportingComparisonTransactions_, *compared);
            model_.assign(model_.loadedReportingComparisonPeriod_,
                          std::optional<StripeReportingPeriod>(period));
            model_.assign(model_.reportingComparisonMessage_, std::optional<QString>());
        }
    }

    if (targetStillShown(target)) {
        model_.setMessage(failures.empty() ? std::nullopt
                                           : std::optional<QString>(failures.front()));
        model_.assign(model_.lastUpdated_, std::optional<QDateTime>(model_.now()));
        // Without the shown account's sales (offline, say) the copy would replace the last good
        // one with one that has no figure to show at the next start; the last good one stays.
        model_.reportCache_->persistCachedReport(!salesLoaded);
    }
}

bool StripeRefreshRun::targetStillShown(const RunTarget& target) const {
    return model_.selectedAccountID_ == target.accountID &&
           model_.menuBarPeriod_ == target.period &&
           model_.keyGeneration(target.accountID) == target.keyGeneration;
}

void StripeRefreshRun::startRefreshLater(PurchaseRefreshOrigin origin) {
    // A task of its own on the main thread; nobody waits for it. The model is its context, so
    // it never runs against a model that is gone.
    QTimer::singleShot(0, &model_, [this, origin] {
        QCoro::Task<> task = refresh(origin);
        Q_UNUSED(task);
    });
}

QCoro::Task<> StripeRefreshRun::loadMorePayments() {
    if (model_.isLoading_ || !model_.paymentHasMore_ || model_.paymentIntents_.empty()) {
        co_return;
    }
    const QString cursor = model_.paymentIntents_.back().id;
    model_.setLoading(true);
    if (!model_.selectedAccountID_) {
        model_.setLoading(false);
        co_return;
    }
    // The page belongs to the account whose key is read here, and extends the list only while
    // that account is still shown and its list still ends at the cursor.
    const QString accountID = *model_.selectedAccountID_;
    const StripeReportingPeriod period = model_.menuBarPeriod_;
    busyAccountID_ = accountID;
    busyPeriod_ = period;
    const std::uint64_t generation = model_.keyGeneration(accountID);
    busyKeyGeneration_ = generation;
    QPointer<StripeSandboxDashboardModel> self(&model_);
    // The page load holds the same busy flag as a refresh, so a refresh asked for meanwhile (the
    // user picked another account or period) was owed a run; it starts as the page load ends,
    // not only after some later refresh.
    const auto finish = [this] { finishRun(); };

    QFuture<KeyResult> keyRead = model_.loadKeyInBackground(accountID);
    const KeyResult key = co_await keyRead;
    if (!self) {
        co_return;
    }
    const auto stillThisList = [this, &accountID, &cursor, generation] {
        return model_.selectedAccountID_ == accountID &&
               model_.keyGeneration(accountID) == generation && !model_.paymentIntents_.empty() &&
               model_.paymentIntents_.back().id == cursor;
    };
    if (!key) {
        if (stillThisList()) {
            model_.assign(model_.paymentsMessage_,
                          std::optional<QString>(stripeStoreErrorMessage(key.error())));
        }
        finish();
        co_return;
    }
    if (!*key) {
        finish();
        co_return;
    }
    const ClientResult client = model_.makeClient(**key);
    if (!client) {
        if (stillThisList()) {
            model_.assign(model_.paymentsMessage_,
                          std::optional<QString>(stripeErrorMessage(client.error())));
        }
        finish();
        co_return;
    }
    const auto page =
        co_await client->fetchPaymentIntents(cursor, StripeSandboxDashboardModel::paymentPageLimit);
    if (!self) {
        co_return;
    }
    if (!stillThisList()) {
        // Another account (or a fresh first page) is shown by now: the page is dropped.
        finish();
        co_return;
    }
    if (!page) {
        model_.assign(model_.paymentsMessage_,
                      std::optional<QString>(stripeErrorMessage(page.error())));
        finish();
        co_return;
    }
    std::vector<StripePaymentIntent> extended = model_.paymentIntents_;
    extended.insert(extended.end(), page->data.begin(), page->data.end());
    model_.assign(model_.paymentIntents_, std::move(extended));
    model_.assign(model_.paymentHasMore_, page->has_more);
    if (model_.menuBarPeriod_ == period) {
        model_.reportCache_->persistCachedReport();
    }
    model_.assign(model_.paymentsMessage_, std::optional<QString>());
    finish();
}

}  // namespace vk
