#pragma once

// A hosted-backend client for the account session store's tests: every account operation answers
// from a script and records what it was given, the authentication-state sequence is fed by the
// test, and the OAuth sign-in plays the client's side of PKCE (a fresh state in the redirect,
// checked on the callback in constant time) around the store's launch flow.
//
// With a keychain, the client keeps its "session" in it the way the real client does (one item
// under the application's service), so that tests can see whether anything of the user is left.
// Call shutDown() before the client goes: it ends waiting reads of the sequence.

#include "backend/BackendClient.h"
#include "platform/Crypto.h"
#include "platform/Keychain.h"

#include <QTimer>
#include <QUrlQuery>

#include <coroutine>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vk::test {

class ScriptedBackendClient final : public BackendClient {
public:
    static inline const QString sessionService = QStringLiteral("pellwyndarose.VembaKrolt");
    static inline const QString sessionAccount = QStringLiteral("backend.session");

    explicit ScriptedBackendClient(std::shared_ptr<Keychain> keychain = nullptr)
        : keychain_(std::move(keychain)) {}
    ~ScriptedBackendClient() override { shutDown(); }

    // --- Script -------------------------------------------------------------------------------
    BackendResult<BackendSession> storedSessionResult = fail(BackendErrorKind::noSession);
    BackendResult<BackendSession> signInResult = fail(BackendErrorKind::transport);
    BackendResult<BackendSignUpResult> signUpResult = fail(BackendErrorKind::transport);
    BackendResult<void> resetResult = fail(BackendErrorKind::transport);
    BackendResult<BackendUser> updateUserResult = fail(BackendErrorKind::transport);
    BackendResult<void> signOutResult = fail(BackendErrorKind::transport);
    BackendResult<BackendSession> sessionFromUrlResult = fail(BackendErrorKind::rejected);
    // The session an OAuth callback with this client's state grants.
    BackendResult<BackendSession> oauthResult = fail(BackendErrorKind::rejected);
    std::deque<BackendResult<BackendFunctionResponse>> functionResults;

    // --- Records ------------------------------------------------------------------------------
    struct Credentials {
        QString email;
        QString password;
        QUrl redirect;
    };
    std::vector<Credentials> signIns;
    std::vector<Credentials> signUps;
    std::vector<Credentials> resets;
    std::vector<BackendUserAttributes> userUpdates;
    int signOutCalls = 0;
    int discardCalls = 0;
    int storedSessionCalls = 0;
    std::vector<QUrl> sessionUrls;
    std::vector<QUrl> handledCallbackUrls;
    std::vector<QUrl> authorizationUrls;
    std::vector<QUrl> oauthCallbacks;  // the callbacks the launch flow answered
    std::vector<std::pair<QString, BackendFunctionOptions>> functionCalls;

    // QCoro's return_value moves from a non-const lvalue, so a scripted answer goes out as a copy
    // and stays for the next call.
    template <typename T>
    static T copyOf(const T& value) {
        return value;
    }

    static std::unexpected<BackendError> fail(BackendErrorKind kind) {
        return std::unexpected(BackendError::of(kind));
    }

    // Holds a session in the keychain, as a sign-in would.
    void storeSession() {
        if (keychain_) {
            keychain_->add(sessionService, sessionAccount, "{\"access_token\":\"at\"}");
        }
    }

    // --- The authentication-state sequence ---------------------------------------------------
    // Handed to the longest-waiting reader, or kept for the next one.
    void emitChange(BackendAuthStateChange change) {
        if (waiters_.empty()) {
            changes_.push_back(std::move(change));
            return;
        }
        Waiter waiter = std::move(waiters_.front());
        waiters_.pop_front();
        *waiter.result = std::move(change);
        waiter.handle.resume();
    }
    void shutDown() {
        shutDown_ = true;
        // Resumed at once: the client may be on its way out.
        while (!waiters_.empty()) {
            Waiter waiter = std::move(waiters_.front());
            waiters_.pop_front();
            *waiter.result = fail(BackendErrorKind::cancelled);
            waiter.handle.resume();
        }
    }
    bool hasSequenceReader() const { return !waiters_.empty(); }

    // --- BackendClient ------------------------------------------------------------------------
    QCoro::Task<BackendResult<BackendSession>> storedSession() override {
        ++storedSessionCalls;
        co_return copyOf(storedSessionResult);
    }

    QCoro::Task<BackendResult<BackendAuthStateChange>> nextAuthStateChange() override {
        if (!changes_.empty()) {
            BackendAuthStateChange change = std::move(changes_.front());
            changes_.pop_front();
            co_return change;
        }
        if (shutDown_) {
            co_return fail(BackendErrorKind::cancelled);
        }
        auto result = std::make_shared<std::optional<BackendResult<BackendAuthStateChange>>>();
        SequenceAwaiter awaiter{this, result};  // named: GCC 12 mishandles temporary awaiters
        co_await awaiter;
        co_return std::move(**result);
    }

    QCoro::Task<BackendResult<BackendSession>> signInWithPassword(QString email,
                                                                  QString password) override {
        signIns.push_back({std::move(email), std::move(password), {}});
        if (signInResult) {
            storeSession();
        }
        co_return copyOf(signInResult);
    }

    QCoro::Task<BackendResult<BackendSignUpResult>> signUp(QString email, QString password,
                                                           QUrl redirectUrl) override {
        signUps.push_back({std::move(email), std::move(password), std::move(redirectUrl)});
        co_return copyOf(signUpResult);
    }

    QCoro::Task<BackendResult<void>> resetPasswordForEmail(QString email,
                                                           QUrl redirectUrl) override {
        resets.push_back({std::move(email), {}, std::move(redirectUrl)});
        co_return copyOf(resetResult);
    }

    QCoro::Task<BackendResult<BackendUser>> updateUser(BackendUserAttributes attributes) override {
        userUpdates.push_back(std::move(attributes));
        co_return copyOf(updateUserResult);
    }

    QCoro::Task<BackendResult<void>> signOut(BackendSignOutScope) override {
        ++signOutCalls;
        if (signOutResult && keychain_) {
            keychain_->remove(sessionService, sessionAccount);
        }
        co_return copyOf(signOutResult);
    }

    // Only counted: the suites check the session item's removal by the deletion itself.
    QCoro::Task<> discardSession() override {
        ++discardCalls;
        co_return;
    }

    QCoro::Task<BackendResult<BackendSession>> signInWithOAuth(
        BackendOAuthProvider provider, QUrl redirectUrl,
        BackendOAuthLaunchFlow launchFlow) override {
        const QByteArray state = QByteArray("state-") + QByteArray::number(++flowCount_);
        QUrl redirect = redirectUrl;
        QUrlQuery redirectQuery;
        redirectQuery.addQueryItem(QStringLiteral("state"), QString::fromLatin1(state));
        redirect.setQuery(redirectQuery);
        QUrl authorize(QStringLiteral("https://project.supabase.co/auth/v1/authorize"));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("provider"), provider == BackendOAuthProvider::apple
                                                           ? QStringLiteral("apple")
                                                           : QStringLiteral("google"));
        query.addQueryItem(
            QStringLiteral("redirect_to"),
            QString::fromLatin1(QUrl::toPercentEncoding(redirect.toString(QUrl::FullyEncoded))));
        query.addQueryItem(QStringLiteral("code_challenge"), QStringLiteral("challenge"));
        query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("s256"));
        authorize.setQuery(query);
        authorizationUrls.push_back(authorize);

        const BackendResult<QUrl> callback = co_await launchFlow(authorize);
        if (!callback) {
            co_return std::unexpected(callback.error());
        }
        oauthCallbacks.push_back(*callback);
        const QByteArray returned = QUrlQuery(*callback)
                                        .queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded)
                                        .toUtf8();
        if (!crypto::constantTimeEquals(returned, state)) {
            co_return fail(BackendErrorKind::rejected);
        }
        co_return copyOf(oauthResult);
    }

    QCoro::Task<BackendResult<BackendSession>> sessionFromUrl(QUrl callbackUrl) override {
        sessionUrls.push_back(std::move(callbackUrl));
        co_return copyOf(sessionFromUrlResult);
    }

    void handleCallbackUrl(const QUrl& callbackUrl) override {
        handledCallbackUrls.push_back(callbackUrl);
    }

    QCoro::Task<BackendResult<BackendFunctionResponse>> invokeFunction(
        QString name, BackendFunctionOptions options) override {
        functionCalls.emplace_back(std::move(name), std::move(options));
        if (functionResults.empty()) {
            co_return fail(BackendErrorKind::transport);
        }
        BackendResult<BackendFunctionResponse> result = std::move(functionResults.front());
        functionResults.pop_front();
        co_return result;
    }

private:
    using ResultSlot = std::shared_ptr<std::optional<BackendResult<BackendAuthStateChange>>>;
    struct Waiter {
        std::coroutine_handle<> handle;
        ResultSlot result;
    };
    struct SequenceAwaiter {
        ScriptedBackendClient* client;
        ResultSlot result;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) {
            client->waiters_.push_back(Waiter{handle, result});
        }
        void await_resume() const noexcept {}
    };

    std::shared_ptr<Keychain> keychain_;
    std::deque<BackendAuthStateChange> changes_;
    std::deque<Waiter> waiters_;
    bool shutDown_ = false;
    int flowCount_ = 0;
};

}  // namespace vk::test
