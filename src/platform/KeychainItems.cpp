/*
 * Builds save, delete and delete-by-prefix from single keychain calls, turning itemNotFound into
 * an add or a success. Nothing here locks across those calls, so keeping other writers out between
 * them is up to the caller.
 */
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

KeychainStatus keychainDeleteEvery(Keychain& keychain, const QString& service,
                                   const QString& prefix) {
    std::expected<QStringList, KeychainStatus> names = keychain.accounts(service);
    if (!names) {
        return names.error();
    }
    names->sort();
    for (const QString& name : *names) {
        // A name equal to the prefix stays: for "tok." the item "tok.a" goes and "tok." does not.
        if (name.size() <= prefix.size() || !name.startsWith(prefix)) {
            continue;
        }
        // An item that vanished after the listing counts as deleted and does not stop the loop.
        if (const KeychainStatus removed = keychainDelete(keychain, service, name);
            removed != keychain_status::success) {
            return removed;
        }
    }
    return keychain_status::success;
}

}  // namespace vk
