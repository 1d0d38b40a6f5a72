/*
 * Pins down the statuses and stored bytes that InMemoryKeychain gives for its operations. A table
 * of cases runs one operation on an empty or seeded keychain through run(), which reduces the
 * outcome to a status, and then compares that status, the stored value and the call count.
 * Separate tests cover exact bytes, name checks, addressing, bulk removal, and statuses that are
 * scripted for one call or forced until cleared. Each test builds its own keychain, so no item or
 * scripted status carries over to another.
 */
#include "platform/InMemoryKeychain.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vk::test {
namespace {

using Operation = InMemoryKeychain::Operation;
namespace status = keychain_status;

const QString service = QStringLiteral("pellwyndarose.VembaKrolt");
const QString account = QStringLiteral("reporting.archive.key");
// The explicit length keeps the bytes after the NUL: built from the bare literal, the array would
// end at "old", 3 bytes instead of 9.
const QByteArray oldValue("old\0value", 9);
const QByteArray newValue("new\0value!", 10);

// Runs one operation and answers its status (copy's value is checked through storedValue).
KeychainStatus run(InMemoryKeychain& keychain, Operation operation, const QString& s,
                   const QString& a) {
    // Both writing operations use newValue, so finding oldValue afterwards proves that a refused
    // call changed nothing.
    switch (operation) {
        case Operation::add:
            return keychain.add(s, a, newValue);
        case Operation::copy: {
            const auto copied = keychain.copy(s, a);
            return copied ? status::success : copied.error();
        }
        case Operation::update:
            return keychain.update(s, a, newValue);
        case Operation::remove:
            return keychain.remove(s, a);
        case Operation::accounts: {
            const auto listed = keychain.accounts(s);
            return listed ? status::success : listed.error();
        }
        case Operation::removeEvery:
            // The account argument plays no part here, and with an empty keep list no account is
            // spared.
            return keychain.removeEvery(s, {});
    }
    return status::internalFailure;
}

// One table row: the state before the call, the call, and what must hold after it. A storedAfter
// of nullopt means that no item may be there.
struct StatusCase {
    std::string name;
    bool itemExists;
    Operation operation;
    KeychainStatus expected;
    std::optional<QByteArray> storedAfter;

    // GoogleTest finds this by argument-dependent lookup and prints the row's name in failures
    // instead of the struct's raw bytes.
    friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
};

class InMemoryKeychainStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(InMemoryKeychainStatusTest, AnswersLikeTheSystemKeychain) {
    const StatusCase& c = GetParam();
    InMemoryKeychain keychain;
    if (c.itemExists) {
        // Seeding does not count as an add: the AddExisting row still expects a count of 1 below.
        keychain.seed(service, account, oldValue);
    }
    EXPECT_EQ(run(keychain, c.operation, service, account), c.expected);
    // Checked after failures too, so a duplicate add cannot overwrite and a failed update cannot
    // create. Reading the value this way is not counted as a copy.
    EXPECT_EQ(keychain.storedValue(service, account), c.storedAfter);
    EXPECT_EQ(keychain.callCount(c.operation), 1);
}

// The lambda makes each row's name part of the test's name, so names must be unique, non-empty and
// made of ASCII letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, InMemoryKeychainStatusTest,
    ::testing::Values(
        StatusCase{"AddNew", false, Operation::add, status::success, newValue},
        StatusCase{"AddExistingKeepsOldValue", true, Operation::add, status::duplicateItem,
                   oldValue},
        StatusCase{"CopyExisting", true, Operation::copy, status::success, oldValue},
        StatusCase{"CopyMissing", false, Operation::copy, status::itemNotFound, std::nullopt},
        StatusCase{"UpdateExisting", true, Operation::update, status::success, newValue},
        StatusCase{"UpdateMissingCreatesNothing", false, Operation::update, status::itemNotFound,
                   std::nullopt},
        StatusCase{"RemoveExisting", true, Operation::remove, status::success, std::nullopt},
        StatusCase{"RemoveMissing", false, Operation::remove, status::itemNotFound, std::nullopt}),
    [](const auto& testCase) { return testCase.param.name; });

TEST(InMemoryKeychain, CopyReturnsTheStoredBytesExactly) {
    InMemoryKeychain keychain;
    ASSERT_EQ(keychain.add(service, account, oldValue), status::success);
    const auto copied = keychain.copy(service, account);
    ASSERT_TRUE(copied.has_value());
    EXPECT_EQ(*copied, oldValue);
}

TEST(InMemoryKeychain, EmptyOrNulContainingNamesAreInvalidForEveryOperation) {
    // QString carries its own length, so the NUL does not end the name: it has 13 + 1 + 1 = 15
    // characters.
    const QString withNul = QStringLiteral("pellwyndarose") + QChar(u'\0') + QStringLiteral("x");
    for (const Operation operation :
         {Operation::add, Operation::copy, Operation::update, Operation::remove}) {
        InMemoryKeychain keychain;
        EXPECT_EQ(run(keychain, operation, QString(), account), status::invalidParameter);
        EXPECT_EQ(run(keychain, operation, service, QString()), status::invalidParameter);
        EXPECT_EQ(run(keychain, operation, withNul, account), status::invalidParameter);
        // A refused add must not leave an item behind under the bad name.
        EXPECT_EQ(keychain.itemCount(), 0);
    }
}

// The three items share a service or an account in pairs. A store keyed by account alone would
// refuse the second add as a duplicate, and one keyed by service alone the third.
TEST(InMemoryKeychain, ItemsAreAddressedByServiceAndAccountTogether) {
    InMemoryKeychain keychain;
    const QString otherService = QStringLiteral("pellwynddarose.VembaKrolt");
    const QString otherAccount = QStringLiteral("revenuecat.oauth.tokens");
    ASSERT_EQ(keychain.add(service, account, "a"), status::success);
    ASSERT_EQ(keychain.add(otherService, account, "b"), status::success);
    ASSERT_EQ(keychain.add(service, otherAccount, "c"), status::success);
    EXPECT_EQ(keychain.itemCount(), 3);
    auto listed = keychain.accounts(service);
    ASSERT_TRUE(listed.has_value());
    // Sorting makes the comparison independent of the listing's order; the expected list is
    // already sorted, "rep" before "rev".
    listed->sort();
    EXPECT_EQ(*listed, QStringList({account, otherAccount}));
    // An unknown service gives a successful empty list, not itemNotFound.
    EXPECT_EQ(keychain.accounts(QStringLiteral("unknown.service")), QStringList());

    ASSERT_EQ(keychain.remove(service, account), status::success);
    EXPECT_EQ(keychain.storedValue(otherService, account), QByteArray("b"));
    EXPECT_EQ(keychain.storedValue(service, otherAccount), QByteArray("c"));
}

TEST(InMemoryKeychain, RemoveEveryTakesEveryNameOfTheServiceButTheKeptOnes) {
    InMemoryKeychain keychain;
    const QString otherService = QStringLiteral("pellwynddarose.VembaKrolt");
    // seed() accepts the empty account name that add() refuses, which lets the test show that bulk
    // removal takes such an item too.
    keychain.seed(service, QString(), "no name");
    keychain.seed(service, account, "a");
    keychain.seed(service, QStringLiteral("backend.session"), "kept");
    keychain.seed(otherService, account, "other service");
    // The scripted status replaces the next call, so all four items survive it and the second call
    // does the real work.
    keychain.failNext(Operation::removeEvery, status::interactionNotAllowed);
    EXPECT_EQ(keychain.removeEvery(service, {}), status::interactionNotAllowed);
    EXPECT_EQ(keychain.itemCount(), 4);

    EXPECT_EQ(keychain.removeEvery(service, {QStringLiteral("backend.session")}), status::success);
    EXPECT_EQ(keychain.accounts(service), QStringList{QStringLiteral("backend.session")});
    EXPECT_TRUE(keychain.contains(otherService, account));
    EXPECT_EQ(keychain.removeEvery(QString(), {}), status::invalidParameter);
}

TEST(InMemoryKeychain, ScriptedStatusesAreUsedOnceInOrderAndLeaveItemsAlone) {
    InMemoryKeychain keychain;
    keychain.seed(service, account, oldValue);
    // Statuses queue separately for each operation: copy fails twice, in this order, and then
    // really reads, while the one for remove waits untouched.
    keychain.failNext(Operation::copy, status::interactionNotAllowed);
    keychain.failNext(Operation::copy, status::itemNotFound);
    keychain.failNext(Operation::remove, status::userCanceled);

    EXPECT_EQ(run(keychain, Operation::copy, service, account), status::interactionNotAllowed);
    EXPECT_EQ(run(keychain, Operation::copy, service, account), status::itemNotFound);
    EXPECT_EQ(run(keychain, Operation::copy, service, account), status::success);
    EXPECT_EQ(keychain.remove(service, account), status::userCanceled);
    EXPECT_EQ(keychain.storedValue(service, account), oldValue);
    EXPECT_EQ(keychain.remove(service, account), status::success);

    // Scripted calls count as well: 2 scripted + 1 real copy make 3, and 1 + 1 removals make 2.
    EXPECT_EQ(keychain.callCount(Operation::copy), 3);
    EXPECT_EQ(keychain.callCount(Operation::remove), 2);
    EXPECT_EQ(keychain.callCount(Operation::add), 0);
}

TEST(InMemoryKeychain, ForcedStatusHoldsUntilCleared) {
    InMemoryKeychain keychain;
    // Unlike a failNext() status, this one is not used up by the first call, so both adds fail.
    keychain.setForcedStatus(Operation::add, status::notAvailable);
    EXPECT_EQ(keychain.add(service, account, oldValue), status::notAvailable);
    EXPECT_EQ(keychain.add(service, account, oldValue), status::notAvailable);
    EXPECT_EQ(keychain.itemCount(), 0);

    keychain.setForcedStatus(Operation::add, std::nullopt);
    EXPECT_EQ(keychain.add(service, account, oldValue), status::success);
    EXPECT_EQ(keychain.itemCount(), 1);
}

TEST(InMemoryKeychain, ScriptedSuccessIsABackendThatDropsTheCall) {
    InMemoryKeychain keychain;
    // A scripted status replaces the work even when it is success: add stores nothing, and copy
    // succeeds with empty bytes.
    keychain.failNext(Operation::add, status::success);
    keychain.failNext(Operation::copy, status::success);
    EXPECT_EQ(keychain.add(service, account, oldValue), status::success);
    EXPECT_FALSE(keychain.contains(service, account));
    const auto copied = keychain.copy(service, account);
    ASSERT_TRUE(copied.has_value());
    EXPECT_TRUE(copied->isEmpty());
}

}  // namespace
}  // namespace vk::test
