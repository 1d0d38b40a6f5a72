/*
 * The gated operations record their arguments, wait at one shared gate and then answer with
 * whatever their result member holds at that moment. Recording comes before the wait and the
 * answer is read after it, so a test can call hold(), check what has arrived, change the result
 * and then call release(). StoreFixture puts an AccountSessionStore on such a client; make()
 * copies its router and openBrowser, so they have to be set first.
 */
#pragma once

// A hosted-backend client for the widget tests: every account operation answers from a script,
// and hold() keeps answers back until release(), so a test can look at a view while the session
// store is working. The authentication-state sequence ends at once (the store then follows only
// its own actions).

#include "account/AccountSessionStore.h"
#include "backend/BackendClient.h"

#include <QTimer>

#include <coroutine>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vk::test {

class UiBackendClient final : public BackendClient {
public:
    // The bare error converts to a BackendResult of any value type, so one helper serves the
    // member defaults and the co_return statements alike.
    static std::unexpected<BackendError> fail(BackendErrorKind kind) {
        return std::unexpected(BackendError::of(kind));
    }
    // Each call draws a new random user id, so two sessions for the same address belong to
    // different users.
    static BackendSession session(const QString& email) {
        return BackendSession{BackendUser{QUuid::createUuid(), email}};
    }

    // An answer is copied out and stays in force for later calls until a test replaces it; only
    // functionResults is used up, from the front.
    BackendResult<BackendSession> storedSessionResult = fail(BackendErrorKind::noSession);
    BackendResult<BackendSession> signInResult = fail(BackendErrorKind::rejected);
    BackendResult<BackendSignUpResult> signUpResult = fail(BackendErrorKind::transport);
    BackendResult<void> resetResult = {};
    BackendResult<BackendUser> updateUserResult = fail(BackendErrorKind::transport);
    BackendResult<void> signOutResult = {};
    BackendResult<BackendSession> sessionFromUrlResult = fail(BackendErrorKind::rejected);
    BackendResult<BackendSession> oauthResult = fail(BackendErrorKind::cancelled);
    std::deque<BackendResult<BackendFunctionResponse>> functionResults;
    // When set, a provider sign-in first runs the browser step it is given, on this page.
    std::optional<QUrl> oauthAuthorizationUrl;

    struct Credentials {
        QString email;
        QString password;
    };
    std::vector<Credentials> signIns;
    std::vector<Credentials> signUps;
    std::vector<QString> resets;
    std::vector<QString> passwordUpdates;
    std::vector<BackendOAuthProvider> oauthSignIns;
    std::vector<std::pair<QString, BackendFunctionOptions>> functionCalls;
    int signOutCalls = 0;
    int discardCalls = 0;

    void hold() { held_ = true; }
    // Clearing the flag first lets new calls pass straight through. The waiting ones resume from
    // zero timers, so release() returns before any of them runs and the event loop has to turn for
    // them to finish. The list is emptied at once: heldCalls() is 0 right away, and a hold()
    // before the timers fire does not catch these calls again.
    void release() {
        held_ = false;
        for (const std::coroutine_handle<> handle : std::exchange(waiting_, {})) {
            QTimer::singleShot(0, [handle] { handle.resume(); });
        }
    }
    std::size_t heldCalls() const { return waiting_.size(); }

    QCoro::Task<BackendResult<BackendSession>> storedSession() override {
        co_return storedSessionResult;
    }
    QCoro::Task<BackendResult<BackendAuthStateChange>> nextAuthStateChange() override {
        co_return fail(BackendErrorKind::cancelled);
    }
    QCoro::Task<BackendResult<BackendSession>> signInWithPassword(QString email,
                                                                  QString password) override {
        signIns.push_back({email, password});
        co_await gate();
        co_return signInResult;
    }
    QCoro::Task<BackendResult<BackendSignUpResult>> signUp(QString email, QString password,
                                                           QUrl) override {
        signUps.push_back({email, password});
        co_await gate();
        co_return signUpResult;
    }
    QCoro::Task<BackendResult<void>> resetPasswordForEmail(QString email, QUrl) override {
        resets.push_back(email);
        co_await gate();
        co_return resetResult;
    }
    QCoro::Task<BackendResult<BackendUser>> updateUser(BackendUserAttributes attributes) override {
        passwordUpdates.push_back(attributes.password.value_or(QString()));
        co_await gate();
        co_return updateUserResult;
    }
    QCoro::Task<BackendResult<void>> signOut(BackendSignOutScope) override {
        ++signOutCalls;
        co_await gate();
        co_return signOutResult;
    }
    QCoro::Task<> discardSession() override {
        ++discardCalls;
        co_return;
    }
    QCoro::Task<BackendResult<BackendSession>> signInWithOAuth(
        BackendOAuthProvider provider, QUrl, BackendOAuthLaunchFlow launch) override {
        oauthSignIns.push_back(provider);
        // The browser step runs before the gate, so a sign-in still waiting for it is not in
        // heldCalls(). A failed step returns its own error and oauthResult is not read; after a
        // successful one the URL is dropped and oauthResult decides.
        if (oauthAuthorizationUrl && launch) {
            QCoro::Task<BackendResult<QUrl>> browserStep = launch(*oauthAuthorizationUrl);
            const BackendResult<QUrl> callback = co_await std::move(browserStep);
            if (!callback) {
                co_return std::unexpected(callback.error());
            }
        }
        co_await gate();
        co_return oauthResult;
    }
    QCoro::Task<BackendResult<BackendSession>> sessionFromUrl(QUrl) override {
        co_await gate();
        co_return sessionFromUrlResult;
    }
    void handleCallbackUrl(const QUrl&) override {}
    QCoro::Task<BackendResult<BackendFunctionResponse>> invokeFunction(
        QString name, BackendFunctionOptions options) override {
        functionCalls.emplace_back(name, std::move(options));
        co_await gate();
        // The queue is read after the gate, so responses can still be added while a call is held.
        // With one response queued, the first call to get here takes it and the next gets the
        // transport error.
        if (functionResults.empty()) {
            co_return fail(BackendErrorKind::transport);
        }
        BackendResult<BackendFunctionResponse> result = std::move(functionResults.front());
        functionResults.pop_front();
        co_return result;
    }

private:
    struct GateAwaiter {
        UiBackendClient* client;
        bool await_ready() const noexcept { return !client->held_; }
        // The stored handle is that of gate(), not of the operation: resuming it finishes gate(),
        // which in turn continues the operation awaiting it.
        void await_suspend(std::coroutine_handle<> handle) { client->waiting_.push_back(handle); }
        void await_resume() const noexcept {}
    };
    QCoro::Task<> gate() {
        GateAwaiter awaiter{this};  // named: GCC 12 mishandles temporary awaiters
        co_await awaiter;
    }

    bool held_ = false;
    std::vector<std::coroutine_handle<>> waiting_;
};

// A session store on a scripted client, with a window to present OAuth sign-ins from.
struct StoreFixture {
    std::shared_ptr<UiBackendClient> client = std::make_shared<UiBackendClient>();
    std::unique_ptr<AccountSessionStore> store;

    // Where a provider sign-in's browser comes back, and the browser; none: no sign-in starts.
    QPointer<CallbackUrlRouter> router;
    WebAuthenticationSession::UrlOpener openBrowser;

    // The window is captured as a plain pointer, so it has to be alive whenever the store asks for
    // it. A second call builds the new store before the old one is destroyed, both on the same
    // client.
    void make(QObject* presentationWindow = nullptr) {
        AccountSessionStore::Collaborators collaborators;
        collaborators.analytics = {};
        collaborators.webSignIn.router = router;
        collaborators.webSignIn.openBrowser = openBrowser;
        collaborators.webSignIn.presentationWindow = [presentationWindow] {
            return presentationWindow;
        };
        store = std::make_unique<AccountSessionStore>(client, std::move(collaborators));
    }
    void makeUnconfigured() {
        AccountSessionStore::Collaborators collaborators;
        collaborators.analytics = {};
        // A null client takes the place of the scripted one, so nothing this store does shows up
        // in the records of `client`.
        store = std::make_unique<AccountSessionStore>(std::shared_ptr<BackendClient>(),
                                                      std::move(collaborators));
    }
};

}  // namespace vk::test
