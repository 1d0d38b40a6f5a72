/*
 * Turns the backend client's answers into the account state that views read. The password actions
 * share one path: beginAction() clears old texts and marks the store working, the client call is
 * awaited, its result is applied, and endAction() ends the working state. Beside them
 * followAuthState() applies the stored session and then the client's later changes, so the same
 * sign-in or sign-out can reach the store twice. Link exchanges use a flag of their own. The store
 * can be destroyed during a wait, so the coroutines here check for it before touching a member
 * again.
 */
#include "account/AccountSessionStore.h"

#include "backend/BackendErrorDescription.h"
#include "backend/BackendRuntime.h"
#include "domain/Precondition.h"
#include "platform/StringCatalog.h"

#include <utility>

namespace vk {
namespace {

QString recoveryLinkInvalidText() {
    return catalogText("account.recoveryLinkInvalid",
                       "This link is invalid or has expired. Request a new one and try again.");
}

QString trimmedEmail(const QString& email) {
    // QString::trimmed removes the whitespace-and-newline set at both ends. Passwords are never
    // trimmed: their spaces are part of them.
    return email.trimmed();
}

}  // namespace

// The collaborators are copied, not moved, into the other constructor: the order in which its two
// arguments are made is not fixed, and the client is read from them.
AccountSessionStore::AccountSessionStore(bool isolatedForUITests, Collaborators collaborators,
                                         QObject* parent)
    : AccountSessionStore(isolatedForUITests ? nullptr : collaborators.backendClient, collaborators,
                          parent) {}

// The client may be null: nothing is followed then, isConfigured() is false and the password
// actions stop in beginAction().
AccountSessionStore::AccountSessionStore(std::shared_ptr<BackendClient> client,
                                         Collaborators collaborators, QObject* parent)
    : QObject(parent), client_(std::move(client)), collaborators_(std::move(collaborators)) {
    VK_PRECONDITION(!collaborators_.sessionKeychain || collaborators_.keychainWorker,
                    "the session keychain is reached through the keychain worker");
    if (client_) {
        // Runs beside the actions for the store's whole life. It refers to the store weakly and
        // ends at the first change after the store is gone; dropping the handle detaches it.
        QCoro::Task<> following = followAuthState(QPointer(this), client_);
    }
}

// webSession_ is a QPointer, so it is null once the browser step is gone; one still running has
// its wait ended as cancelled here rather than left until its timeout.
AccountSessionStore::~AccountSessionStore() {
    if (webSession_) {
        webSession_->cancel();
    }
}

// --- Published state -----------------------------------------------------------------------

void AccountSessionStore::setAccountEmail(std::optional<QString> value) {
    // Comparing first keeps changed() to real changes: an apply that repeats the current address
    // passes without a signal. The field is written before the signal, so a directly connected
    // slot reads the new value. The setters below follow the same two rules.
    if (accountEmail_ != value) {
        accountEmail_ = std::move(value);
        Q_EMIT changed();
    }
}

void AccountSessionStore::setAccountUserID(std::optional<QUuid> value) {
    if (accountUserID_ != value) {
        accountUserID_ = value;
        Q_EMIT changed();
    }
}

void AccountSessionStore::setWorking(bool value) {
    if (isWorking_ != value) {
        isWorking_ = value;
        Q_EMIT changed();
    }
}

void AccountSessionStore::setRecoveringPassword(bool value) {
    if (isRecoveringPassword_ != value) {
        isRecoveringPassword_ = value;
        Q_EMIT changed();
    }
}

void AccountSessionStore::setHandlingAuthCallback(bool value) {
    if (isHandlingAuthCallback_ != value) {
        isHandlingAuthCallback_ = value;
        Q_EMIT changed();
    }
}

void AccountSessionStore::setAwaitingWebSignIn(bool value) {
    if (isAwaitingWebSignIn_ != value) {
        isAwaitingWebSignIn_ = value;
        Q_EMIT changed();
    }
}

void AccountSessionStore::setNotice(NoticeKind kind, QString text) {
    // Kind and text change together before the one signal, so a listener never sees one without
    // the other. Two kinds with the same text still count as a change, since views compare the
    // kind.
    if (noticeKind_ != kind || notice_ != text) {
        noticeKind_ = kind;
        notice_ = std::move(text);
        Q_EMIT changed();
    }
}

void AccountSessionStore::setNotice(std::nullopt_t) {
    if (notice_ || noticeKind_) {
        notice_.reset();
        noticeKind_.reset();
        Q_EMIT changed();
    }
}

void AccountSessionStore::setErrorMessage(std::optional<QString> value) {
    if (errorMessage_ != value) {
        errorMessage_ = std::move(value);
        Q_EMIT changed();
    }
}

// --- Session ---------------------------------------------------------------------------------

void AccountSessionStore::applyAuthenticatedSession(const QUuid& userID,
                                                    const std::optional<QString>& email) {
    const bool sameUser = accountUserID_ == userID;
    setAccountEmail(email);
    // Every time: the analytics side ignores a repetition itself.
    if (collaborators_.analytics.identify) {
        collaborators_.analytics.identify(userID);
    }
    if (!sameUser) {
        setAccountUserID(userID);
    }
}

// Resets the analytics identity on every call, even when the store is already signed out, whereas
// the two setters stay quiet if nothing is set.
void AccountSessionStore::applySignedOut() {
    if (collaborators_.analytics.resetIdentity) {
        collaborators_.analytics.resetIdentity();
    }
    setAccountEmail(std::nullopt);
    setAccountUserID(std::nullopt);
}

// The session decides who is signed in; the event decides only about recovery. Events other than
// the two below leave that flag as it is, so a change that merely brings a new session does not
// close a recovery in progress.
void AccountSessionStore::applyAuthStateChange(const BackendAuthStateChange& change) {
    if (change.session) {
        applyAuthenticatedSession(change.session->user.id, change.session->user.email);
    } else {
        applySignedOut();
    }
    if (change.event == BackendAuthEvent::signedOut) {
        setRecoveringPassword(false);
    } else if (change.event == BackendAuthEvent::passwordRecovery) {
        setRecoveringPassword(true);
        setNotice(std::nullopt);
    }
}

// The strong client pointer exists only while a task is created and is released before the wait.
// Held across the wait, it would let this loop keep the client alive and never see it go.
QCoro::Task<> AccountSessionStore::followAuthState(QPointer<AccountSessionStore> store,
                                                   std::weak_ptr<BackendClient> weakClient) {
    // A session kept from an earlier run; none (or one that can no longer be used) leaves the
    // store signed out until a change brings one.
    std::optional<QCoro::Task<BackendResult<BackendSession>>> reading;
    if (const std::shared_ptr<BackendClient> client = weakClient.lock()) {
        reading.emplace(client->storedSession());
    } else {
        co_return;
    }
    const BackendResult<BackendSession> stored = co_await std::move(*reading);
    if (!store) {
        co_return;
    }
    if (stored) {
        store->applyAuthenticatedSession(stored->user.id, stored->user.email);
    }
    while (true) {
        std::optional<QCoro::Task<BackendResult<BackendAuthStateChange>>> next;
        if (const std::shared_ptr<BackendClient> client = weakClient.lock()) {
            next.emplace(client->nextAuthStateChange());
        } else {
            co_return;  // the client is gone
        }
        const BackendResult<BackendAuthStateChange> change = co_await std::move(*next);
        if (!store || !change) {
            co_return;  // the store is gone, or the sequence ended with the client
        }
        store->applyAuthStateChange(*change);
    }
}

// --- Actions ---------------------------------------------------------------------------------

std::expected<std::shared_ptr<BackendClient>, AccountConfigurationError>
AccountSessionStore::requireClient() const {
    if (!client_) {
        return std::unexpected(AccountConfigurationError::missingConfiguration);
    }
    return client_;
}

void AccountSessionStore::showConfigurationError(AccountConfigurationError error) {
    switch (error) {
        case AccountConfigurationError::missingConfiguration:
            setErrorMessage(catalogText("account.configurationMissing",
                                        "Accounts are not available in this build of VembaKrolt."));
            return;
    }
}

// Clears the texts before looking for the client, so that without one the configuration error is
// the only text left. A caller that gets false returns without endAction(), as this call has not
// set the working state.
bool AccountSessionStore::beginAction() {
    setErrorMessage(std::nullopt);
    setNotice(std::nullopt);
    if (const auto client = requireClient(); !client) {
        showConfigurationError(client.error());
        return false;
    }
    setWorking(true);
    return true;
}

// The error is set before the working state ends, so a listener that sees isWorking() turn false
// already finds the outcome. An empty failure does not clear an error; beginAction() has done
// that.
void AccountSessionStore::endAction(std::optional<QString> failure) {
    if (failure) {
        setErrorMessage(std::move(failure));
    }
    setWorking(false);
}

QCoro::Task<> AccountSessionStore::signIn(QString email, QString password) {
    if (!beginAction()) {
        co_return;
    }
    // Both locals stay valid if the store goes: self tells after the wait whether it still exists,
    // and client keeps the backend client alive for the request even when client_ is destroyed
    // meanwhile. The other actions below do the same.
    const QPointer<AccountSessionStore> self(this);
    const std::shared_ptr<BackendClient> client = client_;
    const BackendResult<BackendSession> session =
        co_await client->signInWithPassword(trimmedEmail(email), std::move(password));
    if (!self) {
        co_return;
    }
    if (!session) {
        endAction(describeBackendError(session.error()));
        co_return;
    }
    applyAuthenticatedSession(session->user.id, session->user.email);
    endAction(std::nullopt);
}

QCoro::Task<> AccountSessionStore::createAccount(QString email, QString password) {
    if (!beginAction()) {
        co_return;
    }
    const QPointer<AccountSessionStore> self(this);
    const std::shared_ptr<BackendClient> client = client_;
    const BackendResult<BackendSignUpResult> result = co_await client->signUp(
        trimmedEmail(email), std::move(password), BackendRuntime::emailVerificationRedirectURL());
    if (!self) {
        co_return;
    }
    if (!result) {
        endAction(describeBackendError(result.error()));
        co_return;
    }
    // A sign-up can succeed without a session. Only one with a session signs the user in and is
    // reported as a created account; that report follows applyAuthenticatedSession(), so
    // identify() has already run for the new user.
    if (result->session) {
        applyAuthenticatedSession(result->session->user.id, result->session->user.email);
        if (collaborators_.analytics.noteAccountCreated) {
            collaborators_.analytics.noteAccountCreated();
        }
    } else {
        // Signed out until the confirmation link comes back through handleAuthURL.
        setNotice(NoticeKind::signupVerificationSent,
                  catalogText("account.signupVerificationSent",
                              "Check your inbox: we sent you a link to confirm your e-mail "
                              "address. Open it on this computer to finish creating your "
                              "account."));
    }
    endAction(std::nullopt);
}

QCoro::Task<> AccountSessionStore::requestPasswordReset(QString email) {
    if (!beginAction()) {
        co_return;
    }
    const QPointer<AccountSessionStore> self(this);
    const std::shared_ptr<BackendClient> client = client_;
    const BackendResult<void> result = co_await client->resetPasswordForEmail(
        trimmedEmail(email), BackendRuntime::recoveryRedirectURL());
    if (!self) {
        co_return;
    }
    if (!result) {
        endAction(describeBackendError(result.error()));
        co_return;
    }
    // The text depends on nothing but the request's success; it is worded to hold whether or not
    // the address has an account.
    setNotice(NoticeKind::resetEmailSent,
              catalogText("account.resetEmailSent",
                          "If an account exists for that address, we sent it a link to reset "
                          "your password."));
    endAction(std::nullopt);
}

QCoro::Task<> AccountSessionStore::updateRecoveredPassword(QString newPassword) {
    if (!beginAction()) {
        co_return;
    }
    const QPointer<AccountSessionStore> self(this);
    const std::shared_ptr<BackendClient> client = client_;
    BackendUserAttributes attributes;
    attributes.password = std::move(newPassword);
    const BackendResult<BackendUser> result = co_await client->updateUser(std::move(attributes));
    if (!self) {
        co_return;
    }
    if (!result) {
        endAction(describeBackendError(result.error()));
        co_return;
    }
    // Recovery ends only after the new password was accepted. A failed update returns above with
    // the flag still set, so the user can try another password in the same recovery.
    setRecoveringPassword(false);
    setNotice(NoticeKind::passwordUpdated,
              catalogText("account.passwordUpdated", "Your new password is saved."));
    endAction(std::nullopt);
}

QCoro::Task<> AccountSessionStore::signOut() {
    if (!beginAction()) {
        co_return;
    }
    const QPointer<AccountSessionStore> self(this);
    const std::shared_ptr<BackendClient> client = client_;
    const BackendResult<void> result = co_await client->signOut(BackendSignOutScope::local);
    if (!self) {
        co_return;
    }
    if (!result) {
        // Still signed in: nothing below happens.
        endAction(describeBackendError(result.error()));
        co_return;
    }
    // Local data (keys, archive, preferences) stays; only the account session ends.
    applySignedOut();
    // A signedOut change leads to the same steps in applyAuthStateChange(); whichever comes second
    // finds the state already set. The notice is set only here, so a sign-out that arrives as a
    // change shows none.
    setRecoveringPassword(false);
    setNotice(NoticeKind::signedOut, catalogText("account.signedOut", "You are signed out."));
    endAction(std::nullopt);
}

// --- Callback links ----------------------------------------------------------------------------

void AccountSessionStore::handleAuthURL(const QUrl& url) {
    if (BackendRuntime::isRecoveryURL(url) || BackendRuntime::isEmailVerificationURL(url)) {
        setErrorMessage(std::nullopt);  // the notice stays
        // Must come before the call below: a QCoro task runs at once up to its first real wait,
        // and without a client exchangeAuthLink() clears this flag before it returns. Set
        // afterwards, the flag would stay on.
        setHandlingAuthCallback(true);
        QCoro::Task<> exchange = exchangeAuthLink(url);
        return;
    }
    // OAuth callbacks when no web sign-in waits for one itself; everything else is ignored there.
    BackendRuntime::handleAuthURL(url, client_.get());
}

// Runs outside the beginAction() frame, so it leaves isWorking() alone, and a notice such as
// signupVerificationSent is still there after a verification link. Every path on which the store
// still exists clears the handling flag.
QCoro::Task<> AccountSessionStore::exchangeAuthLink(QUrl url) {
    if (!client_) {
        setErrorMessage(recoveryLinkInvalidText());
        setRecoveringPassword(false);
        setHandlingAuthCallback(false);
        co_return;
    }
    // Read now because the URL is moved away in the call below.
    const bool isRecovery = BackendRuntime::isRecoveryURL(url);
    const QPointer<AccountSessionStore> self(this);
    const std::shared_ptr<BackendClient> client = client_;
    const BackendResult<BackendSession> session = co_await client->sessionFromUrl(std::move(url));
    if (!self) {
        co_return;
    }
    if (session) {
        applyAuthenticatedSession(session->user.id, session->user.email);
        if (isRecovery) {
            setRecoveringPassword(true);
            setNotice(std::nullopt);
        }
    } else {
        // The same text for a failed verification link: either way the link did not work.
        setErrorMessage(recoveryLinkInvalidText());
        setRecoveringPassword(false);
    }
    // Last, so that the user or the error is in place when listeners see the handling end.
    setHandlingAuthCallback(false);
}

}  // namespace vk
