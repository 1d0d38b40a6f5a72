/*
 * Reads, creates and removes the archive key in the keychain. The public operations take the
 * archive mutex first and then work on the item; loadData() is the shared read step and takes no
 * lock itself. It keeps three outcomes apart: a key, no item, and a failure. Only the second lets
 * loadOrCreateKey() make a new key.
 */
#include "storage/ReportingArchiveKeyStore.h"

#include "platform/Crypto.h"
#include "platform/KeychainItems.h"
#include "storage/ReportingArchiveLock.h"

#include <utility>

namespace vk {

namespace status = keychain_status;

ReportingArchiveKeyStore::ReportingArchiveKeyStore(std::shared_ptr<Keychain> keychain,
                                                   QString service, QString account)
    : keychain_(std::move(keychain)), service_(std::move(service)), account_(std::move(account)) {}

ReportingArchiveKeyStore ReportingArchiveKeyStore::standard(std::shared_ptr<Keychain> keychain) {
    return ReportingArchiveKeyStore(std::move(keychain), QString(defaultService),
                                    QString(defaultAccount));
}

ReportingArchiveKeyStore::Result<std::optional<QByteArray>> ReportingArchiveKeyStore::loadData()
    const {
    // loadOrCreateKey() relies on this check too: it uses keychain_ directly, but only after
    // loadData() has succeeded.
    if (!keychain_) {
        return std::unexpected(ReportingArchiveError::keychain(status::notAvailable));
    }
    auto copied = keychain_->copy(service_, account_);
    if (!copied) {
        if (copied.error() == status::itemNotFound) {
            return std::optional<QByteArray>();
        }
        return std::unexpected(ReportingArchiveError::keychain(copied.error()));
    }
    // An item of any other length is not a key this archive made; reading it as one would seal
    // under a truncated or padded key, so it fails until deleteAll() clears it.
    if (copied->size() != keySize) {
        return std::unexpected(ReportingArchiveError::keychain(status::success));
    }
    return std::optional<QByteArray>(std::move(*copied));
}

ReportingArchiveKeyStore::Result<std::optional<QByteArray>> ReportingArchiveKeyStore::load() const {
    const std::lock_guard lock(detail::reportingArchiveMutex());
    return loadData();
}

ReportingArchiveKeyStore::Result<QByteArray> ReportingArchiveKeyStore::loadOrCreateKey() const {
    const std::lock_guard lock(detail::reportingArchiveMutex());
    auto stored = loadData();
    // A failed read ends here, before anything is created, so a malformed item or a keychain error
    // never leads to a second key.
    if (!stored) {
        return std::unexpected(stored.error());
    }
    if (*stored) {
        return std::move(**stored);
    }
    auto fresh = crypto::randomBytes(keySize);
    if (!fresh) {
        return std::unexpected(ReportingArchiveError::cipher(fresh.error()));
    }
    // The key is handed out only once the keychain has stored it; otherwise files could be sealed
    // under bytes that nobody can read back.
    const KeychainStatus added = keychain_->add(service_, account_, *fresh);
    if (added == status::success) {
        return std::move(*fresh);
    }
    if (added == status::duplicateItem) {
        // Another process created the item after our read: use its key, so that both writers
        // seal under the same bytes.
        auto again = loadData();
        if (!again) {
            return std::unexpected(again.error());
        }
        if (*again) {
            return std::move(**again);
        }
        // The item was reported as a duplicate yet is gone on the second read, so the call fails
        // instead of trying again.
        return std::unexpected(ReportingArchiveError::keychain(status::duplicateItem));
    }
    return std::unexpected(ReportingArchiveError::keychain(added));
}

ReportingArchiveKeyStore::Result<void> ReportingArchiveKeyStore::remove() const {
    // Holding the lock keeps a removal from falling between the read and the add of another
    // thread's loadOrCreateKey().
    const std::lock_guard lock(detail::reportingArchiveMutex());
    if (!keychain_) {
        return std::unexpected(ReportingArchiveError::keychain(status::notAvailable));
    }
    const KeychainStatus removed = keychainDelete(*keychain_, service_, account_);
    if (removed == status::success) {
        return {};
    }
    return std::unexpected(ReportingArchiveError::keychain(removed));
}

}  // namespace vk
