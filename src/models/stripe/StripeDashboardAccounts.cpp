// Loading the registry, and connecting, re-keying, showing, including and removing accounts.
#include "models/stripe/StripeSandboxDashboardModel.h"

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

using StoreError = StripeStoreError;
using VoidResult = KeychainStripeAccountsStore::Result<void>;
using KeyResult = KeychainStripeTestKeyStore::Result<std::optional<QString>>;
using DuplicateResult = KeychainStripeAccountsStore::Result<std::optional<StripeConnectedAccount>>;
using HistoryResult = KeychainStripeBalanceHistoryStore::Result<std::vector<StripeBalanceSnapshot>>;

// Prefers the message of the Stripe error the store failure carries; a failure without one falls
// back to the general status-unavailable text.
QString storeFailureText(const StoreError& error) {
    const std::optional<StripeSandboxError> stripe = error.stripeError();
    return stripe ? stripeErrorMessage(*stripe) : stripeStatusUnavailableText();
}

// Matches by id alone. connectAccount asks this again after its waits, because the account list
// can change while a coroutine is suspended.
bool hasAccount(const std::vector<StripeConnectedAccount>& accounts, const QString& id) {
    return std::any_of(accounts.begin(), accounts.end(),
                       [&id](const StripeConnectedAccount& account) { return account.id == id; });
}

// Writes the registry on the keychain worker; what a failure means is up to the caller.
QFuture<VoidResult> startSavingAccounts(KeychainWorker& writes,
                                        const KeychainStripeAccountsStore& accountsStore,
                                        std::vector<StripeConnectedAccount> accounts) {
    // The store and the list are captured by value, so the worker writes the list as it stood at
    // the call, whatever happens to the model's own list meanwhile.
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

// Works in stages that build on each other: read the registry, keep the usable accounts, tidy the
// report cache, carry the older history over, settle the selection, restore its report. A failed
// registry read or history copy ends the load early with the loaded flag false, so a later call
// starts again from the first stage.
QCoro::Task<> StripeSandboxDashboardModel::loadConnectionStatus() {
    // Set only after a complete load or a successful connect; from then on a call returns here
    // without touching the keychain.
    if (hasLoadedConnectionStatus_) {
        co_return;
    }
    // The model can be destroyed while the coroutine is suspended. The QPointer then reads null,
    // so it is checked after each wait before any member is used.
    QPointer<StripeSandboxDashboardModel> self(this);

    // A local copy lets the worker's lambda hold the store itself and not reach through the model,
    // which may be gone by the time the lambda runs.
    const KeychainStripeAccountsStore accountsStore = accountsStore_;
    QFuture<KeychainStripeAccountsStore::Result<std::vector<StripeConnectedAccount>>> registryRead =
        keychainWorker_->start([accountsStore] { return accountsStore.migrateLegacyKeyIfNeeded(); });
    const auto registry = co_await registryRead;
    if (!self) {
        co_return;
    }
    if (!registry) {
        assign(isConnected_, false);
        setMessage(stripeStatusUnavailableText());
        assign(hasLoadedConnectionStatus_, false);
        co_return;
    }

    // Keeps the stored order, which matters below: the first usable account becomes the selection
    // when the previous one cannot be kept.
    std::vector<StripeConnectedAccount> usable;
    for (const StripeConnectedAccount& account : *registry) {
        if (modePolicy_.canUse(account)) {
            usable.push_back(account);
        }
    }
    assign(connectedAccounts_, usable);

    // An absent future means there is nothing to wait for. The outcome is deliberately ignored: a
    // tidy that reports false does not stop the accounts from loading.
    std::optional<QFuture<bool>> tidy = reportCache_->tidySubscriptionIdentifiers();
    if (tidy) {
        const bool tidied = co_await *tidy;
        Q_UNUSED(tidied);
        if (!self) {
            co_return;
        }
    }

    // The older design kept one history that names no account, so it is carried over only when
    // exactly one usable account exists. With none or several this step is skipped.
    if (connectedAccounts_.size() == 1) {
        const KeychainStripeBalanceHistoryStore own = historyStore(connectedAccounts_.front().id);
        const KeychainStripeBalanceHistoryStore legacy = balanceHistoryStore_;
        const std::shared_ptr<const Clock> clock = clock_;
        QFuture<bool> copy = keychainWorker_->start([own, legacy, clock] {
            const HistoryResult current = own.load();
            if (!current) {
                return false;
            }
            // An account that already has snapshots of its own keeps them as they are, and the
            // older history is not read at all.
            if (!current->empty()) {
                return true;
            }
            const HistoryResult old = legacy.load();
            if (!old) {
                return false;
            }
            // An empty older history runs no iterations and counts as success. The first snapshot
            // that cannot be recorded ends the copy with false.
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
        // A failed copy is handled like an unreadable registry: the connection shows as
        // unavailable, and the flag stays false so the next call runs the load again.
        if (!copied) {
            assign(isConnected_, false);
            setMessage(stripeStatusUnavailableText());
            assign(hasLoadedConnectionStatus_, false);
            co_return;
        }
    }

    // The earlier selection survives only if its account is still in the usable list. With B
    // selected and A and C usable, the selection moves to A; with no usable account it becomes
    // none. This has to be settled before the cached report is restored, because the restore is
    // given the selected id.
    const bool selectionUsable =
        selectedAccountID_ && std::any_of(connectedAccounts_.begin(), connectedAccounts_.end(),
                                          [this](const StripeConnectedAccount& a) {
                                              return a.id == *selectedAccountID_;
                                          });
    if (!selectionUsable) {
        setSelectedAccountID(connectedAccounts_.empty()
                                 ? std::nullopt
                                 : std::optional<QString>(connectedAccounts_.front().id));
    }
    // The saved figures are on screen before the connection counts as loaded.
    QFuture<void> restored = reportCache_->restoreCachedReport(selectedAccountID_);
    co_await restored;
    if (!self) {
        co_return;
    }
    // An empty registry is still a successful load: it ends as not connected, but loaded.
    assign(isConnected_, !connectedAccounts_.empty());
    assign(hasLoadedConnectionStatus_, true);
}

// Nothing is stored until Stripe has answered for both profile and balance and the key has proved
// not to be a duplicate. Then the order is: clear what a different earlier key left, save the key,
// save the registry entry, select the account, refresh. Each failure goes through the local fail
// helper and ends the call.
QCoro::Task<> StripeSandboxDashboardModel::connectAccount(
    QString enteredKey, std::optional<QString> replacingAccountID) {
    // A second call made while one is suspended returns silently; the first call's message and
    // busy state are left alone.
    if (isConnectingAccount_) {
        co_return;
    }
    QPointer<StripeSandboxDashboardModel> self(this);
    assign(isConnectingAccount_, true);
    // Every way out below ends the busy state; a destroyed model has nothing left to update.
    const auto fail = [this](QString text) {
        setMessage(std::move(text));
        assign(isConnectingAccount_, false);
    };

    // From here on the normalized key is used, not the pasted text. The refusal message depends on
    // the mode, since a mode that hides test data expects test keys in a special form.
    const auto normalized = modePolicy_.normalizedStripeKey(enteredKey);
    if (!normalized) {
        fail(modePolicy_.showsTestData
                 ? stripeErrorMessage(StripeSandboxError::invalidKey)
                 : QStringLiteral("In this release, test keys must start with kestrum: followed "
                                  "by the restricted key."));
        co_return;
    }
    // Refuses early, before any request to Stripe. The same check is repeated around the key save,
    // because the account can be removed during the waits in between.
    if (replacingAccountID && !hasAccount(connectedAccounts_, *replacingAccountID)) {
        fail(noLongerConnectedText());
        co_return;
    }
    const QString key = normalized->key;
    const Result<StripeSandboxClient> client = makeClient(key);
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
    // The balance serves two purposes: it shows that the key can read it, and its livemode flag is
    // what gets recorded for the account.
    const auto balance = co_await client->fetchBalance();
    if (!self) {
        co_return;
    }
    if (!balance) {
        fail(stripeErrorMessage(balance.error()));
        co_return;
    }
    const bool livemode = balance->livemode;

    const KeychainStripeAccountsStore accountsStore = accountsStore_;
    QFuture<DuplicateResult> duplicateLookup =
        keychainWorker_->start([accountsStore, key, replacingAccountID] {
            return accountsStore.account(key, replacingAccountID);
        });
    const DuplicateResult duplicate = co_await duplicateLookup;
    if (!self) {
        co_return;
    }
    if (!duplicate) {
        fail(storeFailureText(duplicate.error()));
        co_return;
    }
    // There are two layers here: the result says whether the lookup worked, the optional inside it
    // whether an account was found, hence the double dereference. A match is selected for the
    // user, and nothing is stored.
    if (*duplicate) {
        const StripeConnectedAccount existing = **duplicate;
        selectAccount(existing.id);
        fail(existing.name + QStringLiteral(" is already connected."));
        co_return;
    }

    // Re-keying keeps the id, so the registry entry and the stores looked up by that id carry on.
    // A new account gets a random UUID, which has no relation to its key.
    const QString accountID = replacingAccountID
                                  ? *replacingAccountID
                                  : QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const KeychainStripeTestKeyStore keyStore = accountsStore_.keyStore(accountID);
    QFuture<KeyResult> currentRead = keychainWorker_->start([keyStore] { return keyStore.load(); });
    const KeyResult current = co_await currentRead;
    if (!self) {
        co_return;
    }
    if (!current) {
        fail(storeFailureText(current.error()));
        co_return;
    }
    // Three cases: no stored key, as for a new account, skips the block; pasting the same key
    // again also skips it and keeps history and reports; only a different key clears them.
    if (*current && **current != key) {
        // A different key may well be a different Stripe account: nothing of the old one stays,
        // and a refresh still working with the old key must not write its figures back.
        bumpKeyGeneration(accountID);
        // The history has to be gone before the new key is saved. If the delete fails, connecting
        // stops here with the old key still in the keychain.
        QFuture<VoidResult> historyDelete = startDeletingHistory(*keychainWorker_, historyStore(accountID));
        const VoidResult deleted = co_await historyDelete;
        if (!self) {
            co_return;
        }
        if (!deleted) {
            fail(storeFailureText(deleted.error()));
            co_return;
        }
        reportCache_->deleteAccountReports(accountID);
    }
    // The account may have been removed while the steps above waited; a key saved for it now
    // would stay in the keychain with no registry entry to find it.
    if (replacingAccountID && !hasAccount(connectedAccounts_, accountID)) {
        fail(noLongerConnectedText());
        co_return;
    }
    QFuture<VoidResult> keySave = keychainWorker_->start([keyStore, key] { return keyStore.save(key); });
    const VoidResult saved = co_await keySave;
    if (!self) {
        co_return;
    }
    if (!saved) {
        fail(storeFailureText(saved.error()));
        co_return;
    }
    if (replacingAccountID && !hasAccount(connectedAccounts_, accountID)) {
        // Removed while the key was being saved: its key delete ran first, so this key is taken
        // back out.
        QFuture<VoidResult> keyDelete = keychainWorker_->start(
            [accountsStore, accountID] { return accountsStore.deleteKey(accountID); });
        const VoidResult undone = co_await keyDelete;
        Q_UNUSED(undone);
        if (!self) {
            co_return;
        }
        fail(noLongerConnectedText());
        co_return;
    }

    // A profile may come without a display name; the account is then listed simply as Stripe.
    const QString name = profile->displayName().value_or(QStringLiteral("Stripe"));
    // There is no wait between taking this copy and assigning it back, so a change made by another
    // call cannot be overwritten by an outdated list.
    std::vector<StripeConnectedAccount> accounts = connectedAccounts_;
    // Re-keying updates only what the key determines. The visible and included settings the user
    // chose stay as they were.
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
        // The values are positional, so they must follow the struct's field order. The fifth is
        // true for a live key in either mode, and for a test key only when the mode shows test
        // data: a test key with showsTestData false gives false.
        accounts.push_back(StripeConnectedAccount{accountID, name, livemode, true,
                                                  modePolicy_.showsTestData || livemode,
                                                  normalized->releaseTestKeyEnabled});
    }
    assign(connectedAccounts_, accounts);
    QFuture<VoidResult> registrySave = startSavingAccounts(*keychainWorker_, accountsStore, accounts);
    const VoidResult registered = co_await registrySave;
    if (!self) {
        co_return;
    }
    if (!registered) {
        fail(storeFailureText(registered.error()));
        co_return;
    }

    // Reached only once both key and registry entry are stored. Marking the status as loaded also
    // makes a later loadConnectionStatus return at once.
    setSelectedAccountID(accountID);
    setShowingAllAccounts(false);
    assign(isConnected_, true);
    assign(hasLoadedConnectionStatus_, true);

    const KeychainStripeBalanceHistoryStore history = historyStore(accountID);
    QFuture<HistoryResult> historyRead = keychainWorker_->start([history] { return history.load(); });
    const HistoryResult loaded = co_await historyRead;
    if (!self) {
        co_return;
    }
    // An unreadable history is shown as empty and does not undo the connection.
    assign(balanceHistory_, loaded ? *loaded : std::vector<StripeBalanceSnapshot>());

    // The busy flag stays set through this first refresh, so another connect is refused until it
    // ends.
    co_await refresh(PurchaseRefreshOrigin::manual);
    if (!self) {
        co_return;
    }
    assign(isConnectingAccount_, false);
}

// An absent option leaves that setting unchanged, and one call can change both. The new list is in
// memory before it is saved; the selection change and the refresh wait for the save to succeed.
QCoro::Task<> StripeSandboxDashboardModel::setAccount(QString accountID,
                                                      std::optional<bool> visible,
                                                      std::optional<bool> included) {
    std::vector<StripeConnectedAccount> accounts = connectedAccounts_;
    // The search runs on the copy, so the edits through this iterator reach the model only with
    // the assign below.
    const auto entry = std::find_if(
        accounts.begin(), accounts.end(),
        [&accountID](const StripeConnectedAccount& account) { return account.id == accountID; });
    if (entry == accounts.end()) {
        co_return;
    }
    // Only switching inclusion on is subject to the mode policy. A refusal ends the whole call, so
    // a visible value passed along with it is not applied either.
    if (included.value_or(false) && !modePolicy_.canUse(*entry)) {
        co_return;
    }
    // Must be worked out before the entry is overwritten below. Passing true for an account
    // already included gives false, so its loaded sales are kept.
    const bool turnsIncludedOn = included.value_or(false) && !entry->includedInTotal;
    if (visible) {
        entry->isVisible = *visible;
    }
    if (included) {
        entry->includedInTotal = *included;
    }
    assign(connectedAccounts_, accounts);
    if (turnsIncludedOn) {
        // Sales kept for an excluded account may be of another period (they were loaded while it
        // was selected); the included total stays absent until its sales are loaded for this one.
        std::map<QString, Transactions> sales = reportingTransactionsByAccount_;
        sales.erase(accountID);
        assign(reportingTransactionsByAccount_, std::move(sales));
    }

    QPointer<StripeSandboxDashboardModel> self(this);
    QFuture<VoidResult> registrySave = startSavingAccounts(*keychainWorker_, accountsStore_, accounts);
    const VoidResult saved = co_await registrySave;
    if (!self) {
        co_return;
    }
    if (!saved) {
        setMessage(stripeStatusUnavailableText());
        co_return;
    }

    const std::optional<StripeConnectedAccount> selected = selectedAccount();
    const std::vector<StripeConnectedAccount> visibleNow = visibleAccounts();
    // Hiding the selected account moves the selection to the first visible one. If none is
    // visible, the selection stays where it is.
    if (selected && !selected->isVisible && !visibleNow.empty()) {
        // Read before selectAccount and put back after it, so hiding an account does not take the
        // user out of the all-accounts view.
        const bool wasShowingAll = isShowingAllAccounts_;
        selectAccount(visibleNow.front().id);
        if (wasShowingAll) {
            setShowingAllAccounts(true);
        }
    }
    if (turnsIncludedOn) {
        // The running work may have chosen the accounts to load before this one was included:
        // the run that loads its sales is owed, never dropped as redundant.
        refreshRun_->queueFollowUpIfBusy();
    }
    co_await refresh(PurchaseRefreshOrigin::manual);
}

// The key goes first: if it cannot be deleted, the account stays listed with its data untouched.
// After that come the in-memory entry, the saved registry, the history and the cached reports.
QCoro::Task<> StripeSandboxDashboardModel::removeAccount(QString accountID) {
    if (!hasAccount(connectedAccounts_, accountID)) {
        co_return;
    }
    QPointer<StripeSandboxDashboardModel> self(this);
    const KeychainStripeAccountsStore accountsStore = accountsStore_;
    QFuture<VoidResult> keyDelete =
        keychainWorker_->start([accountsStore, accountID] { return accountsStore.deleteKey(accountID); });
    const VoidResult keyDeleted = co_await keyDelete;
    if (!self) {
        co_return;
    }
    if (!keyDeleted) {
        setMessage(stripeStatusUnavailableText());
        co_return;
    }
    // A refresh of this account still under way must not write its figures back.
    bumpKeyGeneration(accountID);

    // Runs twice: at once, so the figures disappear with the account, and again after the keychain
    // waits, in case other work put entries back meanwhile.
    const auto forgetAccount = [this, &accountID] {
        std::map<QString, Subscriptions> subscriptions = subscriptionsByAccountID_;
        subscriptions.erase(accountID);
        assignSubscriptions(std::move(subscriptions));
        std::set<QString> failed = subscriptionLookupFailuresByAccountID_;
        failed.erase(accountID);
        assign(subscriptionLookupFailuresByAccountID_, failed);
    };
    std::vector<StripeConnectedAccount> accounts = connectedAccounts_;
    std::erase_if(accounts, [&accountID](const StripeConnectedAccount& account) {
        return account.id == accountID;
    });
    // The account leaves the list before the next wait, so a connectAccount call re-keying it
    // finds it gone at its next check.
    assign(connectedAccounts_, accounts);
    forgetAccount();
    std::map<QString, StripeSubscriptionMetrics> metrics = subscriptionMetricsByAccountID_;
    metrics.erase(accountID);
    assign(subscriptionMetricsByAccountID_, std::move(metrics));

    QFuture<VoidResult> registrySave = startSavingAccounts(*keychainWorker_, accountsStore, accounts);
    const VoidResult saved = co_await registrySave;
    if (!self) {
        co_return;
    }
    if (!saved) {
        setMessage(stripeStatusUnavailableText());
        co_return;
    }
    QFuture<VoidResult> historyDelete = startDeletingHistory(*keychainWorker_, historyStore(accountID));
    const VoidResult historyDeleted = co_await historyDelete;
    if (!self) {
        co_return;
    }
    if (!historyDeleted) {
        setMessage(stripeStatusUnavailableText());
        co_return;
    }
    reportCache_->deleteAccountReports(accountID);
    forgetAccount();

    assign(isConnected_, !connectedAccounts_.empty());
    // The selection falls to the first remaining account, or to none when the last one was
    // removed.
    setSelectedAccountID(connectedAccounts_.empty()
                             ? std::nullopt
                             : std::optional<QString>(connectedAccounts_.front().id));
    // With an account left, its figures are refreshed; without one there is nothing to load, so
    // the old account's data is cleared instead.
    if (selectedAccountID_) {
        co_await refresh(PurchaseRefreshOrigin::manual);
        if (!self) {
            co_return;
        }
    } else {
        clearSelectedAccountData();
    }
    // Set last, so this is the message that stands once the refresh has finished.
    setMessage(stripeDisconnectedText());
}

}  // namespace vk
