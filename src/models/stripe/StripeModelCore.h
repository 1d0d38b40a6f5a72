#pragma once

#include "models/ObservableState.h"
#include "platform/Clock.h"
#include "platform/HttpClient.h"
#include "platform/Keychain.h"
#include "platform/KeychainWorker.h"
#include "platform/UserDefaults.h"
#include "reporting/ProviderFailureArea.h"
#include "reporting/StripeDashboardState.h"
#include "storage/ProviderModePolicy.h"
#include "stripe/KeychainStripeAccountsStore.h"
#include "stripe/KeychainStripeBalanceHistoryStore.h"
#include "stripe/KeychainStripeTestKeyStore.h"
#include "stripe/StripeSandboxClient.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

namespace vk {

class ProviderFailureDiagnosticsStore;
class PurchaseSoundNotifier;

// What the parts of the Stripe model share: its state, the one way that state changes, and the
// collaborators every part works with (keyring worker, registry, preferences, clock, client
// factory, diagnostics), with the key generations that tell work begun under an old key apart.
//
// Every change of the state goes through update() (see ObservableState): the change is applied
// at once, and the owner hears of it once, when control is next back in the event loop.
class StripeModelCore final {
public:
    // An account's stored key as read from the keyring: absent when there is none.
    using KeyResult = KeychainStripeTestKeyStore::Result<std::optional<QString>>;
    template <typename T>
    using Result = StripeSandboxClient::Result<T>;

    static constexpr int recentTransactionLimit = 10;
    static constexpr int paymentPageLimit = 20;

    struct Services {
        ProviderModePolicy modePolicy;
        std::shared_ptr<HttpClient> session;
        QString stripeOrigin;
        StripeSandboxClientOptions clientOptions;
        KeychainStripeAccountsStore accountsStore;
        KeychainStripeBalanceHistoryStore balanceHistoryStore;
        std::shared_ptr<UserDefaults> preferences;
        std::shared_ptr<UserDefaults> standardDefaults;
        std::shared_ptr<Keychain> keychain;
        std::shared_ptr<KeychainWorker> keychainWorker;
        std::shared_ptr<const Clock> clock;
        ProviderFailureDiagnosticsStore* diagnostics = nullptr;
        PurchaseSoundNotifier* purchaseNotifier = nullptr;
    };

    // `publish` announces the state to the owner's observers; it runs on `owner`'s thread and
    // never after `owner` is gone.
    StripeModelCore(Services services, StripeDashboardState initial, QObject& owner,
                    std::function<void()> publish);
    StripeModelCore(const StripeModelCore&) = delete;
    StripeModelCore& operator=(const StripeModelCore&) = delete;

    const StripeDashboardState& state() const { return state_.value(); }
    // Counts the updates applied so far: an observer that saw the same number saw the same state.
    std::uint64_t version() const { return state_.version(); }

    // Applies `change` to the state. A change that returns false changed nothing and announces
    // nothing; one that returns nothing always counts as a change.
    template <typename Change>
    void update(Change&& change) {
        state_.update(std::forward<Change>(change));
    }

    const Services& services() const { return services_; }
    // The model: the context of continuations that must not outlive it.
    QObject* context() const { return &owner_; }
    KeychainWorker& worker() const { return *services_.keychainWorker; }
    UserDefaults& preferences() const { return *services_.preferences; }
    UserDefaults& standardDefaults() const { return *services_.standardDefaults; }
    const std::shared_ptr<const Clock>& clock() const { return services_.clock; }
    QDateTime now() const { return services_.clock->now(); }
    QTimeZone zone() const { return services_.clock->timeZone(); }

    // The account's balance history item, under this model's service.
    KeychainStripeBalanceHistoryStore historyStore(const QString& accountID) const;
    // The same off the main thread: `service` is that of the model's history store.
    static KeychainStripeBalanceHistoryStore historyStore(std::shared_ptr<Keychain> keychain,
                                                          const QString& service,
                                                          const QString& accountID);
    // The account's stored key, read on the keychain worker.
    QFuture<KeyResult> loadKeyInBackground(const QString& accountID) const;
    Result<StripeSandboxClient> makeClient(const QString& key) const;
    void record(StripeSandboxError error, ProviderFailureArea area) const;

    // Moves on whenever an account's key is replaced or deleted, so that work begun with the
    // old key can tell that what it read no longer belongs to the account.
    std::uint64_t keyGeneration(const QString& accountID) const;
    void bumpKeyGeneration(const QString& accountID);

    // Accounts brought back from their key items after the registry was lost, whose profile
    // (and so whose name) has not been read since.
    std::set<QString>& restoredAccountIDs() { return restoredAccountIDs_; }

    // --- The preference-backed parts of the state ---
    // Persists the id (removes the key when absent); a different account clears the shown data.
    void setSelectedAccountID(std::optional<QString> id);
    void setShowingAllAccounts(bool showing);
    // True when the period changed (its figures are then cleared).
    bool setMenuBarPeriod(StripeReportingPeriod period);
    void setMenuBarCurrency(QString currency);
    void setMessage(std::optional<QString> message);
    // Forgets everything shown for the selected account.
    void clearSelectedAccountData();

private:
    Services services_;
    ObservableState<StripeDashboardState> state_;
    QObject& owner_;
    std::map<QString, std::uint64_t> keyGenerations_;
    std::set<QString> restoredAccountIDs_;
};

}  // namespace vk
