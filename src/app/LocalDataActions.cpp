/*
 * Exports an archive's normalized data on a worker and, separately, forgets local data in three
 * awaited stages: RevenueCat, Stripe, then the LocalDataManager. The first failure is returned at
 * once and skips the later stages, without restoring what earlier ones removed. A collaborator
 * that is absent has its stage passed over.
 */
#include "app/LocalDataActions.h"

#include "models/revenuecat/RevenueCatReportingModel.h"
#include "models/stripe/StripeSandboxDashboardModel.h"
#include "platform/KeychainWorker.h"
#include "storage/CachedStripeReport.h"

#include <QFuture>

#include <QCoroFuture>

#include <vector>

namespace vk::local_data {

QCoro::Task<std::expected<void, ReportingArchiveError>> exportTo(
    EncryptedReportingArchive archive, std::shared_ptr<KeychainWorker> worker, QString path) {
    // The job holds its own copies of the archive and path, so it does not depend on this
    // coroutine's frame.
    QFuture<std::expected<void, ReportingArchiveError>> written = worker->start(
        [archive, path] { return archive.exportNormalizedData<CachedStripeReport>(path); });
    co_return co_await written;
}

QCoro::Task<std::expected<void, ForgetError>> forgetThisComputer(
    QPointer<StripeSandboxDashboardModel> stripe, QPointer<RevenueCatReportingModel> revenueCat,
    std::optional<LocalDataManager> erase) {
    if (revenueCat) {
        const bool disconnected = co_await revenueCat->disconnect();
        if (!disconnected) {
            co_return std::unexpected(ForgetError{QStringLiteral("revenueCatModel")});
        }
    }
    if (stripe) {
        // The identifiers are copied first because the account list may change during the awaits
        // below.
        std::vector<QString> ids;
        for (const StripeConnectedAccount& account : stripe->connectedAccounts()) {
            ids.push_back(account.id);
        }
        // The last account first: every removal before the last one refreshes the account that
        // is then selected, and the first account stays selected until the end.
        for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
            // The model can be destroyed while a removal is awaited, so the pointer is tested
            // before each use.
            if (!stripe) {
                break;
            }
            co_await stripe->removeAccount(*id);
        }
        // Accounts still listed are what shows that a removal failed.
        if (stripe && !stripe->connectedAccounts().empty()) {
            co_return std::unexpected(ForgetError{QStringLiteral("stripeModel")});
        }
    }
    if (erase) {
        const auto erased = co_await erase->forgetThisMac();
        if (!erased) {
            co_return std::unexpected(ForgetError{erased.error().description()});
        }
    }
    co_return std::expected<void, ForgetError>{};
}

}  // namespace vk::local_data
