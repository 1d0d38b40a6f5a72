#include "stripe/SharedTransactions.h"

#include "stripe/StripeSalesSummary.h"

#include <limits>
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

StripeBalanceTransaction entry(const char* currency, const char* type, std::int64_t amount,
                               bool classified = true) {
    StripeBalanceTransaction transaction = saleWithID("txn");
    transaction.currency = QString::fromLatin1(currency);
    transaction.type = QString::fromLatin1(type);
    transaction.amount = amount;
    transaction.sourceClassificationComplete = classified;
    return transaction;
}

// The kept summary says what a scan of the sales says: the same codes, and per currency the same
// total as StripeSalesSummary, letter case ignored, overflow included.
TEST(SharedTransactionsTest, SummaryAgreesWithAScanOfTheSales) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        const char* name;
        List list;
        std::vector<QString> currencies;
        bool unclassified;
    };
    const std::vector<Case> cases = {
        {"empty", {}, {}, false},
        {"mixed letter case, a refund and a payout",
         {entry("usd", "charge", 1000), entry("USD", "refund", -200), entry("eur", "charge", 500),
          entry("usd", "payout", -700), entry("Usd", "charge", 5)},
         {QStringLiteral("EUR"), QStringLiteral("USD")},
         false},
        {"beyond 64 bits, brought back by a refund",
         {entry("usd", "charge", max), entry("usd", "charge", 10), entry("usd", "refund", -20)},
         {QStringLiteral("USD")},
         false},
        {"beyond 64 bits",
         {entry("usd", "charge", max), entry("usd", "charge", 1)},
         {QStringLiteral("USD")},
         false},
        {"the smallest amount and an untied sale",
         {entry("gbp", "refund", min), entry("gbp", "charge", 3, false)},
         {QStringLiteral("GBP")},
         true},
        {"an untied payout is no sale",
         {entry("usd", "payout", 3, false)},
         {QStringLiteral("USD")},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SharedTransactions shared{List(c.list)};
        const SharedTransactions::Summary& summary = shared.summary();
        EXPECT_EQ(summary.currencies, c.currencies);
        EXPECT_EQ(summary.hasUnclassifiedSales, c.unclassified);
        for (const char* code : {"usd", "USD", "eur", "gbp", "jpy"}) {
            SCOPED_TRACE(code);
            const QString currency = QString::fromLatin1(code);
            EXPECT_EQ(summary.salesAmount(currency), StripeSalesSummary::amount(c.list, currency));
        }
        // Worked out once: the same summary on every reading.
        EXPECT_EQ(&shared.summary(), &summary);
    }
}

}  // namespace
}  // namespace vk::test
