#include "stripe/KeychainStripeAccountsStore.h"

#include "platform/KeychainItems.h"
#include "stripe/StripeSandboxClient.h"

#include <QUuid>

#include <utility>

namespace vk {

KeychainStripeAccountsStore::KeychainStripeAccountsStore(std::shared_ptr<Keychain> keychain,
                                                         QString service,
                                                         KeychainStripeTestKeyStore legacyStore,
                                                         QString registryDefaultsKey,
                                                         std::shared_ptr<UserDefaults> defaults)
    : keychain_(std::move(keychain)),
      service_(std::move(service)),
      legacyStore_(std::move(legacyStore)),
      registryDefaultsKey_(std::move(registryDefaultsKey)),
      defaults_(std::move(defaults)) {}

KeychainStripeAccountsStore KeychainStripeAccountsStore::applicationStore(
    std::shared_ptr<Keychain> keychain, std::shared_ptr<UserDefaults> defaults) {
    KeychainStripeTestKeyStore legacy(keychain, QString(applicationService),
                                      QString(legacyKeyAccount));
    return KeychainStripeAccountsStore(std::move(keychain), QString(applicationService),
                                       std::move(legacy), preference::stripeConnectedAccounts.key(),
                                       std::move(defaults));
}

KeychainStripeTestKeyStore KeychainStripeAccountsStore::keyStore(const QString& accountID) const {
    return KeychainStripeTestKeyStore(keychain_, service_, keyAccountPrefix + accountID);
}

std::optional<std::vector<StripeConnectedAccount>>
KeychainStripeAccountsStore::readRegistrySettingDamageAside() const {
    if (!defaults_->contains(registryDefaultsKey_)) {
        return std::nullopt;
    }
    const std::optional<QByteArray> stored = defaults_->data(registryDefaultsKey_);
    if (stored) {
        if (auto accounts = StripeConnectedAccount::decodeRegistry(*stored)) {
            return accounts;
        }
    }
    // Never written so by this application: the value is damaged. It goes (the file is kept
    // aside whole), so the registry reads as never stored and comes back from the key items.
    defaults_->setAsideDamagedValue(registryDefaultsKey_, stored ? QStringLiteral("undecodable")
                                                                 : QStringLiteral("another-type"));
    return std::nullopt;
}

KeychainStripeAccountsStore::Result<std::vector<StripeConnectedAccount>>
KeychainStripeAccountsStore::loadAccounts() const {
    return readRegistrySettingDamageAside().value_or(std::vector<StripeConnectedAccount>());
}

KeychainStripeAccountsStore::Result<void> KeychainStripeAccountsStore::saveAccounts(
    const std::vector<StripeConnectedAccount>& accounts) const {
    // A registry that never reaches the file would come back empty after a restart, leaving its
    // keys behind where nothing finds them: the caller hears of it.
    if (!defaults_->setData(registryDefaultsKey_,
                            StripeConnectedAccount::encodeRegistry(accounts)) ||
        !defaults_->flush()) {
        return std::unexpected(StripeStoreError::unencodable());
    }
    return {};
}

KeychainStripeAccountsStore::Result<void> KeychainStripeAccountsStore::deleteKey(
    const QString& accountID) const {
    return keyStore(accountID).deleteItem();
}

KeychainStripeAccountsStore::Result<std::optional<StripeConnectedAccount>>
KeychainStripeAccountsStore::account(const QString& key,
                                     const std::optional<QString>& excluding) const {
    Result<std::vector<StripeConnectedAccount>> accounts = loadAccounts();
    if (!accounts) {
        return std::unexpected(accounts.error());
    }
    for (StripeConnectedAccount& entry : *accounts) {
        if (excluding && entry.id == *excluding) {
            continue;
        }
        Result<std::optional<QString>> stored = keyStore(entry.id).load();
        if (!stored) {
            return std::unexpected(stored.error());
        }
        if (*stored && **stored == key) {
            return std::optional<StripeConnectedAccount>(std::move(entry));
        }
    }
    return std::optional<StripeConnectedAccount>();
}

KeychainStripeAccountsStore::Result<std::vector<StripeConnectedAccount>>
KeychainStripeAccountsStore::migrateLegacyKeyIfNeeded() const {
    Result<std::vector<StripeConnectedAccount>> accounts = loadAccounts();
    if (!accounts || !accounts->empty()) {
        return accounts;
    }
    Result<std::optional<QString>> legacyKey = legacyStore_.load();
    if (!legacyKey) {
        return std::unexpected(legacyKey.error());
    }
    if (!*legacyKey) {
        return std::vector<StripeConnectedAccount>();
    }
    const QString& key = **legacyKey;

    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (Result<void> saved = keyStore(id).save(key); !saved) {
        return std::unexpected(saved.error());
    }
    const bool livemode = key.startsWith(StripeSandboxClient::livePrefix);
    std::vector<StripeConnectedAccount> migrated{StripeConnectedAccount{
        .id = id,
        .name = QStringLiteral("Stripe"),
        .livemode = livemode,
        .isVisible = true,
        .includedInTotal = livemode,
        .releaseTestKeyEnabled = std::nullopt,
    }};
    // The new key item stays when a later step fails: the next run finds the registry entry (or,
    // without one, migrates again from the legacy item, which is still there).
    if (Result<void> saved = saveAccounts(migrated); !saved) {
        return std::unexpected(saved.error());
    }
    if (Result<void> removed = legacyStore_.deleteItem(); !removed) {
        return std::unexpected(removed.error());
    }
    return migrated;
}

KeychainStripeAccountsStore::Result<std::vector<StripeConnectedAccount>>
KeychainStripeAccountsStore::restoreFromKeyItemsIfNeeded(bool showsTestData) const {
    if (readRegistrySettingDamageAside()) {
        return std::vector<StripeConnectedAccount>();
    }
    const std::expected<QStringList, KeychainStatus> names = keychain_->accounts(service_);
    if (!names) {
        return std::unexpected(StripeStoreError::keychainFailure(names.error()));
    }
    QStringList ids;
    for (const QString& name : *names) {
        if (name.startsWith(keyAccountPrefix) && name.size() > keyAccountPrefix.size()) {
            ids.append(name.mid(keyAccountPrefix.size()));
        }
    }
    if (ids.isEmpty()) {
        return std::vector<StripeConnectedAccount>();
    }
    ids.sort();
    std::vector<StripeConnectedAccount> restored;
    for (const QString& id : ids) {
        Result<std::optional<QString>> key = keyStore(id).load();
        if (!key && key.error().kind == StripeStoreError::Kind::invalidKey) {
            continue;  // no restricted key: nothing to connect with; the item stays as it is
        }
        if (!key) {
            return std::unexpected(key.error());
        }
        if (!*key) {
            continue;  // removed since it was listed
        }
        const bool livemode = (*key)->startsWith(StripeSandboxClient::livePrefix);
        restored.push_back(StripeConnectedAccount{
            .id = id,
            .name = QStringLiteral("Stripe"),
            .livemode = livemode,
            .isVisible = true,
            .includedInTotal = showsTestData || livemode,
            .releaseTestKeyEnabled = !livemode && !showsTestData,
        });
    }
    if (restored.empty()) {
        return restored;
    }
    // A registry that cannot reach the file (a read-only folder, a full disk) still serves this
    // run from the store's memory, which keeps trying to save it; the keys are in the keyring
    // either way, so the next run would restore them again.
    static_cast<void>(saveAccounts(restored));
    return restored;
}

KeychainStripeAccountsStore::Result<void> KeychainStripeAccountsStore::deleteAllAccounts() const {
    // A registry that cannot be read names no key, and keeps none: the listing below finds them.
    const std::vector<StripeConnectedAccount> accounts =
        loadAccounts().value_or(std::vector<StripeConnectedAccount>());
    for (const StripeConnectedAccount& entry : accounts) {
        if (Result<void> removed = deleteKey(entry.id); !removed) {
            return removed;
        }
    }
    // A key saved by a connection whose registry write then failed is named by no entry, yet it
    // is a live key of this user all the same.
    if (const KeychainStatus status =
            keychainDeleteEvery(*keychain_, service_, QString(keyAccountPrefix));
        status != keychain_status::success) {
        return std::unexpected(StripeStoreError::keychainFailure(status));
    }
    if (Result<void> removed = legacyStore_.deleteItem(); !removed) {
        return removed;
    }
    return saveAccounts({});
}

}  // namespace vk
