/*
 * Keeps one restricted key as UTF-8 text in one keychain item. save() and load() apply the same
 * StripeSandboxClient::isRestrictedKey() test, so tightening that test also makes load() refuse
 * keys stored earlier.
 */
#include "stripe/KeychainStripeTestKeyStore.h"

#include "platform/KeychainItems.h"
#include "stripe/StripeSandboxClient.h"

#include <QByteArray>

#include <utility>

namespace vk {

KeychainStripeTestKeyStore::KeychainStripeTestKeyStore(std::shared_ptr<Keychain> keychain,
                                                       QString service, QString account)
    : keychain_(std::move(keychain)), service_(std::move(service)), account_(std::move(account)) {}

KeychainStripeTestKeyStore::Result<void> KeychainStripeTestKeyStore::save(
    const QString& key) const {
    if (!StripeSandboxClient::isRestrictedKey(key)) {
        return std::unexpected(StripeStoreError::invalidKey());
    }
    const QByteArray data = key.toUtf8();
    const KeychainStatus saved = keychainSave(*keychain_, service_, account_, data);
    if (saved != keychain_status::success) {
        return std::unexpected(StripeStoreError::keychainFailure(saved));
    }
    return {};
}

// Callers have to tell three outcomes apart: an error, success holding no key because there is no
// item, and success holding a key.
KeychainStripeTestKeyStore::Result<std::optional<QString>> KeychainStripeTestKeyStore::load()
    const {
    const std::expected<QByteArray, KeychainStatus> copied = keychain_->copy(service_, account_);
    if (!copied) {
        if (copied.error() == keychain_status::itemNotFound) {
            return std::optional<QString>();
        }
        return std::unexpected(StripeStoreError::keychainFailure(copied.error()));
    }
    // A backend that reports success without handing over data, or data that is not UTF-8 text,
    // gives no key: status 0, the status the keychain reported.
    if (copied->isNull() || !copied->isValidUtf8()) {
        return std::unexpected(StripeStoreError::keychainFailure(keychain_status::success));
    }
    // The UTF-8 test has to come before this: fromUtf8() does not fail on invalid bytes but puts
    // replacement characters in their place.
    QString key = QString::fromUtf8(*copied);
    if (!StripeSandboxClient::isRestrictedKey(key)) {
        return std::unexpected(StripeStoreError::invalidKey());
    }
    return std::optional<QString>(std::move(key));
}

// Does not look at the content, so an item whose text load() refuses can still be removed.
KeychainStripeTestKeyStore::Result<void> KeychainStripeTestKeyStore::deleteItem() const {
    const KeychainStatus status = keychainDelete(*keychain_, service_, account_);
    if (status == keychain_status::success) {
        return {};
    }
    return std::unexpected(StripeStoreError::keychainFailure(status));
}

}  // namespace vk
