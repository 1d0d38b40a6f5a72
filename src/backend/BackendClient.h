#pragma once

#include "platform/HttpClient.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <utility>

namespace vk {

// The signed-in user of the hosted backend as the rest of the application sees it. The client
// keeps the session's tokens to itself (in the keychain); nothing it hands out carries them.
struct BackendUser {
    QUuid id;
    std::optional<QString> email;

    friend bool operator==(const BackendUser&, const BackendUser&) = default;
};

struct BackendSession {
    BackendUser user;

    friend bool operator==(const BackendSession&, const BackendSession&) = default;
};

// What the authentication-state sequence reports alongside the session.
enum class BackendAuthEvent {
    initialSession,
    signedIn,
    signedOut,
    tokenRefreshed,
    userUpdated,
    userDeleted,
    passwordRecovery,
    mfaChallengeVerified,
};

// One element of the authentication-state sequence: a present session means signed in, an
// absent one signed out.
struct BackendAuthStateChange {
    BackendAuthEvent event = BackendAuthEvent::initialSession;
    std::optional<BackendSession> session;
};

// Sign-up either signs the user in at once or only creates the user, whose address must be
// confirmed through the link sent to it first.
struct BackendSignUpResult {
    std::optional<BackendSession> session;
    BackendUser user;
};

enum class BackendOAuthProvider { google, apple };

// Who a sign-out ends: only this device's session is ever signed out.
enum class BackendSignOutScope { local };

struct BackendUserAttributes {
    std::optional<QString> password;
};

enum class BackendErrorKind {
    http,       // the backend answered with a failure status; status and body are set
    relay,      // the backend's function relay reported a failure of its own; carries nothing
    transport,  // no usable answer: connection, TLS, time-out, a refused redirect
    decoding,   // an answer arrived but could not be read
    noSession,  // the client holds no session it can use
    rejected,   // the authentication service refused the request (bad credentials, weak password)
    cancelled,  // the caller's launch flow or the client itself gave up
};

// A failure of the hosted-backend client. The body is the backend's answer as it came; the
// backend puts failure codes there, never credentials, and callers decode the codes they know.
struct BackendError {
    BackendErrorKind kind = BackendErrorKind::transport;
    int status = 0;
    QByteArray body;

    static BackendError http(int status, QByteArray body) {
        return {BackendErrorKind::http, status, std::move(body)};
    }
    static BackendError of(BackendErrorKind kind) { return {kind, 0, {}}; }

    friend bool operator==(const BackendError&, const BackendError&) = default;
};

// How a named backend function is called. Every absent option takes the client's default
// (method POST, the client's region and time-out).
struct BackendFunctionOptions {
    std::optional<QByteArray> method;
    QList<QPair<QString, QString>> query;
    HttpHeaders headers;
    std::optional<QString> region;
    // The JSON body the caller encoded; absent sends no body.
    std::optional<QByteArray> body;
    std::optional<std::chrono::milliseconds> timeout;
};

// A successful (2xx) answer of a backend function, handed to the caller's own decode step.
// A caller that expects no answer ignores it.
struct BackendFunctionResponse {
    int status = 0;
    HttpHeaders headers;
    QByteArray body;
};

template <typename T>
using BackendResult = std::expected<T, BackendError>;

// Opens the provider's authorisation page in the browser and answers the URL the browser came
// back to.
using BackendOAuthLaunchFlow = std::function<QCoro::Task<BackendResult<QUrl>>(QUrl)>;

// The client of the hosted backend: created once from the backend's base URL and publishable key,
// kept by the account session store, and reached by the rest of the application only through it.
// The client attaches the signed-in user's credentials to every function call by itself; callers
// never pass a token. Every member is called on the main thread.
class BackendClient {
public:
    virtual ~BackendClient() = default;

    // 1. The current, usable session of the signed-in user; noSession when there is none.
    virtual QCoro::Task<BackendResult<BackendSession>> storedSession() = 0;

    // 2. The authentication-state sequence, one change per call in the order they happened;
    // changes made while nobody awaits are kept for the next call. The sequence lasts as long as
    // the client: once the client shuts down, waiting calls end with `cancelled`.
    virtual QCoro::Task<BackendResult<BackendAuthStateChange>> nextAuthStateChange() = 0;

    // 3. Signs in with e-mail and password (no captcha token); the change is also reported on
    // the sequence.
    virtual QCoro::Task<BackendResult<BackendSession>> signInWithPassword(QString email,
                                                                          QString password) = 0;

    // 4. Creates an account (no user data, no captcha token); the confirmation link leads to
    // `redirectUrl`.
    virtual QCoro::Task<BackendResult<BackendSignUpResult>> signUp(QString email, QString password,
                                                                   QUrl redirectUrl) = 0;

    // 5. Has the backend mail a recovery link that leads to `redirectUrl` (no captcha token).
    virtual QCoro::Task<BackendResult<void>> resetPasswordForEmail(QString email,
                                                                   QUrl redirectUrl) = 0;

    // 6. Updates the current user (no redirect URL); the application only ever sets a password.
    virtual QCoro::Task<BackendResult<BackendUser>> updateUser(
        BackendUserAttributes attributes) = 0;

    // 7. Ends the session in the given scope and removes the stored session; the sequence
    // reports it.
    virtual QCoro::Task<BackendResult<void>> signOut(BackendSignOutScope scope) = 0;

    // 8. Signs in through an OAuth provider (no scopes, no extra query parameters): the client
    // builds the provider's authorisation URL, hands it to `launchFlow`, and completes the
    // sign-in from the callback URL the flow answers.
    virtual QCoro::Task<BackendResult<BackendSession>> signInWithOAuth(
        BackendOAuthProvider provider, QUrl redirectUrl, BackendOAuthLaunchFlow launchFlow) = 0;

    // 9. The session that an e-mail-verification or recovery link grants.
    virtual QCoro::Task<BackendResult<BackendSession>> sessionFromUrl(QUrl callbackUrl) = 0;

    // 10. Hands over a callback URL; the client completes the sign-in in the background and
    // reports the outcome on the sequence, so there is nothing to await here.
    virtual void handleCallbackUrl(const QUrl& callbackUrl) = 0;

    // 11. Calls the named backend function. A 2xx answer is the response; any other status is
    // an `http` error with the status and body, a relay failure is `relay`, and anything that
    // kept an answer from arriving is `transport`.
    virtual QCoro::Task<BackendResult<BackendFunctionResponse>> invokeFunction(
        QString name, BackendFunctionOptions options) = 0;

    // 12. Forgets this device's session without asking the backend, for when the account behind
    // it is gone whatever a sign-out answered: the session in memory and its stored item are
    // removed, nothing of it is sent again, and the sequence reports `signedOut` when there was
    // a session.
    virtual QCoro::Task<> discardSession() = 0;
};

}  // namespace vk
