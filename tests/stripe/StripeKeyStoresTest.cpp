// The Stripe key items and the account registry, on an in-memory keychain and a throw-away
// preferences file, plus one round trip through the real Secret Service. Keys here are fake and
// are compared with EXPECT_TRUE so that no assertion message ever prints one.
#include "platform/InMemoryKeychain.h"
#include "platform/SecretServiceKeychain.h"
#include "platform/UserDefaults.h"
#include "stripe/KeychainStripeAccountsStore.h"
#include "stripe/KeychainStripeBalanceHistoryStore.h"
#include "stripe/KeychainStripeTestKeyStore.h"
#include "stripe/StripeConnectedAccount.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>
#include <QtGlobal>

#include <gtest/gtest.h>

#include "common/SecretServiceTestSupport.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace vk::test {
namespace {

using Op = InMemoryKeychain::Operation;
namespace status = keychain_status;

const QString keysService = QStringLiteral("vk-test.stripe-keys");
const QString registryKey = QStringLiteral("stripe.connectedAccounts");

QString fakeTestKey(const char* tag) {
    return QStringLiteral("rk_test_") + QStringLiteral("FakeFiller0000") + QLatin1String(tag);
}

QString fakeLiveKey(const char* tag) {
    return QStringLiteral("rk_live_") + QStringLiteral("FakeFiller0000") + QLatin1String(tag);
}

StripeConnectedAccount entry(const char* id, bool livemode = false,
                             std::optional<bool> releaseTestKeyEnabled = std::nullopt) {
    return StripeConnectedAccount{QLatin1String(id), QStringLiteral("Shop ") + QLatin1String(id),
                                  livemode,          true,
                                  livemode,          releaseTestKeyEnabled};
}

// The value of a successful store call; a failure fails the test and reads as the empty value.
template <typename T>
T valueOf(const std::expected<T, StripeStoreError>& result) {
    EXPECT_TRUE(result.has_value());
    return result.value_or(T{});
}

StripeStoreError keychainError(KeychainStatus code) {
    return StripeStoreError::keychainFailure(code);
}

class StripeKeyStoresTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        defaults_ = std::make_shared<UserDefaults>(dir_.filePath(QStringLiteral("defaults.conf")));
    }

    KeychainStripeTestKeyStore legacy() const {
        return KeychainStripeTestKeyStore(keychain_, keysService,
                                          QStringLiteral("stripe.sandbox.restricted-key"));
    }

    KeychainStripeAccountsStore store() const {
        return KeychainStripeAccountsStore(keychain_, keysService, legacy(), registryKey,
                                           defaults_);
    }

    QString keyAccount(const QString& id) const {
        return QStringLiteral("stripe.restricted-key.") + id;
    }

    void seedKey(const QString& id, const QString& key) {
        keychain_->seed(keysService, keyAccount(id), key.toUtf8());
    }

    std::optional<nlohmann::json> storedRegistryJson() const {
        const std::optional<QByteArray> data = defaults_->data(registryKey);
        if (!data) {
            return std::nullopt;
        }
        return nlohmann::json::parse(data->toStdString());
    }

    QTemporaryDir dir_;
    std::shared_ptr<InMemoryKeychain> keychain_ = std::make_shared<InMemoryKeychain>();
    std::shared_ptr<UserDefaults> defaults_;
};

// --- the key item ------------------------------------------------------------------------------

TEST_F(StripeKeyStoresTest, KeyItemSaveAddsThenUpdatesInPlaceAndLoadsBack) {
    const KeychainStripeTestKeyStore item = store().keyStore(QStringLiteral("A"));
    EXPECT_EQ(item.service(), keysService);
    EXPECT_EQ(item.account(), QStringLiteral("stripe.restricted-key.A"));

    const auto missing = item.load();
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->has_value());

    ASSERT_TRUE(item.save(fakeTestKey("one")).has_value());
    ASSERT_TRUE(item.save(fakeLiveKey("two")).has_value());
    EXPECT_EQ(keychain_->callCount(Op::add), 1);     // created once...
    EXPECT_EQ(keychain_->callCount(Op::update), 2);  // ...then replaced in place
    EXPECT_EQ(keychain_->itemCount(), 1);
    EXPECT_TRUE(keychain_->storedValue(keysService, item.account()) == fakeLiveKey("two").toUtf8());

    const auto loaded = item.load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(*loaded == std::optional<QString>(fakeLiveKey("two")));
}

TEST_F(StripeKeyStoresTest, KeyItemSaveRefusesTextsThatAreNoRestrictedKeyWithoutTouchingTheItem) {
    const KeychainStripeTestKeyStore item = store().keyStore(QStringLiteral("A"));
    seedKey(QStringLiteral("A"), fakeTestKey("kept"));
    keychain_->resetCallCounts();

    for (const QString& text : {QStringLiteral("sk_test_FakeFiller"), QStringLiteral("rk_test_"),
                                QStringLiteral("rk_test_Fake Filler"), QString()}) {
        EXPECT_EQ(item.save(text), std::unexpected(StripeStoreError::invalidKey()));
    }
    EXPECT_EQ(keychain_->callCount(Op::update) + keychain_->callCount(Op::add), 0);
    EXPECT_TRUE(keychain_->storedValue(keysService, item.account()) ==
                fakeTestKey("kept").toUtf8());
}

TEST_F(StripeKeyStoresTest, KeyItemSaveReportsTheFailingStatus) {
    const KeychainStripeTestKeyStore item = store().keyStore(QStringLiteral("A"));
    keychain_->failNext(Op::update, status::interactionNotAllowed);
    EXPECT_EQ(item.save(fakeTestKey("x")),
              std::unexpected(keychainError(status::interactionNotAllowed)));
    EXPECT_EQ(keychain_->callCount(Op::add), 0);

    keychain_->failNext(Op::add, status::duplicateItem);  // a racing writer added it meanwhile
    EXPECT_EQ(item.save(fakeTestKey("x")), std::unexpected(keychainError(status::duplicateItem)));
}

TEST_F(StripeKeyStoresTest, KeyItemLoadOfStoredContent) {
    struct Case {
        const char* name;
        std::optional<QByteArray> stored;  // none: the read is scripted below
        std::optional<KeychainStatus> copyStatus;
        std::optional<StripeStoreError> error;
    };
    const std::vector<Case> cases = {
        {"valid key", fakeTestKey("ok").toUtf8(), std::nullopt, std::nullopt},
        {"not UTF-8", QByteArray("rk_test_\xff\xfe", 10), std::nullopt, keychainError(0)},
        {"UTF-8 but no restricted key", QByteArray("hello world"), std::nullopt,
         StripeStoreError::invalidKey()},
        {"success without data", std::nullopt, status::success, keychainError(0)},
        {"keyring locked", std::nullopt, status::interactionNotAllowed,
         keychainError(status::interactionNotAllowed)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keychain_->clear();
        const KeychainStripeTestKeyStore item = store().keyStore(QStringLiteral("A"));
        if (c.stored) {
            keychain_->seed(keysService, item.account(), *c.stored);
        }
        if (c.copyStatus) {
            keychain_->failNext(Op::copy, *c.copyStatus);
        }
        const auto loaded = item.load();
        if (c.error) {
            ASSERT_FALSE(loaded.has_value());
            EXPECT_EQ(loaded.error(), *c.error);
        } else {
            ASSERT_TRUE(loaded.has_value());
            EXPECT_TRUE(*loaded == std::optional<QString>(fakeTestKey("ok")));
        }
    }
}

TEST_F(StripeKeyStoresTest, KeyItemDeleteTreatsAMissingItemAsSuccess) {
    const KeychainStripeTestKeyStore item = store().keyStore(QStringLiteral("A"));
    EXPECT_TRUE(item.deleteItem().has_value());
    seedKey(QStringLiteral("A"), fakeTestKey("a"));
    EXPECT_TRUE(store().deleteKey(QStringLiteral("A")).has_value());
    EXPECT_FALSE(keychain_->contains(keysService, item.account()));

    keychain_->failNext(Op::remove, status::notAvailable);
    EXPECT_EQ(item.deleteItem(), std::unexpected(keychainError(status::notAvailable)));
}

// --- the registry ------------------------------------------------------------------------------

TEST_F(StripeKeyStoresTest, RegistryRoundTripKeepsOrderAndWritesTheOptionalFlagOnlyWhenPresent) {
    const KeychainStripeAccountsStore accounts = store();
    ASSERT_EQ(accounts.loadAccounts(), std::vector<StripeConnectedAccount>{});

    std::vector<StripeConnectedAccount> saved = {entry("B", true), entry("A", false, true),
                                                 entry("C", false, false)};
    saved[0].isVisible = false;
    ASSERT_TRUE(accounts.saveAccounts(saved).has_value());
    EXPECT_EQ(accounts.loadAccounts(), saved);

    const auto registry = storedRegistryJson();
    ASSERT_TRUE(registry.has_value());
    ASSERT_TRUE(registry->is_array());
    ASSERT_EQ(registry->size(), 3U);
    EXPECT_EQ((*registry)[0], nlohmann::json::parse(R"({"id":"B","name":"Shop B","livemode":true,
        "isVisible":false,"includedInTotal":true})"));
    EXPECT_EQ((*registry)[1]["releaseTestKeyEnabled"], true);
    EXPECT_EQ((*registry)[2]["releaseTestKeyEnabled"], false);
    // Compact output, no secrets: the registry never holds a key.
    EXPECT_FALSE(defaults_->data(registryKey)->contains('\n'));

    ASSERT_TRUE(accounts.saveAccounts({}).has_value());
    EXPECT_EQ(defaults_->data(registryKey), QByteArray("[]"));
}

TEST_F(StripeKeyStoresTest, ARegistryThatCannotReachTheFileIsAFailure) {
    // Not even root can create files under /proc.
    auto unwritable =
        std::make_shared<UserDefaults>(QStringLiteral("/proc/vembakrolt-test/defaults.conf"));
    const KeychainStripeAccountsStore accounts(keychain_, keysService, legacy(), registryKey,
                                               unwritable);
    const auto saved = accounts.saveAccounts({entry("A", true)});
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind, StripeStoreError::Kind::unencodable);
}

TEST_F(StripeKeyStoresTest, RegistryDecoding) {
    struct Case {
        const char* name;
        QByteArray stored;
        std::optional<std::vector<StripeConnectedAccount>> expected;  // none: damaged
    };
    const QByteArray full = R"({"id":"A","name":"Shop A","livemode":false,"isVisible":true,)"
                            R"("includedInTotal":false)";
    const std::vector<Case> cases = {
        {"flag missing", "[" + full + "}]", std::vector{entry("A")}},
        {"flag null", "[" + full + R"(,"releaseTestKeyEnabled":null}])", std::vector{entry("A")}},
        {"unknown keys ignored", "[" + full + R"(,"colour":"red","releaseTestKeyEnabled":true}])",
         std::vector{entry("A", false, true)}},
        {"white space and key order",
         " [ {\"includedInTotal\":false, \"isVisible\":true,"
         "\"livemode\":false, \"name\":\"Shop A\", \"id\":\"A\"} ] ",
         std::vector{entry("A")}},
        {"empty array", "[]", std::vector<StripeConnectedAccount>{}},
        {"isVisible missing",
         R"([{"id":"A","name":"Shop A","livemode":false,"includedInTotal":false}])", std::nullopt},
        {"id missing", R"([{"name":"A","livemode":false,"isVisible":true,"includedInTotal":true}])",
         std::nullopt},
        {"livemode as number",
         R"([{"id":"A","name":"A","livemode":0,"isVisible":true,)"
         R"("includedInTotal":true}])",
         std::nullopt},
        {"flag as text", "[" + full + R"(,"releaseTestKeyEnabled":"yes"}])", std::nullopt},
        {"one bad entry spoils all", "[" + full + R"(}, {"id":"B"}])", std::nullopt},
        {"object instead of array", full + "}", std::nullopt},
        {"not JSON", "[{", std::nullopt},
        {"not UTF-8", "[\"\xff\"]", std::nullopt},
    };
    const auto copies = [this] {
        return QDir(dir_.path()).entryList({QStringLiteral("defaults.conf.damaged-*")}).size();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults_->setData(registryKey, c.stored);
        const qsizetype copiesBefore = copies();
        const auto loaded = store().loadAccounts();
        if (c.expected) {
            EXPECT_EQ(loaded, *c.expected);
            EXPECT_EQ(copies(), copiesBefore);
        } else {
            // Damage: the value goes, kept in a copy of the whole file, and the registry reads as
            // never stored (the accounts then come back from their key items).
            EXPECT_EQ(loaded, std::vector<StripeConnectedAccount>{});
            EXPECT_FALSE(defaults_->contains(registryKey));
            EXPECT_EQ(copies(), copiesBefore + 1);
        }
    }
}

// A registry value of another type than data was never written by this application: it is
// damaged. It goes (the file is copied aside with every value in it), every other value stays, and
// the accounts come back from their key items instead of disappearing while their keys stay in the
// keyring.
TEST_F(StripeKeyStoresTest, RegistryOfAnotherTypeGoesAloneAndComesBackFromTheKeys) {
    struct Case {
        const char* name;
        std::function<void(UserDefaults&)> write;
        bool loadFirst;  // the first reader is loadAccounts(), not the restore
    };
    const Case cases[] = {
        {"text", [](UserDefaults& d) { d.setString(registryKey, QStringLiteral("[]")); }, false},
        {"integer", [](UserDefaults& d) { d.setInteger(registryKey, 7); }, true},
        {"real", [](UserDefaults& d) { d.setReal(registryKey, 1.5); }, false},
        {"boolean", [](UserDefaults& d) { d.setBool(registryKey, true); }, false},
        {"list", [](UserDefaults& d) { d.setStringList(registryKey, {QStringLiteral("A")}); },
         true},
    };
    const auto restored = [](const char* id, bool livemode) {
        return StripeConnectedAccount{
            QLatin1String(id), QStringLiteral("Stripe"), livemode, true, true, false};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir caseDir;
        ASSERT_TRUE(caseDir.isValid());
        const QString path = caseDir.filePath(QStringLiteral("defaults.conf"));
        defaults_ = std::make_shared<UserDefaults>(path);
        keychain_->clear();
        seedKey(QStringLiteral("A-LIVE"), fakeLiveKey("a"));
        seedKey(QStringLiteral("B-TEST"), fakeTestKey("b"));
        defaults_->setString(QStringLiteral("stripe.selectedAccountID"), QStringLiteral("A-LIVE"));
        c.write(*defaults_);

        if (c.loadFirst) {
            EXPECT_EQ(store().loadAccounts(), std::vector<StripeConnectedAccount>{});
        }
        EXPECT_EQ(store().restoreFromKeyItemsIfNeeded(true),
                  (std::vector{restored("A-LIVE", true), restored("B-TEST", false)}));
        EXPECT_EQ(valueOf(store().loadAccounts()).size(), 2U);

        const QStringList aside =
            QDir(caseDir.path()).entryList({QStringLiteral("defaults.conf.damaged-*")});
        ASSERT_EQ(aside.size(), 1);
        const UserDefaults kept(caseDir.filePath(aside.front()));
        EXPECT_TRUE(kept.contains(registryKey));
        EXPECT_EQ(kept.string(QStringLiteral("stripe.selectedAccountID")),
                  QStringLiteral("A-LIVE"));
        EXPECT_EQ(defaults_->string(QStringLiteral("stripe.selectedAccountID")),
                  QStringLiteral("A-LIVE"));
        EXPECT_TRUE(keychain_->contains(keysService, keyAccount(QStringLiteral("A-LIVE"))));
    }
}

TEST_F(StripeKeyStoresTest, AccountWithKeyFindsTheFirstOtherHolderOfTheSameKey) {
    const KeychainStripeAccountsStore accounts = store();
    ASSERT_TRUE(
        accounts.saveAccounts({entry("A"), entry("B"), entry("C"), entry("D")}).has_value());
    seedKey(QStringLiteral("A"), fakeTestKey("one"));
    // B has no key item: passed over.
    seedKey(QStringLiteral("C"), fakeTestKey("two"));
    seedKey(QStringLiteral("D"), fakeTestKey("two"));

    EXPECT_EQ(valueOf(accounts.account(fakeTestKey("two"))),
              std::optional<StripeConnectedAccount>(entry("C")));
    EXPECT_EQ(valueOf(accounts.account(fakeTestKey("two"), QStringLiteral("C"))),
              std::optional<StripeConnectedAccount>(entry("D")));
    EXPECT_EQ(valueOf(accounts.account(fakeTestKey("one"), QStringLiteral("A"))),
              std::optional<StripeConnectedAccount>());
    // Exact text: a different key with the same prefix is no match.
    EXPECT_EQ(valueOf(accounts.account(fakeTestKey("tw"))),
              std::optional<StripeConnectedAccount>());

    // A failing read ends the lookup, even though a later entry would match.
    keychain_->failNext(Op::copy, status::interactionNotAllowed);
    EXPECT_EQ(accounts.account(fakeTestKey("two")),
              std::unexpected(keychainError(status::interactionNotAllowed)));
    // An unreadable registry is damage: it goes, and names no holder.
    defaults_->setData(registryKey, "{");
    EXPECT_EQ(valueOf(accounts.account(fakeTestKey("two"))),
              std::optional<StripeConnectedAccount>());
}

// --- the legacy single key ---------------------------------------------------------------------

TEST_F(StripeKeyStoresTest, MigrationMovesTheLegacyKeyIntoANewRegistryEntry) {
    for (const bool live : {true, false}) {
        SCOPED_TRACE(live ? "live key" : "test key");
        keychain_->clear();
        defaults_->remove(registryKey);
        const QString key = live ? fakeLiveKey("legacy") : fakeTestKey("legacy");
        ASSERT_TRUE(legacy().save(key).has_value());

        const auto migrated = store().migrateLegacyKeyIfNeeded();
        ASSERT_TRUE(migrated.has_value());
        ASSERT_EQ(migrated->size(), 1U);
        const StripeConnectedAccount& account = migrated->front();
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))
                .match(account.id)
                .hasMatch());
        EXPECT_EQ(account.name, QStringLiteral("Stripe"));
        EXPECT_EQ(account.livemode, live);
        EXPECT_TRUE(account.isVisible);
        EXPECT_EQ(account.includedInTotal, live);
        EXPECT_EQ(account.releaseTestKeyEnabled, std::nullopt);

        EXPECT_EQ(store().loadAccounts(), *migrated);
        EXPECT_FALSE(storedRegistryJson()->at(0).contains("releaseTestKeyEnabled"));
        EXPECT_TRUE(keychain_->storedValue(keysService, keyAccount(account.id)) == key.toUtf8());
        EXPECT_FALSE(keychain_->contains(keysService, legacy().account()));
        EXPECT_EQ(keychain_->itemCount(), 1);
    }
}

TEST_F(StripeKeyStoresTest, MigrationLeavesAnExistingRegistryAndTheLegacyItemAlone) {
    ASSERT_TRUE(store().saveAccounts({entry("A")}).has_value());
    ASSERT_TRUE(legacy().save(fakeTestKey("legacy")).has_value());

    EXPECT_EQ(store().migrateLegacyKeyIfNeeded(), std::vector{entry("A")});
    EXPECT_TRUE(keychain_->contains(keysService, legacy().account()));

    // Empty registry, no legacy item: nothing to do, nothing written.
    keychain_->clear();
    defaults_->remove(registryKey);
    EXPECT_EQ(store().migrateLegacyKeyIfNeeded(), std::vector<StripeConnectedAccount>{});
    EXPECT_FALSE(defaults_->contains(registryKey));
    EXPECT_EQ(keychain_->itemCount(), 0);
}

TEST_F(StripeKeyStoresTest, MigrationFailuresStopWhereTheyHappen) {
    ASSERT_TRUE(legacy().save(fakeTestKey("legacy")).has_value());

    // The new key item cannot be written: nothing else changes.
    keychain_->failNext(Op::update, status::interactionNotAllowed);
    EXPECT_EQ(store().migrateLegacyKeyIfNeeded(),
              std::unexpected(keychainError(status::interactionNotAllowed)));
    EXPECT_FALSE(defaults_->contains(registryKey));
    EXPECT_EQ(keychain_->itemCount(), 1);

    // The legacy item cannot be removed: the registry entry and its key item stay.
    keychain_->failNext(Op::remove, status::userCanceled);
    EXPECT_EQ(store().migrateLegacyKeyIfNeeded(),
              std::unexpected(keychainError(status::userCanceled)));
    const auto registry = store().loadAccounts();
    ASSERT_TRUE(registry.has_value());
    ASSERT_EQ(registry->size(), 1U);
    EXPECT_TRUE(keychain_->contains(keysService, keyAccount(registry->front().id)));
    EXPECT_TRUE(keychain_->contains(keysService, legacy().account()));

    // A legacy item that holds no restricted key is reported, not migrated.
    keychain_->clear();
    defaults_->remove(registryKey);
    keychain_->seed(keysService, legacy().account(), "not a key");
    EXPECT_EQ(store().migrateLegacyKeyIfNeeded(), std::unexpected(StripeStoreError::invalidKey()));
    EXPECT_FALSE(defaults_->contains(registryKey));
}

// --- restoring the registry from the key items ---------------------------------------------------

TEST_F(StripeKeyStoresTest, LostRegistryComesBackFromTheKeyItems) {
    seedKey(QStringLiteral("B-LIVE"), fakeLiveKey("b"));
    seedKey(QStringLiteral("A-TEST"), fakeTestKey("a"));
    seedKey(QStringLiteral("C-BROKEN"), QStringLiteral("not a key"));
    ASSERT_TRUE(legacy().save(fakeTestKey("legacy")).has_value());
    keychain_->seed(QStringLiteral("other.service"), keyAccount(QStringLiteral("OTHER")),
                    fakeLiveKey("o").toUtf8());
    const auto restored = [](const char* id, bool livemode, bool included,
                             std::optional<bool> releaseTestKey) {
        return StripeConnectedAccount{
            QLatin1String(id), QStringLiteral("Stripe"), livemode, true, included, releaseTestKey};
    };

    // A release build: the test key could only have come in behind the release prefix.
    const std::vector<StripeConnectedAccount> release{restored("A-TEST", false, false, true),
                                                      restored("B-LIVE", true, true, false)};
    EXPECT_EQ(store().restoreFromKeyItemsIfNeeded(false), release);
    EXPECT_EQ(store().loadAccounts(), release);
    // The malformed item, the legacy item and the other service's item stay where they were.
    EXPECT_TRUE(keychain_->contains(keysService, keyAccount(QStringLiteral("C-BROKEN"))));
    EXPECT_TRUE(keychain_->contains(keysService, legacy().account()));
    EXPECT_EQ(store().migrateLegacyKeyIfNeeded(), release);

    // A stored registry, even an empty one, is the user's: nothing is brought back over it.
    ASSERT_TRUE(store().saveAccounts({}).has_value());
    EXPECT_EQ(store().restoreFromKeyItemsIfNeeded(false), std::vector<StripeConnectedAccount>{});
    EXPECT_EQ(store().loadAccounts(), std::vector<StripeConnectedAccount>{});

    // A debug build counts test accounts in the totals, as the connect flow does.
    defaults_->remove(registryKey);
    EXPECT_EQ(store().restoreFromKeyItemsIfNeeded(true),
              (std::vector{restored("A-TEST", false, true, false),
                           restored("B-LIVE", true, true, false)}));
}

// Preferences that cannot be saved (a read-only folder, a full disk) still give this run the
// accounts rebuilt from the key items: the store keeps them in memory and goes on trying.
TEST_F(StripeKeyStoresTest, AnUnsavableRegistryStillComesBackForThisRun) {
    defaults_ =
        std::make_shared<UserDefaults>(QStringLiteral("/proc/vembakrolt-test/defaults.conf"));
    ASSERT_FALSE(defaults_->canSave());
    seedKey(QStringLiteral("A-LIVE"), fakeLiveKey("a"));
    const auto restored = store().restoreFromKeyItemsIfNeeded(false);
    ASSERT_TRUE(restored.has_value());
    ASSERT_EQ(restored->size(), 1U);
    EXPECT_EQ(restored->front().id, QStringLiteral("A-LIVE"));
    EXPECT_EQ(store().loadAccounts(), *restored);
    // Brought back once: the registry is there now, if only in memory.
    EXPECT_EQ(store().restoreFromKeyItemsIfNeeded(false), std::vector<StripeConnectedAccount>{});
}

TEST_F(StripeKeyStoresTest, ALockedKeyringRestoresNothingAndWritesNothing) {
    seedKey(QStringLiteral("A"), fakeLiveKey("a"));
    keychain_->failNext(Op::accounts, status::notAvailable);
    EXPECT_EQ(store().restoreFromKeyItemsIfNeeded(false),
              std::unexpected(keychainError(status::notAvailable)));
    keychain_->failNext(Op::copy, status::interactionNotAllowed);
    EXPECT_EQ(store().restoreFromKeyItemsIfNeeded(false),
              std::unexpected(keychainError(status::interactionNotAllowed)));
    EXPECT_FALSE(defaults_->contains(registryKey));
    // Once the keyring answers, the account comes back.
    EXPECT_EQ(valueOf(store().restoreFromKeyItemsIfNeeded(false)).size(), 1U);

    // No key items at all (a new user): nothing is written either.
    keychain_->clear();
    defaults_->remove(registryKey);
    EXPECT_EQ(store().restoreFromKeyItemsIfNeeded(false), std::vector<StripeConnectedAccount>{});
    EXPECT_FALSE(defaults_->contains(registryKey));
}

// --- deleting everything -----------------------------------------------------------------------

TEST_F(StripeKeyStoresTest, DeleteAllAccountsRemovesKeysLegacyItemAndEmptiesTheRegistry) {
    ASSERT_TRUE(store().saveAccounts({entry("A"), entry("B"), entry("C")}).has_value());
    seedKey(QStringLiteral("A"), fakeTestKey("a"));
    // B has no item: not found counts as deleted.
    seedKey(QStringLiteral("C"), fakeTestKey("c"));
    keychain_->seed(keysService, legacy().account(), fakeTestKey("legacy").toUtf8());
    const auto history = KeychainStripeBalanceHistoryStore(
        keychain_, keysService, QStringLiteral("stripe.balance-history.A"));
    keychain_->seed(keysService, history.account(), "history");

    // A key the registry lost (its connection could not write the registry) and one of another
    // service.
    seedKey(QStringLiteral("LOST"), fakeLiveKey("lost"));
    keychain_->seed(QStringLiteral("other.service"), keyAccount(QStringLiteral("OTHER")),
                    fakeLiveKey("o").toUtf8());

    ASSERT_TRUE(store().deleteAllAccounts().has_value());
    EXPECT_EQ(defaults_->data(registryKey), QByteArray("[]"));
    EXPECT_EQ(keychain_->itemCount(), 2);  // the balance history is erased elsewhere
    EXPECT_TRUE(keychain_->contains(keysService, history.account()));
    EXPECT_TRUE(
        keychain_->contains(QStringLiteral("other.service"), keyAccount(QStringLiteral("OTHER"))));

    // With an empty registry only the legacy item goes.
    keychain_->seed(keysService, legacy().account(), fakeTestKey("legacy").toUtf8());
    ASSERT_TRUE(store().deleteAllAccounts().has_value());
    EXPECT_FALSE(keychain_->contains(keysService, legacy().account()));
}

TEST_F(StripeKeyStoresTest, DeleteAllAccountsStopsAtTheFirstFailingStatus) {
    const std::vector<StripeConnectedAccount> registry = {entry("A"), entry("B"), entry("C")};
    ASSERT_TRUE(store().saveAccounts(registry).has_value());
    const QByteArray storedRegistry = *defaults_->data(registryKey);
    for (const char* id : {"A", "B", "C"}) {
        seedKey(QLatin1String(id), fakeTestKey(id));
    }
    keychain_->seed(keysService, legacy().account(), fakeTestKey("legacy").toUtf8());

    keychain_->failNext(Op::remove, status::success);       // A: reported success
    keychain_->failNext(Op::remove, status::userCanceled);  // B: refused
    EXPECT_EQ(store().deleteAllAccounts(), std::unexpected(keychainError(status::userCanceled)));
    EXPECT_EQ(keychain_->callCount(Op::remove), 2);  // C and the legacy item were not tried
    EXPECT_TRUE(keychain_->contains(keysService, keyAccount(QStringLiteral("C"))));
    EXPECT_TRUE(keychain_->contains(keysService, legacy().account()));
    EXPECT_EQ(defaults_->data(registryKey), storedRegistry);

    // A refused legacy delete also keeps the registry. The scripted successes leave the three
    // key items in place, so the listing after the registered keys finds them again.
    keychain_->resetCallCounts();
    for (int i = 0; i < 6; ++i) {
        keychain_->failNext(Op::remove, status::success);
    }
    keychain_->failNext(Op::remove, status::interactionNotAllowed);
    EXPECT_EQ(store().deleteAllAccounts(),
              std::unexpected(keychainError(status::interactionNotAllowed)));
    EXPECT_EQ(defaults_->data(registryKey), storedRegistry);

    // A listing the keyring refuses, after the registered keys: the registry stays as well.
    keychain_->resetCallCounts();
    keychain_->failNext(Op::accounts, status::interactionNotAllowed);
    EXPECT_EQ(store().deleteAllAccounts(),
              std::unexpected(keychainError(status::interactionNotAllowed)));
    EXPECT_EQ(keychain_->callCount(Op::remove), 3);
    EXPECT_EQ(defaults_->data(registryKey), storedRegistry);

    // An unreadable registry is damage: it goes, and the listing finds every key all the same.
    defaults_->setData(registryKey, "nope");
    EXPECT_TRUE(store().deleteAllAccounts().has_value());
    EXPECT_FALSE(keychain_->contains(keysService, keyAccount(QStringLiteral("C"))));
    EXPECT_FALSE(keychain_->contains(keysService, legacy().account()));
    EXPECT_EQ(defaults_->data(registryKey), QByteArray("[]"));
}

TEST(StripeKeyStoresApplicationTest, ApplicationStoreNamesTheApplicationItems) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto defaults = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("d.conf")));
    const auto store = KeychainStripeAccountsStore::applicationStore(
        std::make_shared<InMemoryKeychain>(), defaults);
    EXPECT_EQ(store.service(), QStringLiteral("pellwynddarose.VembaKrolt"));
    EXPECT_EQ(store.legacyStore().service(), QStringLiteral("pellwynddarose.VembaKrolt"));
    EXPECT_EQ(store.legacyStore().account(), QStringLiteral("stripe.sandbox.restricted-key"));
    EXPECT_EQ(store.registryDefaultsKey(), QStringLiteral("stripe.connectedAccounts"));
    EXPECT_EQ(store.keyStore(QStringLiteral("X")).account(),
              QStringLiteral("stripe.restricted-key.X"));
}

// --- the real Secret Service -------------------------------------------------------------------

TEST(StripeKeyStoresSecretServiceTest, KeyItemAndRegistryRoundTripThroughTheRealKeyring) {
    auto keychain = std::make_shared<SecretServiceKeychain>();
    VK_SKIP_WITHOUT_SECRET_SERVICE(*keychain);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto defaults = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("d.conf")));
    const QString service =
        QStringLiteral("vk-test.stripe.") + QUuid::createUuid().toString(QUuid::Id128);
    const KeychainStripeAccountsStore store(
        keychain, service,
        KeychainStripeTestKeyStore(keychain, service,
                                   QStringLiteral("stripe.sandbox.restricted-key")),
        QStringLiteral("stripe.connectedAccounts"), defaults);
    // Whatever the test leaves behind goes, also when an assertion ends it early.
    struct Cleanup {
        const KeychainStripeAccountsStore& store;
        ~Cleanup() {
            (void)store.deleteAllAccounts();
            (void)store.legacyStore().deleteItem();
        }
    } cleanup{store};

    // The legacy item migrates into a registry entry with its own key item.
    ASSERT_TRUE(store.legacyStore().save(fakeLiveKey("secretservice")).has_value());
    const auto migrated = store.migrateLegacyKeyIfNeeded();
    ASSERT_TRUE(migrated.has_value());
    ASSERT_EQ(migrated->size(), 1U);
    const QString migratedID = migrated->front().id;
    EXPECT_TRUE(valueOf(store.legacyStore().load()) == std::optional<QString>());

    // With the registry lost, the entry comes back from the real keyring's items.
    ASSERT_TRUE(defaults->remove(QStringLiteral("stripe.connectedAccounts")));
    const auto restored = store.restoreFromKeyItemsIfNeeded(false);
    ASSERT_TRUE(restored.has_value());
    ASSERT_EQ(restored->size(), 1U);
    EXPECT_EQ(restored->front().id, migratedID);
    EXPECT_TRUE(restored->front().livemode);
    EXPECT_EQ(valueOf(store.loadAccounts()), *restored);

    // Saving over an existing item replaces it; the lookup by key reads the real item.
    const KeychainStripeTestKeyStore item = store.keyStore(migratedID);
    ASSERT_TRUE(item.save(fakeTestKey("replaced")).has_value());
    const auto loaded = item.load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(*loaded == std::optional<QString>(fakeTestKey("replaced")));
    const auto found = store.account(fakeTestKey("replaced"));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, std::optional<StripeConnectedAccount>(restored->front()));

    ASSERT_TRUE(store.deleteAllAccounts().has_value());
    const auto afterwards = item.load();
    ASSERT_TRUE(afterwards.has_value());
    EXPECT_FALSE(afterwards->has_value());
    EXPECT_EQ(store.loadAccounts(), std::vector<StripeConnectedAccount>{});
}

}  // namespace
}  // namespace vk::test
