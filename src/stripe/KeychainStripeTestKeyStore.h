#pragma once

#include "platform/Keychain.h"
#include "stripe/StripeStoreError.h"

#include <QString>

#include <expected>
#include <memory>
#include <optional>

namespace vk {

// One keychain item that holds one Stripe restricted key (live or test), named by a service and an
// account. The item's data is the key's UTF-8 text, nothing more. A small value: every copy made
// with the same keychain and the same two texts reads and writes the same item.
//
// The keychain keeps items on this computer only (the Secret Service has no synchronised copies
// and no "when unlocked, this device only" class), so those item attributes have no counterpart.
// Every operation blocks on the keychain: callers on the main thread run it on the keychain worker
// (KeychainWorker::start).
class KeychainStripeTestKeyStore {
public:
    template <typename T>
    using Result = std::expected<T, StripeStoreError>;

    KeychainStripeTestKeyStore(std::shared_ptr<Keychain> keychain, QString service,
                               QString account);

    const QString& service() const { return service_; }
    const QString& account() const { return account_; }

    // Writes the key, replacing the item's data in place or adding the item. A text that is not a
    // restricted key fails with invalidKey before the keychain is touched.
    Result<void> save(const QString& key) const;
    // The stored key; nothing when there is no item. Data that is not UTF-8 text fails with
    // keychain status 0; text that is not a restricted key fails with invalidKey.
    Result<std::optional<QString>> load() const;
    // Removes the item; a missing item is success.
    Result<void> deleteItem() const;

    friend bool operator==(const KeychainStripeTestKeyStore& a,
                           const KeychainStripeTestKeyStore& b) {
        return a.keychain_ == b.keychain_ && a.service_ == b.service_ && a.account_ == b.account_;
    }

private:
    std::shared_ptr<Keychain> keychain_;
    QString service_;
    QString account_;
};

}  // namespace vk
