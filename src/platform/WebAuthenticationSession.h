#pragma once

#include "platform/CallbackUrlRouter.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <utility>

namespace vk {

enum class WebAuthenticationError {
    cancelled,              // cancel() was called, or the session was destroyed while waiting
    timedOut,               // no callback within the session's time-out
    launchFailed,           // the browser could not be opened
    alreadyStarted,         // a session runs one sign-in at a time
    invalidCallbackTarget,  // the target is not of this application's URL scheme
};

// A sign-in in the user's browser: opens the authorisation page in the system browser and waits
// for the browser to come back to this application's callback URL through the URL router.
//
// The browser is opened by an injected opener, so that this layer needs no GUI library (the
// application passes one that calls QDesktopServices::openUrl) and tests can play the browser.
// The session shares the browser's cookies; nothing about it is ephemeral. The callback URL is
// handed back as it came and never logged; deciding whether it completes anything (its state, its
// code) is the caller's business.
class WebAuthenticationSession final : public QObject {
    Q_OBJECT

public:
    using Result = std::expected<QUrl, WebAuthenticationError>;
    // Opens a URL in the system browser; false when it could not.
    using UrlOpener = std::function<bool(const QUrl&)>;
    // Whether a callback to the target belongs to the running sign-in.
    using CallbackFilter = std::function<bool(const QUrl&)>;

    static constexpr std::chrono::milliseconds defaultTimeout{std::chrono::minutes(10)};

    WebAuthenticationSession(CallbackUrlRouter* router, UrlOpener opener,
                             std::chrono::milliseconds timeout = defaultTimeout,
                             QObject* parent = nullptr);
    ~WebAuthenticationSession() override;

    // Opens `url` and resolves with the first callback that leads to `callbackTarget` (scheme
    // and host in any letter case, the exact port and path), or with an error. The result is
    // delivered from the event loop, never from inside cancel() or the router.
    QCoro::Task<Result> start(QUrl url, QUrl callbackTarget);

    // Ends a running sign-in with `cancelled`; does nothing when none runs.
    void cancel();

    // From now on only a callback that `accepts` lets through ends the wait; any other callback
    // of the target (a stale tab, a forged link) is dropped unseen and the wait goes on. An empty
    // filter accepts every callback, which is where a session starts.
    void setCallbackFilter(CallbackFilter accepts) { accepts_ = std::move(accepts); }

    bool isRunning() const { return pending_ != nullptr; }

private:
    struct Pending;
    struct Awaiter;

    void claimCallback();
    void receive(const QUrl& callback);
    void finish(Result result);

    QPointer<CallbackUrlRouter> router_;
    UrlOpener opener_;
    std::chrono::milliseconds timeout_;
    CallbackFilter accepts_;
    QTimer timer_;
    std::shared_ptr<Pending> pending_;
    QUrl target_;
    CallbackUrlRouter::ClaimId claim_ = 0;
};

}  // namespace vk
