#include "platform/InMemoryKeychain.h"
#include "platform/KeychainItems.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vk::test {
namespace {

using Operation = InMemoryKeychain::Operation;
namespace status = keychain_status;

const QString service = QStringLiteral("pellwyndarose.VembaKrolt");
const QString account = QStringLiteral("stripe.balance.history");
const QByteArray oldValue("old\0value", 9);
const QByteArray newValue("new\0value!", 10);

struct SaveCase {
    std::string name;
    bool itemExists;
    std::optional<KeychainStatus> scriptedUpdate;
    std::optional<KeychainStatus> scriptedAdd;
    KeychainStatus expected;
    std::optional<QByteArray> storedAfter;
    int addCalls;

    friend void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }
};

class KeychainSaveTest : public ::testing::TestWithParam<SaveCase> {};

TEST_P(KeychainSaveTest, UpdatesAndAddsOnlyWhenNothingWasFound) {
    const SaveCase& c = GetParam();
    InMemoryKeychain keychain;
    if (c.itemExists) {
        keychain.seed(service, account, oldValue);
    }
    if (c.scriptedUpdate) {
        keychain.failNext(Operation::update, *c.scriptedUpdate);
    }
    if (c.scriptedAdd) {
        keychain.failNext(Operation::add, *c.scriptedAdd);
    }
    EXPECT_EQ(keychainSave(keychain, service, account, newValue), c.expected);
    EXPECT_EQ(keychain.storedValue(service, account), c.storedAfter);
    EXPECT_EQ(keychain.callCount(Operation::update), 1);
    EXPECT_EQ(keychain.callCount(Operation::add), c.addCalls);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeychainSaveTest,
    ::testing::Values(SaveCase{"ExistingItemIsUpdated", true, {}, {}, status::success, newValue, 0},
                      SaveCase{"MissingItemIsAdded", false, {}, {}, status::success, newValue, 1},
                      SaveCase{"UpdateFailureIsFinal",
                               true,
                               status::interactionNotAllowed,
                               {},
                               status::interactionNotAllowed,
                               oldValue,
                               0},
                      SaveCase{"AddFailureAfterNotFound",
                               false,
                               {},
                               status::userCanceled,
                               status::userCanceled,
                               std::nullopt,
                               1},
                      // Another writer added the item between the two calls: its value stays, and
                      // so does the duplicate status.
                      SaveCase{"ItemAddedMeanwhile",
                               true,
                               status::itemNotFound,
                               {},
                               status::duplicateItem,
                               oldValue,
                               1}),
    [](const auto& testCase) { return testCase.param.name; });

TEST(KeychainDelete, MissingItemCountsAsDeletedOtherFailuresStay) {
    InMemoryKeychain keychain;
    keychain.seed(service, account, oldValue);
    keychain.failNext(Operation::remove, status::userCanceled);
    EXPECT_EQ(keychainDelete(keychain, service, account), status::userCanceled);
    EXPECT_EQ(keychain.storedValue(service, account), oldValue);

    EXPECT_EQ(keychainDelete(keychain, service, account), status::success);
    EXPECT_FALSE(keychain.contains(service, account));
    EXPECT_EQ(keychainDelete(keychain, service, account), status::success);

    keychain.failNext(Operation::remove, status::notAvailable);
    EXPECT_EQ(keychainDelete(keychain, service, account), status::notAvailable);
    EXPECT_EQ(keychain.callCount(Operation::remove), 4);
}

}  // namespace
}  // namespace vk::test
