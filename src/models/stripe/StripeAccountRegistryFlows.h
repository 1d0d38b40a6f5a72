#pragma once

#include "models/stripe/StripeModelCore.h"

#include "storage/ProviderModePolicy.h"

#include <QFuture>
#include <QString>

#include <QCoroTask>

#include <optional>
#include <vector>

namespace vk {

class StripeIncludedSalesLoader;
class StripeRefreshRun;
class StripeReportCache;

// What changes the registry of connected accounts and the selection: the registry's first load,
// choosing an account (or all of them), connecting a pasted key, re-keying, showing or including
// an account, and removing one. Keys, registry and histories are read and written on the keychain
// worker and awaited. The model owns it; it lives exactly as long as the model.
class StripeAccountRegistryFlows final {
public:
    StripeAccountRegistryFlows(StripeModelCore& core, StripeReportCache& reportCache,
                               StripeIncludedSalesLoader& salesLoader,
                               StripeRefreshRun& refreshRun);

    // Reads the registry once per run, carries the old single history over to a sole account,
    // settles the selection and restores its cached report, then tidies the cache. A call made
    // while a load is under way ends with that load.
    QCoro::Task<> loadConnectionStatus();
    void selectAccount(std::optional<QString> id);
    void selectAllAccounts();
    // Connects a pasted key, or re-keys `replacingAccountID`.
    QCoro::Task<> connectAccount(QString enteredKey, std::optional<QString> replacingAccountID);
    // Why the last connect failed, in the words its message gave; none while a connect runs and
    // after one that connected.
    const std::optional<QString>& connectFailure() const { return connectFailure_; }
    QCoro::Task<> setAccount(QString accountID, std::optional<bool> visible,
                             std::optional<bool> included);
    QCoro::Task<> removeAccount(QString accountID);

private:
    // What connecting has learnt about a pasted key before anything is stored.
    struct Candidate {
        QString key;
        bool releaseTestKeyEnabled = false;
        QString name;
        bool livemode = false;
    };

    // What the keychain worker found in the registry.
    struct RegistryRead {
        bool succeeded = false;
        // Entries brought back from the key items after the registry was lost.
        std::vector<StripeConnectedAccount> restored;
        // The entries the mode policy accepts, in stored order.
        std::vector<StripeConnectedAccount> usable;
    };

    // The steps of loadConnectionStatus(), run by the one call that starts them.
    QCoro::Task<> readConnectionStatus();
    void statusUnavailable();
    // Reads the registry as stored (restored from the key items, or with the older single key
    // moved in when needed) on the keychain worker; not succeeded when it could not be read.
    QFuture<RegistryRead> startReadingRegistry() const;
    void applyRegistry(RegistryRead read);
    // Copies the single balance history of the older design to the sole usable account of
    // `registryRead`, on the keychain worker behind that read; false when the registry or the
    // histories could not be read or written.
    QFuture<bool> startCarryingOverLegacyHistory(QFuture<RegistryRead> registryRead) const;
    // Checks the pasted key at Stripe; absent (with the failure shown) when it cannot be used.
    QCoro::Task<std::optional<Candidate>> checkKey(QString enteredKey,
                                                   std::optional<QString> replacingAccountID);
    QString refusedKeyText(const QString& enteredKey) const;
    // Stores the key under the account (dropping what an earlier key of it left); false (with the
    // failure shown) when it could not be stored or the account went meanwhile.
    QCoro::Task<bool> storeKey(QString accountID, QString key, bool replacing);
    // Adds or updates the registry entry and saves the registry; false (failure shown) if not.
    QCoro::Task<bool> registerAccount(QString accountID, Candidate candidate, bool replacing);
    // Shows the newly connected account: selection, its history, and a first refresh.
    QCoro::Task<> showConnectedAccount(QString accountID);
    // Ends connecting with a message.
    void failConnecting(QString text);
    // Forgets what was kept for an account whose data must not outlive it.
    void forgetAccountData(const QString& accountID);
    // Forgets the subscriptions an account was read with, and the metrics made of them.
    void forgetSubscriptions(const QString& accountID);

    StripeModelCore& core_;
    StripeReportCache& reportCache_;
    StripeIncludedSalesLoader& salesLoader_;
    StripeRefreshRun& refreshRun_;
    // Finishes when the load under way ends, however it ends; absent when none is under way.
    std::optional<QFuture<void>> statusLoad_;
    std::optional<QString> connectFailure_;
};

}  // namespace vk
