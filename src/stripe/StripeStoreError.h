#pragma once

#include "platform/KeychainTokenStoreError.h"
#include "stripe/StripeSandboxError.h"

#include <optional>

namespace vk {

// Why a Stripe key item, the account registry or a balance-history item could not be read or
// written. Nothing stored is quoted: a failure never carries a key, a registry entry or an amount.
struct StripeStoreError {
    enum class Kind {
        invalidKey,   // a key to save, or a stored key, is not a restricted key
        keychain,     // the keychain refused; `keychain` says how (status 0: found, but no text)
        undecodable,  // the registry or a history item is not in its stored form; it is kept
        unencodable,  // the value could not be written: not encodable, or the preferences
                      // file refused it (it then lasts only until the application quits)
    };

    Kind kind = Kind::keychain;
    KeychainTokenStoreError keychain;

    static StripeStoreError invalidKey() { return {Kind::invalidKey, {}}; }
    static StripeStoreError keychainFailure(KeychainStatus status) {
        return {Kind::keychain, KeychainTokenStoreError::operationFailed(status)};
    }
    static StripeStoreError undecodable() { return {Kind::undecodable, {}}; }
    static StripeStoreError unencodable() { return {Kind::unencodable, {}}; }

    // The Stripe failure behind this one, for the user texts of Stripe failures; every other
    // store failure is shown as the generic "unavailable" text.
    std::optional<StripeSandboxError> stripeError() const {
        if (kind == Kind::invalidKey) {
            return StripeSandboxError::invalidKey;
        }
        return std::nullopt;
    }

    friend bool operator==(const StripeStoreError&, const StripeStoreError&) = default;
};

}  // namespace vk
