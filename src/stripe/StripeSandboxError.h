#pragma once

namespace vk {

// Every failure of the Stripe client. Declaration order is part of the contract (stored codes).
enum class StripeSandboxError {
    invalidKey,
    missingKey,
    network,
    rejected,
    permissionDenied,
    modeMismatch,
    invalidResponse,
    tooManyTransactions,
};

}  // namespace vk
