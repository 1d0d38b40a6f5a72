#include "models/stripe/StripeAccountRegistryFlows.h"

#include "models/stripe/StripeRefreshRun.h"
#include "models/stripe/StripeReportCache.h"
#include "stripe/StripeErrorText.h"

#include <QFuture>
#include <QPointer>
#include <QUuid>

#include <QCoroFuture>

#include <algorithm>

namespace vk {

namespace {

using VoidResult = KeychainStripeAccountsStore::Result<void>;
using KeyResult = StripeSandboxDashboardModel::KeyResult;
using DuplicateResult = KeychainStripeAccountsStore::Result<std::optional<StripeConnectedAccount>>;
using HistoryResult = KeychainStripeBalanceHistoryStore::Result<std::vector<StripeBalanceSnapshot>>;
using ClientResult = StripeSandboxClient::Result<StripeSandboxClient>;
using Subscriptions = StripeSandboxDashboardModel::Subscriptions;
using Transactions = StripeSandboxDashboardModel::Transactions;

bool hasAccount(const std::vector<StripeConnectedAccount>& accounts, const QString& id) {
    return std::any_of(accounts.begin(), accounts.end(),
                       [&id](const StripeConnectedAccount& account) { return account.id == id; });
}

// Writes the registry on the keychain worker; what a failure means is up to the caller.
QFuture<VoidResult> startSavingAccounts(KeychainWorker& writes,
                                        const KeychainStripeAccountsStore& accountsStore,
                                        std::vector<StripeConnectedAccount> accounts) {
    return writes.start([accountsStore, accounts = std::move(accounts)] {
        return accountsStore.saveAccounts(accounts);
    });
}

// Deletes an account's balance history on the keychain worker.
QFuture<VoidResult> startDeletingHistory(KeychainWorker& writes,
                                         const KeychainStripeBalanceHistoryStore& history) {
    return writes.start([history] { return history.deleteItem(); });
}

QString noLongerConnectedText() {
    return QStringLiteral("That Stripe account is no longer connected.");
}

}  // namespace

StripeAccountRegistryFlows::StripeAccountRegistryFlows(StripeSandboxDashboardModel& model)
    : model_(model) {}

// The registry or the carried-over history could not be read: the status stays unloaded, so
// that the next refresh reads it again.
void StripeAccountRegistryFlows::statusUnavailable() {
    model_.assign(model_.isConnected_, false);
    model_.setMessage(stripeStatusUnavailableText());
    model_.assign(model_.hasLoadedConnectionStatus_, false);
}

QCoro::Task<> StripeAccountRegistryFlows::loadConnectionStatus() {
    if (model_.hasLoadedConnectionStatus_) {
        co_return;
    }
    QPointer<StripeSandboxDashboardModel> self(&model_);

    const KeychainStripeAccountsStore accountsStore = model_.accountsStore_;
    const bool showsTestData = model_.modePolicy_.showsTestData;
    using Registry = KeychainStripeAccountsStore::Result<std::vector<StripeConnectedAccount>>;
    struct RegistryRead {
        Registry registry;
        std::vector<StripeConnectedAccount> restored;
    };
    // A registry lost with the preferences comes back from the key items first; the single key
    // of the older design moves in only when there is none.
    QFuture<RegistryRead> registryRead =
        model_.keychainWorker_->start([accountsStore, showsTestData]() -> RegistryRead {
            Registry restored = accountsStore.restoreFromKeyItemsIfNeeded(showsTestData);
            if (!restored) {
                return {std::unexpected(restored.error()), {}};
            }
            return {accountsStore.migrateLegacyKeyIfNeeded(), std::move(*restored)};
        });
    const RegistryRead read = co_await registryRead;
    if (!self) {
        co_return;
    }
    const Registry& registry = read.registry;
    if (!registry) {
        statusUnavailable();
        co_return;
    }
    for (const StripeConnectedAccount& account : read.restored) {
        model_.restoredAccountIDs_.insert(account.id);
    }

    std::vector<StripeConnectedAccount> usable;
    for (const StripeConnectedAccount& account : *registry) {
        if (model_.modePolicy_.canUse(account)) {
            usable.push_back(account);
        }
    }
    model_.assign(model_.connectedAccounts_, usable);

    std::optional<QFuture<bool>> tidy = model_.reportCache_->tidySubscriptionIdentifiers();
    if (tidy) {
        const bool tidied = co_await *tidy;
        Q_UNUSED(tidied);
        if (!self) {
            co_return;
        }
    }

    if (model_.connectedAccounts_.size() == 1) {
        const KeychainStripeBalanceHistoryStore own =
            model_.historyStore(model_.connectedAccounts_.front().id);
        const KeychainStripeBalanceHistoryStore legacy = model_.balanceHistoryStore_;
        const std::shared_ptr<const Clock> clock = model_.clock_;
        QFuture<bool> copy = model_.keychainWorker_->start([own, legacy, clock] {
            const HistoryResult current = own.load();
            if (!current) {
                return false;
            }
            if (!current->empty()) {
                return true;
            }
            const HistoryResult old = legacy.load();
            if (!old) {
                return false;
            }
            for (const StripeBalanceSnapshot& snapshot : *old) {
                if (!own.record(snapshot, clock->timeZone())) {
                    return false;
                }
            }
            return true;
        });
        const bool copied = co_await copy;
        if (!self) {
            co_return;
        }
        if (!copied) {
            statusUnavailable();
            co_return;
        }
    }

    const bool selectionUsable = model_.selectedAccountID_ &&
                                 hasAccount(model_.connectedAccounts_, *model_.selectedAccountID_);
    if (!selectionUsable) {
        model_.setSelectedAccountID(
            model_.connectedAccounts_.empty()
                ? std::nullopt
                : std::optional<QString>(model_.connectedAccounts_.front().id));
    }
    // The saved figures are on screen before the connection counts as loaded.
    QFuture<void> restored = model_.reportCache_->restoreCachedReport(model_.selectedAccountID_);
    co_await restored;
    if (!self) {
        co_return;
    }
    model_.assign(model_.isConnected_, !model_.connectedAccounts_.empty());
    model_.assign(model_.hasLoadedConnectionStatus_, true);
}

QCoro::Task<> StripeAccountRegistryFlows::connectAccount(
    QString enteredKey, std::optional<QString> replacingAccountID) {
    if (model_.isConnectingAccount_) {
        co_return;
    }
    QPointer<StripeSandboxDashboardModel> self(&model_);
    model_.assign(model_.isConnectingAccount_, true);
    // Every way out below ends the busy state; a destroyed model has nothing left to update.
    const auto fail = [this](QString text) {
        model_.setMessage(std::move(text));
        model_.assign(model_.isConnectingAccount_, false);
    };

    const auto normalized = model_.modePolicy_.normalizedStripeKey(enteredKey);
    if (!normalized) {
        // The release build's prefix advice helps only with a restricted key; anything else (a
        // secret key "sk_…", a publishable key, stray text) is told to use a restricted key.
        QStringView bare(enteredKey);
        if (bare.startsWith(ProviderModePolicy::releaseTestKeyPrefix)) {
            bare = bare.sliced(ProviderModePolicy::releaseTestKeyPrefix.size());
        }
        fail(model_.modePolicy_.showsTestData || !StripeSandboxClient::isRestrictedKey(bare)
                 ? stripeErrorMessage(StripeSandboxError::invalidKey)
                 : QStringLiteral("In this release, test keys must start with kestrum: followed "
                                  "by the restricted key."));
        co_return;
    }
    if (replacingAccountID && !hasAccount(model_.connectedAccounts_, *replacingAccountID)) {
        fail(noLongerConnectedText());
        co_return;
    }
    const QString key = normalized->key;
    const ClientResult client = model_.makeClient(key);
    if (!client) {
        fail(
            stripeErrorMessage(client.error(), QString::fromLatin1(StripePermission::accountRead)));
        co_return;
    }

    const auto profile = co_await client->fetchAccountProfile();
    if (!self) {
        co_return;
    }
    if (!profile) {
        fail(stripeErrorMessage(profile.error(),
                                QString::fromLatin1(StripePermission::accountRead)));
        co_return;
    }
    const auto balance = co_await client->fetchBalance();
    if (!self) {
        co_return;
    }
    if (!balance) {
        fail(stripeErrorMessage(balance.error()));
        co_return;
    }
    const bool livemode = balance->livemode;

    const KeychainStripeAccountsStore accountsStore = model_.accountsStore_;
    QFuture<DuplicateResult> duplicateLookup =
        model_.keychainWorker_->start([accountsStore, key, replacingAccountID] {
            return accountsStore.account(key, replacingAccountID);
        });
    const DuplicateResult duplicate = co_await duplicateLookup;
    if (!self) {
        co_return;
    }
    if (!duplicate) {
        fail(stripeStoreErrorMessage(duplicate.error()));
        co_return;
    }
    if (*duplicate) {
        const StripeConnectedAccount existing = **duplicate;
        model_.selectAccount(existing.id);
        fail(existing.name + QStringLiteral(" is already connected."));
        co_return;
    }

    const QString accountID = replacingAccountID
                                  ? *replacingAccountID
                                  : QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const KeychainStripeTestKeyStore keyStore = model_.accountsStore_.keyStore(accountID);
    QFuture<KeyResult> currentRead = model_.loadKeyInBackground(accountID);
    const KeyResult current = co_await currentRead;
    if (!self) {
        co_return;
    }
    if (!current) {
        fail(stripeStoreErrorMessage(current.error()));
        co_return;
    }
    if (*current && **current != key) {
        // A different key may well be a different Stripe account: nothing of the old one stays,
        // and a refresh still working with the old key must not write its figures back.
        bumpKeyGeneration(accountID);
        QFuture<VoidResult> historyDelete =
            startDeletingHistory(*model_.keychainWorker_, model_.historyStore(accountID));
        const VoidResult deleted = co_await historyDelete;
        if (!self) {
            co_return;
        }
        if (!deleted) {
            fail(stripeStoreErrorMessage(deleted.error()));
            co_return;
        }
        model_.reportCache_->deleteAccountReports(accountID);
    }
    // The account may have been removed while the steps above waited; a key saved for it now
    // would stay in the keychain with no registry entry to find it.
    if (replacingAccountID && !hasAccount(model_.connectedAccounts_, accountID)) {
        fail(noLongerConnectedText());
        co_return;
    }
    QFuture<VoidResult> keySave =
        model_.keychainWorker_->start([keyStore, key] { return keyStore.save(key); });
    const VoidResult saved = co_await keySave;
    if (!self) {
        co_return;
    }
    if (!saved) {
        fail(stripeStoreErrorMessage(saved.error()));
        co_return;
    }
    if (replacingAccountID && !hasAccount(model_.connectedAccounts_, accountID)) {
        // Removed while the key was being saved: its key delete ran first, so this key is taken
        // back out.
        QFuture<VoidResult> keyDelete = model_.keychainWorker_->start(
            [accountsStore, accountID] { return accountsStore.deleteKey(accountID); });
        const VoidResult undone = co_await keyDelete;
        Q_UNUSED(undone);
        if (!self) {
            co_return;
        }
        fail(noLongerConnectedText());
        co_return;
    }

    const QString name = profile->displayName().value_or(QStringLiteral("Stripe"));
    std::vector<StripeConnectedAccount> accounts = model_.connectedAccounts_;
    if (replacingAccountID) {
        for (StripeConnectedAccount& account : accounts) {
            if (account.id == accountID) {
                account.name = name;
                account.livemode = livemode;
                account.releaseTestKeyEnabled = normalized->releaseTestKeyEnabled;
                break;
            }
        }
    } else {
        accounts.push_back(StripeConnectedAccount{accountID, name, livemode, true,
                                                  model_.modePolicy_.showsTestData || livemode,
                                                  normalized->releaseTestKeyEnabled});
    }
    model_.assign(model_.connectedAccounts_, accounts);
    QFuture<VoidResult> registrySave =
        startSavingAccounts(*model_.keychainWorker_, accountsStore, accounts);
    const VoidResult registered = co_await registrySave;
    if (!self) {
        co_return;
    }
    if (!registered) {
        fail(stripeStoreErrorMessage(registered.error()));
        co_return;
    }

    model_.setSelectedAccountID(accountID);
    model_.setShowingAllAccounts(false);
    model_.assign(model_.isConnected_, true);
    model_.assign(model_.hasLoadedConnectionStatus_, true);

    const KeychainStripeBalanceHistoryStore history = model_.historyStore(accountID);
    QFuture<HistoryResult> historyRead =
        model_.keychainWorker_->start([history] { return history.load(); });
    const HistoryResult loaded = co_await historyRead;
    if (!self) {
        co_return;
    }
    model_.assign(model_.balanceHistory_, loaded ? *loaded : std::vector<StripeBalanceSnapshot>());

    co_await model_.refresh(PurchaseRefreshOrigin::manual);
    if (!self) {
        co_return;
    }
    model_.assign(model_.isConnectingAccount_, false);
}

QCoro::Task<> StripeAccountRegistryFlows::setAccount(QString accountID, std::optional<bool> visible,
                                                     std::optional<bool> included) {
    std::vector<StripeConnectedAccount> accounts = model_.connectedAccounts_;
    const auto entry = std::find_if(
        accounts.begin(), accounts.end(),
        [&accountID](const StripeConnectedAccount& account) { return account.id == accountID; });
    if (entry == accounts.end()) {
        co_return;
    }
    if (included.value_or(false) && !model_.modePolicy_.canUse(*entry)) {
        co_return;
    }
    const bool turnsIncludedOn = included.value_or(false) && !entry->includedInTotal;
    if (visible) {
        entry->isVisible = *visible;
    }
    if (included) {
        entry->includedInTotal = *included;
    }
    model_.assign(model_.connectedAccounts_, accounts);
    if (turnsIncludedOn) {
        // Sales kept for an excluded account may be of another period (they were loaded while it
        // was selected); the included total stays absent until its sales are loaded for this one.
        std::map<QString, Transactions> sales = model_.reportingTransactionsByAccount_;
        sales.erase(accountID);
        model_.assign(model_.reportingTransactionsByAccount_, std::move(sales));
    }

    QPointer<StripeSandboxDashboardModel> self(&model_);
    QFuture<VoidResult> registrySave =
        startSavingAccounts(*model_.keychainWorker_, model_.accountsStore_, accounts);
    const VoidResult saved = co_await registrySave;
    if (!self) {
        co_return;
    }
    if (!saved) {
        model_.setMessage(stripeStatusUnavailableText());
        co_return;
    }

    const std::optional<StripeConnectedAccount> selected = model_.selectedAccount();
    const std::vector<StripeConnectedAccount> visibleNow = model_.visibleAccounts();
    if (selected && !selected->isVisible && !visibleNow.empty()) {
        const bool wasShowingAll = model_.isShowingAllAccounts_;
        model_.selectAccount(visibleNow.front().id);
        if (wasShowingAll) {
            model_.setShowingAllAccounts(true);
        }
    }
    if (turnsIncludedOn) {
        // The running work may have chosen the accounts to load before this one was included:
        // the run that loads its sales is owed, never dropped as redundant.
        model_.refreshRun_->queueFollowUpIfBusy();
    }
    co_await model_.refresh(PurchaseRefreshOrigin::manual);
}

QCoro::Task<> StripeAccountRegistryFlows::removeAccount(QString accountID) {
    if (!hasAccount(model_.connectedAccounts_, accountID)) {
        co_return;
    }
    QPointer<StripeSandboxDashboardModel> self(&model_);
    const KeychainStripeAccountsStore accountsStore = model_.accountsStore_;
    QFuture<VoidResult> keyDelete = model_.keychainWorker_->start(
        [accountsStore, accountID] { return accountsStore.deleteKey(accountID); });
    const VoidResult keyDeleted = co_await keyDelete;
    if (!self) {
        co_return;
    }
    if (!keyDeleted) {
        model_.setMessage(stripeStatusUnavailableText());
        co_return;
    }
    // A refresh of this account still under way must not write its figures back.
    bumpKeyGeneration(accountID);

    const auto forgetAccount = [this, &accountID] {
        std::map<QString, Subscriptions> subscriptions = model_.subscriptionsByAccountID_;
        subscriptions.erase(accountID);
        model_.assignSubscriptions(std::move(subscriptions));
        std::set<QString> failed = model_.subscriptionLookupFailuresByAccountID_;
        failed.erase(accountID);
        model_.assign(model_.subscriptionLookupFailuresByAccountID_, failed);
    };
    std::vector<StripeConnectedAccount> accounts = model_.connectedAccounts_;
    std::erase_if(accounts, [&accountID](const StripeConnectedAccount& account) {
        return account.id == accountID;
    });
    model_.assign(model_.connectedAccounts_, accounts);
    forgetAccount();
    std::map<QString, StripeSubscriptionMetrics> metrics = model_.subscriptionMetricsByAccountID_;
    metrics.erase(accountID);
    model_.assign(model_.subscriptionMetricsByAccountID_, std::move(metrics));

    QFuture<VoidResult> registrySave =
        startSavingAccounts(*model_.keychainWorker_, accountsStore, accounts);
    const VoidResult saved = co_await registrySave;
    if (!self) {
        co_return;
    }
    if (!saved) {
        model_.setMessage(stripeStatusUnavailableText());
        co_return;
    }
    QFuture<VoidResult> historyDelete =
        startDeletingHistory(*model_.keychainWorker_, model_.historyStore(accountID));
    const VoidResult historyDeleted = co_await historyDelete;
    if (!self) {
        co_return;
    }
    if (!historyDeleted) {
        model_.setMessage(stripeStatusUnavailableText());
        co_return;
    }
    model_.reportCache_->deleteAccountReports(accountID);
    forgetAccount();

    model_.assign(model_.isConnected_, !model_.connectedAccounts_.empty());
    model_.setSelectedAccountID(model_.connectedAccounts_.empty()
                                    ? std::nullopt
                                    : std::optional<QString>(model_.connectedAccounts_.front().id));
    if (model_.selectedAccountID_) {
        co_await model_.refresh(PurchaseRefreshOrigin::manual);
        if (!self) {
            co_return;
        }
    } else {
        model_.clearSelectedAccountData();
    }
    model_.setMessage(stripeDisconnectedText());
}

std::uint64_t StripeAccountRegistryFlows::keyGeneration(const QString& accountID) const {
    const auto entry = keyGenerations_.find(accountID);
    return entry != keyGenerations_.end() ? entry->second : 0;
}

void StripeAccountRegistryFlows::bumpKeyGeneration(const QString& accountID) {
    ++keyGenerations_[accountID];
}

}  // namespace vk
