/*
 * Builds the record of a pending sign-in from two independently drawn random secrets, the redirect
 * address and the start time. The address is checked before randomness is drawn, and the first
 * failure is returned in place of a partly filled record.
 */
#include "revenuecat/RevenueCatOAuthTransaction.h"

#include "platform/Crypto.h"
#include "revenuecat/Pkce.h"
#include "revenuecat/RevenueCatOAuthFlow.h"

namespace vk {

namespace {

// 32 bytes are 256 bits; at 6 bits a character they fill 43 unpadded characters, the shortest code
// verifier PKCE accepts.
constexpr qsizetype randomByteCount = 32;

std::expected<QString, RevenueCatOAuthError> secureRandomBase64URL(qsizetype byteCount) {
    const auto bytes = crypto::randomBytes(byteCount);
    // A short result counts as failure too, so neither secret can carry less randomness than asked
    // for.
    if (!bytes || bytes->size() != byteCount) {
        return std::unexpected(RevenueCatOAuthError::randomGenerationFailed);
    }
    return pkce::base64Url(*bytes);
}

}  // namespace

std::expected<RevenueCatOAuthTransaction, RevenueCatOAuthError> RevenueCatOAuthTransaction::create(
    const QUrl& redirectURI, const QDateTime& now) {
    if (!RevenueCatOAuthFlow::isValidRedirectURI(redirectURI)) {
        return std::unexpected(RevenueCatOAuthError::invalidRedirectURI);
    }
    auto state = secureRandomBase64URL(randomByteCount);
    if (!state) {
        return std::unexpected(state.error());
    }
    auto codeVerifier = secureRandomBase64URL(randomByteCount);
    if (!codeVerifier) {
        return std::unexpected(codeVerifier.error());
    }
    return RevenueCatOAuthTransaction{std::move(*state), std::move(*codeVerifier), redirectURI,
                                      now};
}

}  // namespace vk
