#pragma once

#include "backend/BackendClient.h"
#include "platform/Clock.h"
#include "platform/HttpClient.h"
#include "platform/Keychain.h"
#include "platform/KeychainWorker.h"

#include <QLatin1StringView>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

namespace vk {

// The hosted-backend client over HTTP: the authentication REST service under
// <base>/auth/v1/ and the named functions under <base>/functions/v1/<name>.
//
// Every request carries the publishable key in the "apikey" header; a signed-in user's access
// token goes as "Authorization: Bearer", and nothing else ever does. The session (tokens, expiry,
// user) lives in one keychain item, is restored on first use, and is refreshed shortly before it
// expires; since a refresh token is good for one use only, overlapping refreshes share one
// request. OAuth sign-in and the e-mail links use PKCE, and a callback URL completes nothing
// unless this client started that flow and the URL's state matches it. The flows of e-mail links
// (at most 16, each for a day) are kept in a keychain item beside the session, so that a link
// still works after a restart; an OAuth flow lives only as long as the process that started it.
//
// Lives on the main thread. Requests still running when the client is destroyed finish on their
// own; waiting reads of the authentication-state sequence end with `cancelled`.
class HttpBackendClient final : public BackendClient {
public:
    static constexpr QLatin1StringView keychainService{"pellwyndarose.VembaKrolt"};
    static constexpr QLatin1StringView sessionAccount{"backend.session"};
    // The PKCE flows of e-mail links not yet opened (sign-up confirmation, password recovery), so
    // that a link opened after a restart, or one that starts the application, still completes.
    static constexpr QLatin1StringView pendingFlowsAccount{"backend.pending-flows"};
    // How long such a flow is kept: the backend's e-mail links are good for a day at most.
    static constexpr std::chrono::hours pendingLinkLifetime{24};
    // A session this close to its expiry is refreshed before use.
    static constexpr std::chrono::seconds refreshMargin{60};

    struct Dependencies {
        std::shared_ptr<HttpClient> http;
        std::shared_ptr<Keychain> keychain;
        std::shared_ptr<KeychainWorker> keychainWorker;
        std::shared_ptr<const Clock> clock;
        QString keychainService = QString(HttpBackendClient::keychainService);
        QString sessionAccount = QString(HttpBackendClient::sessionAccount);
        QString pendingFlowsAccount = QString(HttpBackendClient::pendingFlowsAccount);
    };

    // A client for the backend at `baseUrl`: https with a host, or plain http to 127.0.0.1 only
    // (the loopback servers of tests). Anything else, or a missing dependency, gives nothing.
    static std::shared_ptr<HttpBackendClient> create(const QUrl& baseUrl, QString publishableKey,
                                                     Dependencies dependencies);

    ~HttpBackendClient() override;
    HttpBackendClient(const HttpBackendClient&) = delete;
    HttpBackendClient& operator=(const HttpBackendClient&) = delete;

    QCoro::Task<BackendResult<BackendSession>> storedSession() override;
    QCoro::Task<BackendResult<BackendAuthStateChange>> nextAuthStateChange() override;
    QCoro::Task<BackendResult<BackendSession>> signInWithPassword(QString email,
                                                                  QString password) override;
    QCoro::Task<BackendResult<BackendSignUpResult>> signUp(QString email, QString password,
                                                           QUrl redirectUrl) override;
    QCoro::Task<BackendResult<void>> resetPasswordForEmail(QString email,
                                                           QUrl redirectUrl) override;
    QCoro::Task<BackendResult<BackendUser>> updateUser(BackendUserAttributes attributes) override;
    QCoro::Task<BackendResult<void>> signOut(BackendSignOutScope scope) override;
    QCoro::Task<BackendResult<BackendSession>> signInWithOAuth(
        BackendOAuthProvider provider, QUrl redirectUrl,
        BackendOAuthLaunchFlow launchFlow) override;
    QCoro::Task<BackendResult<BackendSession>> sessionFromUrl(QUrl callbackUrl) override;
    void handleCallbackUrl(const QUrl& callbackUrl) override;
    QCoro::Task<BackendResult<BackendFunctionResponse>> invokeFunction(
        QString name, BackendFunctionOptions options) override;
    QCoro::Task<> discardSession() override;

    // The client's state, shared with its running requests; defined and used only in the source.
    struct Core;

private:
    explicit HttpBackendClient(std::shared_ptr<Core> core);

    // Shared with every running request, so that a request outliving the client stays sound.
    std::shared_ptr<Core> core_;
};

}  // namespace vk
