#include "platform/WebAuthenticationSession.h"

#include <coroutine>
#include <optional>
#include <utility>

namespace vk {

// The result of one sign-in and the coroutine waiting for it. Shared with the waiting coroutine,
// so that it outlives the session when the session is destroyed first.
struct WebAuthenticationSession::Pending {
    std::optional<Result> result;
    std::coroutine_handle<> waiter;

    void complete(Result value) {
        if (result) {
            return;
        }
        result = std::move(value);
        if (waiter) {
            const std::coroutine_handle<> handle = std::exchange(waiter, {});
            // Resumed from the event loop: the caller's code after co_await must not run inside
            // cancel(), the router or a destructor.
            QTimer::singleShot(0, [handle] { handle.resume(); });
        }
    }
};

struct WebAuthenticationSession::Awaiter {
    std::shared_ptr<Pending> pending;

    bool await_ready() const noexcept { return pending->result.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept { pending->waiter = handle; }
    Result await_resume() const { return *pending->result; }
};

WebAuthenticationSession::WebAuthenticationSession(CallbackUrlRouter* router, UrlOpener opener,
                                                   std::chrono::milliseconds timeout,
                                                   QObject* parent)
    : QObject(parent), router_(router), opener_(std::move(opener)), timeout_(timeout) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this,
            [this] { finish(std::unexpected(WebAuthenticationError::timedOut)); });
}

WebAuthenticationSession::~WebAuthenticationSession() {
    finish(std::unexpected(WebAuthenticationError::cancelled));
}

QCoro::Task<WebAuthenticationSession::Result> WebAuthenticationSession::start(QUrl url,
                                                                              QUrl callbackTarget) {
    if (pending_) {
        co_return std::unexpected(WebAuthenticationError::alreadyStarted);
    }
    if (!router_) {
        co_return std::unexpected(WebAuthenticationError::launchFailed);
    }
    auto pending = std::make_shared<Pending>();
    pending_ = pending;
    target_ = std::move(callbackTarget);
    claimCallback();
    if (claim_ == 0) {
        finish(std::unexpected(WebAuthenticationError::invalidCallbackTarget));
    } else {
        timer_.start(timeout_);
        if (!opener_ || !opener_(url)) {
            finish(std::unexpected(WebAuthenticationError::launchFailed));
        }
    }
    // A named awaiter: GCC 12 destroys a temporary one twice.
    Awaiter awaiter{std::move(pending)};
    co_return co_await awaiter;
}

void WebAuthenticationSession::claimCallback() {
    claim_ = router_->claim(target_, [self = QPointer(this)](const QUrl& callback) {
        if (self) {
            self->claim_ = 0;  // the router has already ended the claim
            self->receive(callback);
        }
    });
}

void WebAuthenticationSession::receive(const QUrl& callback) {
    if (!pending_) {
        return;
    }
    if (accepts_ && !accepts_(callback)) {
        // Not this sign-in's callback: wait for the next one.
        if (router_) {
            claimCallback();
        }
        return;
    }
    finish(callback);
}

void WebAuthenticationSession::cancel() {
    finish(std::unexpected(WebAuthenticationError::cancelled));
}

void WebAuthenticationSession::finish(Result result) {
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
