/*
 * Checks the store that keeps the RevenueCat OAuth grant as one JSON item in a keychain. Most
 * tests use an in-memory keychain that can be seeded, told to fail and asked for its raw content,
 * so they see both what the store returns and what it leaves behind. Loading distinguishes a
 * failed read from a missing grant: the outer result says whether the read worked, the inner
 * optional whether there was a grant. A second fixture repeats the round trip through the Secret
 * Service, under a service name made up for each test.
 */
#include "revenuecat/KeychainRevenueCatTokenStore.h"

#include "common/TaskRunner.h"
#include "platform/Clock.h"
#include "platform/Crypto.h"
#include "platform/InMemoryKeychain.h"
#include "platform/SecretServiceKeychain.h"
#include "revenuecat/RevenueCatOAuthTestSupport.h"

#include <QTimeZone>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include "common/SecretServiceTestSupport.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vk::test {
namespace {

using json = nlohmann::json;
using Operation = InMemoryKeychain::Operation;
using StoreError = KeychainRevenueCatTokenStore::Error;
namespace status = keychain_status;

// These two names let the tests seed and read the raw item directly, without going through the
// store.
const QString appService(KeychainRevenueCatTokenStore::applicationService);
const QString account(KeychainRevenueCatTokenStore::tokensAccount);

// An expiry with a fraction of a second, which the stored form must keep.
RevenueCatOAuthTokens sampleGrant(const char* suffix = "1") {
    return {u"at-"_qs + QLatin1StringView(suffix), u"rt-"_qs + QLatin1StringView(suffix),
            QDateTime(QDate(2026, 3, 1), QTime(12, 0, 5, 250), QTimeZone::utc()),
            u"charts_metrics:charts:read\tproject_configuration:projects:read"_qs};
}

// The store's error wraps the keychain's own error, which in turn carries the status. Comparing
// whole errors checks all three.
StoreError keychainError(KeychainStatus s) {
    return StoreError::keychainFailure(KeychainTokenStoreError::operationFailed(s));
}

class KeychainRevenueCatTokenStoreTest : public ::testing::Test {
protected:
    // The keychain must be declared before the store, because members are initialised in this
    // order and the store is built from it. The test keeps its own pointer to inspect what the
    // store wrote.
    std::shared_ptr<InMemoryKeychain> keychain = std::make_shared<InMemoryKeychain>();
    KeychainRevenueCatTokenStore store = KeychainRevenueCatTokenStore::applicationStore(
        keychain, std::make_shared<KeychainWorker>());
};

TEST_F(KeychainRevenueCatTokenStoreTest, NamesTheApplicationItem) {
    // Saved grants are found under exactly these names. Changing either would leave existing
    // grants out of reach.
    EXPECT_EQ(store.service().toStdString(), "pellwyndarose.VembaKrolt");
    EXPECT_EQ(store.account().toStdString(), "revenuecat.oauth.tokens");
}

TEST_F(KeychainRevenueCatTokenStoreTest, MissingItemIsNoGrantAndDeletesQuietly) {
    const auto loaded = store.load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, std::nullopt);
    // Removing what is not there counts as success, so a removal can be repeated without special
    // handling.
    EXPECT_TRUE(store.remove().has_value());
}

TEST_F(KeychainRevenueCatTokenStoreTest, SaveThenLoadRoundTripsInTheStoredForm) {
    ASSERT_TRUE(store.save(sampleGrant("1")).has_value());
    ASSERT_TRUE(store.save(sampleGrant("2")).has_value());
    EXPECT_EQ(keychain->itemCount(), 1);
    EXPECT_EQ(keychain->callCount(Operation::add), 1) << "the second save replaces the item";

    const auto loaded = store.load();
    ASSERT_TRUE(loaded.has_value());
    ASSERT_TRUE(loaded->has_value());
    // The first dereference opens the result, the second the optional grant.
    EXPECT_TRUE(**loaded == sampleGrant("2"));

    // Exactly four members named after the record's fields; the expiry in seconds since
    // 2001-01-01 00:00:00 UTC, its fraction included.
    const auto data = keychain->storedValue(appService, account);
    ASSERT_TRUE(data.has_value());
    const json stored = json::parse(data->toStdString());
    // A JSON object of this library iterates in key order, so the expected list is alphabetical
    // whatever order the members were written in.
    std::vector<std::string> keys;
    for (const auto& [key, value] : stored.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"accessToken", "accessTokenExpiresAt",
                                              "grantedScopes", "refreshToken"}));
    EXPECT_TRUE(stored["accessTokenExpiresAt"].is_number());
    // From 2001-01-01 to 2026-03-01 are 9190 days, or 794016000 seconds. Adding 12:00:05.25, which
    // is 43205.25 seconds, gives this value.
    EXPECT_DOUBLE_EQ(stored["accessTokenExpiresAt"].get<double>(), 794059205.25);
}

TEST_F(KeychainRevenueCatTokenStoreTest, UnreadableItemIsAnErrorAndStaysInPlace) {
    // In turn: not JSON at all, no expiry, an expiry that is text, an access token that is a
    // number, and an expiry that is a valid number but far beyond any date that can be
    // represented.
    const std::vector<QByteArray> items = {
        "not json",
        R"({"accessToken":"a","refreshToken":"r","grantedScopes":"s"})",
        R"({"accessToken":"a","refreshToken":"r","accessTokenExpiresAt":"soon","grantedScopes":"s"})",
        R"({"accessToken":1,"refreshToken":"r","accessTokenExpiresAt":1,"grantedScopes":"s"})",
        R"({"accessToken":"a","refreshToken":"r","accessTokenExpiresAt":1e300,"grantedScopes":"s"})",
    };
    for (const QByteArray& item : items) {
        keychain->seed(appService, account, item);
        const auto loaded = store.load();
        ASSERT_FALSE(loaded.has_value()) << item.toStdString();
        EXPECT_EQ(loaded.error(), StoreError::of(StoreError::Kind::undecodable));
        // Loading must not delete or rewrite an item it cannot read.
        EXPECT_EQ(keychain->storedValue(appService, account), item);
    }
    // Other members are ignored.
    keychain->seed(appService, account,
                   R"({"accessToken":"a","refreshToken":"r","accessTokenExpiresAt":0,)"
                   R"("grantedScopes":"s","schema":9})");
    const auto loaded = store.load();
    ASSERT_TRUE(loaded.has_value());
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ((*loaded)->accessTokenExpiresAt, fromReferenceSeconds(0));
}

TEST_F(KeychainRevenueCatTokenStoreTest, KeychainFailuresCarryTheirStatus) {
    ASSERT_TRUE(store.save(sampleGrant()).has_value());
    const auto stored = keychain->storedValue(appService, account);

    // failNext affects a single call: further down, the second remove goes through after the first
    // one failed.
    keychain->failNext(Operation::copy, status::interactionNotAllowed);
    EXPECT_EQ(store.load().error(), keychainError(status::interactionNotAllowed));

    // A keychain that answers success without data.
    keychain->failNext(Operation::copy, status::success);
    // Success without data is reported as an invalid item. Treating it as a missing grant would
    // hide the fault.
    EXPECT_EQ(store.load().error(),
              StoreError::keychainFailure(KeychainTokenStoreError::invalidItem()));

    // The first save has already added an item, so the counter is reset before checking that a
    // failed update does not fall back to add. The earlier grant must remain as it was.
    keychain->resetCallCounts();
    keychain->failNext(Operation::update, status::userCanceled);
    EXPECT_EQ(store.save(sampleGrant("2")).error(), keychainError(status::userCanceled));
    EXPECT_EQ(keychain->callCount(Operation::add), 0);
    EXPECT_EQ(keychain->storedValue(appService, account), stored);

    keychain->failNext(Operation::remove, status::internalFailure);
    EXPECT_EQ(store.remove().error(), keychainError(status::internalFailure));
    EXPECT_EQ(keychain->storedValue(appService, account), stored);

    // The item has to be gone first, since saving over an existing one goes through update and
    // would not reach the failing add.
    ASSERT_TRUE(store.remove().has_value());
    keychain->failNext(Operation::add, status::notAvailable);
    EXPECT_EQ(store.save(sampleGrant()).error(), keychainError(status::notAvailable));

    // An invalid date has no number of seconds to store, so the record cannot be encoded and no
    // item is created.
    EXPECT_EQ(store.save(RevenueCatOAuthTokens{u"a"_qs, u"r"_qs, QDateTime(), u"s"_qs}).error(),
              StoreError::of(StoreError::Kind::unencodable));
    EXPECT_EQ(keychain->itemCount(), 0);
}

// Both stores share one keychain and one account name and differ only in the service, so the
// service alone must keep them apart.
TEST_F(KeychainRevenueCatTokenStoreTest, StoresOfOtherServicesDoNotMeet) {
    const KeychainRevenueCatTokenStore uiTest(keychain, std::make_shared<KeychainWorker>(),
                                              QString(KeychainRevenueCatTokenStore::uiTestService),
                                              account);
    ASSERT_TRUE(store.save(sampleGrant("app")).has_value());
    EXPECT_EQ(uiTest.load().value(), std::nullopt);
    ASSERT_TRUE(uiTest.save(sampleGrant("ui")).has_value());
    ASSERT_TRUE(uiTest.remove().has_value());
    // Comparing an optional with a plain grant is false when the optional is empty, so this also
    // proves that the application's grant outlived the other store's removal.
    EXPECT_TRUE(store.load().value() == sampleGrant("app"));
}

TEST_F(KeychainRevenueCatTokenStoreTest, BackgroundFormsWorkOffTheCallersThread) {
    // runTask adds a layer of its own, which is empty if the task did not finish. The store's
    // result is inside it.
    const auto saved = test::runTask(store.saveInBackground(sampleGrant()));
    ASSERT_TRUE(saved.has_value());
    EXPECT_TRUE(saved->has_value());
    const auto loaded = test::runTask(store.loadInBackground());
    ASSERT_TRUE(loaded.has_value());
    ASSERT_TRUE(loaded->has_value());
    EXPECT_TRUE(**loaded == sampleGrant());
    const auto removed = test::runTask(store.removeInBackground());
    ASSERT_TRUE(removed.has_value());
    EXPECT_TRUE(removed->has_value());
    EXPECT_EQ(keychain->itemCount(), 0);
}

// The same round trip against the real Secret Service of the session bus. scripts/test runs it
// inside a private D-Bus session with its own unlocked keyring; elsewhere, with no service on the
// bus, it skips, unless VK_REQUIRE_SECRET_SERVICE=1 makes that a failure.
class KeychainRevenueCatTokenStoreSecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        VK_SKIP_WITHOUT_SECRET_SERVICE(*keychain_);
        // Eight random bytes give sixteen hex digits, so runs that share a keyring do not touch
        // each other's items.
        const auto suffix = crypto::randomBytes(8);
        ASSERT_TRUE(suffix.has_value());
        service_ = u"vk-test.revenuecat."_qs + QString::fromLatin1(suffix->toHex());
    }

    void TearDown() override {
        // An empty name means SetUp ended before choosing one, and gtest calls TearDown even then.
        // Otherwise this clears away the item of a test that stopped halfway.
        if (!service_.isEmpty()) {
            keychain_->remove(service_, account);
        }
    }

    std::shared_ptr<SecretServiceKeychain> keychain_ = std::make_shared<SecretServiceKeychain>();
    // The keychain and worker are shared by every store a test builds, so those stores differ only
    // in their service name.
    std::shared_ptr<KeychainWorker> worker_ = std::make_shared<KeychainWorker>();
    QString service_;
};

TEST_F(KeychainRevenueCatTokenStoreSecretServiceTest, GrantRoundTripsThroughTheRealKeyring) {
    const KeychainRevenueCatTokenStore store(keychain_, worker_, service_, account);
    ASSERT_EQ(store.load().value(), std::nullopt);

    ASSERT_TRUE(store.save(sampleGrant("1")).has_value());
    ASSERT_TRUE(store.save(sampleGrant("2")).has_value());
    const auto loaded = store.load();
    ASSERT_TRUE(loaded.has_value()) << ::testing::PrintToString(loaded.error());
    ASSERT_TRUE(loaded->has_value());
    EXPECT_TRUE(**loaded == sampleGrant("2")) << "expiry kept to the fraction of a second";

    // A second copy built from the same strings sees the same item; another service does not.
    const KeychainRevenueCatTokenStore copy(keychain_, worker_, service_, account);
    EXPECT_TRUE(copy.load().value() == sampleGrant("2"));
    const KeychainRevenueCatTokenStore other(keychain_, worker_, service_ + u".other"_qs, account);
    EXPECT_EQ(other.load().value(), std::nullopt);

    ASSERT_TRUE(store.remove().has_value());
    EXPECT_EQ(store.load().value(), std::nullopt);
    // The real service must also accept the removal of an item that is already gone.
    EXPECT_TRUE(store.remove().has_value());
}

}  // namespace
}  // namespace vk::test
