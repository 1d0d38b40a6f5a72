#pragma once

#include "backend/BackendClient.h"
#include "platform/CallbackUrlRouter.h"
#include "platform/Clock.h"
#include "platform/WebAuthenticationSession.h"
#include "revenuecat/KeychainRevenueCatTokenStore.h"
#include "revenuecat/RevenueCatOAuthError.h"
#include "revenuecat/RevenueCatOAuthServiceError.h"
#include "revenuecat/RevenueCatOAuthTokens.h"
#include "revenuecat/RevenueCatOAuthTransaction.h"

#include <QDateTime>
#include <QLatin1StringView>
#include <QObject>

#include <QCoroTask>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace vk {

// What a call of the OAuth service can fail with. Failures of the flow's checks, the token store
// and the backend pass through as their own types where the caller needs to tell them apart (a
// renewal's backend failure, a keychain failure); everything a connection decides itself is a
// RevenueCatOAuthServiceError.
using RevenueCatOAuthFailure = std::variant<RevenueCatOAuthServiceError, RevenueCatOAuthError,
                                            KeychainRevenueCatTokenStore::Error, BackendError>;

// Connects the user's RevenueCat account, renews the access token before it expires, and
// disconnects. The configuration, the code exchange and every renewal go through the hosted
// backend's function "revenuecat-oauth", which holds RevenueCat's client credentials; this program
// holds no client secret. The grant goes to the token store, the only state written here.
//
// Lives on the main thread. Its operations keep what they need alive while they wait, so the
// service may be destroyed while one runs: a running browser sign-in then ends as cancelled.
class RevenueCatOAuthService {
public:
    enum class ConnectStage { preparing, authorizing, exchanging };

    template <typename T>
    using Result = std::expected<T, RevenueCatOAuthFailure>;

    static constexpr QLatin1StringView functionName{"revenuecat-oauth"};
    // A grant whose access token expires within this many seconds is renewed before use.
    static constexpr qint64 renewalMarginSeconds = 120;

    struct Options {
        // How long a browser sign-in may take: no longer than the transaction stays valid.
        std::chrono::milliseconds authorizationTimeout{std::chrono::seconds(600)};
        // The application's active window, else its main window; null when it shows neither.
        // Absent: the application names none.
        std::function<QObject*()> applicationWindow;
    };

    // `router` delivers the browser's callback; `opener` opens the authorisation page in the
    // system browser.
    RevenueCatOAuthService(KeychainRevenueCatTokenStore tokenStore, CallbackUrlRouter* router,
                           WebAuthenticationSession::UrlOpener opener,
                           std::shared_ptr<const Clock> clock, Options options);
    RevenueCatOAuthService(KeychainRevenueCatTokenStore tokenStore, CallbackUrlRouter* router,
                           WebAuthenticationSession::UrlOpener opener,
                           std::shared_ptr<const Clock> clock);
    ~RevenueCatOAuthService();

    RevenueCatOAuthService(const RevenueCatOAuthService&) = delete;
    RevenueCatOAuthService& operator=(const RevenueCatOAuthService&) = delete;

    const KeychainRevenueCatTokenStore& tokenStore() const;

    // The whole connection, ending with the saved grant. `onStageChanged` is called on the main
    // thread with each stage at most once, in order, and not kept beyond the call. A connection
    // that fails at any step leaves a previously stored grant as it was. One connection at a time:
    // a second call while one runs fails with authorizationFailed. `presentingFrom` is the window
    // the connection was started from, the anchor of its browser hand-off while it runs.
    QCoro::Task<Result<RevenueCatOAuthTokens>> connect(
        std::shared_ptr<BackendClient> client,
        std::function<void(ConnectStage)> onStageChanged = {}, QObject* presentingFrom = nullptr);

    // The stored grant, renewed first when its access token is not fresh (isFresh: it expires
    // within 120 s of `now`, or was refused); nothing when no grant is stored. A failed renewal
    // leaves the stored grant untouched.
    //
    // RevenueCat revokes the old token pair on every renewal, so two renewals with the same
    // refresh token would lose the grant: calls made while one runs wait for it and share its
    // result (running their own only when that result is already too close to expiry for them).
    QCoro::Task<Result<std::optional<RevenueCatOAuthTokens>>> refreshIfNeeded(
        std::shared_ptr<BackendClient> client, QDateTime now);

    // Whether `tokens` may be used at `now` without renewal: their access token outlives
    // now + 120 s, and was not refused. For a token obtained in this run the time left is also
    // counted on the monotonic clock, so a wall clock set back since cannot make it look fresh
    // past its lifetime.
    bool isFresh(const RevenueCatOAuthTokens& tokens, const QDateTime& now) const;
    // Whether `tokens` outlive the renewal margin as isFresh counts it, whether or not RevenueCat
    // refused their access token.
    bool outlivesRenewalMargin(const RevenueCatOAuthTokens& tokens, const QDateTime& now) const;
    // RevenueCat refused `accessToken` as unauthorised although it looked fresh: from now on it
    // counts as expired, so the next use renews it.
    void expireRefused(const QString& accessToken);
    // RevenueCat answered a request made with the token it refused: it counts as fresh again
    // (while it outlives the margin). Nothing happens for any other token.
    void acceptedAgain(const QString& accessToken);
    // Whether a failed renewal was RevenueCat refusing the refresh token itself (the grant is
    // gone), rather than a failure on the way.
    static bool isRefusal(const RevenueCatOAuthFailure& failure);

    // Deletes the stored grant on this computer, without a backend call; succeeds when there is
    // none. A renewal still running when this is called does not store its grant afterwards.
    QCoro::Task<KeychainRevenueCatTokenStore::Result<void>> disconnect();

    // The browser sign-in of a running connection, if any.
    bool isAuthorizing() const;
    // The window the browser hand-off belongs to: the window the running connection was started
    // from; else the application's active window, else its main window; else a window the service
    // makes for the purpose (and keeps). Never null.
    QObject* presentationAnchor() const;
    // Ends a running browser sign-in; the connection fails with userCancelled.
    void cancelAuthorization();

    // How a failed exchange call reads: only an HTTP failure whose body is the backend's failure
    // record is looked at; everything else is exchangeRequestFailed.
    static RevenueCatOAuthServiceError mapExchangeError(const BackendError& error);

private:
    struct State;

    static QObject* anchorOf(State& state);
    // The browser part of a connection: opens the authorisation page and waits for the callback.
    static QCoro::Task<std::expected<QUrl, RevenueCatOAuthServiceError>> authorize(
        std::shared_ptr<State> state, QUrl url, RevenueCatOAuthTransaction transaction);
    // One renewal: load, and when the access token is about to expire, exchange the refresh
    // token through the backend and store the new grant.
    static QCoro::Task<Result<std::optional<RevenueCatOAuthTokens>>> renew(
        std::shared_ptr<State> state, std::shared_ptr<BackendClient> client, QDateTime now);

    std::shared_ptr<State> state_;
};

}  // namespace vk
