#pragma once

#include <QString>
#include <QStringList>

#include <utility>

namespace vk {

// Why connecting RevenueCat failed, as the connection view tells it apart. No texts: the view
// chooses the words.
struct RevenueCatOAuthServiceError {
    enum class Kind {
        providerRejected,            // RevenueCat refused the exchange; `providerError` says how
        scopeMismatch,               // the grant lacks a required scope
        invalidConfiguration,        // the backend's configuration is unreadable or unusable
        configurationRequestFailed,  // the configuration call failed
        authorizationFailed,         // the browser could not start, failed, or never came back
        authorizationDenied,         // the user or RevenueCat denied access
        callbackFailed,              // the callback failed any other check
        exchangeRequestFailed,       // the exchange call failed in a way not listed here
        providerUnavailable,         // the backend could not reach RevenueCat's token endpoint
        invalidOAuthRequest,         // the backend reports an invalid OAuth request
        sessionExpired,              // the backend refused the call as unauthorised
        rateLimited,                 // the backend reports too many requests
        invalidTokenResponse,        // the token answer is malformed or out of bounds
        userCancelled,               // the user cancelled the sign-in in the browser
    };

    Kind kind = Kind::exchangeRequestFailed;
    // The provider's OAuth error code, for providerRejected.
    QString providerError;
    // For scopeMismatch, as the backend reported them (empty when it did not say).
    QStringList missingScopes;
    QStringList grantedScopes;

    static RevenueCatOAuthServiceError of(Kind kind) { return {kind, {}, {}, {}}; }
    static RevenueCatOAuthServiceError providerRejected(QString code) {
        return {Kind::providerRejected, std::move(code), {}, {}};
    }
    static RevenueCatOAuthServiceError scopeMismatch(QStringList missing, QStringList granted) {
        return {Kind::scopeMismatch, {}, std::move(missing), std::move(granted)};
    }

    friend bool operator==(const RevenueCatOAuthServiceError&,
                           const RevenueCatOAuthServiceError&) = default;
};

}  // namespace vk
