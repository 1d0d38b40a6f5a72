/*
 * Holds the Stripe state with the setters that change it, and hands out the stores, keys and
 * clients the rest of the model works with. The preference-backed setters write the stored value
 * as well as passing the new one through update(), so the choice outlasts the process. Key reads
 * run on the keychain worker, and a generation number noted before a read and compared after it
 * shows whether the key changed meanwhile.
 */
#include "models/stripe/StripeModelCore.h"

#include "reporting/ProviderFailureDiagnosticsStore.h"

namespace vk {

StripeModelCore::StripeModelCore(Services services, StripeDashboardState initial, QObject& owner,
                                 std::function<void()> publish)
    : services_(std::move(services)),
      state_(std::move(initial), owner, std::move(publish)),
      owner_(owner) {}

KeychainStripeBalanceHistoryStore StripeModelCore::historyStore(const QString& accountID) const {
    // Under the service of this model's history store: the application's own, or the isolated
    // service of a UI-test launch, which must never read, write or delete the user's items.
    return historyStore(services_.keychain, services_.balanceHistoryStore.service(), accountID);
}

// Works from its arguments alone, so a worker task can call it with copies and without touching
// the model.
KeychainStripeBalanceHistoryStore StripeModelCore::historyStore(std::shared_ptr<Keychain> keychain,
                                                                const QString& service,
                                                                const QString& accountID) {
    return KeychainStripeBalanceHistoryStore(
        std::move(keychain), service,
        QString(KeychainStripeBalanceHistoryStore::accountPrefix) + accountID);
}

QFuture<StripeModelCore::KeyResult> StripeModelCore::loadKeyInBackground(
    const QString& accountID) const {
    // Captured by value, so the task on the worker thread reads nothing of this object, which may
    // be gone before the read ends.
    const KeychainStripeTestKeyStore keyStore = services_.accountsStore.keyStore(accountID);
    return services_.keychainWorker->start([keyStore] { return keyStore.load(); });
}

StripeModelCore::Result<StripeSandboxClient> StripeModelCore::makeClient(const QString& key) const {
    return StripeSandboxClient::create(key, services_.session, services_.stripeOrigin,
                                       services_.clientOptions);
}

void StripeModelCore::record(StripeSandboxError error, ProviderFailureArea area) const {
    if (services_.diagnostics != nullptr) {
        services_.diagnostics->recordStripe(error, area);
    }
}

std::uint64_t StripeModelCore::keyGeneration(const QString& accountID) const {
    // Looks up without inserting, as the method is const; an account never bumped counts as
    // generation 0.
    const auto entry = keyGenerations_.find(accountID);
    return entry != keyGenerations_.end() ? entry->second : 0;
}

void StripeModelCore::bumpKeyGeneration(const QString& accountID) {
    // A missing entry starts at 0, so the first bump gives 1 and work that noted 0 no longer
    // matches.
    ++keyGenerations_[accountID];
}

void StripeModelCore::setSelectedAccountID(std::optional<QString> id) {
    // Compared here because the update below changes the state and moves the id away.
    const bool differs = state().selectedAccountID != id;
    if (id) {
        preferences().set(preference::stripeSelectedAccountID, *id);
    } else {
        preferences().remove(preference::stripeSelectedAccountID);
    }
    // Choosing the same account again still writes the preference but leaves its loaded figures in
    // place.
    if (!differs) {
        return;
    }
    update([&id](StripeDashboardState& s) { s.selectedAccountID = std::move(id); });
    clearSelectedAccountData();
}

void StripeModelCore::setShowingAllAccounts(bool showing) {
    // An unchanged value announces nothing, yet the preference is written either way.
    update([showing](StripeDashboardState& s) {
        return replaceIfDifferent(s.isShowingAllAccounts, showing);
    });
    preferences().set(preference::stripeShowAllAccounts, showing);
}

bool StripeModelCore::setMenuBarPeriod(StripeReportingPeriod period) {
    preferences().set(preference::stripeMenuBarPeriod, rawValue(period));
    if (state().menuBarPeriod == period) {
        return false;
    }
    // The period figures belong to the old period; the transaction lists stay (their periods are
    // recorded beside them) until a run for the new period replaces them.
    update([period](StripeDashboardState& s) {
        // Changed in the same update as the resets, so the state never pairs the new period with
        // the old period's metrics.
        s.menuBarPeriod = period;
        s.loadedReportingPeriod.reset();
        s.reportingMessage.reset();
        s.loadedReportingComparisonPeriod.reset();
        s.reportingComparisonMessage.reset();
        s.subscriptionMetrics.reset();
        s.subscriptionMetricsByAccountID.clear();
        s.subscriptionMetricsMessage.reset();
        s.showingSavedReport = false;
        s.savedSalesFigures.reset();
    });
    return true;
}

void StripeModelCore::setMenuBarCurrency(QString currency) {
    // Written first, because the update below may move the string away.
    preferences().set(preference::stripeMenuBarCurrency, currency);
    update([&currency](StripeDashboardState& s) {
        return replaceIfDifferent(s.menuBarCurrency, std::move(currency));
    });
}

void StripeModelCore::setMessage(std::optional<QString> message) {
    update([&message](StripeDashboardState& s) {
        return replaceIfDifferent(s.message, std::move(message));
    });
}

// Sales and subscriptions kept by account ID stay in the state; the subscription metrics by
// account are dropped with the selected account's own fields.
void StripeModelCore::clearSelectedAccountData() {
    update([](StripeDashboardState& s) {
        s.balance.reset();
        s.balanceHistory.clear();
        s.transactions.clear();
        s.paymentIntents.clear();
        s.paymentHasMore = false;
        s.paymentsMessage.reset();
        s.reportingTransactions.clear();
        s.loadedReportingPeriod.reset();
        s.reportingMessage.reset();
        s.reportingComparisonTransactions.clear();
        s.loadedReportingComparisonPeriod.reset();
        s.reportingComparisonMessage.reset();
        s.hasMore = false;
        s.subscriptionMetrics.reset();
        s.subscriptionMetricsByAccountID.clear();
        s.subscriptionMetricsMessage.reset();
        s.lastUpdated.reset();
        s.showingSavedReport = false;
        s.savedSalesFigures.reset();
    });
    // With no account connected the all-accounts choice is switched off too, which also writes its
    // preference.
    if (state().connectedAccounts.empty()) {
        setShowingAllAccounts(false);
    }
}

}  // namespace vk
