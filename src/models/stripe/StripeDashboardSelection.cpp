// Choosing the account or All-accounts mode, and paging through older payments.
#include "models/stripe/StripeSandboxDashboardModel.h"

#include "models/stripe/StripeRefreshRun.h"
#include "models/stripe/StripeReportCache.h"

#include "stripe/StripeErrorText.h"

#include <QFuture>
#include <QPointer>

#include <QCoroFuture>

#include <algorithm>

namespace vk {

// An id that is not connected changes nothing. No id clears the selection and starts no refresh,
// as there is no account to read.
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
    // The selection is set before the restore because a saved record is applied only while its
    // account is still the selected one. The restore is then queued ahead of the refresh, so saved
    // figures appear before fetched ones.
    setSelectedAccountID(id);
    reportCache_->restoreCachedReport(id);
    refreshRun_->startRefreshLater(PurchaseRefreshOrigin::manual);
}

void StripeSandboxDashboardModel::selectAllAccounts() {
    if (connectedAccounts_.empty()) {
        return;
    }
    setShowingAllAccounts(true);
    // A selection is needed even in All-accounts mode, since the restore and the run each work on
    // one account; an existing choice is kept.
    if (!selectedAccountID_) {
        setSelectedAccountID(connectedAccounts_.front().id);
    }
    reportCache_->restoreCachedReport(selectedAccountID_);
    refreshRun_->startRefreshLater(PurchaseRefreshOrigin::manual);
}

}  // namespace vk
