#pragma once

#include <QDateTime>
#include <QString>

namespace vk {

// The RevenueCat grant of this computer. Both tokens are secrets: the record lives only in the
// keychain item of the token store and in memory, and nothing prints it.
struct RevenueCatOAuthTokens {
    QString accessToken;
    QString refreshToken;
    QDateTime accessTokenExpiresAt;
    // The scope text of the token answer as received (scopes separated by white space).
    QString grantedScopes;

    friend bool operator==(const RevenueCatOAuthTokens&, const RevenueCatOAuthTokens&) = default;
};

}  // namespace vk
