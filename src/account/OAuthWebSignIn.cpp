// The OAuth web sign-ins of the account session store: the backend client runs the exchange with
// the backend, and the store supplies the browser step.

#include "account/AccountSessionStore.h"
#include "backend/BackendErrorDescription.h"
#include "backend/BackendOAuthWebSession.h"
#include "backend/BackendRuntime.h"
#include "platform/StringCatalog.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace vk {
namespace {

// What the launch flow and the sign-in share: the browser step's object and, when the browser
// step failed, its own failure. The client only learns that the step failed; the store shows the
// step's own text.
struct BrowserStep {
    QPointer<BackendOAuthWebSession> session;
    QUrl callbackTarget;
    std::optional<BackendOAuthWebSession::Failure> failure;
    // Told when the wait for the browser begins (true) and ends (false).
    std::function<void(bool)> awaiting;
};

QString describeWebFailure(const BackendOAuthWebSession::Failure& failure) {
    if (const auto* launch = std::get_if<BackendOAuthLaunchError>(&failure)) {
        return description(*launch);
    }
    switch (std::get<WebAuthenticationError>(failure)) {
        case WebAuthenticationError::cancelled:
            return catalogText("signin.cancelled", "Sign-in was cancelled.");
        case WebAuthenticationError::timedOut:
            return catalogText("signin.timedOut",
                               "Sign-in took too long and was stopped. Please try again.");
        case WebAuthenticationError::launchFailed:
        case WebAuthenticationError::alreadyStarted:
        case WebAuthenticationError::invalidCallbackTarget:
            break;
    }
    return description(BackendOAuthLaunchError::failedToStart);
}

QCoro::Task<BackendResult<QUrl>> runBrowserStep(std::shared_ptr<BrowserStep> step,
                                                QUrl authorizationUrl) {
    if (!step->session) {
        step->failure = WebAuthenticationError::cancelled;
        co_return std::unexpected(BackendError::of(BackendErrorKind::cancelled));
    }
    if (step->awaiting) {
        step->awaiting(true);
    }
    const BackendOAuthWebSession::Result callback =
        co_await step->session->authenticate(std::move(authorizationUrl), step->callbackTarget);
    if (step->awaiting) {
        step->awaiting(false);
    }
    if (!callback) {
        step->failure = callback.error();
        co_return std::unexpected(BackendError::of(BackendErrorKind::cancelled));
    }
    co_return *callback;
}

}  // namespace

QCoro::Task<> AccountSessionStore::signInWithGoogle(bool isCreatingAccount) {
    return signInWithOAuth(BackendOAuthProvider::google, isCreatingAccount);
}

QCoro::Task<> AccountSessionStore::signInWithApple(bool isCreatingAccount) {
    return signInWithOAuth(BackendOAuthProvider::apple, isCreatingAccount);
}

void AccountSessionStore::cancelWebSignIn() {
    if (webSession_) {
        webSession_->cancel();
    }
}

QCoro::Task<> AccountSessionStore::signInWithOAuth(BackendOAuthProvider provider,
                                                   bool isCreatingAccount) {
    if (!beginAction()) {
        co_return;
    }
    const WebSignIn& web = collaborators_.webSignIn;
    QObject* const window = web.presentationWindow ? web.presentationWindow() : nullptr;
    if (window == nullptr) {
        // Nothing has started: the flag of a running web sign-in is never set.
        endAction(description(BackendOAuthLaunchError::noPresentationWindow));
        co_return;
    }

    auto step = std::make_shared<BrowserStep>();
    step->callbackTarget = BackendRuntime::oauthRedirectURL();
    auto* session =
        new BackendOAuthWebSession(window, web.router, web.openBrowser, web.timeout, this);
    step->session = session;
    step->awaiting = [self = QPointer<AccountSessionStore>(this)](bool value) {
        if (self) {
            self->setAwaitingWebSignIn(value);
        }
    };
    webSession_ = session;

    // While this is set, the URL router leaves OAuth callbacks to the running web session.
    BackendRuntime::beginOAuthSession();
    const QPointer<AccountSessionStore> self(this);
    const std::shared_ptr<BackendClient> client = client_;
    // Named before the call: GCC 12 destroys a lambda passed straight to a coroutine twice.
    BackendOAuthLaunchFlow launchFlow = [step](QUrl authorizationUrl) {
        return runBrowserStep(step, std::move(authorizationUrl));
    };
    const BackendResult<BackendSession> result = co_await client->signInWithOAuth(
        provider, BackendRuntime::oauthRedirectURL(), std::move(launchFlow));
    BackendRuntime::endOAuthSession();
    if (step->session) {
        step->session->deleteLater();
    }
    if (!self) {
        co_return;
    }
    if (!result) {
        endAction(step->failure ? describeWebFailure(*step->failure)
                                : describeBackendError(result.error()));
        co_return;
    }
    applyAuthenticatedSession(result->user.id, result->user.email);
    // The provider decides whether the identity was new; the user's intent is what is recorded.
    if (isCreatingAccount && collaborators_.analytics.noteAccountCreated) {
        collaborators_.analytics.noteAccountCreated();
    }
    setRecoveringPassword(false);
    setNotice(std::nullopt);
    endAction(std::nullopt);
}

}  // namespace vk
