#pragma once

// A hosted-backend client for tests: records every call and answers from a script. Only the
// named-function call is scripted; the account operations answer noSession (their suites script
// them when they need to).
//
// hold() makes function calls wait until release(), so that a test can start overlapping callers
// while an answer is outstanding. Released calls resume from the event loop.

#include "backend/BackendClient.h"

#include <QTimer>

#include <coroutine>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace vk::test {

class FakeBackendClient final : public BackendClient {
public:
    struct FunctionCall {
        QString name;
        BackendFunctionOptions options;
    };

    // Answers for invokeFunction, used in order. With none left a call fails with `transport`.
    void queueFunctionResult(BackendResult<BackendFunctionResponse> result) {
        functionResults_.push_back(std::move(result));
    }
    void queueFunctionResponse(QByteArray body, int status = 200) {
        queueFunctionResult(BackendFunctionResponse{status, {}, std::move(body)});
    }
    void queueFunctionError(BackendError error) {
        queueFunctionResult(std::unexpected(std::move(error)));
    }

    void hold() { held_ = true; }
    void release() {
        held_ = false;
        for (const std::coroutine_handle<> handle : std::exchange(waiting_, {})) {
            QTimer::singleShot(0, [handle] { handle.resume(); });
        }
    }
    // Calls waiting for release().
    std::size_t heldCallCount() const { return waiting_.size(); }

    const std::vector<FunctionCall>& functionCalls() const { return functionCalls_; }
    const std::vector<QUrl>& handledCallbackUrls() const { return handledCallbackUrls_; }

    QCoro::Task<BackendResult<BackendSession>> storedSession() override { co_return noSession(); }
    QCoro::Task<BackendResult<BackendAuthStateChange>> nextAuthStateChange() override {
        co_return std::unexpected(BackendError::of(BackendErrorKind::cancelled));
    }
    QCoro::Task<BackendResult<BackendSession>> signInWithPassword(QString, QString) override {
        co_return noSession();
    }
    QCoro::Task<BackendResult<BackendSignUpResult>> signUp(QString, QString, QUrl) override {
        co_return noSession();
    }
    QCoro::Task<BackendResult<void>> resetPasswordForEmail(QString, QUrl) override {
        co_return noSession();
    }
    QCoro::Task<BackendResult<BackendUser>> updateUser(BackendUserAttributes) override {
        co_return noSession();
    }
    QCoro::Task<BackendResult<void>> signOut(BackendSignOutScope) override {
        co_return noSession();
    }
    QCoro::Task<BackendResult<BackendSession>> signInWithOAuth(BackendOAuthProvider, QUrl,
                                                               BackendOAuthLaunchFlow) override {
        co_return noSession();
    }
    QCoro::Task<BackendResult<BackendSession>> sessionFromUrl(QUrl) override {
        co_return noSession();
    }
    void handleCallbackUrl(const QUrl& callbackUrl) override {
        handledCallbackUrls_.push_back(callbackUrl);
    }
    QCoro::Task<> discardSession() override { co_return; }

    QCoro::Task<BackendResult<BackendFunctionResponse>> invokeFunction(
        QString name, BackendFunctionOptions options) override {
        functionCalls_.push_back(FunctionCall{std::move(name), std::move(options)});
        BackendResult<BackendFunctionResponse> result =
            std::unexpected(BackendError::of(BackendErrorKind::transport));
        if (!functionResults_.empty()) {
            result = std::move(functionResults_.front());
            functionResults_.pop_front();
        }
        if (held_) {
            Gate gate{this};  // named: GCC 12 mishandles temporary awaiters
            co_await gate;
        }
        co_return result;
    }

private:
    struct Gate {
        FakeBackendClient* client;
        bool await_ready() const noexcept { return !client->held_; }
        void await_suspend(std::coroutine_handle<> handle) { client->waiting_.push_back(handle); }
        void await_resume() const noexcept {}
    };

    static std::unexpected<BackendError> noSession() {
        return std::unexpected(BackendError::of(BackendErrorKind::noSession));
    }

    std::deque<BackendResult<BackendFunctionResponse>> functionResults_;
    std::vector<FunctionCall> functionCalls_;
    std::vector<QUrl> handledCallbackUrls_;
    std::vector<std::coroutine_handle<>> waiting_;
    bool held_ = false;
};

}  // namespace vk::test
