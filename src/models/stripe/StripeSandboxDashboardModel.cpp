// The Stripe model's construction and its public entry points; the work itself is done by the
// concern classes, on the state held by the core.
#include "models/stripe/StripeSandboxDashboardModel.h"

#include "domain/Precondition.h"
#include "models/stripe/StripeAccountRegistryFlows.h"
#include "models/stripe/StripeIncludedSalesLoader.h"
#include "models/stripe/StripeRefreshRun.h"
#include "models/stripe/StripeReportCache.h"
#include "platform/network/LoadedHttpClient.h"

namespace vk {

namespace {

using Model = StripeSandboxDashboardModel;

// Fallback registry for when the collaborators bring none of their own. It takes the service name
// from the single key item's store and also receives that store itself, so both work under one
// keychain service.
KeychainStripeAccountsStore defaultAccountsStore(const Model::Collaborators& c) {
    return KeychainStripeAccountsStore(c.keychain, c.store.service(), c.store,
                                       preference::stripeConnectedAccounts.key(),
                                       c.standardDefaults);
}

// Settles the optional collaborators before the core exists: an absent session, clock or registry
// is replaced here, while `diagnostics` and `purchaseNotifier` are passed on as they are and may
// be null. It reads `c` by const reference and copies, so the constructor can still take the
// archive out of it afterwards.
StripeModelCore::Services services(const Model::Collaborators& c) {
    // Checked before anything is built, because every key, registry and balance-history operation
    // is run through this worker.
    VK_PRECONDITION(c.keychainWorker != nullptr, "the Stripe model needs the keychain worker");
    return StripeModelCore::Services{
        .modePolicy = c.modePolicy,
        .session = c.session ? c.session : makeHttpClient(),
        .stripeOrigin = c.stripeOrigin,
        .clientOptions = c.clientOptions,
        .accountsStore = c.accountsStore ? *c.accountsStore : defaultAccountsStore(c),
        .balanceHistoryStore = c.balanceHistoryStore,
        .preferences = c.preferences,
        .standardDefaults = c.standardDefaults,
        .keychain = c.keychain,
        .keychainWorker = c.keychainWorker,
        .clock = c.clock ? c.clock : std::make_shared<SystemClock>(),
        .diagnostics = c.diagnostics,
        .purchaseNotifier = c.purchaseNotifier,
    };
}

// The four preferences are read as they stand; nothing is written back and nothing cleared.
StripeDashboardState initialState(const Model::Collaborators& c) {
    // Filled as a plain local value that becomes the core's first state. No writer runs, so
    // starting up neither persists a setting, clears figures nor emits `changed()`.
    StripeDashboardState state;
    state.modePolicy = c.modePolicy;
    // Dereferenced without a check: `preferences` must not be null.
    UserDefaults& preferences = *c.preferences;
    state.selectedAccountID = preferences.stored(preference::stripeSelectedAccountID);
    state.isShowingAllAccounts = preferences.value(preference::stripeShowAllAccounts);
    const QString period = preferences.value(preference::stripeMenuBarPeriod);
    // A stored text that names no known period gives `thisMonth`, so the tray has a valid period
    // to start with.
    state.menuBarPeriod =
        stripeReportingPeriodFromRawValue(period).value_or(StripeReportingPeriod::thisMonth);
    state.menuBarCurrency = preferences.value(preference::stripeMenuBarCurrency);
    return state;
}

}  // namespace

// Members are initialised in the order the header declares them, and each concern is handed
// references to those built before it: the refresh run needs the loader and the cache, the account
// flows need all three. Declaring them in another order would dereference a pointer that is still
// empty. Only the archive is moved out of `c`, after `services()` and `initialState()` have read
// it.
StripeSandboxDashboardModel::StripeSandboxDashboardModel(Collaborators c, QObject* parent)
    : QObject(parent),
      core_(services(c), initialState(c), *this, [this] { Q_EMIT changed(); }),
      reportCache_(std::make_unique<StripeReportCache>(core_, std::move(c.reportingArchive))),
      salesLoader_(std::make_unique<StripeIncludedSalesLoader>(core_)),
      refreshRun_(std::make_unique<StripeRefreshRun>(core_, *salesLoader_, *reportCache_)),
      accountFlows_(std::make_unique<StripeAccountRegistryFlows>(core_, *reportCache_,
                                                                 *salesLoader_, *refreshRun_)) {}

// Defaulted here because the header only forward-declares the concern classes, and `unique_ptr`
// needs the complete types to delete them. Destruction runs in reverse order, so the account flows
// go first and no concern outlives one it refers to, nor the core.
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

const std::optional<QString>& StripeSandboxDashboardModel::connectFailure() const {
    return accountFlows_->connectFailure();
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

bool StripeSandboxDashboardModel::isRefreshUnderWay() const {
    return refreshRun_->isUnderWay();
}

std::optional<QDateTime> StripeSandboxDashboardModel::lastRefreshEnded() const {
    return refreshRun_->lastEnded();
}

std::uint64_t StripeSandboxDashboardModel::refreshRunsStarted() const {
    return refreshRun_->runsStarted();
}

bool StripeSandboxDashboardModel::isRefreshOwed() const {
    return refreshRun_->isFollowUpOwed();
}

PurchaseRefreshOrigin StripeSandboxDashboardModel::owedRefreshOrigin() const {
    return refreshRun_->followUpOrigin();
}

// Goes straight to the core, past the account flows that `selectAccount()` uses.
void StripeSandboxDashboardModel::setSelectedAccountID(std::optional<QString> id) {
    core_.setSelectedAccountID(std::move(id));
}

void StripeSandboxDashboardModel::setShowingAllAccounts(bool showing) {
    core_.setShowingAllAccounts(showing);
}

void StripeSandboxDashboardModel::setMenuBarPeriod(StripeReportingPeriod period) {
    // The period is set first and a follow-up is asked for only when the core answers true. A run
    // already under way may have begun with the former period, for example `thisMonth`, so its
    // figures would not serve the new one.
    if (core_.setMenuBarPeriod(period)) {
        refreshRun_->queueFollowUpIfBusy();
    }
}

void StripeSandboxDashboardModel::setMenuBarCurrency(QString currency) {
    core_.setMenuBarCurrency(std::move(currency));
}

void StripeSandboxDashboardModel::selectAccount(std::optional<QString> id) {
    accountFlows_->selectAccount(std::move(id));
}

void StripeSandboxDashboardModel::selectAllAccounts() {
    accountFlows_->selectAllAccounts();
}

// Time comes from the core, so a clock given at construction governs the model as well as its
// concerns.
QDateTime StripeSandboxDashboardModel::now() const {
    return core_.now();
}

QTimeZone StripeSandboxDashboardModel::zone() const {
    return core_.zone();
}

}  // namespace vk
