#pragma once

namespace vk {

// Every failure of the Stripe client. Declaration order is part of the contract (stored codes):
// new cases go at the end.
enum class StripeSandboxError {
    invalidKey,
    missingKey,
    network,
    rejected,
    permissionDenied,
    modeMismatch,
    invalidResponse,
    tooManyTransactions,
    // Stripe answered 429: too many requests in a short time. The same request succeeds later.
    rateLimited,
    // Stripe answered with a 5xx: its servers, or the front in front of them, are failing.
    unavailable,
};

// A failure that says nothing about the key or the data and passes by itself: Stripe out of
// reach, rate limited, or failing on its side. What was read before stays on screen with its
// time, and the next refresh tries again.
constexpr bool isTransientStripeError(StripeSandboxError error) {
    return error == StripeSandboxError::network || error == StripeSandboxError::rateLimited ||
           error == StripeSandboxError::unavailable;
}

}  // namespace vk
