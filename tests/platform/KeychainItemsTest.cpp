/*
 * Tests the save and delete helpers on top of an in-memory keychain whose next call can be made to
 * fail with a chosen status. Saving tries an update first and adds the item only when the update
 * reports that nothing was found; deleting treats a missing item as success. Besides the returned
 * status, the tests check the stored value and the number of calls, which would reveal a needless
 * retry or a second write.
 */
#include "platform/InMemoryKeychain.h"
#include "platform/KeychainItems.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vk::test {
namespace {

using Operation = InMemoryKeychain::Operation;
namespace status = keychain_status;

const QString itemService = QStringLiteral("pellwyndarose.VembaKrolt");
const QString itemAccount = QStringLiteral("stripe.balance.history");
// The lengths are given because both values contain a NUL, at which a plain conversion from the
// literal would stop.
const QByteArray itemOldValue("old\0value", 9);
const QByteArray itemNewValue("new\0value!", 10);

struct SaveCase {
    std::string name;
    bool itemExists;
    // Status forced on the update or add call; when empty, the fake answers from what it holds.
    std::optional<KeychainStatus> scriptedUpdate;
    std::optional<KeychainStatus> scriptedAdd;
    KeychainStatus expected;
    // Empty means that no item may exist afterwards.
    std::optional<QByteArray> storedAfter;
    int addCalls;

    friend void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }
};

class KeychainSaveTest : public ::testing::TestWithParam<SaveCase> {};

TEST_P(KeychainSaveTest, UpdatesAndAddsOnlyWhenNothingWasFound) {
    const SaveCase& c = GetParam();
    InMemoryKeychain keychain;
    if (c.itemExists) {
        keychain.seed(itemService, itemAccount, itemOldValue);
    }
    if (c.scriptedUpdate) {
        keychain.failNext(Operation::update, *c.scriptedUpdate);
    }
    if (c.scriptedAdd) {
        keychain.failNext(Operation::add, *c.scriptedAdd);
    }
    EXPECT_EQ(keychainSave(keychain, itemService, itemAccount, itemNewValue), c.expected);
    EXPECT_EQ(keychain.storedValue(itemService, itemAccount), c.storedAfter);
    // The update is tried exactly once in every case, whatever it returns.
    EXPECT_EQ(keychain.callCount(Operation::update), 1);
    EXPECT_EQ(keychain.callCount(Operation::add), c.addCalls);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeychainSaveTest,
    ::testing::Values(
        SaveCase{"ExistingItemIsUpdated", true, {}, {}, status::success, itemNewValue, 0},
        SaveCase{"MissingItemIsAdded", false, {}, {}, status::success, itemNewValue, 1},
        SaveCase{"UpdateFailureIsFinal",
                 true,
                 status::interactionNotAllowed,
                 {},
                 status::interactionNotAllowed,
                 itemOldValue,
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
                 itemOldValue,
                 1}),
    [](const auto& testCase) { return testCase.param.name; });

TEST(KeychainDelete, MissingItemCountsAsDeletedOtherFailuresStay) {
    InMemoryKeychain keychain;
    keychain.seed(itemService, itemAccount, itemOldValue);
    keychain.failNext(Operation::remove, status::userCanceled);
    EXPECT_EQ(keychainDelete(keychain, itemService, itemAccount), status::userCanceled);
    // A failed removal must leave the value untouched.
    EXPECT_EQ(keychain.storedValue(itemService, itemAccount), itemOldValue);

    EXPECT_EQ(keychainDelete(keychain, itemService, itemAccount), status::success);
    EXPECT_FALSE(keychain.contains(itemService, itemAccount));
    // The item is already gone here, so deleting twice is harmless to callers.
    EXPECT_EQ(keychainDelete(keychain, itemService, itemAccount), status::success);

    keychain.failNext(Operation::remove, status::notAvailable);
    EXPECT_EQ(keychainDelete(keychain, itemService, itemAccount), status::notAvailable);
    // One removal for each of the four deletes above: failures are reported, not retried, and no
    // lookup replaces the call for a missing item.
    EXPECT_EQ(keychain.callCount(Operation::remove), 4);
}

}  // namespace
}  // namespace vk::test
