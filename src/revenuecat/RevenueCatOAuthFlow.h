#pragma once

#include "revenuecat/RevenueCatOAuthError.h"
#include "revenuecat/RevenueCatOAuthTokens.h"
#include "revenuecat/RevenueCatOAuthTransaction.h"

#include <QByteArray>
#include <QDateTime>
#include <QLatin1StringView>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <expected>

namespace vk {

// The authorisation URL to open in the browser and the transaction that checks what comes back.
struct RevenueCatOAuthAuthorization {
    QUrl url;
    RevenueCatOAuthTransaction transaction;
};

// The device side of RevenueCat's OAuth 2.0 authorisation-code grant with PKCE (S256): builds the
// authorisation URL with a fresh transaction, checks the callback URL and takes the code out of
// it, and checks the token answer that the hosted backend passes on. No state, no network, no
// keychain: the client secret never reaches this program, since the exchange and every renewal run
// in the hosted backend's function.
class RevenueCatOAuthFlow {
public:
    RevenueCatOAuthFlow() = delete;

    static constexpr QLatin1StringView authorizeEndpointText{
        "https://api.revenuecat.com/oauth2/authorize"};
    static constexpr QLatin1StringView appCallbackURIText{"vembakrolt://revenuecat/oauth"};

    // The authorisation page, on the host of the REST API; the authorisation URL is this with
    // the request's query.
    static QUrl authorizeEndpoint();
    // The redirect target; its scheme is this application's own URL scheme.
    static QUrl appCallbackURI();
    // The six scopes every grant must include, in ascending order.
    static const QStringList& requiredScopes();

    // Longest accepted client identifier, callback code and token, in user-perceived characters.
    static constexpr qsizetype maxClientIDLength = 512;
    static constexpr qsizetype maxCodeLength = 4096;
    static constexpr qsizetype maxTokenLength = 8192;
    // The callback must come within this many seconds of the transaction.
    static constexpr qint64 transactionLifetimeSeconds = 600;
    // Longest accepted access-token lifetime (365 days).
    static constexpr qint64 maxExpiresInSeconds = 31'536'000;

    // A new transaction and the authorisation URL that carries it. Fails with invalidClientID,
    // invalidRedirectURI, randomGenerationFailed or invalidAuthorizationURL.
    static std::expected<RevenueCatOAuthAuthorization, RevenueCatOAuthError> makeAuthorization(
        const QString& clientID, const QUrl& redirectURI, const QDateTime& now);

    // The authorisation code of a valid callback. Fails with invalidCallback, expiredTransaction,
    // stateMismatch or authorizationDenied; the first failing check in this order decides.
    static std::expected<QString, RevenueCatOAuthError> authorizationCode(
        const QUrl& callbackURL, const RevenueCatOAuthTransaction& transaction,
        const QDateTime& now);

    // Whether a callback answers this transaction: exactly one "state" item, equal to the
    // transaction's. A callback from an older authorisation page (a stale tab) does not.
    static bool callbackCarriesState(const QUrl& callbackURL,
                                     const RevenueCatOAuthTransaction& transaction);

    // The validated grant of a token answer. Fails with invalidTokenResponse or scopeMismatch.
    static std::expected<RevenueCatOAuthTokens, RevenueCatOAuthError> decodeTokenResponse(
        const QByteArray& data, const QDateTime& now);

    // Whether a URL may serve as redirect URI: a scheme; no user, password or fragment; and for
    // https a host and no explicit port.
    static bool isValidRedirectURI(const QUrl& url);

    // Whether a callback URL leads to the expected redirect target: scheme and host equal in any
    // letter case, equal ports, the exact path, and no user, password or fragment. The query is
    // not compared; it carries the callback's parameters.
    static bool sameRedirectTarget(const QUrl& callback, const QUrl& expected);
};

}  // namespace vk
