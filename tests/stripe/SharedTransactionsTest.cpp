#include "stripe/SharedTransactions.h"

#include <type_traits>

#include <gtest/gtest.h>

namespace vk::test {
namespace {

using List = SharedTransactions::List;

StripeBalanceTransaction saleWithID(const char* id) {
    StripeBalanceTransaction transaction;
    transaction.id = QString::fromLatin1(id);
    transaction.amount = 100;
    transaction.currency = QStringLiteral("usd");
    transaction.type = QStringLiteral("charge");
    return transaction;
}

// Only a list given up turns into a shared one unasked: copying a period's values has to be
// written out, so it cannot slip into a path that only means to read.
static_assert(std::is_convertible_v<List&&, SharedTransactions>);
static_assert(!std::is_convertible_v<const List&, SharedTransactions>);
static_assert(!std::is_convertible_v<List&, SharedTransactions>);

TEST(SharedTransactionsTest, CopiesShareOneListThatLettingGoOfOneLeavesToTheOthers) {
    const SharedTransactions none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(none.begin(), none.end());

    List built{saleWithID("txn_1"), saleWithID("txn_2")};
    const StripeBalanceTransaction* first = built.data();
    SharedTransactions held(std::move(built));
    // Moved in, not copied: the values are where the refresh built them.
    EXPECT_EQ(held->data(), first);

    SharedTransactions taken = held;
    EXPECT_TRUE(taken.sharesListWith(held));
    EXPECT_EQ(&*taken, &*held);

    held.clear();
    EXPECT_TRUE(held.empty());
    EXPECT_FALSE(taken.sharesListWith(held));
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[1].id, QStringLiteral("txn_2"));
}

}  // namespace
}  // namespace vk::test
