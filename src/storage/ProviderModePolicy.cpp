/*
 * Decides which Stripe keys and accounts this build accepts, all from the single flag
 * showsTestData, which is fixed at compile time. A pasted key is checked in normalizedStripeKey;
 * canUse later judges an account by its own stored fields, without seeing the key again.
 */
#include "storage/ProviderModePolicy.h"

#include "stripe/StripeConnectedAccount.h"
#include "stripe/StripeSandboxClient.h"

namespace vk {

bool ProviderModePolicy::isDebugBuild() {
#if defined(VK_PROVIDER_DEBUG_POLICY) && VK_PROVIDER_DEBUG_POLICY
    return true;
#else
    return false;
#endif
}

const ProviderModePolicy& ProviderModePolicy::current() {
    static const ProviderModePolicy policy(isDebugBuild());
    return policy;
}

std::optional<ProviderModePolicy::NormalizedStripeKey> ProviderModePolicy::normalizedStripeKey(
    QStringView input) const {
    const bool prefixed = input.startsWith(releaseTestKeyPrefix);
    // The shape check must see the bare key: "kestrum:" is 8 characters, so sliced(8) drops
    // exactly those.
    const QStringView key = prefixed ? input.sliced(releaseTestKeyPrefix.size()) : input;
    if (!StripeSandboxClient::isRestrictedKey(key)) {
        return std::nullopt;
    }
    if (key.startsWith(StripeSandboxClient::testPrefix)) {
        if (showsTestData) {
            return NormalizedStripeKey{key.toString(), false};
        }
        if (prefixed) {
            return NormalizedStripeKey{key.toString(), true};
        }
        return std::nullopt;
    }
    // A live key: the prefix only ever unlocks test keys, so a live key behind it is refused.
    if (prefixed) {
        return std::nullopt;
    }
    return NormalizedStripeKey{key.toString(), false};
}

bool ProviderModePolicy::canUse(const StripeConnectedAccount& account) const {
    // An account without a stored flag counts as not enabled, so in a release build a test account
    // holding nullopt is left out.
    return showsTestData || account.livemode || account.releaseTestKeyEnabled.value_or(false);
}

}  // namespace vk
