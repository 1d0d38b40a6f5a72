#pragma once

#include "account/AccountConfigurationError.h"
#include "account/BugReportSubmission.h"
#include "backend/BackendClient.h"
#include "backend/BackendOAuthWebSession.h"
#include "platform/CallbackUrlRouter.h"
#include "platform/Keychain.h"
#include "platform/KeychainWorker.h"
#include "platform/WebAuthenticationSession.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace vk {

// The optional user account of the hosted backend, for the whole application: who is signed in,
// whether an account action runs, whether a password-recovery session is active, and the notice
// or error of the last account action. It performs every account action: restoring the stored
// session at start, following the backend's authentication-state changes, password sign-in,
// sign-up, the password-reset mail, the new password of a recovery session, sign-out, the
// e-mail-verification and recovery links, the OAuth web sign-ins, account deletion and the
// bug-report submission.
//
// A model on the main thread: views read the getters and redraw on changed(), which is emitted
// only when a value really changed. No action fails towards its caller; each one ends by setting
// notice, errorMessage and isWorking. Texts are the catalogue's ("account.*", "signin.*") or a
// failure's own description; they never carry an address, password, token or callback URL.
//
// One store per application; the UI-test surface builds an isolated one without a client.
class AccountSessionStore final : public QObject {
    Q_OBJECT

public:
    // What the store reports to product analytics. Every member may be empty.
    struct Analytics {
        std::function<void(const QUuid&)> identify;
        std::function<void()> resetIdentity;
        std::function<void()> noteAccountCreated;
    };

    // The browser step of the OAuth sign-ins.
    struct WebSignIn {
        // Where the browser's callback comes back; without it no OAuth sign-in can start.
        QPointer<CallbackUrlRouter> router;
        // Opens a URL in the system browser; false when it could not.
        WebAuthenticationSession::UrlOpener openBrowser;
        // The window the sign-in is presented from (the active window, else the main window,
        // else the first visible one); null when the application shows none.
        std::function<QObject*()> presentationWindow;
        std::chrono::milliseconds timeout = WebAuthenticationSession::defaultTimeout;
    };

    struct Collaborators {
        // Empty: nothing is reported. The application wires its product analytics in here.
        Analytics analytics;
        // The "Forget this computer" erase, run after an account deletion; true when everything
        // was removed. Absent: nothing is erased and the deletion says data was left.
        std::function<QCoro::Task<bool>()> eraseLocalData;
        // The keychain the backend client keeps its session item in. After an account deletion
        // the store removes that item itself, whatever the client's sign-out answered: a sign-out
        // that failed on the way (no connection, say) leaves the item behind, and the erase
        // above does not know the backend's items. Absent: nothing is removed. The application
        // names the keychain its backend client uses.
        std::shared_ptr<Keychain> sessionKeychain;
        // Where the removal of that item runs; required with a session keychain.
        std::shared_ptr<KeychainWorker> keychainWorker;
        // The backend client of the application's store (the first constructor, not isolated);
        // absent: the backend is not configured. An isolated store has none whatever this says.
        std::shared_ptr<BackendClient> backendClient;
        WebSignIn webSignIn;
    };

    // Which notice is shown, for views that react to a particular one (a toast in place of the
    // notice line, a page of their own) rather than only show its text. Views compare this,
    // never the text: the text is the catalogue's and may be translated.
    enum class NoticeKind {
        signupVerificationSent,  // the new account must confirm its address before signing in
        resetEmailSent,
        passwordUpdated,
        signedOut,
        accountDeleted,
        accountDeletedLocalDataLeft,  // deleted, but something could not be removed here
    };

    // The application's store: the collaborators' backend client unless isolated for UI tests, in
    // which case there is no client and nothing runs against the backend.
    AccountSessionStore(bool isolatedForUITests, Collaborators collaborators,
                        QObject* parent = nullptr);
    // A store on the given client (absent: not configured).
    AccountSessionStore(std::shared_ptr<BackendClient> client, Collaborators collaborators,
                        QObject* parent = nullptr);
    ~AccountSessionStore() override;

    // --- Published state ---
    const std::optional<QString>& accountEmail() const { return accountEmail_; }
    bool isWorking() const { return isWorking_; }
    bool isRecoveringPassword() const { return isRecoveringPassword_; }
    bool isHandlingAuthCallback() const { return isHandlingAuthCallback_; }
    // An OAuth sign-in waits for the browser to come back (cancelWebSignIn() ends the wait).
    bool isAwaitingWebSignIn() const { return isAwaitingWebSignIn_; }
    const std::optional<QString>& notice() const { return notice_; }
    // Set exactly when notice() is.
    const std::optional<NoticeKind>& noticeKind() const { return noticeKind_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }

    const std::optional<QUuid>& accountUserID() const { return accountUserID_; }
    // Signed in is decided by the user identifier, not the address: a session that carries no
    // e-mail address (some OAuth identities) is still signed in, so the user can sign out and
    // delete the account.
    bool isSignedIn() const { return accountUserID_.has_value(); }
    bool isConfigured() const { return client_ != nullptr; }
    const std::optional<QUuid>& analyticsUserID() const { return accountUserID_; }
    std::shared_ptr<BackendClient> backendClientForRevenueCatOAuth() const { return client_; }

    // --- Account actions: none fails towards the caller ---
    QCoro::Task<> signIn(QString email, QString password);
    QCoro::Task<> createAccount(QString email, QString password);
    QCoro::Task<> requestPasswordReset(QString email);
    QCoro::Task<> updateRecoveredPassword(QString newPassword);
    QCoro::Task<> signOut();
    QCoro::Task<> signInWithGoogle(bool isCreatingAccount);
    QCoro::Task<> signInWithApple(bool isCreatingAccount);
    // Ends a running OAuth browser step as cancelled by the user; nothing when none runs.
    void cancelWebSignIn();
    QCoro::Task<> deleteAccount();

    // Starts the exchange of a verification or recovery link and returns at once; any other URL
    // goes to the backend runtime's routing (OAuth callbacks when no web sign-in waits for them).
    void handleAuthURL(const QUrl& url);

    // Sends a bug report of the signed-in account; changes nothing of the store.
    QCoro::Task<BugReportSubmissionResult> submitBugReport(QString summary, QString details,
                                                           QString stepsToReproduce,
                                                           QString expectedResult,
                                                           QString contactEmail, QString appVersion,
                                                           QString osVersion);

Q_SIGNALS:
    void changed();

private:
    // The backend client every account action needs; missingConfiguration without one.
    std::expected<std::shared_ptr<BackendClient>, AccountConfigurationError> requireClient() const;
    // Shows why an action could not run at all.
    void showConfigurationError(AccountConfigurationError error);
    // The common frame of every action but the deletion: clears the texts and, with a client,
    // marks the store working. False (with the configuration text shown) without a client.
    bool beginAction();
    // Shows the failure, if any, and ends the working state.
    void endAction(std::optional<QString> failure);

    void applyAuthenticatedSession(const QUuid& userID, const std::optional<QString>& email);
    void applySignedOut();
    void applyAuthStateChange(const BackendAuthStateChange& change);

    QCoro::Task<> signInWithOAuth(BackendOAuthProvider provider, bool isCreatingAccount);
    QCoro::Task<> exchangeAuthLink(QUrl url);
    static QCoro::Task<> followAuthState(QPointer<AccountSessionStore> store,
                                         std::weak_ptr<BackendClient> client);

    // The steps of deleteAccount() after the backend deleted the account.
    void forgetDeletedAccount();
    // Whether no stored backend session is left. Touches nothing of the store after its wait, so
    // the store may be gone when it finishes.
    QCoro::Task<bool> removeStoredSession();
    void announceDeletion(bool localDataRemoved);

    void setAccountEmail(std::optional<QString> value);
    void setAccountUserID(std::optional<QUuid> value);
    void setWorking(bool value);
    void setRecoveringPassword(bool value);
    void setHandlingAuthCallback(bool value);
    void setAwaitingWebSignIn(bool value);
    void setNotice(NoticeKind kind, QString text);
    // Clears the notice and its kind.
    void setNotice(std::nullopt_t);
    void setErrorMessage(std::optional<QString> value);

    std::shared_ptr<BackendClient> client_;
    Collaborators collaborators_;

    std::optional<QString> accountEmail_;
    bool isWorking_ = false;
    bool isRecoveringPassword_ = false;
    bool isHandlingAuthCallback_ = false;
    bool isAwaitingWebSignIn_ = false;
    std::optional<QString> notice_;
    std::optional<NoticeKind> noticeKind_;
    std::optional<QString> errorMessage_;
    std::optional<QUuid> accountUserID_;

    QPointer<BackendOAuthWebSession> webSession_;
};

}  // namespace vk
