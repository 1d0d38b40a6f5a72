#pragma once

#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "stripe/KeychainStripeTestKeyStore.h"
#include "stripe/StripeConnectedAccount.h"
#include "stripe/StripeStoreError.h"

#include <QLatin1StringView>
#include <QString>

#include <expected>
#include <memory>
#include <optional>
#include <vector>

namespace vk {

// The registry of connected Stripe accounts and the key items that go with it.
//
// The registry is a JSON array of StripeConnectedAccount entries kept as one data value in a
// preferences store; it holds no secret. Each entry's restricted key lives in its own keychain
// item, account "stripe.restricted-key." + the entry's id. Registry order matters (the first entry
// takes over the selection when the selected account goes), and the registry itself enforces no
// uniqueness: the connect flow keeps keys unique through account().
//
// A small value without state of its own; every operation blocks on the keychain, so callers on
// the main thread run it on the keychain worker (KeychainWorker::start). Two writers do not merge:
// the last saveAccounts wins.
class KeychainStripeAccountsStore {
public:
    template <typename T>
    using Result = std::expected<T, StripeStoreError>;

    // Note the doubled "d": it is the service every stored Stripe item already lives under.
    static constexpr QLatin1StringView applicationService{"pellwynddarose.VembaKrolt"};
    // The single key item of the older one-account design.
    static constexpr QLatin1StringView legacyKeyAccount{"stripe.sandbox.restricted-key"};
    static constexpr QLatin1StringView keyAccountPrefix{"stripe.restricted-key."};

    KeychainStripeAccountsStore(std::shared_ptr<Keychain> keychain, QString service,
                                KeychainStripeTestKeyStore legacyStore, QString registryDefaultsKey,
                                std::shared_ptr<UserDefaults> defaults);

    // The application's store: the application service, the legacy item under that service, the
    // registry key "stripe.connectedAccounts" in `defaults` (the standard store in the app).
    static KeychainStripeAccountsStore applicationStore(std::shared_ptr<Keychain> keychain,
                                                        std::shared_ptr<UserDefaults> defaults);

    const QString& service() const { return service_; }
    const KeychainStripeTestKeyStore& legacyStore() const { return legacyStore_; }
    const QString& registryDefaultsKey() const { return registryDefaultsKey_; }
    const std::shared_ptr<UserDefaults>& defaults() const { return defaults_; }

    // The key item of one account.
    KeychainStripeTestKeyStore keyStore(const QString& accountID) const;

    // The stored registry in its order; empty when nothing is stored. A value that this
    // application never writes (another type than data, data that does not decode as a registry)
    // is damage: the preferences file is copied aside whole and that value alone is dropped
    // (UserDefaults::setAsideDamagedValue), so the registry reads as never stored and
    // restoreFromKeyItemsIfNeeded() brings the accounts back from their key items. Every other
    // preference stays.
    Result<std::vector<StripeConnectedAccount>> loadAccounts() const;
    // Replaces the stored registry; an empty list is stored as "[]", not removed.
    Result<void> saveAccounts(const std::vector<StripeConnectedAccount>& accounts) const;
    // Removes one account's key item; a missing item is success.
    Result<void> deleteKey(const QString& accountID) const;

    // The first registry entry, other than `excluding`, whose stored key is exactly `key`. Entries
    // without a key item are passed over; any failure of a read ends the search with it.
    Result<std::optional<StripeConnectedAccount>> account(
        const QString& key, const std::optional<QString>& excluding = std::nullopt) const;

    // Moves the single key of the older design into the registry when the registry is empty:
    // a new entry "Stripe" with a new key item, then the legacy item is removed. Answers the
    // registry after the call. A non-empty registry is returned as it is, the legacy item kept.
    Result<std::vector<StripeConnectedAccount>> migrateLegacyKeyIfNeeded() const;

    // Brings the registry back from the key items when none is stored at all (the preferences
    // were reset, lost, or set aside for a registry value of another type) while items
    // "stripe.restricted-key.<id>" exist under the service: one entry per item, ordered by id,
    // named "Stripe" until the account's profile is read again, live or test by its key's prefix,
    // visible, and counted in the totals as a newly connected account would be (`showsTestData`:
    // the build shows test data). In a build that hides test data, a test key can only have come in
    // through the release test-key prefix, so its entry keeps that choice. Answers the entries
    // brought back (none when a registry is stored, even an empty one: the user's own choice). An
    // item that holds no restricted key is passed over and left in place; a listing or key read
    // that fails ends the call with nothing written. A registry that cannot be saved (a read-only
    // folder) is still answered, and kept in the preferences' memory for this run.
    Result<std::vector<StripeConnectedAccount>> restoreFromKeyItemsIfNeeded(
        bool showsTestData) const;

    // Removes every account's key item in registry order, then every other key item under the
    // service (found by listing it: a key whose registry entry was lost, damaged or never
    // written), then the legacy item, then stores an empty registry. The first keychain refusal
    // ends the operation and leaves the rest in place. Balance-history items are not touched.
    Result<void> deleteAllAccounts() const;

private:
    // The stored registry; nothing when none is stored, or when the stored value was damaged
    // (then dropped, its file copied aside).
    std::optional<std::vector<StripeConnectedAccount>> readRegistrySettingDamageAside() const;

    std::shared_ptr<Keychain> keychain_;
    QString service_;
    KeychainStripeTestKeyStore legacyStore_;
    QString registryDefaultsKey_;
    std::shared_ptr<UserDefaults> defaults_;
};

}  // namespace vk
