#pragma once

#include "models/stripe/StripeModelCore.h"
#include "platform/Clock.h"
#include "platform/HttpClient.h"
#include "platform/Keychain.h"
#include "platform/KeychainWorker.h"
#include "platform/UserDefaults.h"
#include "reporting/ProviderFailureArea.h"
#include "reporting/PurchaseRefreshOrigin.h"
#include "reporting/StripeDashboardFigures.h"
#include "reporting/StripeDashboardState.h"
#include "storage/EncryptedReportingArchive.h"
#include "storage/ProviderModePolicy.h"
#include "stripe/KeychainStripeAccountsStore.h"
#include "stripe/KeychainStripeBalanceHistoryStore.h"
#include "stripe/KeychainStripeTestKeyStore.h"
#include "stripe/StripeBalanceResponse.h"
#include "stripe/StripeBalanceSnapshot.h"
#include "stripe/StripeBalanceTransaction.h"
#include "stripe/StripeConnectedAccount.h"
#include "stripe/StripePaymentIntent.h"
#include "stripe/StripeReportingPeriod.h"
#include "stripe/StripeSandboxClient.h"
#include "stripe/StripeSubscription.h"
#include "stripe/StripeSubscriptionMetrics.h"

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace vk {

class ProviderFailureDiagnosticsStore;
class PurchaseSoundNotifier;
class StripeAccountRegistryFlows;
class StripeIncludedSalesLoader;
class StripeRefreshRun;
class StripeReportCache;

// The one observable Stripe model: every Stripe view, the tray total, the combined total and the
// widget snapshot read it. It lives on the main thread; keychain and registry work runs on the
// keychain worker and is awaited.
//
// Its state is one value (StripeDashboardState) held by StripeModelCore, which changes only
// through update() and announces `changed()` once per event-loop turn. The work is split by
// concern into classes the model owns, each given the core and the other parts it calls:
// StripeAccountRegistryFlows (the registry's load, the selection and the account flows),
// StripeRefreshRun (the refresh run, its follow-up and payment paging), StripeIncludedSalesLoader
// (included accounts' sales, their tie to subscriptions and purchase announcements) and
// StripeReportCache (the offline copy of the report).
class StripeSandboxDashboardModel final : public QObject {
    Q_OBJECT

public:
    using Transactions = StripeDashboardState::Transactions;
    using Subscriptions = StripeDashboardState::Subscriptions;
    // Subscription ids to leave out, per account id.
    using SubscriptionExclusions = StripeDashboardFigures::SubscriptionExclusions;
    // An account's stored key as read from the keyring: absent when there is none.
    using KeyResult = StripeModelCore::KeyResult;

    static constexpr int recentTransactionLimit = StripeModelCore::recentTransactionLimit;
    static constexpr int paymentPageLimit = StripeModelCore::paymentPageLimit;

    // What the model works with. Fixed at construction.
    struct Collaborators {
        // The single key item of the older one-account design.
        KeychainStripeTestKeyStore store;
        // The single balance history of that design, copied once to a sole account.
        KeychainStripeBalanceHistoryStore balanceHistoryStore;
        // The registry; absent: the registry "stripe.connectedAccounts" in `standardDefaults`
        // with the service and legacy item of `store`.
        std::optional<KeychainStripeAccountsStore> accountsStore;
        // Where the selection, the All-accounts switch, the tray period and currency and the
        // purchase baselines live.
        std::shared_ptr<UserDefaults> preferences;
        // The application's standard store: the purchase-alert switch and the mute list.
        std::shared_ptr<UserDefaults> standardDefaults;
        ProviderModePolicy modePolicy;
        // The keychain of the per-account balance histories.
        std::shared_ptr<Keychain> keychain;
        // Runs every key, registry and balance-history operation, one at a time in the order
        // they were started: two saves of the registry never land out of order, and a key save
        // never overtakes a delete. Must not be null.
        std::shared_ptr<KeychainWorker> keychainWorker;
        // Carries every Stripe request; absent: one network client of the model's own.
        std::shared_ptr<HttpClient> session;
        QString stripeOrigin = QString(StripeSandboxClient::apiOrigin);
        StripeSandboxClientOptions clientOptions;
        // The offline cache; absent: nothing is restored or saved.
        std::optional<EncryptedReportingArchive> reportingArchive;
        // Absent: the system clock.
        std::shared_ptr<const Clock> clock;
        // Where provider failures are recorded; absent: nowhere.
        ProviderFailureDiagnosticsStore* diagnostics = nullptr;
        // Absent: new purchases are still baselined but announced nowhere.
        PurchaseSoundNotifier* purchaseNotifier = nullptr;
    };

    explicit StripeSandboxDashboardModel(Collaborators collaborators, QObject* parent = nullptr);
    ~StripeSandboxDashboardModel() override;

    // --- Observable state ---
    // All of it at once, for the figures that span both providers.
    const StripeDashboardState& state() const { return core_.state(); }
    const std::optional<StripeBalanceResponse>& balance() const { return state().balance; }
    const std::vector<StripeBalanceSnapshot>& balanceHistory() const {
        return state().balanceHistory;
    }
    const Transactions& transactions() const { return *state().transactions; }
    const std::vector<StripePaymentIntent>& paymentIntents() const {
        return state().paymentIntents;
    }
    bool paymentHasMore() const { return state().paymentHasMore; }
    const std::optional<QString>& paymentsMessage() const { return state().paymentsMessage; }
    bool hasMore() const { return state().hasMore; }
    bool isLoading() const { return state().isLoading; }
    const std::optional<QString>& message() const { return state().message; }
    bool isConnected() const { return state().isConnected; }
    bool isConnectingAccount() const { return state().isConnectingAccount; }
    const std::vector<StripeConnectedAccount>& connectedAccounts() const {
        return state().connectedAccounts;
    }
    bool isShowingAllAccounts() const { return state().isShowingAllAccounts; }
    const std::optional<QString>& selectedAccountID() const { return state().selectedAccountID; }
    const std::optional<QDateTime>& lastUpdated() const { return state().lastUpdated; }
    bool hasLoadedConnectionStatus() const { return state().hasLoadedConnectionStatus; }
    const Transactions& reportingTransactions() const { return *state().reportingTransactions; }
    const std::optional<StripeReportingPeriod>& loadedReportingPeriod() const {
        return state().loadedReportingPeriod;
    }
    const std::optional<QString>& reportingMessage() const { return state().reportingMessage; }
    const Transactions& reportingComparisonTransactions() const {
        return *state().reportingComparisonTransactions;
    }
    const std::optional<StripeReportingPeriod>& loadedReportingComparisonPeriod() const {
        return state().loadedReportingComparisonPeriod;
    }
    const std::optional<QString>& reportingComparisonMessage() const {
        return state().reportingComparisonMessage;
    }
    const std::optional<StripeSubscriptionMetrics>& subscriptionMetrics() const {
        return state().subscriptionMetrics;
    }
    const std::map<QString, Subscriptions>& subscriptionsByAccountID() const {
        return state().subscriptionsByAccountID;
    }
    const std::map<QString, StripeSubscriptionMetrics>& subscriptionMetricsByAccountID() const {
        return state().subscriptionMetricsByAccountID;
    }
    const std::set<QString>& subscriptionLookupFailuresByAccountID() const {
        return state().subscriptionLookupFailuresByAccountID;
    }
    const std::optional<QString>& subscriptionMetricsMessage() const {
        return state().subscriptionMetricsMessage;
    }
    StripeReportingPeriod menuBarPeriod() const { return state().menuBarPeriod; }
    const QString& menuBarCurrency() const { return state().menuBarCurrency; }
    const std::map<QString, SharedTransactions>& reportingTransactionsByAccount() const {
        return state().reportingTransactionsByAccount;
    }
    const std::map<QString, QString>& accountSalesFailures() const {
        return state().accountSalesFailures;
    }
    const std::optional<StripeReportingPeriod>& includedSalesLoadedPeriod() const {
        return state().includedSalesLoadedPeriod;
    }
    // Per included account, why its sales could not be tied to their subscriptions on the last
    // refresh (the text of the failed invoice-payment lookup).
    const std::map<QString, QString>& salesTieFailures() const { return state().salesTieFailures; }
    const ProviderModePolicy& modePolicy() const { return core_.services().modePolicy; }

    // --- Writers with side effects (views write the period and the currency directly) ---
    // Persists the id (removes the key when absent); a different account clears the shown data.
    void setSelectedAccountID(std::optional<QString> id);
    void setShowingAllAccounts(bool showing);
    // A new period clears the period figures and, while a refresh runs, owes a follow-up run.
    void setMenuBarPeriod(StripeReportingPeriod period);
    // Stored exactly as written; every reader upper-cases it.
    void setMenuBarCurrency(QString currency);

    // --- Connection status and refresh ---
    // Reads the registry once per run, tidies the cache, carries the old single history over to a
    // sole account, settles the selection and restores its cached report. A call made while a
    // load is under way ends with that load.
    QCoro::Task<> loadConnectionStatus();
    // Reloads the selected account. One run at a time; requests meanwhile are dropped (a manual
    // one for what the run already shows) or folded into one follow-up run.
    QCoro::Task<> refresh(PurchaseRefreshOrigin origin);
    // A refresh holds isLoading, or one has been asked for and starts in a moment.
    bool isRefreshUnderWay() const;
    // When the last refresh run ended, whatever it found (the model's clock); none before the
    // first. A run that kept saved figures leaves lastUpdated alone but ends all the same.
    std::optional<QDateTime> lastRefreshEnded() const;
    // How many refresh runs have started since the model was made: a surface that notes it can
    // tell whether some other surface has read Stripe since.
    std::uint64_t refreshRunsStarted() const;

    // --- Selection and paging ---
    void selectAccount(std::optional<QString> id);
    // Shows all accounts. The figures are read again, unless a refresh is under way or ended
    // moments ago: that one read every included account already.
    void selectAllAccounts();
    QCoro::Task<> loadMorePayments();

    // --- Account flows ---
    // Connects a pasted key, or re-keys `replacingAccountID`. (Not named `connect`: that would
    // hide QObject::connect.)
    QCoro::Task<> connectAccount(QString enteredKey, std::optional<QString> replacingAccountID);
    // Why the last connect failed, in the words its message gave (a later refresh replaces the
    // message, not this); none while a connect runs and after one that connected.
    const std::optional<QString>& connectFailure() const;
    QCoro::Task<> setAccount(QString accountID, std::optional<bool> visible,
                             std::optional<bool> included);
    QCoro::Task<> removeAccount(QString accountID);

    // --- Derived values (recomputed on every read; see StripeDashboardFigures) ---
    std::vector<StripeConnectedAccount> includedReportingAccounts() const;
    std::vector<StripeConnectedAccount> visibleAccounts() const;
    std::optional<StripeConnectedAccount> selectedAccount() const;
    std::vector<QString> includedLiveReportingCurrencies() const;
    std::vector<QString> reportingCurrencies() const { return includedLiveReportingCurrencies(); }
    std::vector<QString> selectedAccountReportingCurrencies() const;
    std::optional<QString> selectedIncludedLiveCurrency() const;
    QString selectedMenuBarCurrency() const;
    std::optional<QString> selectedAccountReportingCurrency() const;
    // Absent whenever a figure would be partial: period not loaded, an included account failed or
    // is missing, exclusions that cannot be applied safely, or a sum beyond 64 bits.
    std::optional<std::int64_t> includedSalesTotal(
        const QString& currency, StripeReportingPeriod period,
        const std::optional<SubscriptionExclusions>& excluding = std::nullopt) const;
    std::optional<std::int64_t> selectedAccountSalesTotal(const QString& currency,
                                                          StripeReportingPeriod period) const;
    // When the included total with these exclusions is withheld because an included account has
    // sales that cannot be tied to their subscriptions, that reason in words (for the status line
    // under a total shown as unavailable); none when that is not why.
    std::optional<QString> includedSalesTieUnavailableText(
        const SubscriptionExclusions& excluding) const;
    std::optional<QString> menuBarDisplayText() const;
    std::optional<QString> selectedAccountReportingDisplayText() const;
    std::optional<StripeSubscriptionMetrics> recurringMetrics(
        const SubscriptionExclusions& excluding) const;
    std::optional<StripeSubscriptionMetrics> metricsForCurrentScope() const;
    std::optional<std::map<QString, QSet<QString>>> revenueCatMatchedStripeSubscriptions(
        const QSet<QString>& storeIdentifiers,
        const std::optional<QSet<QString>>& accountIDs = std::nullopt) const;

    // The archive record key of an account for the current tray period.
    QString archiveKey(const QString& accountID) const;

    // --- The one write path of the state ---
    // Applies `change` to the state and announces it with `changed()` once control is back in
    // the event loop (see StripeModelCore::update). The flows above use it; so may whatever
    // needs to put a state in place directly (tests, benches), at its own risk of bypassing the
    // writers' side effects.
    template <typename Change>
    void update(Change&& change) {
        core_.update(std::forward<Change>(change));
    }
    // Moves on with every update: the same version means the same state.
    std::uint64_t stateVersion() const { return core_.version(); }
    // Whether a refresh run is owed once the work under way ends, and with which origin.
    bool isRefreshOwed() const;
    PurchaseRefreshOrigin owedRefreshOrigin() const;

private:
    QDateTime now() const;
    QTimeZone zone() const;

Q_SIGNALS:
    // The state changed; emitted once per event-loop turn, however many updates the turn made.
    void changed();

private:
    StripeModelCore core_;
    // The concerns the work is split into; each lives exactly as long as the model and reaches
    // the state only through `core_`.
    std::unique_ptr<StripeReportCache> reportCache_;
    std::unique_ptr<StripeIncludedSalesLoader> salesLoader_;
    std::unique_ptr<StripeRefreshRun> refreshRun_;
    std::unique_ptr<StripeAccountRegistryFlows> accountFlows_;
};

}  // namespace vk
