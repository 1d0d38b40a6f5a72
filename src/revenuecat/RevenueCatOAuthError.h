#pragma once

namespace vk {

// Why the device side of the RevenueCat authorisation refused a step. No texts: the connection
// view chooses the words.
enum class RevenueCatOAuthError {
    randomGenerationFailed,
    invalidRedirectURI,
    invalidClientID,
    invalidAuthorizationURL,
    invalidCallback,
    expiredTransaction,
    stateMismatch,
    authorizationDenied,
    invalidTokenResponse,
    scopeMismatch,
};

}  // namespace vk
