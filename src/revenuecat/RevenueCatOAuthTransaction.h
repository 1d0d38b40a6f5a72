#pragma once

#include "revenuecat/RevenueCatOAuthError.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <expected>

namespace vk {

// One pending RevenueCat authorisation, kept by the caller from opening the browser until the
// code exchange. `state` and `codeVerifier` are secrets of this process: the verifier leaves it
// only in the exchange request, and neither is ever printed.
struct RevenueCatOAuthTransaction {
    // 43 characters of URL-safe base64 from 32 random bytes; sent as "state" and expected back.
    QString state;
    // 43 characters of URL-safe base64 from 32 further random bytes; the PKCE code verifier.
    QString codeVerifier;
    // The redirect URI the authorisation request names.
    QUrl redirectURI;
    // The callback must come within 600 s of this instant.
    QDateTime createdAt;

    // A new transaction from the system's secure generator. invalidRedirectURI when the URI
    // is not acceptable, randomGenerationFailed when the generator fails.
    static std::expected<RevenueCatOAuthTransaction, RevenueCatOAuthError> create(
        const QUrl& redirectURI, const QDateTime& now);

    friend bool operator==(const RevenueCatOAuthTransaction&,
                           const RevenueCatOAuthTransaction&) = default;
};

}  // namespace vk
