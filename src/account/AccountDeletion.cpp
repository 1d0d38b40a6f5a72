// Account deletion: the "delete-account" backend function, then a local sign-out, the removal of
// the stored backend session and the erase of every local trace of the user's data.

#include "account/AccountDeletion.h"

#include "account/AccountSessionStore.h"
#include "backend/HttpBackendClient.h"
#include "platform/StringCatalog.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <utility>

namespace vk {

namespace account_deletion {

std::optional<AccountDeletionFailure> decodeFailure(const QByteArray& body) {
    const nlohmann::json parsed = nlohmann::json::parse(body.toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return std::nullopt;
    }
    AccountDeletionFailure failure;
    const auto error = parsed.find("error");
    if (error != parsed.end() && !error->is_null()) {
        if (!error->is_string()) {
            return std::nullopt;
        }
        failure.error = QString::fromStdString(error->get<std::string>());
    }
    return failure;
}

QString message(const std::optional<QString>& code) {
    if (code == QLatin1String("SERVICE_NOT_CONFIGURED") ||
        code == QLatin1String("ACCOUNT_DELETE_UNAVAILABLE")) {
        return catalogText("account.deleteUnavailable",
                           "Account deletion is not available right now. Try again later.");
    }
    return catalogText("account.deleteFailed",
                       "Your account could not be deleted. Try again in a moment.");
}

}  // namespace account_deletion

namespace {

// The user stays signed in and nothing local is touched after a refusal.
QString refusalMessage(const BackendError& error) {
    if (error.kind == BackendErrorKind::http) {
        const std::optional<AccountDeletionFailure> failure =
            account_deletion::decodeFailure(error.body);
        return account_deletion::message(failure ? failure->error : std::nullopt);
    }
    // A relay, transport or session failure: the service could not be asked at all.
    return account_deletion::message(QStringLiteral("ACCOUNT_DELETE_UNAVAILABLE"));
}

}  // namespace

QCoro::Task<> AccountSessionStore::deleteAccount() {
    // Not through the common frame, but by the same rules.
    setErrorMessage(std::nullopt);
    setNotice(std::nullopt);
    const auto required = requireClient();
    if (!required) {
        showConfigurationError(required.error());
        co_return;
    }
    setWorking(true);
    const QPointer<AccountSessionStore> self(this);
    const std::shared_ptr<BackendClient>& client = *required;

    // No body and no options of its own: the client authenticates the call as the signed-in user.
    BackendFunctionOptions options;  // named: a brace list inside co_await does not compile
    const BackendResult<BackendFunctionResponse> deleted = co_await client->invokeFunction(
        QString::fromLatin1(account_deletion::functionName), std::move(options));
    if (!self) {
        co_return;
    }
    if (!deleted) {
        setErrorMessage(refusalMessage(deleted.error()));
        setWorking(false);
        co_return;
    }

    // The account is gone; a failing local sign-out must not keep the rest from happening.
    const BackendResult<void> signedOut = co_await client->signOut(BackendSignOutScope::local);
    if (!self) {
        co_return;
    }
    (void)signedOut;
    // A sign-out that failed leaves the deleted account's session in the client, whose token it
    // would send with every later call: the client drops it whatever the sign-out answered.
    co_await client->discardSession();
    if (!self) {
        co_return;
    }
    forgetDeletedAccount();

    const bool sessionRemoved = co_await removeStoredSession();
    if (!self) {
        co_return;
    }
    bool erased = false;
    if (collaborators_.eraseLocalData) {
        erased = co_await collaborators_.eraseLocalData();
        if (!self) {
            co_return;
        }
    }
    announceDeletion(erased && sessionRemoved);
    setWorking(false);
}

void AccountSessionStore::forgetDeletedAccount() {
    setAccountEmail(std::nullopt);
    if (collaborators_.analytics.resetIdentity) {
        collaborators_.analytics.resetIdentity();
    }
    setAccountUserID(std::nullopt);
    setRecoveringPassword(false);
}

// A sign-out that failed on its way (no connection, say) leaves the stored session behind, and
// the erase of local data does not know the backend's items: it is removed here, whatever the
// sign-out answered. After a sign-out that worked there is nothing left, which is fine.
QCoro::Task<bool> AccountSessionStore::removeStoredSession() {
    if (!collaborators_.sessionKeychain) {
        co_return true;
    }
    // On the keychain worker: the keyring may hold the call for as long as it prompts.
    const std::shared_ptr<KeychainWorker> worker = collaborators_.keychainWorker;
    const KeychainStatus status = co_await worker->remove(
        collaborators_.sessionKeychain, QString(HttpBackendClient::keychainService),
        QString(HttpBackendClient::sessionAccount));
    co_return status == keychain_status::success || status == keychain_status::itemNotFound;
}

// The erase's own failure text is not shown: it stops at its first failing step, so the user is
// pointed at "Forget this computer", which finishes what is left.
void AccountSessionStore::announceDeletion(bool localDataRemoved) {
    if (localDataRemoved) {
        setNotice(NoticeKind::accountDeleted,
                  catalogText("account.deleted",
                              "Your account was deleted, and VembaKrolt removed your data "
                              "from this computer."));
    } else {
        setNotice(NoticeKind::accountDeletedLocalDataLeft,
                  catalogText("account.deletedLocalDataWarning",
                              "Your account was deleted, but some data could not be removed "
                              "from this computer. Use Forget this computer to remove what "
                              "is left."));
    }
}

}  // namespace vk
