/*
 * Runs the browser step of a sign-in on top of WebAuthenticationSession and translates its errors
 * into this sign-in's failures. Each attempt derives the expected state from the authorisation
 * URL, installs a callback filter for it, starts the web session and waits for its result. A flag
 * shared between the object and the waiting coroutine records that the router was destroyed, so
 * the cancellation this causes can be told from any other.
 */
#include "backend/BackendOAuthWebSession.h"

#include "platform/Crypto.h"
#include "platform/StringCatalog.h"

#include <QUrlQuery>

#include <memory>
#include <utility>

namespace vk {

QString description(BackendOAuthLaunchError error) {
    switch (error) {
        case BackendOAuthLaunchError::noPresentationWindow:
            return catalogText("signin.noPresentationWindow",
                               "VembaKrolt couldn\u2019t open sign-in because no app window is "
                               "available. Reopen the sign-in window and try again.");
        case BackendOAuthLaunchError::failedToStart:
            return catalogText("signin.failedToStart",
                               "VembaKrolt couldn\u2019t start sign-in. Please try again.");
        case BackendOAuthLaunchError::missingCallback:
            break;
    }
    return catalogText("signin.missingCallback",
                       "Sign-in ended without returning to VembaKrolt. Please try again.");
}

namespace {

// Only a callback carrying the expected state belongs to this sign-in; without one, any does.
WebAuthenticationSession::CallbackFilter stateFilter(std::optional<QByteArray> expected) {
    if (!expected) {
        return {};
    }
    // The filter owns its copy of the state, because it is used long after this function has
    // returned.
    return [expected = std::move(*expected)](const QUrl& callback) {
        // Decoded the same way as in expectedState, so "a%2Fb" in the callback equals "a/b" there.
        // A callback with no state or an empty one is refused before the comparison.
        const QByteArray state = QUrlQuery(callback)
                                     .queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded)
                                     .toUtf8();
        return !state.isEmpty() && crypto::constantTimeEquals(state, expected);
    };
}

// The web session's errors as this sign-in reports them.
BackendOAuthWebSession::Failure failureFor(WebAuthenticationError error, bool routerGone) {
    using Failure = BackendOAuthWebSession::Failure;
    switch (error) {
        case WebAuthenticationError::launchFailed:
        case WebAuthenticationError::invalidCallbackTarget:
            return Failure(BackendOAuthLaunchError::failedToStart);
        // The router's destruction and a call to cancel() both arrive here as the same error; the
        // flag alone tells them apart.
        case WebAuthenticationError::cancelled:
            // Without the router no callback can come back any more.
            return routerGone ? Failure(BackendOAuthLaunchError::missingCallback) : Failure(error);
        case WebAuthenticationError::timedOut:
        case WebAuthenticationError::alreadyStarted:
            break;
    }
    return Failure(error);
}

}  // namespace

BackendOAuthWebSession::BackendOAuthWebSession(QObject* presentationWindow,
                                               CallbackUrlRouter* router,
                                               WebAuthenticationSession::UrlOpener opener,
                                               std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent),
      presentationWindow_(presentationWindow),
      web_(router, std::move(opener), timeout) {
    if (router != nullptr) {
        // Passing this object as the context ends the connection with it. The running check
        // matters because routerGone_ is null before the first attempt and still points to the old
        // flag after one has ended. The flag is set before the cancellation, so the coroutine
        // finds it set when it resumes.
        connect(router, &QObject::destroyed, this, [this] {
            if (web_.isRunning() && routerGone_) {
                *routerGone_ = true;
                web_.cancel();
            }
        });
    }
}

// The web session ends a running wait with `cancelled` as it goes.
BackendOAuthWebSession::~BackendOAuthWebSession() = default;

std::optional<QByteArray> BackendOAuthWebSession::expectedState(const QUrl& authorizationUrl) {
    const QUrlQuery query(authorizationUrl);
    const QString redirect =
        query.queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded);
    if (redirect.isEmpty()) {
        return std::nullopt;
    }
    const QUrlQuery redirectQuery(QUrl(redirect, QUrl::StrictMode));
    const QString state = redirectQuery.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    if (state.isEmpty()) {
        return std::nullopt;
    }
    return state.toUtf8();
}

QCoro::Task<BackendOAuthWebSession::Result> BackendOAuthWebSession::authenticate(
    QUrl url, QUrl callbackTarget) {
    if (web_.isRunning()) {
        // Checked here, before the running wait's filter could be replaced.
        co_return std::unexpected(Failure(WebAuthenticationError::alreadyStarted));
    }
    // Installed before the start, so the filter is in place by the time the browser can answer.
    web_.setCallbackFilter(stateFilter(expectedState(url)));
    // A new flag for each attempt. The member lets the router's handler set it; the local copy
    // keeps it alive for the coroutine when this object is destroyed during the wait.
    const auto routerGone = std::make_shared<bool>(false);
    routerGone_ = routerGone;
    QCoro::Task<WebAuthenticationSession::Result> waiting =
        web_.start(std::move(url), std::move(callbackTarget));
    const WebAuthenticationSession::Result result = co_await waiting;
    // This object may be gone by now: only locals from here on.
    if (!result) {
        co_return std::unexpected(failureFor(result.error(), *routerGone));
    }
    QUrl callback = *result;
    co_return callback;
}

void BackendOAuthWebSession::cancel() {
    web_.cancel();
}

}  // namespace vk
