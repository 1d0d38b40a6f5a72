#include "models/stripe/StripeRefreshRun.h"

#include "models/stripe/StripeIncludedSalesLoader.h"
#include "models/stripe/StripeReportCache.h"
#include "reporting/PurchaseSoundNotifier.h"
#include "reporting/StripeDashboardFigures.h"
#include "stripe/StripeErrorText.h"

#include <QFuture>
#include <QPointer>
#include <QTimer>

#include <QCoroFuture>

#include <algorithm>
#include <set>

namespace vk {

namespace {

using KeyResult = StripeModelCore::KeyResult;
using ClientResult = StripeSandboxClient::Result<StripeSandboxClient>;
using Transactions = StripeDashboardState::Transactions;
using State = StripeDashboardState;
using History = std::optional<std::vector<StripeBalanceSnapshot>>;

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

StripeRefreshRun::StripeRefreshRun(StripeModelCore& core, StripeIncludedSalesLoader& salesLoader,
                                   StripeReportCache& reportCache)
    : core_(core), salesLoader_(salesLoader), reportCache_(reportCache) {}

void StripeRefreshRun::setLoading(bool loading) {
    core_.update([loading](State& s) { return replaceIfDifferent(s.isLoading, loading); });
}

bool StripeRefreshRun::settleAgainstBusyWork(PurchaseRefreshOrigin origin) {
    const State& s = core_.state();
    if (!s.isLoading) {
        return false;
    }
    // A manual request is only redundant when the running work already loads what the model
    // shows now: the same account and period, with that period's sales already on screen. A
    // request for another account (the user switched while a run was reading the old one) is
    // owed a run of its own, and so is one for an account whose key was replaced or deleted
    // since the running work read it.
    const bool sameTarget =
        busyAccountID_ == s.selectedAccountID &&
        busyPeriod_.value_or(s.menuBarPeriod) == s.menuBarPeriod &&
        (!busyAccountID_ || busyKeyGeneration_ == core_.keyGeneration(*busyAccountID_));
    if (origin == PurchaseRefreshOrigin::manual && s.loadedReportingPeriod == s.menuBarPeriod &&
        sameTarget) {
        return true;
    }
    refreshQueued_ = true;
    if (origin == PurchaseRefreshOrigin::automatic) {
        queuedRefreshOrigin_ = PurchaseRefreshOrigin::automatic;
        owedPaymentsHold_ = holdForPayments();
    }
    return true;
}

PurchaseSoundNotifier::CycleHold StripeRefreshRun::holdForPayments() const {
    PurchaseSoundNotifier* notifier = core_.services().purchaseNotifier;
    return notifier != nullptr ? notifier->holdForStripePayments()
                               : PurchaseSoundNotifier::CycleHold();
}

QCoro::Task<> StripeRefreshRun::refresh(PurchaseRefreshOrigin origin) {
    // The gate: no suspension before the decision, so nothing can come between the test of
    // isLoading and its write.
    if (settleAgainstBusyWork(origin)) {
        co_return;
    }
    setLoading(true);
    ++runsStarted_;
    if (origin == PurchaseRefreshOrigin::automatic) {
        paymentsHold_ = holdForPayments();
        owedPaymentsHold_.release();
    }
    QPointer<QObject> self(core_.context());
    co_await performRun(origin);
    if (!self) {
        co_return;
    }
    // A run that ended before its payments (no key, no client) lets go here.
    paymentsHold_.release();
    lastEnded_ = core_.now();
    finishRun();
}

bool StripeRefreshRun::isUnderWay() const {
    return core_.state().isLoading || laterRuns_ > 0;
}

bool StripeRefreshRun::readRecently(qint64 seconds) const {
    if (isUnderWay()) {
        return true;
    }
    if (!lastEnded_) {
        return false;
    }
    const qint64 age = lastEnded_->secsTo(core_.now());
    return age >= 0 && age < seconds;
}

QCoro::Task<bool> StripeRefreshRun::applyProfileName(QString accountID, QString name) {
    QPointer<QObject> self(core_.context());
    std::vector<StripeConnectedAccount> renamed = core_.state().connectedAccounts;
    const auto entry =
        std::find_if(renamed.begin(), renamed.end(),
                     [&accountID](const StripeConnectedAccount& a) { return a.id == accountID; });
    if (entry == renamed.end() || entry->name == name) {
        co_return true;
    }
    entry->name = name;
    core_.update([&renamed](State& s) { s.connectedAccounts = renamed; });
    const KeychainStripeAccountsStore accountsStore = core_.services().accountsStore;
    QFuture<bool> save = core_.worker().start([accountsStore, renamed = std::move(renamed)] {
        return accountsStore.saveAccounts(renamed).has_value();
    });
    const bool saved = co_await save;
    if (!self) {
        co_return false;
    }
    co_return saved;
}

QCoro::Task<> StripeRefreshRun::readRestoredProfiles() {
    QPointer<QObject> self(core_.context());
    const std::set<QString> pending = core_.restoredAccountIDs();
    for (const QString& accountID : pending) {
        if (!hasAccount(core_.state().connectedAccounts, accountID)) {
            core_.restoredAccountIDs().erase(accountID);
            continue;
        }
        const std::uint64_t generation = core_.keyGeneration(accountID);
        QFuture<KeyResult> keyRead = core_.loadKeyInBackground(accountID);
        const KeyResult key = co_await keyRead;
        if (!self) {
            co_return;
        }
        if (!key || !*key) {
            continue;  // tried again on the next refresh
        }
        const ClientResult client = core_.makeClient(**key);
        if (!client) {
            continue;
        }
        const auto profile = co_await client->fetchAccountProfile();
        if (!self) {
            co_return;
        }
        if (!profile || core_.keyGeneration(accountID) != generation) {
            continue;
        }
        core_.restoredAccountIDs().erase(accountID);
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
    setLoading(false);
    // The cache's tidy-up of the launch waited for this run's keychain reads.
    reportCache_.tidyIfOwed();
    if (!refreshQueued_) {
        return;
    }
    const PurchaseRefreshOrigin followUp = queuedRefreshOrigin_;
    refreshQueued_ = false;
    queuedRefreshOrigin_ = PurchaseRefreshOrigin::manual;
    startRefreshLater(followUp);
}

void StripeRefreshRun::queueFollowUpIfBusy() {
    if (core_.state().isLoading) {
        refreshQueued_ = true;
    }
}

QCoro::Task<std::optional<StripeRefreshRun::Run>> StripeRefreshRun::startRun(
    PurchaseRefreshOrigin origin) {
    QPointer<QObject> self(core_.context());
    core_.setMessage(std::nullopt);
    core_.update([](State& s) { return replaceIfDifferent(s.reportingMessage, std::nullopt); });

    const std::optional<StripeConnectedAccount> selected =
        StripeDashboardFigures::selectedAccount(core_.state());
    if (!selected) {
        core_.update([](State& s) { return replaceIfDifferent(s.isConnected, false); });
        core_.setMessage(missingKeyText());
        co_return std::nullopt;
    }
    const QString accountID = selected->id;
    busyAccountID_ = accountID;
    // Taken before the key is read: a key replaced or deleted from here on makes everything this
    // run learns belong to the old key.
    const std::uint64_t generation = core_.keyGeneration(accountID);
    busyKeyGeneration_ = generation;

    QFuture<KeyResult> keyRead = core_.loadKeyInBackground(accountID);
    const KeyResult key = co_await keyRead;
    if (!self) {
        co_return std::nullopt;
    }
    const bool accountStillShown = core_.state().selectedAccountID == accountID;
    if (!key || !*key) {
        if (accountStillShown) {
            core_.setMessage(!key ? unavailableText() : missingKeyText());
        }
        co_return std::nullopt;
    }
    const ClientResult made = core_.makeClient(**key);
    if (!made) {
        core_.record(made.error(), ProviderFailureArea::sales);
        if (accountStillShown) {
            core_.setMessage(stripeErrorMessage(made.error()));
        }
        co_return std::nullopt;
    }
    busyPeriod_ = core_.state().menuBarPeriod;
    co_return Run{
        RunTarget{accountID, *busyPeriod_, generation}, *made, origin, {}, {}, false, std::nullopt};
}

StripeSandboxError StripeRefreshRun::Run::savedDataCause() const {
    for (const std::vector<Failure>& stageFailures : failures) {
        for (const Failure& failure : stageFailures) {
            if (failure.transient) {
                return *failure.transient;
            }
        }
    }
    return includedSalesKept.value_or(StripeSandboxError::network);
}

std::optional<QString> StripeRefreshRun::Run::shownFailure(bool keptSavedSales) const {
    for (const std::vector<Failure>& stageFailures : failures) {
        for (const Failure& failure : stageFailures) {
            if (!keptSavedSales || !failure.transient) {
                return failure.text;
            }
        }
    }
    if (keptSavedSales) {
        return StripeDashboardFigures::savedDataText(savedDataCause());
    }
    return std::nullopt;
}

// One run. Its account and period are fixed at the start; everything it learns about that account
// is kept under the account's id, but the fields that show the selected account (and the cache
// record under the shown account and period) are written only while the model still shows that
// account and period. A user who switches accounts mid-run therefore never sees, or has cached,
// the previous account's figures under the new one; the follow-up run loads the new one.
//
// The stages all start here (a task runs up to its first request at once) and are awaited in
// stage order; the few that need what another reads are chained inside readProfiles and
// readSubscriptionsAndSales. The run so lasts as long as its longest chain of dependent requests,
// not the sum of them. Each stage leaves at its next resumption once the model is gone; every one
// is awaited all the same, since each works on the run.
QCoro::Task<> StripeRefreshRun::performRun(PurchaseRefreshOrigin origin) {
    QPointer<QObject> self(core_.context());
    std::optional<Run> started = co_await startRun(origin);
    if (!self || !started) {
        co_return;
    }
    Run& run = *started;
    QCoro::Task<> profiles = readProfiles(run);
    QCoro::Task<> balance = readBalance(run);
    QCoro::Task<> activity = readRecentActivity(run);
    QCoro::Task<> payments = readPayments(run);
    QCoro::Task<bool> sales = readSubscriptionsAndSales(run);
    QCoro::Task<> comparison = readComparison(run);
    co_await profiles;
    co_await balance;
    co_await activity;
    co_await payments;
    const bool salesShown = co_await sales;
    co_await comparison;
    for (QCoro::Task<>& beside : run.besideRequests) {
        co_await std::move(beside);
    }
    if (!self || !targetStillShown(run.target)) {
        co_return;
    }
    // Out of Stripe's reach, or with Stripe busy or failing on its side, the sales on screen
    // stay with the time they were read at, and the status keeps saying that saved figures are
    // shown and why. Any other answer from Stripe (a refused key, a malformed page) cleared them
    // instead, as did a period window that turned since.
    const bool keptSavedSales = run.selectedSalesKept || run.includedSalesKept.has_value();
    core_.setMessage(run.shownFailure(keptSavedSales));
    const QDateTime now = core_.now();
    const StripeSandboxError cause = run.savedDataCause();
    core_.update([&now, keptSavedSales, cause](State& s) {
        if (!keptSavedSales) {
            s.lastUpdated = now;
        }
        s.showingSavedReport = keptSavedSales;
        s.savedDataCause = keptSavedSales ? cause : StripeSandboxError::network;
    });
    // Without the shown account's own fresh sales the copy would replace the last good one with
    // one that has no newer figure to show at the next start; the last good one stays.
    reportCache_.persistCachedReport(!salesShown || run.selectedSalesKept);
}

QCoro::Task<> StripeRefreshRun::readProfiles(Run& run) {
    QPointer<QObject> self(core_.context());
    co_await readProfile(run);
    if (self) {
        // Accounts brought back from their key items carry no name of their own yet. After the
        // selected account's profile, which takes that account off the list.
        co_await readRestoredProfiles();
    }
}

// The subscriptions and the period sales are read side by side. The included accounts' sales
// wait for the period sales, which decide whether they read the selected account as well; when
// they do, they also wait for this run's subscriptions, so that their read of that account's
// subscriptions still lands after the run's own.
QCoro::Task<bool> StripeRefreshRun::readSubscriptionsAndSales(Run& run) {
    QPointer<QObject> self(core_.context());
    QCoro::Task<> subscriptions = readSubscriptions(run);
    QCoro::Task<bool> periodSales = readPeriodSales(run);
    const bool salesLoaded = co_await periodSales;
    if (!salesLoaded) {
        co_await subscriptions;
    }
    if (self) {
        QCoro::Task<std::optional<StripeSandboxError>> included =
            salesLoader_.loadIncludedAccountSales(run.target.period, run.target.accountID,
                                                  salesLoaded);
        run.includedSalesKept = co_await included;
    }
    if (salesLoaded) {
        co_await subscriptions;
    }
    co_return salesLoaded;
}

// Account profile: the registry entry follows the name the account has at Stripe.
QCoro::Task<> StripeRefreshRun::readProfile(Run& run) {
    QPointer<QObject> self(core_.context());
    const auto profile = co_await run.client.fetchAccountProfile();
    if (!self) {
        co_return;
    }
    if (!profile) {
        core_.record(profile.error(), ProviderFailureArea::account);
        run.fail(Stage::profile, permissionText(profile.error(), StripePermission::accountRead),
                 profile.error());
        co_return;
    }
    core_.restoredAccountIDs().erase(run.target.accountID);
    const std::optional<QString> name = profile->displayName();
    if (!name || !keyStillCurrent(run.target)) {
        co_return;
    }
    const bool saved = co_await applyProfileName(run.target.accountID, *name);
    if (self && !saved) {
        run.fail(Stage::profile, unavailableText());
    }
}

// Balance, and its reading in the account's history.
QCoro::Task<> StripeRefreshRun::readBalance(Run& run) {
    QPointer<QObject> self(core_.context());
    const auto fetched = co_await run.client.fetchBalance();
    if (!self) {
        co_return;
    }
    if (!fetched) {
        core_.record(fetched.error(), ProviderFailureArea::balance);
        run.fail(Stage::balance, permissionText(fetched.error(), StripePermission::balanceRead),
                 fetched.error());
        co_return;
    }
    if (!keyStillCurrent(run.target)) {
        co_return;
    }
    if (targetStillShown(run.target)) {
        core_.update([&fetched](State& s) {
            return replaceIfDifferent(s.balance, std::optional<StripeBalanceResponse>(*fetched));
        });
    }
    run.besideRequests.push_back(recordBalanceHistory(run.target, *fetched));
}

QCoro::Task<> StripeRefreshRun::recordBalanceHistory(RunTarget target,
                                                     StripeBalanceResponse balance) {
    QPointer<QObject> self(core_.context());
    const KeychainStripeBalanceHistoryStore history = core_.historyStore(target.accountID);
    const QDateTime readAt = core_.now();
    const QTimeZone calendar = core_.zone();
    QFuture<History> store = core_.worker().start(
        [history, balance = std::move(balance), readAt, calendar]() -> History {
            const auto snapshot = StripeBalanceSnapshot::fromBalance(readAt, balance);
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
    History stored = co_await store;
    if (self && stored && targetStillShown(target)) {
        core_.update([&stored](State& s) { s.balanceHistory = std::move(*stored); });
    }
}

QCoro::Task<> StripeRefreshRun::readRecentActivity(Run& run) {
    QPointer<QObject> self(core_.context());
    auto page = co_await run.client.fetchTransactions(std::nullopt,
                                                      StripeModelCore::recentTransactionLimit);
    if (!self) {
        co_return;
    }
    if (!page) {
        core_.record(page.error(), ProviderFailureArea::sales);
        run.fail(Stage::recentActivity,
                 permissionText(page.error(), StripePermission::balanceTransactionsRead),
                 page.error());
    } else if (targetStillShown(run.target)) {
        core_.update([&page](State& s) {
            s.transactions = std::move(page->data);
            s.hasMore = page->has_more;
        });
    }
}

// Payments; automatic runs also look for new purchases here and in the other accounts.
QCoro::Task<> StripeRefreshRun::readPayments(Run& run) {
    QPointer<QObject> self(core_.context());
    const bool automatic = run.origin == PurchaseRefreshOrigin::automatic;
    auto page =
        co_await run.client.fetchPaymentIntents(std::nullopt, StripeModelCore::paymentPageLimit);
    if (!self) {
        co_return;
    }
    if (!page) {
        core_.record(page.error(), ProviderFailureArea::payments);
        const QString text = permissionText(page.error(), StripePermission::paymentIntentsRead);
        if (targetStillShown(run.target)) {
            core_.update([&text](State& s) { s.paymentsMessage = text; });
        }
        run.fail(Stage::payments, text, page.error());
    } else {
        if (automatic) {
            salesLoader_.announcePurchases(page->data, run.target.accountID);
        }
        if (targetStillShown(run.target)) {
            core_.update([&page](State& s) {
                s.paymentIntents = std::move(page->data);
                s.paymentHasMore = page->has_more;
                s.paymentsMessage.reset();
            });
        }
    }
    if (automatic && PurchaseSoundNotifier::isEnabled(core_.standardDefaults())) {
        co_await salesLoader_.refreshAdditionalNotificationAccounts(run.target.accountID);
        if (!self) {
            co_return;
        }
    }
    // This run's purchases are all handed over: an alert of its cycle need not wait for them.
    paymentsHold_.release();
}

// Subscriptions, then the customers and paid invoices behind their metrics.
QCoro::Task<> StripeRefreshRun::readSubscriptions(Run& run) {
    QPointer<QObject> self(core_.context());
    const QString& accountID = run.target.accountID;
    auto subscriptions = co_await run.client.fetchSubscriptions();
    if (!self || !keyStillCurrent(run.target)) {
        // Read with a key the account no longer has: nothing of it is kept under the account.
        co_return;
    }
    if (!subscriptions) {
        core_.record(subscriptions.error(), ProviderFailureArea::subscriptions);
        const bool shown = targetStillShown(run.target);
        const QString text =
            permissionText(subscriptions.error(), StripePermission::subscriptionsRead);
        core_.update([&accountID, shown, &text](State& s) {
            s.subscriptionsByAccountID.erase(accountID);
            s.subscriptionLookupFailuresByAccountID.insert(accountID);
            if (shown) {
                s.subscriptionMetrics.reset();
                s.subscriptionMetricsMessage = text;
            }
        });
        co_return;
    }
    core_.update([&accountID, &subscriptions](State& s) {
        s.subscriptionsByAccountID[accountID] = *subscriptions;
        s.subscriptionLookupFailuresByAccountID.erase(accountID);
    });
    QCoro::Task<StripeIncludedSalesLoader::SubscriptionMetricsReading> reading =
        StripeIncludedSalesLoader::readSubscriptionMetrics(run.client, std::move(*subscriptions),
                                                           run.target.period, core_.clock(), self);
    const StripeIncludedSalesLoader::SubscriptionMetricsReading read = co_await std::move(reading);
    if (!self) {
        co_return;
    }
    if (read.error) {
        core_.record(*read.error, read.area);
        run.fail(Stage::subscriptions, permissionText(*read.error, read.permission), read.error);
    }
    const bool shown = targetStillShown(run.target);
    // Kept under the account for the All-accounts figures; never a figure of another period.
    if (shown ||
        (core_.state().menuBarPeriod == run.target.period && keyStillCurrent(run.target))) {
        core_.update([&accountID, &read, shown](State& s) {
            s.subscriptionMetricsByAccountID[accountID] = read.metrics;
            if (shown) {
                s.subscriptionMetrics = read.metrics;
                s.subscriptionMetricsMessage.reset();
            }
        });
    }
}

// Period sales, tied to their subscriptions; they are moved into the state, where the shown
// account's own list shares them.
QCoro::Task<bool> StripeRefreshRun::readPeriodSales(Run& run) {
    QPointer<QObject> self(core_.context());
    const RunTarget& target = run.target;
    auto sales =
        co_await run.client.fetchSalesTransactions(target.period, core_.now(), core_.zone());
    if (!self) {
        co_return false;
    }
    if (sales && keyStillCurrent(target)) {
        *sales = co_await salesLoader_.tieSalesToSubscriptions(run.client, target.accountID,
                                                               target.keyGeneration, target.period,
                                                               std::move(*sales), true);
        if (!self) {
            co_return false;
        }
    }
    if (!sales) {
        core_.record(sales.error(), ProviderFailureArea::sales);
        const QString text =
            permissionText(sales.error(), StripePermission::balanceTransactionsRead);
        run.fail(Stage::periodSales, text, sales.error());
        if (isTransientStripeError(sales.error()) && canKeepShownSales(target)) {
            run.selectedSalesKept = true;
            co_return true;
        }
        if (targetStillShown(target)) {
            core_.update([&text](State& s) {
                s.reportingMessage = text;
                s.loadedReportingPeriod.reset();
            });
        }
        co_return false;
    }
    SharedTransactions shared =
        co_await StripeIncludedSalesLoader::shareSummarised(std::move(*sales));
    if (!self || !keyStillCurrent(target)) {
        co_return false;
    }
    const bool shown = targetStillShown(target);
    core_.update([&target, &shared, shown](State& s) {
        if (shown) {
            s.reportingTransactions = shared;
            s.loadedReportingPeriod = target.period;
            s.reportingMessage.reset();
        }
        s.reportingTransactionsByAccount[target.accountID] = std::move(shared);
    });
    if (shown) {
        chooseLoadedCurrency();
    }
    co_return true;
}

// The tray currency moves to one the loaded sales have: USD when loaded, else the first.
void StripeRefreshRun::chooseLoadedCurrency() {
    const std::vector<QString> currencies =
        StripeDashboardFigures::includedLiveReportingCurrencies(core_.state());
    const QString wanted = core_.state().menuBarCurrency.toUpper();
    if (std::find(currencies.begin(), currencies.end(), wanted) != currencies.end()) {
        return;
    }
    const QString usd = QStringLiteral("USD");
    if (std::find(currencies.begin(), currencies.end(), usd) != currencies.end()) {
        core_.setMenuBarCurrency(usd);
    } else if (!currencies.empty()) {
        core_.setMenuBarCurrency(currencies.front());
    }
}

// The comparison window of the period.
QCoro::Task<> StripeRefreshRun::readComparison(Run& run) {
    QPointer<QObject> self(core_.context());
    const StripeComparisonWindow window =
        comparisonWindow(run.target.period, core_.now(), core_.zone());
    auto compared = co_await run.client.fetchTransactions(window.start, window.end);
    if (!self || !targetStillShown(run.target)) {
        if (self && !compared) {
            core_.record(compared.error(), ProviderFailureArea::sales);
        }
        co_return;
    }
    if (!compared) {
        core_.record(compared.error(), ProviderFailureArea::sales);
        const QString text =
            permissionText(compared.error(), StripePermission::balanceTransactionsRead);
        core_.update([&text](State& s) {
            s.reportingComparisonTransactions.clear();
            s.loadedReportingComparisonPeriod.reset();
            s.reportingComparisonMessage = text;
        });
        co_return;
    }
    const StripeReportingPeriod period = run.target.period;
    core_.update([&compared, period](State& s) {
        s.reportingComparisonTransactions = std::move(*compared);
        s.loadedReportingComparisonPeriod = period;
        s.reportingComparisonMessage.reset();
    });
}

bool StripeRefreshRun::canKeepShownSales(const RunTarget& target) const {
    const State& s = core_.state();
    return targetStillShown(target) && s.loadedReportingPeriod == target.period && s.lastUpdated &&
           StripeDashboardFigures::sameWindow(target.period, *s.lastUpdated, core_.now(),
                                              core_.zone());
}

bool StripeRefreshRun::keyStillCurrent(const RunTarget& target) const {
    return core_.keyGeneration(target.accountID) == target.keyGeneration;
}

bool StripeRefreshRun::targetStillShown(const RunTarget& target) const {
    const State& s = core_.state();
    return s.selectedAccountID == target.accountID && s.menuBarPeriod == target.period &&
           keyStillCurrent(target);
}

void StripeRefreshRun::startRefreshLater(PurchaseRefreshOrigin origin) {
    // A task of its own on the main thread; nobody waits for it. The model is its context, so
    // it never runs against a model that is gone.
    ++laterRuns_;
    QTimer::singleShot(0, core_.context(), [this, origin] {
        --laterRuns_;
        QCoro::Task<> task = refresh(origin);
        Q_UNUSED(task);
    });
}

QCoro::Task<> StripeRefreshRun::loadMorePayments() {
    const State& s = core_.state();
    if (s.isLoading || !s.paymentHasMore || s.paymentIntents.empty() || !s.selectedAccountID) {
        co_return;
    }
    // The page belongs to the account whose key is read here, and extends the list only while
    // that account is still shown and its list still ends at the cursor.
    const QString accountID = *s.selectedAccountID;
    const QString cursor = s.paymentIntents.back().id;
    busyAccountID_ = accountID;
    busyPeriod_ = s.menuBarPeriod;
    const std::uint64_t generation = core_.keyGeneration(accountID);
    busyKeyGeneration_ = generation;
    setLoading(true);
    QPointer<QObject> self(core_.context());
    co_await loadPaymentPage(accountID, cursor, generation);
    // The page load holds the same busy flag as a refresh, so a refresh asked for meanwhile (the
    // user picked another account or period) was owed a run; it starts as the page load ends,
    // not only after some later refresh.
    if (self) {
        finishRun();
    }
}

QCoro::Task<> StripeRefreshRun::loadPaymentPage(QString accountID, QString cursor,
                                                std::uint64_t generation) {
    QPointer<QObject> self(core_.context());
    const StripeReportingPeriod period = core_.state().menuBarPeriod;
    const auto stillThisList = [this, &accountID, &cursor, generation] {
        const State& s = core_.state();
        return s.selectedAccountID == accountID && core_.keyGeneration(accountID) == generation &&
               !s.paymentIntents.empty() && s.paymentIntents.back().id == cursor;
    };
    const auto showFailure = [this](QString text) {
        core_.update([&text](State& s) { s.paymentsMessage = std::move(text); });
    };
    QFuture<KeyResult> keyRead = core_.loadKeyInBackground(accountID);
    const KeyResult key = co_await keyRead;
    if (!self || (key && !*key)) {
        co_return;
    }
    if (!key) {
        if (stillThisList()) {
            showFailure(stripeStoreErrorMessage(key.error()));
        }
        co_return;
    }
    const ClientResult client = core_.makeClient(**key);
    if (!client) {
        if (stillThisList()) {
            showFailure(stripeErrorMessage(client.error()));
        }
        co_return;
    }
    auto page = co_await client->fetchPaymentIntents(cursor, StripeModelCore::paymentPageLimit);
    if (!self || !stillThisList()) {
        // Another account (or a fresh first page) is shown by now: the page is dropped.
        co_return;
    }
    if (!page) {
        showFailure(stripeErrorMessage(page.error()));
        co_return;
    }
    core_.update([&page](State& s) {
        s.paymentIntents.insert(s.paymentIntents.end(), std::make_move_iterator(page->data.begin()),
                                std::make_move_iterator(page->data.end()));
        s.paymentHasMore = page->has_more;
    });
    if (core_.state().menuBarPeriod == period) {
        reportCache_.persistCachedReport();
    }
    core_.update([](State& s) { s.paymentsMessage.reset(); });
}

}  // namespace vk
