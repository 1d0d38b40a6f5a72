#include "platform/KeychainItems.h"

namespace vk {

KeychainStatus keychainSave(Keychain& keychain, const QString& service, const QString& account,
                            const QByteArray& value) {
    const KeychainStatus updated = keychain.update(service, account, value);
    if (updated != keychain_status::itemNotFound) {
        return updated;
    }
    return keychain.add(service, account, value);
}

KeychainStatus keychainDelete(Keychain& keychain, const QString& service, const QString& account) {
    const KeychainStatus removed = keychain.remove(service, account);
    return removed == keychain_status::itemNotFound ? keychain_status::success : removed;
}

}  // namespace vk
