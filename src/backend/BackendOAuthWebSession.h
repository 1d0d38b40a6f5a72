#pragma once

#include "backend/BackendOAuthLaunchError.h"
#include "platform/CallbackUrlRouter.h"
#include "platform/WebAuthenticationSession.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <variant>

namespace vk {

// The browser step of one OAuth sign-in: opens the provider's authorisation page in the system
// browser and waits until the browser comes back to the application's callback URL through the
// URL router.
//
// The callback must belong to this sign-in: when the authorisation URL's "redirect_to" carries a
// "state", only a callback with that same state (compared in constant time) ends the wait. Any
// other callback of the target (a stale tab, a forged link) is dropped unseen and the wait goes
// on. Callback URLs carry codes: nothing here logs or keeps them beyond handing the right one
// back.
//
// One object per attempt, on the main thread. `presentationWindow` is the window the sign-in was
// started from, the one the browser hand-off belongs to. The system browser is an application of
// its own, so nothing is shown over that window; presentationAnchor() only names it (null once
// it is gone).
class BackendOAuthWebSession final : public QObject {
    Q_OBJECT

public:
    // The user's cancellation and the time-out arrive as the web session's own errors; the rest
    // are the launch errors.
    using Failure = std::variant<BackendOAuthLaunchError, WebAuthenticationError>;
    using Result = std::expected<QUrl, Failure>;

    BackendOAuthWebSession(
        QObject* presentationWindow, CallbackUrlRouter* router,
        WebAuthenticationSession::UrlOpener opener,
        std::chrono::milliseconds timeout = WebAuthenticationSession::defaultTimeout,
        QObject* parent = nullptr);
    ~BackendOAuthWebSession() override;

    // Opens `url` and resolves with the first callback of this sign-in that leads to
    // `callbackTarget` (scheme and host in any letter case, exact port and path), or with a
    // failure. Resolves once; the result is delivered from the event loop. A second call while
    // one runs fails with `alreadyStarted`.
    QCoro::Task<Result> authenticate(QUrl url, QUrl callbackTarget);

    // Ends a running wait with the cancellation error; nothing happens when none runs.
    void cancel();

    bool isRunning() const { return web_.isRunning(); }
    QObject* presentationAnchor() const { return presentationWindow_; }

    // The state a callback must carry for `authorizationUrl`: the "state" of its "redirect_to";
    // none when it names none.
    static std::optional<QByteArray> expectedState(const QUrl& authorizationUrl);

private:
    QPointer<QObject> presentationWindow_;
    // The browser step itself; this class adds the state check and the account's failures.
    WebAuthenticationSession web_;
    // Set for the running wait when the router goes away, so that its end reads as a missing
    // callback. Shared with the waiting coroutine, which may outlive this object.
    std::shared_ptr<bool> routerGone_;
};

}  // namespace vk
