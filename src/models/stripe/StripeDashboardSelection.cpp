// Choosing the account or All-accounts mode, and paging through older payments.
#include "models/stripe/StripeSandboxDashboardModel.h"

#include "models/stripe/StripeReportCache.h"

#include "stripe/StripeErrorText.h"

#include <QFuture>
#include <QPointer>

#include <QCoroFuture>

#include <algorithm>

namespace vk {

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
    startRefreshLater(PurchaseRefreshOrigin::manual);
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
    startRefreshLater(PurchaseRefreshOrigin::manual);
}

QCoro::Task<> StripeSandboxDashboardModel::loadMorePayments() {
    if (isLoading_ || !paymentHasMore_ || paymentIntents_.empty()) {
        co_return;
    }
    const QString cursor = paymentIntents_.back().id;
    setLoading(true);
    if (!selectedAccountID_) {
        setLoading(false);
        co_return;
    }
    // The page belongs to the account whose key is read here, and extends the list only while
    // that account is still shown and its list still ends at the cursor.
    const QString accountID = *selectedAccountID_;
    const StripeReportingPeriod period = menuBarPeriod_;
    busyAccountID_ = accountID;
    busyPeriod_ = period;
    const std::uint64_t generation = keyGeneration(accountID);
    busyKeyGeneration_ = generation;
    QPointer<StripeSandboxDashboardModel> self(this);
    // The page load holds the same busy flag as a refresh, so a refresh asked for meanwhile (the
    // user picked another account or period) was owed a run; it starts as the page load ends,
    // not only after some later refresh.
    const auto finish = [this] { finishRun(); };

    const KeychainStripeTestKeyStore keyStore = accountsStore_.keyStore(accountID);
    using KeyResult = KeychainStripeTestKeyStore::Result<std::optional<QString>>;
    QFuture<KeyResult> keyRead = keychainWorker_->start([keyStore] { return keyStore.load(); });
    const KeyResult key = co_await keyRead;
    if (!self) {
        co_return;
    }
    const auto stillThisList = [this, &accountID, &cursor, generation] {
        return selectedAccountID_ == accountID && keyGeneration(accountID) == generation &&
               !paymentIntents_.empty() && paymentIntents_.back().id == cursor;
    };
    if (!key) {
        const std::optional<StripeSandboxError> stripe = key.error().stripeError();
        if (stillThisList()) {
            assign(paymentsMessage_,
                   std::optional<QString>(stripe ? stripeErrorMessage(*stripe)
                                                 : stripeStatusUnavailableText()));
        }
        finish();
        co_return;
    }
    if (!*key) {
        finish();
        co_return;
    }
    const Result<StripeSandboxClient> client = makeClient(**key);
    if (!client) {
        if (stillThisList()) {
            assign(paymentsMessage_, std::optional<QString>(stripeErrorMessage(client.error())));
        }
        finish();
        co_return;
    }
    const auto page = co_await client->fetchPaymentIntents(cursor, paymentPageLimit);
    if (!self) {
        co_return;
    }
    if (!stillThisList()) {
        // Another account (or a fresh first page) is shown by now: the page is dropped.
        finish();
        co_return;
    }
    if (!page) {
        assign(paymentsMessage_, std::optional<QString>(stripeErrorMessage(page.error())));
        finish();
        co_return;
    }
    std::vector<StripePaymentIntent> extended = paymentIntents_;
    extended.insert(extended.end(), page->data.begin(), page->data.end());
    assign(paymentIntents_, std::move(extended));
    assign(paymentHasMore_, page->has_more);
    if (menuBarPeriod_ == period) {
        reportCache_->persistCachedReport();
    }
    assign(paymentsMessage_, std::optional<QString>());
    finish();
}

}  // namespace vk
