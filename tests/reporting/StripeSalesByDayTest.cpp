/*
 * Checks how Stripe balance transactions are summed into daily totals: which calendar day a
 * transaction belongs to, which currencies and types count, how minor units become an amount, and
 * what happens when a day's sum overflows. Each test builds transactions with saleAt, passes them
 * to dailyTotals with a currency, a time zone and a flag that splits the days by category, and
 * compares the rows that come back.
 */
#include "reporting/StripeSalesByDay.h"

#include <gtest/gtest.h>

#include <limits>

namespace vk {
namespace {

using stripe_sales::DayTotal;

// The amount is in the currency's minor units, so 800 in usd is expected back as 8.0.
StripeBalanceTransaction saleAt(std::int64_t amount, const char* type, const QDateTime& at,
                                const char* currency = "usd") {
    StripeBalanceTransaction t;
    t.amount = amount;
    t.currency = QLatin1String(currency);
    t.type = QLatin1String(type);
    t.created = at.toSecsSinceEpoch();
    return t;
}

TEST(StripeSalesByDayTest, SumsEachLocalDayOfTheCurrency) {
    // 23:30 UTC on the 9th is already the 10th in Berlin.
    const QTimeZone berlin("Europe/Berlin");
    const QDateTime late(QDate(2026, 3, 9), QTime(23, 30), QTimeZone::utc());
    const QDateTime noon(QDate(2026, 3, 10), QTime(12, 0), QTimeZone::utc());
    const std::vector<StripeBalanceTransaction> sales{
        saleAt(800, "charge", late), saleAt(-300, "refund", noon), saleAt(500, "charge", noon),
        saleAt(900, "charge", noon, "eur"), saleAt(700, "payout", noon)};

    // The upper-case currency still matches the "usd" sales. All three fall on the 10th in Berlin,
    // 8.00 - 3.00 + 5.00 = 10.00, while the euro charge and the payout are left out.
    const auto summed = stripe_sales::dailyTotals(sales, QStringLiteral("USD"), berlin, false);
    ASSERT_EQ(summed.size(), 1u);
    EXPECT_EQ(summed[0], (DayTotal{QDate(2026, 3, 10).startOfDay(berlin), std::nullopt, 10.0}));

    // In UTC the late charge stays on the 9th. Splitting gives rows ordered by day, with charge
    // before refund.
    const auto split =
        stripe_sales::dailyTotals(sales, QStringLiteral("usd"), QTimeZone::utc(), true);
    const QDateTime ninth = QDate(2026, 3, 9).startOfDay(QTimeZone::utc());
    const QDateTime tenth = QDate(2026, 3, 10).startOfDay(QTimeZone::utc());
    EXPECT_EQ(split, (std::vector<DayTotal>{{ninth, StripeSalesCategory::charge, 8.0},
                                            {tenth, StripeSalesCategory::charge, 5.0},
                                            {tenth, StripeSalesCategory::refund, -3.0}}));

    // Yen has no minor unit.
    const auto yen = stripe_sales::dailyTotals({saleAt(1500, "charge", noon, "jpy")},
                                               QStringLiteral("jpy"), QTimeZone::utc(), false);
    ASSERT_EQ(yen.size(), 1u);
    EXPECT_DOUBLE_EQ(yen[0].amount, 1500.0);
}

TEST(StripeSalesByDayTest, ADayBeyondSixtyFourBitsIsLeftOutNotWrapped) {
    const QDateTime ninth(QDate(2026, 3, 9), QTime(10, 0), QTimeZone::utc());
    const QDateTime tenth(QDate(2026, 3, 10), QTime(10, 0), QTimeZone::utc());
    // Adding 1 to the largest 64-bit value would wrap to a negative total. The whole 9th is
    // dropped instead, and the 10th is still reported.
    const auto totals = stripe_sales::dailyTotals(
        {saleAt(std::numeric_limits<std::int64_t>::max(), "charge", ninth),
         saleAt(1, "charge", ninth), saleAt(100, "charge", tenth)},
        QStringLiteral("usd"), QTimeZone::utc(), true);
    ASSERT_EQ(totals.size(), 1u);
    EXPECT_EQ(totals[0].day, QDate(2026, 3, 10).startOfDay(QTimeZone::utc()));
}

}  // namespace
}  // namespace vk
