#include "models/stripe/StripeAccountRegistryFlows.h"

#include "models/stripe/StripeIncludedSalesLoader.h"
#include "models/stripe/StripeRefreshFreshness.h"
#include "models/stripe/StripeRefreshRun.h"
#include "models/stripe/StripeReportCache.h"
#include "platform/StringCatalog.h"
#include "reporting/StripeDashboardFigures.h"
#include "stripe/StripeErrorText.h"

#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QUuid>

#include <QCoroFuture>

#include <algorithm>
#include <chrono>

namespace vk {

namespace {

using VoidResult = KeychainStripeAccountsStore::Result<void>;
using KeyResult = StripeModelCore::KeyResult;
using DuplicateResult = KeychainStripeAccountsStore::Result<std::optional<StripeConnectedAccount>>;
using HistoryResult = KeychainStripeBalanceHistoryStore::Result<std::vector<StripeBalanceSnapshot>>;
using ClientResult = StripeSandboxClient::Result<StripeSandboxClient>;
using Registry = KeychainStripeAccountsStore::Result<std::vector<StripeConnectedAccount>>;
using State = StripeDashboardState;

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
    return uiText("That Stripe account is no longer connected.");
}

}  // namespace

StripeAccountRegistryFlows::StripeAccountRegistryFlows(StripeModelCore& core,
                                                       StripeReportCache& reportCache,
                                                       StripeIncludedSalesLoader& salesLoader,
                                                       StripeRefreshRun& refreshRun)
    : core_(core), reportCache_(reportCache), salesLoader_(salesLoader), refreshRun_(refreshRun) {}

// The registry or the carried-over history could not be read: the status stays unloaded, so
// that the next refresh reads it again.
void StripeAccountRegistryFlows::statusUnavailable() {
    core_.update([](State& s) {
        s.isConnected = false;
        s.hasLoadedConnectionStatus = false;
    });
    core_.setMessage(stripeStatusUnavailableText());
}

QFuture<StripeAccountRegistryFlows::RegistryRead> StripeAccountRegistryFlows::startReadingRegistry()
    const {
    const KeychainStripeAccountsStore accountsStore = core_.services().accountsStore;
    const ProviderModePolicy policy = core_.services().modePolicy;
    // A registry lost with the preferences comes back from the key items first; the single key
    // of the older design moves in only when there is none.
    return core_.worker().start([accountsStore, policy] {
        Registry restored = accountsStore.restoreFromKeyItemsIfNeeded(policy.showsTestData);
        if (!restored) {
            return RegistryRead{false, {}, {}};
        }
        Registry registry = accountsStore.migrateLegacyKeyIfNeeded();
        if (!registry) {
            return RegistryRead{false, {}, {}};
        }
        RegistryRead read{true, std::move(*restored), {}};
        for (StripeConnectedAccount& account : *registry) {
            if (policy.canUse(account)) {
                read.usable.push_back(std::move(account));
            }
        }
        return read;
    });
}

void StripeAccountRegistryFlows::applyRegistry(RegistryRead read) {
    for (const StripeConnectedAccount& account : read.restored) {
        core_.restoredAccountIDs().insert(account.id);
    }
    core_.update([&read](State& s) {
        return replaceIfDifferent(s.connectedAccounts, std::move(read.usable));
    });
}

QFuture<bool> StripeAccountRegistryFlows::startCarryingOverLegacyHistory(
    QFuture<RegistryRead> registryRead) const {
    const std::shared_ptr<Keychain> keychain = core_.services().keychain;
    const KeychainStripeBalanceHistoryStore legacy = core_.services().balanceHistoryStore;
    const QTimeZone zone = core_.zone();
    return core_.worker().start([registryRead, keychain, legacy, zone] {
        // Queued behind the registry read on the same worker, so that read is over.
        const RegistryRead& read = registryRead.result();
        if (!read.succeeded) {
            return false;  // not attempted: the registry's failure is the one reported
        }
        if (read.usable.size() != 1) {
            return true;
        }
        const KeychainStripeBalanceHistoryStore own =
            StripeModelCore::historyStore(keychain, legacy.service(), read.usable.front().id);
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
        return std::all_of(old->begin(), old->end(), [&own, &zone](const auto& snapshot) {
            return own.record(snapshot, zone).has_value();
        });
    });
}

QCoro::Task<> StripeAccountRegistryFlows::loadConnectionStatus() {
    // The application starts the load as early as it can, and each view that shows Stripe figures
    // asks for it again when it appears: a call made while a load is under way ends with that
    // load instead of reading the registry, the histories and the archive a second time. The
    // status counts as loaded once the saved figures are up, which can be before the saved
    // report itself is: a caller still waits for the report.
    if (statusLoad_) {
        const QFuture<void> running = *statusLoad_;
        co_await running;
        co_return;
    }
    if (core_.state().hasLoadedConnectionStatus) {
        co_return;
    }
    QPointer<QObject> self(core_.context());
    QPromise<void> promise;
    promise.start();
    statusLoad_ = promise.future();
    co_await readConnectionStatus();
    if (self) {
        statusLoad_.reset();
    }
    promise.finish();
}

QCoro::Task<> StripeAccountRegistryFlows::readConnectionStatus() {
    QPointer<QObject> self(core_.context());
    // The registry, the history carried over and the saved report of the account shown last time
    // are queued on the keychain worker at once: each later read works from what the earlier ones
    // found there, so the worker goes from one to the next without waiting for this thread, which
    // applies each result in turn. The report read ahead is dropped unless that account is still
    // the one shown once the selection is settled.
    QFuture<RegistryRead> registryRead = startReadingRegistry();
    QFuture<bool> carriedOver = startCarryingOverLegacyHistory(registryRead);
    const std::optional<QString> shownBefore = core_.state().selectedAccountID;
    // The tray's figures of that report first: a small record, read while the report waits.
    std::optional<StripeReportCache::FiguresAhead> figuresAhead =
        shownBefore ? reportCache_.readFiguresAhead(*shownBefore) : std::nullopt;
    std::optional<StripeReportCache::ReadAhead> readAhead =
        shownBefore ? reportCache_.readAhead(*shownBefore) : std::nullopt;
    RegistryRead read = co_await registryRead;
    if (!self) {
        co_return;
    }
    if (!read.succeeded) {
        statusUnavailable();
        co_return;
    }
    applyRegistry(std::move(read));
    const bool carried = co_await carriedOver;
    if (!self) {
        co_return;
    }
    if (!carried) {
        statusUnavailable();
        co_return;
    }
    const std::vector<StripeConnectedAccount>& accounts = core_.state().connectedAccounts;
    const std::optional<QString>& selected = core_.state().selectedAccountID;
    if (!selected || !hasAccount(accounts, *selected)) {
        core_.setSelectedAccountID(accounts.empty() ? std::nullopt
                                                    : std::optional<QString>(accounts.front().id));
    }
    // The saved figures are on screen before the connection counts as loaded: those read ahead
    // when they came first, else the report's.
    QFuture<void> restored =
        reportCache_.restoreCachedReport(core_.state().selectedAccountID, std::move(readAhead));
    const auto markStatusLoaded = [](State& s) {
        s.isConnected = !s.connectedAccounts.empty();
        s.hasLoadedConnectionStatus = true;
    };
    if (figuresAhead) {
        auto figures = co_await figuresAhead->loaded;
        if (!self) {
            co_return;
        }
        if (!restored.isFinished() &&
            reportCache_.showFiguresAhead(*figuresAhead, std::move(figures))) {
            core_.update(markStatusLoaded);
        }
    }
    co_await restored;
    if (!self) {
        co_return;
    }
    core_.update(markStatusLoaded);
    // Re-encoding every record reads, opens, seals and writes the whole archive on the keychain
    // worker, seconds of work with a large one: queued now, it would hold up the key reads of the
    // refresh that follows the launch by as long. It waits until that refresh has ended, or runs
    // now when there is no account to refresh; should no refresh come, it runs after a while.
    if (core_.state().connectedAccounts.empty()) {
        reportCache_.tidySubscriptionIdentifiers();
    } else {
        reportCache_.tidySubscriptionIdentifiersAfterRefresh(std::chrono::seconds(30));
    }
}

void StripeAccountRegistryFlows::selectAccount(std::optional<QString> id) {
    if (!id) {
        core_.setShowingAllAccounts(false);
        core_.setSelectedAccountID(std::nullopt);
        reportCache_.restoreCachedReport(std::nullopt);
        return;
    }
    if (!hasAccount(core_.state().connectedAccounts, *id)) {
        return;
    }
    core_.setShowingAllAccounts(false);
    core_.setSelectedAccountID(id);
    reportCache_.restoreCachedReport(id);
    refreshRun_.startRefreshLater(PurchaseRefreshOrigin::manual);
}

void StripeAccountRegistryFlows::selectAllAccounts() {
    if (core_.state().connectedAccounts.empty()) {
        return;
    }
    core_.setShowingAllAccounts(true);
    if (!core_.state().selectedAccountID) {
        core_.setSelectedAccountID(core_.state().connectedAccounts.front().id);
    } else if (refreshRun_.readRecently(stripeFreshRefreshSeconds)) {
        // Every run reads all included accounts: one under way or just ended (the launch's, or
        // the one of the window that shows this scope) has what the wider scope shows. Another
        // would only read the same figures again, and the saved copy would stand in for them
        // meanwhile.
        return;
    }
    reportCache_.restoreCachedReport(core_.state().selectedAccountID);
    refreshRun_.startRefreshLater(PurchaseRefreshOrigin::manual);
}

void StripeAccountRegistryFlows::failConnecting(QString text) {
    connectFailure_ = text;
    core_.setMessage(std::move(text));
    core_.update([](State& s) { return replaceIfDifferent(s.isConnectingAccount, false); });
}

QString StripeAccountRegistryFlows::refusedKeyText(const QString& enteredKey) const {
    // The release build's prefix advice helps only with a restricted key; anything else (a
    // secret key "sk_…", a publishable key, stray text) is told to use a restricted key.
    QStringView bare(enteredKey);
    if (bare.startsWith(ProviderModePolicy::releaseTestKeyPrefix)) {
        bare = bare.sliced(ProviderModePolicy::releaseTestKeyPrefix.size());
    }
    return core_.services().modePolicy.showsTestData || !StripeSandboxClient::isRestrictedKey(bare)
               ? stripeErrorMessage(StripeSandboxError::invalidKey)
               : uiText(
                     "In this release, test keys must start with kestrum: followed by the "
                     "restricted key.");
}

QCoro::Task<std::optional<StripeAccountRegistryFlows::Candidate>>
StripeAccountRegistryFlows::checkKey(QString enteredKey,
                                     std::optional<QString> replacingAccountID) {
    QPointer<QObject> self(core_.context());
    const auto normalized = core_.services().modePolicy.normalizedStripeKey(enteredKey);
    if (!normalized) {
        failConnecting(refusedKeyText(enteredKey));
        co_return std::nullopt;
    }
    if (replacingAccountID && !hasAccount(core_.state().connectedAccounts, *replacingAccountID)) {
        failConnecting(noLongerConnectedText());
        co_return std::nullopt;
    }
    const QString accountRead = QString::fromLatin1(StripePermission::accountRead);
    const ClientResult client = core_.makeClient(normalized->key);
    if (!client) {
        failConnecting(stripeConnectErrorMessage(client.error(), accountRead));
        co_return std::nullopt;
    }
    const auto profile = co_await client->fetchAccountProfile();
    if (!self) {
        co_return std::nullopt;
    }
    if (!profile) {
        failConnecting(stripeConnectErrorMessage(profile.error(), accountRead));
        co_return std::nullopt;
    }
    const auto balance = co_await client->fetchBalance();
    if (!self) {
        co_return std::nullopt;
    }
    if (!balance) {
        failConnecting(stripeConnectErrorMessage(balance.error()));
        co_return std::nullopt;
    }
    co_return Candidate{normalized->key, normalized->releaseTestKeyEnabled,
                        profile->displayName().value_or(QStringLiteral("Stripe")),
                        balance->livemode};
}

QCoro::Task<bool> StripeAccountRegistryFlows::storeKey(QString accountID, QString key,
                                                       bool replacing) {
    QPointer<QObject> self(core_.context());
    const KeychainStripeAccountsStore accountsStore = core_.services().accountsStore;
    const auto stillConnected = [this, &accountID, replacing] {
        return !replacing || hasAccount(core_.state().connectedAccounts, accountID);
    };
    QFuture<KeyResult> currentRead = core_.loadKeyInBackground(accountID);
    const KeyResult current = co_await currentRead;
    if (!self) {
        co_return false;
    }
    if (!current) {
        failConnecting(stripeStoreErrorMessage(current.error()));
        co_return false;
    }
    if (*current && **current != key) {
        // A different key may well be a different Stripe account: nothing of the old one stays,
        // and a refresh still working with the old key must not write its figures back.
        core_.bumpKeyGeneration(accountID);
        QFuture<VoidResult> historyDelete =
            startDeletingHistory(core_.worker(), core_.historyStore(accountID));
        const VoidResult deleted = co_await historyDelete;
        if (!self) {
            co_return false;
        }
        if (!deleted) {
            failConnecting(stripeStoreErrorMessage(deleted.error()));
            co_return false;
        }
        forgetAccountData(accountID);
        // With what a run under way read under the old key before it was replaced: the stages
        // of a run go side by side, so its subscriptions may well be in by now.
        forgetSubscriptions(accountID);
    }
    // The account may have been removed while the steps above waited; a key saved for it now
    // would stay in the keychain with no registry entry to find it.
    if (!stillConnected()) {
        failConnecting(noLongerConnectedText());
        co_return false;
    }
    const KeychainStripeTestKeyStore keyStore = accountsStore.keyStore(accountID);
    QFuture<VoidResult> keySave =
        core_.worker().start([keyStore, key] { return keyStore.save(key); });
    const VoidResult saved = co_await keySave;
    if (!self) {
        co_return false;
    }
    if (!saved) {
        failConnecting(stripeStoreErrorMessage(saved.error()));
        co_return false;
    }
    if (!stillConnected()) {
        // Removed while the key was being saved: its key delete ran first, so this key is taken
        // back out.
        QFuture<VoidResult> keyDelete = core_.worker().start(
            [accountsStore, accountID] { return accountsStore.deleteKey(accountID); });
        const VoidResult undone = co_await keyDelete;
        Q_UNUSED(undone);
        if (self) {
            failConnecting(noLongerConnectedText());
        }
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> StripeAccountRegistryFlows::registerAccount(QString accountID,
                                                              Candidate candidate, bool replacing) {
    QPointer<QObject> self(core_.context());
    std::vector<StripeConnectedAccount> accounts = core_.state().connectedAccounts;
    if (replacing) {
        for (StripeConnectedAccount& account : accounts) {
            if (account.id == accountID) {
                account.name = candidate.name;
                account.livemode = candidate.livemode;
                account.releaseTestKeyEnabled = candidate.releaseTestKeyEnabled;
                break;
            }
        }
    } else {
        accounts.push_back(
            StripeConnectedAccount{accountID, candidate.name, candidate.livemode, true,
                                   core_.services().modePolicy.showsTestData || candidate.livemode,
                                   candidate.releaseTestKeyEnabled});
    }
    core_.update(
        [&accounts](State& s) { return replaceIfDifferent(s.connectedAccounts, accounts); });
    QFuture<VoidResult> registrySave =
        startSavingAccounts(core_.worker(), core_.services().accountsStore, std::move(accounts));
    const VoidResult registered = co_await registrySave;
    if (!self) {
        co_return false;
    }
    if (!registered) {
        failConnecting(stripeStoreErrorMessage(registered.error()));
        co_return false;
    }
    co_return true;
}

QCoro::Task<> StripeAccountRegistryFlows::showConnectedAccount(QString accountID) {
    QPointer<QObject> self(core_.context());
    core_.setSelectedAccountID(accountID);
    core_.setShowingAllAccounts(false);
    core_.update([](State& s) {
        s.isConnected = true;
        s.hasLoadedConnectionStatus = true;
    });
    const KeychainStripeBalanceHistoryStore history = core_.historyStore(accountID);
    QFuture<HistoryResult> historyRead = core_.worker().start([history] { return history.load(); });
    HistoryResult loaded = co_await historyRead;
    if (!self) {
        co_return;
    }
    core_.update([&loaded](State& s) {
        s.balanceHistory = loaded ? std::move(*loaded) : std::vector<StripeBalanceSnapshot>();
    });
    co_await refreshRun_.refresh(PurchaseRefreshOrigin::manual);
    if (!self) {
        co_return;
    }
    core_.update([](State& s) { return replaceIfDifferent(s.isConnectingAccount, false); });
}

QCoro::Task<> StripeAccountRegistryFlows::connectAccount(
    QString enteredKey, std::optional<QString> replacingAccountID) {
    if (core_.state().isConnectingAccount) {
        co_return;
    }
    QPointer<QObject> self(core_.context());
    connectFailure_.reset();
    // Every way out below ends the busy state; a destroyed model has nothing left to update.
    core_.update([](State& s) { s.isConnectingAccount = true; });
    std::optional<Candidate> candidate = co_await checkKey(enteredKey, replacingAccountID);
    if (!self || !candidate) {
        co_return;
    }
    const KeychainStripeAccountsStore accountsStore = core_.services().accountsStore;
    const QString key = candidate->key;
    QFuture<DuplicateResult> duplicateLookup =
        core_.worker().start([accountsStore, key, replacingAccountID] {
            return accountsStore.account(key, replacingAccountID);
        });
    const DuplicateResult duplicate = co_await duplicateLookup;
    if (!self) {
        co_return;
    }
    if (!duplicate) {
        failConnecting(stripeStoreErrorMessage(duplicate.error()));
        co_return;
    }
    if (*duplicate) {
        const StripeConnectedAccount existing = **duplicate;
        selectAccount(existing.id);
        failConnecting(existing.name + uiText(" is already connected."));
        co_return;
    }
    const bool replacing = replacingAccountID.has_value();
    const QString accountID = replacing
                                  ? *replacingAccountID
                                  : QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QCoro::Task<bool> storing = storeKey(accountID, key, replacing);
    const bool stored = co_await std::move(storing);
    if (!self || !stored) {
        co_return;
    }
    QCoro::Task<bool> registering = registerAccount(accountID, std::move(*candidate), replacing);
    const bool registered = co_await std::move(registering);
    if (!self || !registered) {
        co_return;
    }
    co_await showConnectedAccount(accountID);
}

QCoro::Task<> StripeAccountRegistryFlows::setAccount(QString accountID, std::optional<bool> visible,
                                                     std::optional<bool> included) {
    std::vector<StripeConnectedAccount> accounts = core_.state().connectedAccounts;
    const auto entry = std::find_if(
        accounts.begin(), accounts.end(),
        [&accountID](const StripeConnectedAccount& account) { return account.id == accountID; });
    if (entry == accounts.end() ||
        (included.value_or(false) && !core_.services().modePolicy.canUse(*entry))) {
        co_return;
    }
    const bool turnsIncludedOn = included.value_or(false) && !entry->includedInTotal;
    entry->isVisible = visible.value_or(entry->isVisible);
    entry->includedInTotal = included.value_or(entry->includedInTotal);
    core_.update([&accounts, &accountID, turnsIncludedOn](State& s) {
        s.connectedAccounts = accounts;
        if (turnsIncludedOn) {
            // Sales kept for an excluded account may be of another period (they were loaded
            // while it was selected); the included total stays absent until its sales are
            // loaded for this one.
            s.reportingTransactionsByAccount.erase(accountID);
        }
    });

    QPointer<QObject> self(core_.context());
    QFuture<VoidResult> registrySave =
        startSavingAccounts(core_.worker(), core_.services().accountsStore, std::move(accounts));
    const VoidResult saved = co_await registrySave;
    if (!self) {
        co_return;
    }
    if (!saved) {
        core_.setMessage(stripeStatusUnavailableText());
        co_return;
    }
    const std::optional<StripeConnectedAccount> selected =
        StripeDashboardFigures::selectedAccount(core_.state());
    const std::vector<StripeConnectedAccount> visibleNow =
        StripeDashboardFigures::visibleAccounts(core_.state());
    if (selected && !selected->isVisible && !visibleNow.empty()) {
        const bool wasShowingAll = core_.state().isShowingAllAccounts;
        selectAccount(visibleNow.front().id);
        if (wasShowingAll) {
            core_.setShowingAllAccounts(true);
        }
    }
    if (turnsIncludedOn) {
        // The running work may have chosen the accounts to load before this one was included:
        // the run that loads its sales is owed, never dropped as redundant.
        refreshRun_.queueFollowUpIfBusy();
    }
    co_await refreshRun_.refresh(PurchaseRefreshOrigin::manual);
}

void StripeAccountRegistryFlows::forgetSubscriptions(const QString& accountID) {
    core_.update([&accountID](State& s) {
        s.subscriptionsByAccountID.erase(accountID);
        s.subscriptionLookupFailuresByAccountID.erase(accountID);
        s.subscriptionMetricsByAccountID.erase(accountID);
    });
}

void StripeAccountRegistryFlows::forgetAccountData(const QString& accountID) {
    reportCache_.deleteAccountReports(accountID);
    salesLoader_.dropInvoicePaymentIndex(accountID);
}

QCoro::Task<> StripeAccountRegistryFlows::removeAccount(QString accountID) {
    if (!hasAccount(core_.state().connectedAccounts, accountID)) {
        co_return;
    }
    QPointer<QObject> self(core_.context());
    const KeychainStripeAccountsStore accountsStore = core_.services().accountsStore;
    QFuture<VoidResult> keyDelete = core_.worker().start(
        [accountsStore, accountID] { return accountsStore.deleteKey(accountID); });
    const VoidResult keyDeleted = co_await keyDelete;
    if (!self) {
        co_return;
    }
    if (!keyDeleted) {
        core_.setMessage(stripeStatusUnavailableText());
        co_return;
    }
    // A refresh of this account still under way must not write its figures back.
    core_.bumpKeyGeneration(accountID);
    std::vector<StripeConnectedAccount> accounts = core_.state().connectedAccounts;
    std::erase_if(accounts, [&accountID](const StripeConnectedAccount& account) {
        return account.id == accountID;
    });
    core_.update([&accounts](State& s) { s.connectedAccounts = accounts; });
    forgetSubscriptions(accountID);

    QFuture<VoidResult> registrySave =
        startSavingAccounts(core_.worker(), accountsStore, std::move(accounts));
    const VoidResult saved = co_await registrySave;
    if (!self) {
        co_return;
    }
    if (!saved) {
        core_.setMessage(stripeStatusUnavailableText());
        co_return;
    }
    QFuture<VoidResult> historyDelete =
        startDeletingHistory(core_.worker(), core_.historyStore(accountID));
    const VoidResult historyDeleted = co_await historyDelete;
    if (!self) {
        co_return;
    }
    if (!historyDeleted) {
        core_.setMessage(stripeStatusUnavailableText());
        co_return;
    }
    forgetAccountData(accountID);
    // A run that was under way may have put them back meanwhile.
    forgetSubscriptions(accountID);

    const std::vector<StripeConnectedAccount>& remaining = core_.state().connectedAccounts;
    core_.update(
        [](State& s) { return replaceIfDifferent(s.isConnected, !s.connectedAccounts.empty()); });
    core_.setSelectedAccountID(remaining.empty() ? std::nullopt
                                                 : std::optional<QString>(remaining.front().id));
    if (core_.state().selectedAccountID) {
        co_await refreshRun_.refresh(PurchaseRefreshOrigin::manual);
        if (!self) {
            co_return;
        }
    } else {
        core_.clearSelectedAccountData();
    }
    core_.setMessage(stripeDisconnectedText());
}

}  // namespace vk
