#pragma once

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
struct StripeSandboxDashboardModelTestAccess;

// The one observable Stripe model: every Stripe view, the tray total, the combined total and the
// widget snapshot read it. It lives on the main thread; keychain and registry work runs on the
// keychain worker and is awaited, Stripe requests are awaited one after another. `changed()` is emitted
// after every write that really changes a property (subscriptionsByAccountID excepted: its
// records have no equality, so each write of it announces a change).
//
// The model holds the state, the preferences, the selection and the derived figures itself; the
// rest of its work is split by concern into classes it owns, each reaching its state through the
// model's private writers: StripeAccountRegistryFlows (the registry's load and the account
// flows, with the key generations), StripeRefreshRun (the refresh run, its follow-up and payment
// paging), StripeIncludedSalesLoader (included accounts' sales, their tie to subscriptions and
// purchase announcements) and StripeReportCache (the offline copy of the report).
class StripeSandboxDashboardModel final : public QObject {
    Q_OBJECT

public:
    using Transactions = StripeDashboardState::Transactions;
    using Subscriptions = StripeDashboardState::Subscriptions;
    // Subscription ids to leave out, per account id.
    using SubscriptionExclusions = StripeDashboardFigures::SubscriptionExclusions;
    // An account's stored key as read from the keyring: absent when there is none.
    using KeyResult = KeychainStripeTestKeyStore::Result<std::optional<QString>>;

    static constexpr auto selectedAccountIDKey = "stripe.selectedAccountID";
    static constexpr auto showAllAccountsKey = "stripe.showAllAccounts";
    static constexpr auto menuBarPeriodKey = "stripe.menuBar.period";
    static constexpr auto menuBarCurrencyKey = "stripe.menuBar.currency";
    static constexpr int recentTransactionLimit = 10;
    static constexpr int paymentPageLimit = 20;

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
        // Absent: ProviderFailureDiagnosticsStore::shared(), when one is installed.
        ProviderFailureDiagnosticsStore* diagnostics = nullptr;
        // Absent: new purchases are still baselined but announced nowhere.
        PurchaseSoundNotifier* purchaseNotifier = nullptr;
    };

    explicit StripeSandboxDashboardModel(Collaborators collaborators, QObject* parent = nullptr);
    ~StripeSandboxDashboardModel() override;

    // --- Observable state ---
    // All of it at once, for the figures that span both providers.
    const StripeDashboardState& state() const { return state_; }
    const std::optional<StripeBalanceResponse>& balance() const { return balance_; }
    const std::vector<StripeBalanceSnapshot>& balanceHistory() const { return balanceHistory_; }
    const Transactions& transactions() const { return transactions_; }
    const std::vector<StripePaymentIntent>& paymentIntents() const { return paymentIntents_; }
    bool paymentHasMore() const { return paymentHasMore_; }
    const std::optional<QString>& paymentsMessage() const { return paymentsMessage_; }
    bool hasMore() const { return hasMore_; }
    bool isLoading() const { return isLoading_; }
    const std::optional<QString>& message() const { return message_; }
    bool isConnected() const { return isConnected_; }
    bool isConnectingAccount() const { return isConnectingAccount_; }
    const std::vector<StripeConnectedAccount>& connectedAccounts() const {
        return connectedAccounts_;
    }
    bool isShowingAllAccounts() const { return isShowingAllAccounts_; }
    const std::optional<QString>& selectedAccountID() const { return selectedAccountID_; }
    const std::optional<QDateTime>& lastUpdated() const { return lastUpdated_; }
    bool hasLoadedConnectionStatus() const { return hasLoadedConnectionStatus_; }
    const Transactions& reportingTransactions() const { return reportingTransactions_; }
    const std::optional<StripeReportingPeriod>& loadedReportingPeriod() const {
        return loadedReportingPeriod_;
    }
    const std::optional<QString>& reportingMessage() const { return reportingMessage_; }
    const Transactions& reportingComparisonTransactions() const {
        return reportingComparisonTransactions_;
    }
    const std::optional<StripeReportingPeriod>& loadedReportingComparisonPeriod() const {
        return loadedReportingComparisonPeriod_;
    }
    const std::optional<QString>& reportingComparisonMessage() const {
        return reportingComparisonMessage_;
    }
    const std::optional<StripeSubscriptionMetrics>& subscriptionMetrics() const {
        return subscriptionMetrics_;
    }
    const std::map<QString, Subscriptions>& subscriptionsByAccountID() const {
        return subscriptionsByAccountID_;
    }
    const std::map<QString, StripeSubscriptionMetrics>& subscriptionMetricsByAccountID() const {
        return subscriptionMetricsByAccountID_;
    }
    const std::set<QString>& subscriptionLookupFailuresByAccountID() const {
        return subscriptionLookupFailuresByAccountID_;
    }
    const std::optional<QString>& subscriptionMetricsMessage() const {
        return subscriptionMetricsMessage_;
    }
    StripeReportingPeriod menuBarPeriod() const { return menuBarPeriod_; }
    const QString& menuBarCurrency() const { return menuBarCurrency_; }
    const std::map<QString, Transactions>& reportingTransactionsByAccount() const {
        return reportingTransactionsByAccount_;
    }
    const std::map<QString, QString>& accountSalesFailures() const { return accountSalesFailures_; }
    const std::optional<StripeReportingPeriod>& includedSalesLoadedPeriod() const {
        return includedSalesLoadedPeriod_;
    }
    // Per included account, why its sales could not be tied to their subscriptions on the last
    // refresh (the text of the failed invoice-payment lookup).
    const std::map<QString, QString>& salesTieFailures() const { return salesTieFailures_; }
    const ProviderModePolicy& modePolicy() const { return modePolicy_; }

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
    // sole account, settles the selection and restores its cached report.
    QCoro::Task<> loadConnectionStatus();
    // Reloads the selected account. One run at a time; requests meanwhile are dropped (a manual
    // one for what the run already shows) or folded into one follow-up run.
    QCoro::Task<> refresh(PurchaseRefreshOrigin origin);

    // --- Selection and paging ---
    void selectAccount(std::optional<QString> id);
    void selectAllAccounts();
    QCoro::Task<> loadMorePayments();

    // --- Account flows ---
    // Connects a pasted key, or re-keys `replacingAccountID`. (Not named `connect`: that would
    // hide QObject::connect.)
    QCoro::Task<> connectAccount(QString enteredKey, std::optional<QString> replacingAccountID);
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

Q_SIGNALS:
    void changed();

private:
    friend struct StripeSandboxDashboardModelTestAccess;
    friend class StripeAccountRegistryFlows;
    friend class StripeIncludedSalesLoader;
    friend class StripeRefreshRun;
    friend class StripeReportCache;

    template <typename T>
    using Result = StripeSandboxClient::Result<T>;

    // Notification rule: store, announce only a real change.
    template <typename T>
    void assign(T& field, T value) {
        if (field == value) {
            return;
        }
        field = std::move(value);
        Q_EMIT changed();
    }
    void assignSubscriptions(std::map<QString, Subscriptions> value);

    void setBalance(std::optional<StripeBalanceResponse> value) { assign(balance_, value); }
    void setMessage(std::optional<QString> value) { assign(message_, std::move(value)); }
    void setLoading(bool value) { assign(isLoading_, value); }
    void clearSelectedAccountData();
    KeychainStripeBalanceHistoryStore historyStore(const QString& accountID) const;
    // The account's stored key, read on the keychain worker.
    QFuture<KeyResult> loadKeyInBackground(const QString& accountID) const;
    ProviderFailureDiagnosticsStore* diagnostics() const;
    void record(StripeSandboxError error, ProviderFailureArea area) const;
    Result<StripeSandboxClient> makeClient(const QString& key) const;
    // The generation of the account's key (see StripeAccountRegistryFlows).
    std::uint64_t keyGeneration(const QString& accountID) const;
    QDateTime now() const;
    QTimeZone zone() const;

    // Collaborators.
    ProviderModePolicy modePolicy_;
    std::shared_ptr<HttpClient> session_;
    QString stripeOrigin_;
    StripeSandboxClientOptions clientOptions_;
    KeychainStripeAccountsStore accountsStore_;
    KeychainStripeBalanceHistoryStore balanceHistoryStore_;
    std::shared_ptr<UserDefaults> preferences_;
    std::shared_ptr<UserDefaults> standardDefaults_;
    std::shared_ptr<Keychain> keychain_;
    std::shared_ptr<KeychainWorker> keychainWorker_;
    std::shared_ptr<const Clock> clock_;
    ProviderFailureDiagnosticsStore* diagnostics_;
    PurchaseSoundNotifier* purchaseNotifier_;

    // Accounts brought back from their key items after the registry was lost, whose profile
    // (and so whose name) has not been read since.
    std::set<QString> restoredAccountIDs_;

    // Observable state: one plain value that the derived figures read. The names below alias
    // its fields, so the concern classes read and write the state as plain members.
    StripeDashboardState state_;
    std::optional<StripeBalanceResponse>& balance_ = state_.balance;
    std::vector<StripeBalanceSnapshot>& balanceHistory_ = state_.balanceHistory;
    Transactions& transactions_ = state_.transactions;
    std::vector<StripePaymentIntent>& paymentIntents_ = state_.paymentIntents;
    bool& paymentHasMore_ = state_.paymentHasMore;
    std::optional<QString>& paymentsMessage_ = state_.paymentsMessage;
    bool& hasMore_ = state_.hasMore;
    bool& isLoading_ = state_.isLoading;
    std::optional<QString>& message_ = state_.message;
    bool& isConnected_ = state_.isConnected;
    bool& isConnectingAccount_ = state_.isConnectingAccount;
    std::vector<StripeConnectedAccount>& connectedAccounts_ = state_.connectedAccounts;
    bool& isShowingAllAccounts_ = state_.isShowingAllAccounts;
    std::optional<QString>& selectedAccountID_ = state_.selectedAccountID;
    std::optional<QDateTime>& lastUpdated_ = state_.lastUpdated;
    bool& hasLoadedConnectionStatus_ = state_.hasLoadedConnectionStatus;
    Transactions& reportingTransactions_ = state_.reportingTransactions;
    std::optional<StripeReportingPeriod>& loadedReportingPeriod_ = state_.loadedReportingPeriod;
    std::optional<QString>& reportingMessage_ = state_.reportingMessage;
    Transactions& reportingComparisonTransactions_ = state_.reportingComparisonTransactions;
    std::optional<StripeReportingPeriod>& loadedReportingComparisonPeriod_ =
        state_.loadedReportingComparisonPeriod;
    std::optional<QString>& reportingComparisonMessage_ = state_.reportingComparisonMessage;
    std::optional<StripeSubscriptionMetrics>& subscriptionMetrics_ = state_.subscriptionMetrics;
    std::map<QString, Subscriptions>& subscriptionsByAccountID_ = state_.subscriptionsByAccountID;
    std::map<QString, StripeSubscriptionMetrics>& subscriptionMetricsByAccountID_ =
        state_.subscriptionMetricsByAccountID;
    std::set<QString>& subscriptionLookupFailuresByAccountID_ =
        state_.subscriptionLookupFailuresByAccountID;
    std::optional<QString>& subscriptionMetricsMessage_ = state_.subscriptionMetricsMessage;
    StripeReportingPeriod& menuBarPeriod_ = state_.menuBarPeriod;
    QString& menuBarCurrency_ = state_.menuBarCurrency;
    std::map<QString, Transactions>& reportingTransactionsByAccount_ =
        state_.reportingTransactionsByAccount;
    std::map<QString, QString>& accountSalesFailures_ = state_.accountSalesFailures;
    std::optional<StripeReportingPeriod>& includedSalesLoadedPeriod_ =
        state_.includedSalesLoadedPeriod;
    std::map<QString, QString>& salesTieFailures_ = state_.salesTieFailures;

    // The concerns the work is split into; each lives exactly as long as the model.
    std::unique_ptr<StripeAccountRegistryFlows> accountFlows_;
    std::unique_ptr<StripeReportCache> reportCache_;
    std::unique_ptr<StripeIncludedSalesLoader> salesLoader_;
    std::unique_ptr<StripeRefreshRun> refreshRun_;
};

}  // namespace vk
