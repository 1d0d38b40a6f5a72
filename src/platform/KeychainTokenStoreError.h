#pragma once

#include "platform/Keychain.h"

namespace vk {

// The failure shared by every keychain-backed store of provider credentials and histories.
// operationFailed carries the keychain status (0 when an item was found but held no usable data).
struct KeychainTokenStoreError {
    enum class Kind { operationFailed, invalidItem };

    Kind kind = Kind::operationFailed;
    KeychainStatus status = 0;

    static KeychainTokenStoreError operationFailed(KeychainStatus status) {
        return {Kind::operationFailed, status};
    }
    static KeychainTokenStoreError invalidItem() { return {Kind::invalidItem, 0}; }

    friend bool operator==(const KeychainTokenStoreError&,
                           const KeychainTokenStoreError&) = default;
};

}  // namespace vk
