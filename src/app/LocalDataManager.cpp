#include "app/LocalDataManager.h"

#include "backend/HttpBackendClient.h"
#include "domain/Precondition.h"
#include "reporting/ProviderFailureDiagnosticsStore.h"
#include "storage/CachedStripeReport.h"
#include "storage/ReportingArchiveKeyStore.h"
#include "stripe/KeychainStripeBalanceHistoryStore.h"

#include <QFile>
#include <QFileInfo>
#include <QFuture>

#include <QCoroFuture>

#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace vk {

namespace {

using Error = LocalDataManager::Error;

const char* stepName(Error::Step step) {
    switch (step) {
        case Error::Step::deleteStripeBalanceHistory:
            return "stripeBalanceHistory";
        case Error::Step::deleteLegacyStripeBalanceHistory:
            return "legacyStripeBalanceHistory";
        case Error::Step::deleteStripeAccounts:
            return "stripeAccounts";
        case Error::Step::deleteOtherStripeItems:
            return "otherStripeItems";
        case Error::Step::deleteRevenueCatTokens:
            return "revenueCatTokens";
        case Error::Step::deleteOtherApplicationItems:
            return "otherApplicationItems";
        case Error::Step::deleteArchive:
            return "archive";
        case Error::Step::deletePreferences:
            return "preferences";
        case Error::Step::deleteSetAsideFiles:
            return "setAsideFiles";
    }
    return "unknown";
}

QString describe(const KeychainTokenStoreError& error) {
    switch (error.kind) {
        case KeychainTokenStoreError::Kind::operationFailed:
            return QStringLiteral("keychain(%1)").arg(error.status);
        case KeychainTokenStoreError::Kind::invalidItem:
            return QStringLiteral("invalidItem");
    }
    return QStringLiteral("unknown");
}

QString describe(const StripeStoreError& error) {
    switch (error.kind) {
        case StripeStoreError::Kind::invalidKey:
            return QStringLiteral("invalidKey");
        case StripeStoreError::Kind::keychain:
            return describe(error.keychain);
        case StripeStoreError::Kind::undecodable:
            return QStringLiteral("undecodable");
        case StripeStoreError::Kind::unencodable:
            return QStringLiteral("unencodable");
    }
    return QStringLiteral("unknown");
}

QString describe(const ReportingArchiveError& error) {
    return error.description();
}

QString describe(const Error::FileFailure& error) {
    QString text = error.fileName;
    if (error.code != 0) {
        text += QStringLiteral(" (errno %1)").arg(error.code);
    }
    return text;
}

// A single keychain item of the Stripe service: removed, or the keychain's refusal as the
// token-store failure that callers compare against.
std::expected<void, KeychainTokenStoreError> deleteHistoryItem(
    const KeychainStripeBalanceHistoryStore& store) {
    if (auto removed = store.deleteItem(); !removed) {
        return std::unexpected(removed.error().keychain);
    }
    return {};
}

}  // namespace

std::optional<KeychainStatus> LocalDataManager::Error::keychainStatus() const {
    struct Visitor {
        std::optional<KeychainStatus> operator()(const KeychainTokenStoreError& error) const {
            if (error.kind == KeychainTokenStoreError::Kind::operationFailed) {
                return error.status;
            }
            return std::nullopt;
        }
        std::optional<KeychainStatus> operator()(const StripeStoreError& error) const {
            if (error.kind == StripeStoreError::Kind::keychain) {
                return (*this)(error.keychain);
            }
            return std::nullopt;
        }
        std::optional<KeychainStatus> operator()(const ReportingArchiveError& error) const {
            if (error.kind == ReportingArchiveError::Kind::keychain) {
                return error.status;
            }
            return std::nullopt;
        }
        std::optional<KeychainStatus> operator()(const FileFailure&) const { return std::nullopt; }
    };
    return std::visit(Visitor{}, cause);
}

QString LocalDataManager::Error::description() const {
    const QString causeText = std::visit([](const auto& error) { return describe(error); }, cause);
    return QString::fromLatin1(stepName(step)) + QStringLiteral(": ") + causeText;
}

LocalDataManager::LocalDataManager(
    std::shared_ptr<Keychain> keychain, std::shared_ptr<KeychainWorker> keychainWorker,
    EncryptedReportingArchive archive, KeychainStripeAccountsStore stripeAccounts,
    KeychainRevenueCatTokenStore revenueCatTokens, std::shared_ptr<UserDefaults> defaults,
    VembaKroltWidgetSnapshotStore widgetSnapshots, ProviderFailureDiagnosticsStore* diagnostics)
    : keychain_(std::move(keychain)),
      keychainWorker_(std::move(keychainWorker)),
      archive_(std::move(archive)),
      stripeAccounts_(std::move(stripeAccounts)),
      revenueCatTokens_(std::move(revenueCatTokens)),
      defaults_(std::move(defaults)),
      widgetSnapshots_(std::move(widgetSnapshots)),
      diagnostics_(diagnostics) {
    VK_PRECONDITION(keychain_ != nullptr, "the erase needs the keychain");
    VK_PRECONDITION(keychainWorker_ != nullptr, "the erase needs the keychain worker");
    // Without the preferences store the erase would report success with every preference left
    // in place.
    VK_PRECONDITION(defaults_ != nullptr, "the erase needs the preferences store");
}

LocalDataManager LocalDataManager::application(
    std::shared_ptr<Keychain> keychain, std::shared_ptr<KeychainWorker> keychainWorker,
    VembaKroltWidgetSnapshotStore::ReloadAllTimelines reloadAllTimelines) {
    std::shared_ptr<UserDefaults> defaults = UserDefaults::standard();
    EncryptedReportingArchive archive(std::nullopt, ReportingArchiveKeyStore::standard(keychain));
    KeychainStripeAccountsStore stripeAccounts =
        KeychainStripeAccountsStore::applicationStore(keychain, defaults);
    KeychainRevenueCatTokenStore revenueCatTokens =
        KeychainRevenueCatTokenStore::applicationStore(keychain, keychainWorker);
    return LocalDataManager(std::move(keychain), std::move(keychainWorker), std::move(archive),
                            std::move(stripeAccounts), std::move(revenueCatTokens),
                            std::move(defaults),
                            VembaKroltWidgetSnapshotStore::appGroup(std::move(reloadAllTimelines)),
                            ProviderFailureDiagnosticsStore::shared());
}

QCoro::Task<std::expected<void, LocalDataManager::Error>> LocalDataManager::forgetThisMac() const {
    return erase(*this);
}

QCoro::Task<std::expected<void, LocalDataManager::Error>> LocalDataManager::erase(
    LocalDataManager manager) {
    QFuture<std::expected<void, Error>> stored =
        manager.keychainWorker_->start([manager] { return manager.eraseKeychainAndArchive(); });
    const std::expected<void, Error> erased = co_await stored;
    if (!erased) {
        co_return erased;
    }
    if (manager.diagnostics_ != nullptr) {
        manager.diagnostics_->clear();
    }
    manager.widgetSnapshots_.clear();
    manager.defaults_->removeAll();
    co_return manager.erasePreferenceFiles();
}

std::expected<void, LocalDataManager::Error> LocalDataManager::erasePreferenceFiles() const {
    std::vector<std::shared_ptr<UserDefaults>> stores{defaults_};
    if (widgetSnapshots_.suite() != nullptr) {
        stores.push_back(widgetSnapshots_.suite());
    }
    // What was removed above reaches the files now, not a moment later: the erase is over only
    // once none of it is on the disk. A copy that a store still owed of its file is made here too,
    // and goes with the others below.
    for (const std::shared_ptr<UserDefaults>& store : stores) {
        if (!store->flush()) {
            return std::unexpected(
                Error{Error::Step::deletePreferences,
                      Error::FileFailure{QFileInfo(store->filePath()).fileName()}});
        }
    }
    // Each file set aside is the preferences as they were when it was found damaged, or just
    // before a damaged value left them: the accounts, the period, the widget's figures.
    QStringList setAside;
    // So does a copy of them that a check made and a crash left behind.
    for (const std::shared_ptr<UserDefaults>& store : stores) {
        setAside += store->setAsideFiles();
        setAside += store->abandonedCheckCopies();
    }
    // The stores share their folder, and so what was set aside in its place.
    setAside.removeDuplicates();
    for (const QString& path : std::as_const(setAside)) {
        // A link is removed itself, never what it leads to.
        if (::unlink(QFile::encodeName(path).constData()) == 0) {
            continue;
        }
        const int code = errno;
        if (code != ENOENT) {
            return std::unexpected(Error{Error::Step::deleteSetAsideFiles,
                                         Error::FileFailure{QFileInfo(path).fileName(), code}});
        }
    }
    return {};
}

std::expected<void, LocalDataManager::Error> LocalDataManager::eraseKeychainAndArchive() const {
    const auto fail = [](Error::Step step, Error::Cause cause) {
        return std::unexpected(Error{step, std::move(cause)});
    };

    // The registry gives the order in which the named accounts' items go. One that cannot be read
    // (damaged, say) names none: the listings of the service below find every item all the same,
    // and forgetting must never stop at the very damage a user may be forgetting to be rid of.
    const std::vector<StripeConnectedAccount> accounts =
        stripeAccounts_.loadAccounts().value_or(std::vector<StripeConnectedAccount>());

    // Histories go before the key items and the registry: should a deletion fail, the registry
    // still lists every account and a second run finds what is left.
    for (const StripeConnectedAccount& account : accounts) {
        const auto history = KeychainStripeBalanceHistoryStore::forAccount(keychain_, account.id);
        if (auto removed = deleteHistoryItem(history); !removed) {
            return fail(Error::Step::deleteStripeBalanceHistory, removed.error());
        }
    }
    // Then the histories of accounts the registry no longer names: forgetting leaves none.
    if (auto removed = KeychainStripeBalanceHistoryStore::deleteEveryAccountHistory(keychain_);
        !removed) {
        return fail(Error::Step::deleteStripeBalanceHistory, removed.error().keychain);
    }
    if (auto removed = deleteHistoryItem(KeychainStripeBalanceHistoryStore::legacyStore(keychain_));
        !removed) {
        return fail(Error::Step::deleteLegacyStripeBalanceHistory, removed.error());
    }

    // Only the keychain's refusal stops the erase here: a registry that cannot be written is
    // removed with the rest of the preferences at the end.
    if (auto removed = stripeAccounts_.deleteAllAccounts();
        !removed && removed.error().kind == StripeStoreError::Kind::keychain) {
        return fail(Error::Step::deleteStripeAccounts, removed.error());
    }
    // Whatever else is left under the Stripe service is this user's too, named or not (a key item
    // without an account id, an item an older or newer version wrote).
    if (const KeychainStatus removed = keychain_->removeEvery(stripeAccounts_.service(), {});
        removed != keychain_status::success) {
        return fail(Error::Step::deleteOtherStripeItems,
                    KeychainTokenStoreError::operationFailed(removed));
    }

    if (auto removed = revenueCatTokens_.remove(); !removed) {
        // The token store fails on deletion only when the keychain refuses.
        return fail(Error::Step::deleteRevenueCatTokens, removed.error().keychain);
    }
    // The same for the application's own service. The account session stays for the sign-out
    // that follows (it tells the backend first), and the archive key for the archive's step,
    // which removes it after the records it opens.
    QStringList kept{QString(HttpBackendClient::sessionAccount),
                     QString(HttpBackendClient::pendingFlowsAccount)};
    if (archive_.keyStore().service() == revenueCatTokens_.service()) {
        kept.append(archive_.keyStore().account());
    }
    if (const KeychainStatus removed = keychain_->removeEvery(revenueCatTokens_.service(), kept);
        removed != keychain_status::success) {
        return fail(Error::Step::deleteOtherApplicationItems,
                    KeychainTokenStoreError::operationFailed(removed));
    }

    if (auto removed = archive_.deleteAll(); !removed) {
        return fail(Error::Step::deleteArchive, removed.error());
    }
    return {};
}

std::expected<void, ReportingArchiveError> LocalDataManager::exportTo(
    const QString& filePath) const {
    return archive_.exportNormalizedData<CachedStripeReport>(filePath);
}

}  // namespace vk
