/*
 * Runs one browser sign-in and turns whatever ends it into a single result for the waiting
 * coroutine. authenticate() claims the callback target at the router, starts the timer and opens
 * the browser, in that order, then waits on a Pending it shares with the session. A matching
 * callback, the timeout, cancel(), the loss of the router, a failed start and the destructor all
 * go through finish(), which completes that Pending. One wait can run at a time; after finish() a
 * new one can start.
 */
#include "account/BackendOAuthWebSession.h"

#include "platform/Crypto.h"
#include "platform/StringCatalog.h"

#include <QUrlQuery>

#include <coroutine>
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

// The outcome of one wait and the coroutine waiting for it; shared with that coroutine so that
// it outlives the session object when the object goes first.
struct BackendOAuthWebSession::Pending {
    std::optional<Result> result;
    std::coroutine_handle<> waiter;

    // The first result wins. waiter is empty when the result comes before the co_await, as after a
    // failed start; the awaiter then finds the result ready and never suspends.
    void complete(Result value) {
        if (result) {
            return;
        }
        result = std::move(value);
        if (waiter) {
            const std::coroutine_handle<> handle = std::exchange(waiter, {});
            // From the event loop: the caller must not continue inside the router or cancel().
            QTimer::singleShot(0, [handle] { handle.resume(); });
        }
    }
};

struct BackendOAuthWebSession::Awaiter {
    std::shared_ptr<Pending> pending;

    bool await_ready() const noexcept { return pending->result.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept { pending->waiter = handle; }
    Result await_resume() const { return *pending->result; }
};

BackendOAuthWebSession::BackendOAuthWebSession(QObject* presentationWindow,
                                               CallbackUrlRouter* router,
                                               WebAuthenticationSession::UrlOpener opener,
                                               std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent),
      presentationWindow_(presentationWindow),
      router_(router),
      opener_(std::move(opener)),
      timeout_(timeout) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this,
            [this] { finish(std::unexpected(Failure(WebAuthenticationError::timedOut))); });
    if (router != nullptr) {
        // Without the router no callback can come back any more.
        connect(router, &QObject::destroyed, this, [this] {
            // The claim went with the router; zero keeps finish() from releasing it on an object
            // that is being destroyed.
            claim_ = 0;
            finish(std::unexpected(Failure(BackendOAuthLaunchError::missingCallback)));
        });
    }
}

BackendOAuthWebSession::~BackendOAuthWebSession() {
    // The waiting coroutine is resumed later from the event loop and reads only the shared
    // Pending, so it gets its cancelled result after this object is gone.
    finish(std::unexpected(Failure(WebAuthenticationError::cancelled)));
}

// The state sits two levels deep, in the query of the URL that is itself the redirect_to value. If
// redirect_to decodes to a target ending in ?state=abc, the result is the bytes abc; if either
// value is empty it is nothing, and receive() compares no state.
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
    if (pending_) {
        co_return std::unexpected(Failure(WebAuthenticationError::alreadyStarted));
    }
    // A local copy is needed: a failed start below runs finish(), which empties pending_ before
    // the co_await is reached.
    auto pending = std::make_shared<Pending>();
    pending_ = pending;
    target_ = callbackTarget;
    state_ = expectedState(url);
    if (!router_) {
        finish(std::unexpected(Failure(BackendOAuthLaunchError::failedToStart)));
    } else {
        // Claimed before the browser opens, so that even an immediate callback finds its receiver.
        // A claim of 0 means none was obtained.
        claimCallback();
        if (claim_ == 0) {
            finish(std::unexpected(Failure(BackendOAuthLaunchError::failedToStart)));
        } else {
            timer_.start(timeout_);
            if (!opener_ || !opener_(url)) {
                finish(std::unexpected(Failure(BackendOAuthLaunchError::failedToStart)));
            }
        }
    }
    // A named awaiter: GCC 12 destroys a temporary one twice.
    Awaiter awaiter{std::move(pending)};
    co_return co_await awaiter;
}

void BackendOAuthWebSession::claimCallback() {
    claim_ = router_->claim(target_, [self = QPointer(this)](const QUrl& callback) {
        if (self) {
            self->claim_ = 0;  // the router has ended the claim before calling
            self->receive(callback);
        }
    });
}

void BackendOAuthWebSession::receive(const QUrl& callback) {
    if (!pending_) {
        return;
    }
    if (state_) {
        const QByteArray state = QUrlQuery(callback)
                                     .queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded)
                                     .toUtf8();
        if (state.isEmpty() || !crypto::constantTimeEquals(state, *state_)) {
            // Not this sign-in's callback: dropped, and the wait goes on.
            if (router_) {
                // The router ended the claim on delivery, so it is made anew. The timer is not
                // restarted: a stray callback does not lengthen the wait.
                claimCallback();
            }
            return;
        }
    }
    finish(callback);
}

void BackendOAuthWebSession::cancel() {
    finish(std::unexpected(Failure(WebAuthenticationError::cancelled)));
}

// A second ending, such as the destructor after cancel(), finds pending_ empty and does nothing.
// claim_ is 0 when the router has already ended it, so only a claim still open is released.
void BackendOAuthWebSession::finish(Result result) {
    if (!pending_) {
        return;
    }
    timer_.stop();
    if (claim_ != 0 && router_) {
        router_->releaseClaim(claim_);
    }
    claim_ = 0;
    std::exchange(pending_, nullptr)->complete(std::move(result));
}

}  // namespace vk
