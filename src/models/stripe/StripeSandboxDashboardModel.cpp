// State, preferences, the selection and the shared helpers of the Stripe model; its flows are
// handed on to the concern classes.
#include "models/stripe/StripeSandboxDashboardModel.h"

#include "domain/Precondition.h"
#include "models/stripe/StripeAccountRegistryFlows.h"
#include "models/stripe/StripeIncludedSalesLoader.h"
#include "models/stripe/StripeRefreshRun.h"
#include "models/stripe/StripeReportCache.h"
#include "platform/NetworkHttpClient.h"
#include "reporting/ProviderFailureDiagnosticsStore.h"

#include <algorithm>

namespace vk {

namespace {

KeychainStripeAccountsStore defaultAccountsStore(
    const StripeSandboxDashboardModel::Collaborators& c) {
    return KeychainStripeAccountsStore(c.keychain, c.store.service(), c.store,
                                       QString(KeychainStripeAccountsStore::applicationRegistryKey),
                                       c.standardDefaults);
}

}  // namespace

StripeSandboxDashboardModel::StripeSandboxDashboardModel(Collaborators c, QObject* parent)
    : QObject(parent),
      modePolicy_(c.modePolicy),
      session_(c.session ? c.session : std::make_shared<NetworkHttpClient>()),
      stripeOrigin_(c.stripeOrigin),
      clientOptions_(c.clientOptions),
      accountsStore_(c.accountsStore ? *c.accountsStore : defaultAccountsStore(c)),
      balanceHistoryStore_(c.balanceHistoryStore),
      preferences_(c.preferences),
      standardDefaults_(c.standardDefaults),
      keychain_(c.keychain),
      keychainWorker_(c.keychainWorker),
      clock_(c.clock ? c.clock : std::make_shared<SystemClock>()),
      diagnostics_(c.diagnostics),
      purchaseNotifier_(c.purchaseNotifier),
      accountFlows_(std::make_unique<StripeAccountRegistryFlows>(*this)),
      reportCache_(std::make_unique<StripeReportCache>(*this, std::move(c.reportingArchive))),
      salesLoader_(std::make_unique<StripeIncludedSalesLoader>(*this)),
      refreshRun_(std::make_unique<StripeRefreshRun>(*this)) {
    VK_PRECONDITION(keychainWorker_ != nullptr, "the Stripe model needs the keychain worker");
    state_.modePolicy = modePolicy_;
    // The four preferences are read as they stand; nothing is written back and nothing cleared.
    selectedAccountID_ = preferences_->string(QString::fromLatin1(selectedAccountIDKey));
    isShowingAllAccounts_ = preferences_->boolValue(QString::fromLatin1(showAllAccountsKey));
    const QString period = preferences_->string(QString::fromLatin1(menuBarPeriodKey))
                               .value_or(QStringLiteral("thisMonth"));
    menuBarPeriod_ =
        stripeReportingPeriodFromRawValue(period).value_or(StripeReportingPeriod::thisMonth);
    menuBarCurrency_ = preferences_->string(QString::fromLatin1(menuBarCurrencyKey))
                           .value_or(QStringLiteral("USD"));
}

StripeSandboxDashboardModel::~StripeSandboxDashboardModel() = default;

QCoro::Task<> StripeSandboxDashboardModel::loadConnectionStatus() {
    return accountFlows_->loadConnectionStatus();
}

QCoro::Task<> StripeSandboxDashboardModel::refresh(PurchaseRefreshOrigin origin) {
    return refreshRun_->refresh(origin);
}

QCoro::Task<> StripeSandboxDashboardModel::loadMorePayments() {
    return refreshRun_->loadMorePayments();
}

QCoro::Task<> StripeSandboxDashboardModel::connectAccount(
    QString enteredKey, std::optional<QString> replacingAccountID) {
    return accountFlows_->connectAccount(std::move(enteredKey), std::move(replacingAccountID));
}

QCoro::Task<> StripeSandboxDashboardModel::setAccount(QString accountID,
                                                      std::optional<bool> visible,
                                                      std::optional<bool> included) {
    return accountFlows_->setAccount(std::move(accountID), visible, included);
}

QCoro::Task<> StripeSandboxDashboardModel::removeAccount(QString accountID) {
    return accountFlows_->removeAccount(std::move(accountID));
}

QString StripeSandboxDashboardModel::archiveKey(const QString& accountID) const {
    return reportCache_->archiveKey(accountID);
}

void StripeSandboxDashboardModel::assignSubscriptions(std::map<QString, Subscriptions> value) {
    // Subscriptions have no equality, so every write counts as a change.
    subscriptionsByAccountID_ = std::move(value);
    Q_EMIT changed();
}

void StripeSandboxDashboardModel::setSelectedAccountID(std::optional<QString> id) {
    const std::optional<QString> previous = selectedAccountID_;
    assign(selectedAccountID_, id);
    if (id) {
        preferences_->setString(QString::fromLatin1(selectedAccountIDKey), *id);
    } else {
        preferences_->remove(QString::fromLatin1(selectedAccountIDKey));
    }
    if (previous != id) {
        clearSelectedAccountData();
    }
}

void StripeSandboxDashboardModel::setShowingAllAccounts(bool showing) {
    assign(isShowingAllAccounts_, showing);
    preferences_->setBool(QString::fromLatin1(showAllAccountsKey), showing);
}

void StripeSandboxDashboardModel::setMenuBarPeriod(StripeReportingPeriod period) {
    const StripeReportingPeriod previous = menuBarPeriod_;
    assign(menuBarPeriod_, period);
    preferences_->setString(QString::fromLatin1(menuBarPeriodKey), rawValue(period));
    if (previous == period) {
        return;
    }
    // The period figures belong to the old period; the transaction lists stay (their periods are
    // recorded beside them) until a run for the new period replaces them.
    assign(loadedReportingPeriod_, std::optional<StripeReportingPeriod>());
    assign(reportingMessage_, std::optional<QString>());
    assign(loadedReportingComparisonPeriod_, std::optional<StripeReportingPeriod>());
    assign(reportingComparisonMessage_, std::optional<QString>());
    assign(subscriptionMetrics_, std::optional<StripeSubscriptionMetrics>());
    assign(subscriptionMetricsByAccountID_, std::map<QString, StripeSubscriptionMetrics>());
    assign(subscriptionMetricsMessage_, std::optional<QString>());
    refreshRun_->queueFollowUpIfBusy();
}

void StripeSandboxDashboardModel::setMenuBarCurrency(QString currency) {
    assign(menuBarCurrency_, currency);
    preferences_->setString(QString::fromLatin1(menuBarCurrencyKey), currency);
}

void StripeSandboxDashboardModel::selectAccount(std::optional<QString> id) {
    if (!id) {
        setShowingAllAccounts(false);
        setSelectedAccountID(std::nullopt);
        reportCache_->restoreCachedReport(std::nullopt);
        return;
    }
    const bool connected =
        std::any_of(connectedAccounts_.begin(), connectedAccounts_.end(),
                    [&id](const StripeConnectedAccount& account) { return account.id == *id; });
    if (!connected) {
        return;
    }
    setShowingAllAccounts(false);
    setSelectedAccountID(id);
    reportCache_->restoreCachedReport(id);
    refreshRun_->startRefreshLater(PurchaseRefreshOrigin::manual);
}

void StripeSandboxDashboardModel::selectAllAccounts() {
    if (connectedAccounts_.empty()) {
        return;
    }
    setShowingAllAccounts(true);
    if (!selectedAccountID_) {
        setSelectedAccountID(connectedAccounts_.front().id);
    }
    reportCache_->restoreCachedReport(selectedAccountID_);
    refreshRun_->startRefreshLater(PurchaseRefreshOrigin::manual);
}

void StripeSandboxDashboardModel::clearSelectedAccountData() {
    assign(balance_, std::optional<StripeBalanceResponse>());
    assign(balanceHistory_, std::vector<StripeBalanceSnapshot>());
    assign(transactions_, Transactions());
    assign(paymentIntents_, std::vector<StripePaymentIntent>());
    assign(paymentHasMore_, false);
    assign(paymentsMessage_, std::optional<QString>());

    assign(reportingTransactions_, Transactions());
    assign(loadedReportingPeriod_, std::optional<StripeReportingPeriod>());
    assign(reportingMessage_, std::optional<QString>());

    assign(reportingComparisonTransactions_, Transactions());
    assign(loadedReportingComparisonPeriod_, std::optional<StripeReportingPeriod>());
    assign(reportingComparisonMessage_, std::optional<QString>());

    assign(hasMore_, false);
    assign(subscriptionMetrics_, std::optional<StripeSubscriptionMetrics>());
    assign(subscriptionMetricsByAccountID_, std::map<QString, StripeSubscriptionMetrics>());
    assign(subscriptionMetricsMessage_, std::optional<QString>());
    assign(lastUpdated_, std::optional<QDateTime>());

    if (connectedAccounts_.empty()) {
        setShowingAllAccounts(false);
    }
}

KeychainStripeBalanceHistoryStore StripeSandboxDashboardModel::historyStore(
    const QString& accountID) const {
    // Under the service of this model's history store: the application's own, or the isolated
    // service of a UI-test launch, which must never read, write or delete the user's items.
    return KeychainStripeBalanceHistoryStore(
        keychain_, balanceHistoryStore_.service(),
        QString(KeychainStripeBalanceHistoryStore::accountPrefix) + accountID);
}

QFuture<StripeSandboxDashboardModel::KeyResult> StripeSandboxDashboardModel::loadKeyInBackground(
    const QString& accountID) const {
    const KeychainStripeTestKeyStore keyStore = accountsStore_.keyStore(accountID);
    return keychainWorker_->start([keyStore] { return keyStore.load(); });
}

ProviderFailureDiagnosticsStore* StripeSandboxDashboardModel::diagnostics() const {
    return diagnostics_ != nullptr ? diagnostics_ : ProviderFailureDiagnosticsStore::shared();
}

void StripeSandboxDashboardModel::record(StripeSandboxError error, ProviderFailureArea area) const {
    if (auto* store = diagnostics()) {
        store->recordStripe(error, area);
    }
}

StripeSandboxDashboardModel::Result<StripeSandboxClient> StripeSandboxDashboardModel::makeClient(
    const QString& key) const {
    return StripeSandboxClient::create(key, session_, stripeOrigin_, clientOptions_);
}

std::uint64_t StripeSandboxDashboardModel::keyGeneration(const QString& accountID) const {
    return accountFlows_->keyGeneration(accountID);
}

QDateTime StripeSandboxDashboardModel::now() const {
    return clock_->now();
}

QTimeZone StripeSandboxDashboardModel::zone() const {
    return clock_->timeZone();
}

}  // namespace vk
