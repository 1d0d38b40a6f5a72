/*
 * Checks how subscription, customer and invoice lists are turned into revenue, churn and customer
 * figures, using exact expected numbers. Small builders make the input, build() runs it against a
 * fixed moment in UTC, and the tests then feed the result into the steps that add customer and
 * lifetime figures or combine several accounts. Two outcomes recur and must be kept apart: a
 * figure of zero, and a figure that is absent because it cannot be computed or does not fit 64
 * bits. Status and interval strings are matched exactly, while currency codes are upper-cased when
 * metrics are built from subscriptions or invoices.
 */
#include "stripe/StripeSubscriptionMetrics.h"

#include "platform/Clock.h"
#include "stripe/StripeFixtures.h"

#include <QDate>
#include <QTime>
#include <QTimeZone>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace vk::test {
namespace {

using Metrics = StripeSubscriptionMetrics;
using Amounts = StripeSubscriptionMetrics::CurrencyAmounts;
using Item = StripeSubscription::Item;
using Period = StripeReportingPeriod;

// Reports are built on 15 March 2024 at noon UTC; "this month" starts on 1 March.
const QDateTime kNow(QDate(2024, 3, 15), QTime(12, 0), QTimeZone::utc());
// The first second of the reporting month. Tests place records at this value, one second before it
// or shortly after it, because a record exactly at the start already belongs to the period.
const std::int64_t kMonthStart =
    QDateTime(QDate(2024, 3, 1), QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch();
// Ninety days before 1 March 2024 is 2 December 2023, so a subscription with this creation time is
// not new in the month under test.
const std::int64_t kLongAgo = kMonthStart - 90 * 86400;

// An absent unit amount and an amount of 0 are different inputs: the first yields no revenue
// entry, the second yields an entry of 0. The count and quantity are also left absent by default,
// and the results then match a count and a quantity of 1.
Item item(std::optional<std::int64_t> unitAmount, const char* currency,
          std::optional<const char*> interval, std::optional<std::int64_t> intervalCount = {},
          std::optional<std::int64_t> quantity = {}) {
    Item result;
    result.price.unit_amount = unitAmount;
    result.price.currency = QString::fromLatin1(currency);
    // Without an interval the price has no recurring part at all, which is how a one-off price is
    // represented here.
    if (interval) {
        result.price.recurring =
            Item::Price::Recurring{QString::fromLatin1(*interval), intervalCount};
    }
    result.quantity = quantity;
    return result;
}

Item monthly(std::int64_t amount, const char* currency = "usd") {
    return item(amount, currency, "month");
}

// The defaults describe an old, still running subscription worth 1000 USD a month, so a test
// spells out just what it is about. Passing nullopt as the customer gives a subscription that
// counts as a subscriber but not towards distinct customers.
StripeSubscription subscription(const char* id, const char* status,
                                std::optional<const char*> customer = "cus_1",
                                std::int64_t created = kLongAgo,
                                std::optional<std::int64_t> endedAt = std::nullopt,
                                std::vector<Item> items = {monthly(1000)}) {
    StripeSubscription result;
    result.id = QString::fromLatin1(id);
    if (customer) {
        result.customer = QString::fromLatin1(*customer);
    }
    result.status = QString::fromLatin1(status);
    result.created = created;
    result.ended_at = endedAt;
    result.items.data = std::move(items);
    return result;
}

// Fixing both the moment and the time zone keeps the results independent of the machine running
// the tests. Tests about zones or later clocks call the metrics methods directly instead.
Metrics build(const std::vector<StripeSubscription>& subscriptions,
              Period period = Period::thisMonth) {
    return Metrics::fromSubscriptions(subscriptions, period, kNow, QTimeZone::utc());
}

StripeCustomer customer(const char* id, std::int64_t created) {
    return {QString::fromLatin1(id), created};
}

StripePaidInvoice invoice(const char* customerID, std::int64_t amountPaid, const char* currency,
                          std::optional<const char*> status = "paid") {
    StripePaidInvoice result;
    // The id is derived from the amount, so two invoices of the same amount share an id. A test
    // that needs distinct ids has to use distinct amounts.
    result.id = QStringLiteral("in_%1").arg(amountPaid);
    // A null customer pointer leaves the invoice without a customer, and an absent status leaves
    // it without one. Neither kind of invoice may count as revenue.
    if (customerID) {
        result.customer = QString::fromLatin1(customerID);
    }
    result.amount_paid = amountPaid;
    result.currency = QString::fromLatin1(currency);
    if (status) {
        result.status = QString::fromLatin1(*status);
    }
    return result;
}

// An empty expected map means the item contributes no currency entry, which differs from an entry
// holding 0.
struct ItemCase {
    const char* note;
    Item item;
    Amounts expectedMRR;
    Amounts expectedARR;
};

TEST(StripeSubscriptionMetricsTest, MonthlyAmountOfOneItem) {
    // The annual figure is twelve times the already truncated monthly one, not a separate
    // calculation. For 1000 every 3 months the monthly share is 333 and the annual figure 3996,
    // not 4000. Likewise 100 a week gives 5200 / 12 = 433 and then 5196. In the last case the
    // monthly amount fits, but twelve times it passes the 64-bit limit by 5, so the annual entry
    // alone is missing.
    const ItemCase cases[] = {
        {"1000 a month", item(1000, "usd", "month"), {{"USD", 1000}}, {{"USD", 12000}}},
        {"every 3 months, truncated",
         item(1000, "usd", "month", 3),
         {{"USD", 333}},
         {{"USD", 3996}}},
        {"12000 a year", item(12000, "usd", "year"), {{"USD", 1000}}, {{"USD", 12000}}},
        {"1200 every 2 years", item(1200, "usd", "year", 2), {{"USD", 50}}, {{"USD", 600}}},
        {"quantity 3", item(500, "usd", "month", {}, 3), {{"USD", 1500}}, {{"USD", 18000}}},
        {"100 a week: 5200 / 12", item(100, "usd", "week"), {{"USD", 433}}, {{"USD", 5196}}},
        {"100 a day: 36500 / 12", item(100, "usd", "day"), {{"USD", 3041}}, {{"USD", 36492}}},
        {"free item keeps its currency", item(0, "eur", "month"), {{"EUR", 0}}, {{"EUR", 0}}},
        {"no unit amount", item(std::nullopt, "usd", "month"), {}, {}},
        {"not recurring", item(1000, "usd", std::nullopt), {}, {}},
        {"unknown interval", item(1000, "usd", "fortnight"), {}, {}},
        {"interval compared exactly", item(1000, "usd", "Month"), {}, {}},
        {"interval count 0 would divide by zero", item(1000, "usd", "month", 0), {}, {}},
        {"negative interval count", item(1000, "usd", "month", -1), {}, {}},
        {"amount times quantity beyond 64 bits", item(kMax, "usd", "month", {}, 2), {}, {}},
        {"a day's amount times 365 beyond 64 bits", item(kMax / 2, "usd", "day"), {}, {}},
        // The largest amount and quantity: scaling their product by 365 or 52 leaves even 128 bits.
        {"largest daily product", item(kMax, "usd", "day", {}, kMax), {}, {}},
        {"largest weekly product", item(kMax, "usd", "week", {}, kMax), {}, {}},
        // 2 x kMax does not fit 64 bits, but its monthly share over three years does.
        {"wide product, small monthly amount",
         item(kMax, "usd", "year", 3, 2),
         {{"USD", 512409557603043100}},
         {{"USD", 6148914691236517200}}},
        {"annual figure beyond 64 bits",
         item(kMax / 12 + 1, "usd", "month"),
         {{"USD", kMax / 12 + 1}},
         {}},
    };
    for (const ItemCase& c : cases) {
        SCOPED_TRACE(c.note);
        // One active subscription with one item makes the totals equal to that item's own
        // contribution, so a failure points straight at the case named in the trace.
        const Metrics metrics =
            build({subscription("sub_1", "active", "cus_1", kLongAgo, std::nullopt, {c.item})});
        EXPECT_EQ(metrics.monthlyRecurringRevenue, c.expectedMRR);
        EXPECT_EQ(metrics.annualRecurringRevenue, c.expectedARR);
    }
}

TEST(StripeSubscriptionMetricsTest, RecurringRevenueAddsActiveItemsPerCurrency) {
    const Metrics metrics = build({
        subscription("sub_1", "active", "cus_1", kLongAgo, std::nullopt,
                     {monthly(1000, "usd"), item(std::nullopt, "usd", "month"),
                      item(12000, "EUR", "year"), item(500, "usd", "month", 0)}),
        subscription("sub_2", "active", "cus_2", kLongAgo, std::nullopt, {monthly(250, "Usd")}),
        subscription("sub_3", "trialing", "cus_3", kLongAgo, std::nullopt, {monthly(9999)}),
        subscription("sub_4", "past_due", "cus_4", kLongAgo, std::nullopt, {monthly(9999)}),
        subscription("sub_5", "Active", "cus_5", kLongAgo, std::nullopt, {monthly(9999)}),
    });
    // USD is 1000 from the first subscription plus 250 from the second, since "Usd" and "usd"
    // share one key. The yearly 12000 EUR adds 1000 a month. The item without an amount and the
    // one with interval count 0 are skipped without spoiling the rest of their subscription.
    EXPECT_EQ(metrics.monthlyRecurringRevenue, (Amounts{{"USD", 1250}, {"EUR", 1000}}));
    EXPECT_EQ(metrics.annualRecurringRevenue, (Amounts{{"USD", 15000}, {"EUR", 12000}}));
    // The subscription with status "Active" is not counted, and neither the trial nor the overdue
    // one adds to subscribers or revenue.
    EXPECT_EQ(metrics.activeSubscribers, 2);
    EXPECT_EQ(metrics.activeTrials, 1);
}

TEST(StripeSubscriptionMetricsTest, ACurrencyWhoseRecurringRevenueLeavesSixtyFourBitsHasNoEntry) {
    // USD reaches kMax + 1 across two subscriptions, each of which fits by itself. The overflow
    // removes that currency from both maps and leaves EUR untouched.
    const Metrics metrics = build({
        subscription("sub_1", "active", "cus_1", kLongAgo, std::nullopt,
                     {monthly(kMax), monthly(100, "eur")}),
        subscription("sub_2", "active", "cus_2", kLongAgo, std::nullopt, {monthly(1)}),
    });
    // Neither a wrapped nor a partial USD figure: USD is simply unavailable.
    EXPECT_EQ(metrics.monthlyRecurringRevenue, (Amounts{{"EUR", 100}}));
    EXPECT_EQ(metrics.annualRecurringRevenue, (Amounts{{"EUR", 1200}}));

    // A sum that passes the limit and comes back is exact: a negative item is signed revenue.
    const Metrics back = build({subscription("sub_1", "active", "cus_1", kLongAgo, std::nullopt,
                                             {monthly(kMax), monthly(10), monthly(-20)})});
    // The running sum goes to kMax + 10 before it drops to kMax - 10. The range check therefore
    // has to apply to the final total; checking after each addition would lose a valid figure.
    EXPECT_EQ(back.monthlyRecurringRevenue, (Amounts{{"USD", kMax - 10}}));
}

// The list puts records on both sides of each boundary: created or ended exactly at the start,
// ended one second before it, and canceled without an end time. Churn needs an end time inside the
// period and a status of canceled or unpaid, so the expired incomplete subscription does not
// count.
TEST(StripeSubscriptionMetricsTest, SubscriberCountsChurnAndMovement) {
    const std::int64_t start = kMonthStart;
    const Metrics metrics = build({
        subscription("sub_new", "active", "cus_1", start),  // created exactly at the start
        subscription("sub_new", "active", "cus_1", start),  // listed twice: one new, two active
        subscription("sub_old", "active", "cus_2"),
        subscription("sub_anon", "active", std::nullopt),
        subscription("sub_trial", "trialing", "cus_3", start + 10),
        subscription("sub_gone", "canceled", "cus_4", kLongAgo, start),
        subscription("sub_unpaid", "unpaid", "cus_5", kLongAgo, start + 5, {monthly(400)}),
        subscription("sub_before", "canceled", "cus_6", kLongAgo, start - 1),
        subscription("sub_expired", "incomplete_expired", "cus_7", kLongAgo, start + 5),
        subscription("sub_live", "canceled", "cus_8", kLongAgo),  // canceled, not yet ended
    });
    // Both listings of sub_new, sub_old and sub_anon make 4. This count does not remove
    // duplicates, unlike the count of new subscriptions below.
    EXPECT_EQ(metrics.activeSubscribers, 4);
    EXPECT_EQ(metrics.activeCustomers, 2);  // distinct, without the one lacking a customer
    EXPECT_TRUE(metrics.activeCustomersAreDeduplicated);
    EXPECT_EQ(metrics.activeTrials, 1);
    // The trial was also created within the period, but a trialing subscription is not counted as
    // new.
    EXPECT_EQ(metrics.newSubscriptions, 1);
    EXPECT_EQ(metrics.churnedSubscriptions, 2);
    // One new subscription less two churned ones.
    EXPECT_EQ(metrics.activeSubscribersMovement, -1);
    // The denominator is the active count plus the churned count, 4 + 2. Exact comparison works
    // because the same two whole numbers are divided on both sides.
    EXPECT_EQ(metrics.churnRate, 2.0 / 6.0);
    // Both listings of the new subscription add their revenue, as the list is taken as given:
    // 2 x 1000 new, less 1000 and 400 churned.
    EXPECT_EQ(metrics.mrrMovement, (Amounts{{"USD", 600}}));
    EXPECT_EQ(metrics.metricsPeriod, Period::thisMonth);
    // Subscriptions alone cannot tell who is a new customer, so these figures stay absent rather
    // than 0 until a customer list is supplied.
    EXPECT_EQ(metrics.newCustomers, std::nullopt);
    EXPECT_EQ(metrics.customerConversionRate, std::nullopt);
    EXPECT_EQ(metrics.lifetimeCustomerCount, std::nullopt);
    EXPECT_TRUE(metrics.lifetimeRevenueByCurrency.isEmpty());
}

TEST(StripeSubscriptionMetricsTest, ChurnRateTable) {
    // The churned subscriptions share one customer on purpose: churn is counted per subscription,
    // so two of them still count as two.
    const auto churned = [](const char* id) {
        return subscription(id, "canceled", "cus_x", kLongAgo, kMonthStart + 60);
    };
    const auto active = [](const char* id) { return subscription(id, "active"); };
    // One churned out of three active plus one churned gives 1 / 4. With nothing active and
    // nothing churned the denominator is 0, so the rate is absent; a trial does not change that.
    EXPECT_EQ(build({churned("c1"), active("a1"), active("a2"), active("a3")}).churnRate, 0.25);
    EXPECT_EQ(build({}).churnRate, std::nullopt);
    EXPECT_EQ(build({subscription("t1", "trialing")}).churnRate, std::nullopt);
    EXPECT_EQ(build({churned("c1"), churned("c2")}).churnRate, 1.0);
}

TEST(StripeSubscriptionMetricsTest, RecurringRevenueMovementPerCurrency) {
    const std::int64_t inPeriod = kMonthStart + 3600;
    const Metrics even = build({
        subscription("sub_new", "active", "cus_1", inPeriod, std::nullopt, {monthly(1000)}),
        subscription("sub_gone", "canceled", "cus_2", kLongAgo, inPeriod, {monthly(1000)}),
    });
    // New and churned revenue of 1000 each cancel out, and a movement of 0 has its entry removed.
    // Recurring revenue treats zero differently and keeps the currency of a free item.
    EXPECT_EQ(even.mrrMovement, Amounts{});

    const Metrics mixed = build({
        subscription("sub_new", "active", "cus_1", inPeriod, std::nullopt, {monthly(800, "eur")}),
        subscription("sub_gone", "unpaid", "cus_2", kLongAgo, inPeriod, {monthly(1000, "usd")}),
        subscription("sub_old", "active", "cus_3", kLongAgo, std::nullopt, {monthly(50, "gbp")}),
    });
    // A currency with only churn gets a negative entry. GBP is missing because that subscription
    // neither started nor ended in the period.
    EXPECT_EQ(mixed.mrrMovement, (Amounts{{"EUR", 800}, {"USD", -1000}}));

    const Metrics huge = build({
        subscription("sub_a", "active", "cus_1", inPeriod, std::nullopt, {monthly(kMax)}),
        subscription("sub_b", "active", "cus_2", inPeriod, std::nullopt, {monthly(kMax)}),
        subscription("sub_c", "canceled", "cus_3", kLongAgo, inPeriod, {monthly(-5, "eur")}),
    });
    // Twice kMax does not fit, so USD has no movement entry. Churned revenue is subtracted with
    // its sign, so losing an item of -5 EUR is a movement of +5.
    EXPECT_EQ(huge.mrrMovement, (Amounts{{"EUR", 5}}));
}

TEST(StripeSubscriptionMetricsTest, ThePeriodStartIsTakenInTheUsersTimeZone) {
    // 23:30 UTC on 29 February is already 1 March in Berlin.
    const std::int64_t lateFebruary =
        QDateTime(QDate(2024, 2, 29), QTime(23, 30), QTimeZone::utc()).toSecsSinceEpoch();
    // Berlin is one hour ahead of UTC in winter, so its March starts at 23:00 UTC on 29 February.
    // This creation time lies 30 minutes after that start but 30 minutes before the UTC one, which
    // is why the same input gives 1 and then 0.
    const std::vector<StripeSubscription> subscriptions = {
        subscription("sub_1", "active", "cus_1", lateFebruary)};
    EXPECT_EQ(Metrics::fromSubscriptions(subscriptions, Period::thisMonth, kNow,
                                         QTimeZone(QByteArray("Europe/Berlin")))
                  .newSubscriptions,
              1);
    EXPECT_EQ(Metrics::fromSubscriptions(subscriptions, Period::thisMonth, kNow, QTimeZone::utc())
                  .newSubscriptions,
              0);
}

TEST(StripeSubscriptionMetricsTest, CustomerAggregatesUseTheClockAtTheTimeOfTheCall) {
    // Lifetime figures are added first so that the later check of their reset has something to
    // clear. Without them that check would pass even if nothing were reset.
    const Metrics base = build({subscription("sub_1", "active", "cus_1")})
                             .includingLifetimeValue({customer("cus_1", kMonthStart)}, {}, {});
    ASSERT_TRUE(base.lifetimeCustomerCount.has_value());
    const FakeClock clock(kNow);

    const std::vector<StripeSubscription> subscriptions = {
        subscription("sub_1", "active", "cus_a"),      subscription("sub_2", "trialing", "cus_b"),
        subscription("sub_3", "active", "cus_z"),      subscription("sub_4", "active", "cus_z"),
        subscription("sub_5", "active", std::nullopt),
    };
    const Metrics none = base.includingCustomerAggregates({customer("cus_old", kMonthStart - 1)},
                                                          subscriptions, clock);
    // No customer was created in the period, so the count is a known 0, while the conversion rate
    // would divide by that 0 and is absent.
    EXPECT_EQ(none.newCustomers, 0);
    EXPECT_EQ(none.customerConversionRate, std::nullopt);
    // Active customers are recomputed from the subscriptions passed in: cus_a and cus_z, the
    // latter once despite two subscriptions. The trialing customer and the subscription without a
    // customer are left out.
    EXPECT_EQ(none.activeCustomers, 2);

    const Metrics four = base.includingCustomerAggregates(
        {customer("cus_a", kMonthStart), customer("cus_b", kMonthStart + 1),
         customer("cus_c", kMonthStart + 2), customer("cus_d", kMonthStart + 3),
         customer("cus_a", kMonthStart), customer("cus_old", kMonthStart - 1)},
        subscriptions, clock);
    // The second listing of cus_a is not counted again, and cus_old was created one second too
    // early.
    EXPECT_EQ(four.newCustomers, 4);
    EXPECT_EQ(four.customerConversionRate, 0.25);  // only cus_a is new and active
    // Lifetime figures belong to the earlier cohort and are reset.
    EXPECT_EQ(four.lifetimeCustomerCount, std::nullopt);
    EXPECT_TRUE(four.lifetimeRevenueByCurrency.isEmpty());
    EXPECT_TRUE(four.lifetimePayingCustomerCountByCurrency.isEmpty());
    // Revenue and subscriber figures are carried over from the base and not rebuilt from the new
    // list, which holds four active subscriptions against one in the base.
    EXPECT_EQ(four.monthlyRecurringRevenue, base.monthlyRecurringRevenue);
    EXPECT_EQ(four.activeSubscribers, base.activeSubscribers);

    // Built in March, aggregated in April: April's start decides who is new.
    const FakeClock april(QDateTime(QDate(2024, 4, 2), QTime(9, 0), QTimeZone::utc()));
    // The base supplies the kind of period and the clock supplies the moment. A customer created
    // on 1 March is new for the March clock but lies before the month that starts on 1 April.
    const Metrics later =
        base.includingCustomerAggregates({customer("cus_a", kMonthStart)}, subscriptions, april);
    EXPECT_EQ(later.newCustomers, 0);
}

TEST(StripeSubscriptionMetricsTest, LifetimeValueCountsPaidInvoicesOfTheCohort) {
    const Metrics base = build({});
    const std::vector<StripeCustomer> cohort = {customer("cus_1", kMonthStart),
                                                customer("cus_2", kMonthStart),
                                                customer("cus_3", kMonthStart)};
    const std::vector<StripeSubscription> subscriptions = {
        subscription("sub_1", "canceled", "cus_1"),  // any status makes a subscriber
        subscription("sub_x", "active", "cus_outside")};
    // The amounts of 999 are bait: if a filter for status or cohort membership failed, the USD
    // total would visibly leave 1000. A negative amount is ignored as well, not deducted as a
    // refund.
    const std::vector<StripePaidInvoice> invoices = {
        invoice("cus_1", 700, "usd"),
        invoice("cus_1", 300, "USD"),
        invoice("cus_2", 500, "eur"),  // paying, but without a subscription
        invoice("cus_1", 999, "usd", std::nullopt),
        invoice("cus_1", 999, "usd", "open"),
        invoice("cus_1", 999, "usd", "Paid"),
        invoice("cus_1", 0, "usd"),
        invoice("cus_1", -50, "usd"),
        invoice(nullptr, 999, "usd"),
        invoice("cus_outside", 999, "usd"),
    };
    const Metrics metrics = base.includingLifetimeValue(cohort, subscriptions, invoices);
    // The two cus_1 invoices, 700 and 300, add up to 1000 under one key despite the different
    // spelling of the currency.
    EXPECT_EQ(metrics.lifetimeRevenueByCurrency, (Amounts{{"USD", 1000}, {"EUR", 500}}));
    EXPECT_EQ(metrics.lifetimeCustomerCount, 3);
    // A customer counts here only with both a paid invoice and a subscription. EUR keeps an entry
    // of 0 because cus_2 paid in it but never subscribed.
    EXPECT_EQ(metrics.lifetimePayingCustomerCountByCurrency, (Amounts{{"USD", 1}, {"EUR", 0}}));
    // The divisor is the whole cohort, including cus_3 who paid nothing: 1000 / 3 rounds to 333
    // and 500 / 3 to 167. Recurring revenue truncates instead.
    EXPECT_EQ(metrics.lifetimeValueByCurrency(), (Amounts{{"USD", 333}, {"EUR", 167}}));
    // USD is 1000 over one paying subscriber. EUR would divide by 0 and is left out.
    EXPECT_EQ(metrics.lifetimeValuePerSubscriberByCurrency(), (Amounts{{"USD", 1000}}));

    const Metrics empty = base.includingLifetimeValue({}, subscriptions, invoices);
    // An empty cohort is a known count of 0, unlike the absent count of metrics that never
    // received one. The value per customer is then absent as a whole.
    EXPECT_EQ(empty.lifetimeCustomerCount, 0);
    EXPECT_TRUE(empty.lifetimeRevenueByCurrency.isEmpty());
    EXPECT_EQ(empty.lifetimeValueByCurrency(), std::nullopt);
}

TEST(StripeSubscriptionMetricsTest, LifetimeRevenueBeyondSixtyFourBitsIsUnavailable) {
    const Metrics metrics = build({}).includingLifetimeValue(
        {customer("cus_1", kMonthStart), customer("cus_2", kMonthStart)},
        {subscription("sub_1", "active", "cus_1")},
        {invoice("cus_1", kMax, "usd"), invoice("cus_2", 5, "usd"), invoice("cus_1", 40, "eur")});
    // Not the sum of whichever invoices happened to fit: no USD revenue figure at all.
    EXPECT_EQ(metrics.lifetimeRevenueByCurrency, (Amounts{{"EUR", 40}}));
    // The EUR figure still divides by both customers, 40 / 2, although one of them paid nothing in
    // EUR.
    EXPECT_EQ(metrics.lifetimeValueByCurrency(), (Amounts{{"EUR", 20}}));
}

// The two optional results distinguish a figure that is absent altogether from a map with entries.
// When no currency yields a value the result is absent, not an empty map.
struct LifetimeValueCase {
    Amounts revenue;
    std::optional<std::int64_t> customers;
    Amounts payingSubscribers;
    std::optional<Amounts> perCustomer;
    std::optional<Amounts> perSubscriber;
};

TEST(StripeSubscriptionMetricsTest, LifetimeValuesRoundHalvesAwayFromZeroExactly) {
    // Doubles between 2^54 and 2^55 are 4 apart, so converting 2^54 + 2 would fall back to 2^54
    // and give 2^52 after the division. Only whole-number arithmetic reaches the expected 2^52 +
    // 1.
    constexpr std::int64_t twoTo52 = std::int64_t{1} << 52;
    // Halves move away from zero in both directions: 500.5 becomes 501 and -500.5 becomes -501. A
    // customer count of 0 blocks just the value per customer, while an absent count blocks both
    // results. Currencies found in only one of the two maps, or with 0 paying subscribers, give no
    // value per subscriber. The kMax case requires rounding that does not overflow.
    const LifetimeValueCase cases[] = {
        {{{"USD", 1001}}, 2, {{"USD", 2}}, Amounts{{"USD", 501}}, Amounts{{"USD", 501}}},
        {{{"USD", 1000}}, 3, {{"USD", 3}}, Amounts{{"USD", 333}}, Amounts{{"USD", 333}}},
        {{{"USD", 1000}}, 0, {{"USD", 2}}, std::nullopt, Amounts{{"USD", 500}}},
        {{{"USD", 1000}}, std::nullopt, {{"USD", 2}}, std::nullopt, std::nullopt},
        {{}, 4, {}, std::nullopt, std::nullopt},
        {{{"USD", 1000}, {"EUR", 10}},
         4,
         {{"USD", 0}, {"GBP", 3}},
         Amounts{{"USD", 250}, {"EUR", 3}},
         std::nullopt},
        {{{"USD", -1001}}, 2, {{"USD", 2}}, Amounts{{"USD", -501}}, Amounts{{"USD", -501}}},
        // 2^54 + 2 has no exact double; divided by 4 it is 2^52 + 0.5, which rounds up.
        {{{"USD", 4 * twoTo52 + 2}},
         4,
         {{"USD", 4}},
         Amounts{{"USD", twoTo52 + 1}},
         Amounts{{"USD", twoTo52 + 1}}},
        {{{"USD", kMax}}, 1, {{"USD", 1}}, Amounts{{"USD", kMax}}, Amounts{{"USD", kMax}}},
    };
    for (const LifetimeValueCase& c : cases) {
        // The fields are set directly so that the division and rounding are tested without the
        // invoice filtering that normally fills them.
        Metrics metrics;
        metrics.lifetimeRevenueByCurrency = c.revenue;
        metrics.lifetimeCustomerCount = c.customers;
        metrics.lifetimePayingCustomerCountByCurrency = c.payingSubscribers;
        // The customer count labels a failing case, with -1 printed where the count is absent.
        EXPECT_EQ(metrics.lifetimeValueByCurrency(), c.perCustomer) << c.customers.value_or(-1);
        EXPECT_EQ(metrics.lifetimeValuePerSubscriberByCurrency(), c.perSubscriber)
            << c.customers.value_or(-1);
    }
}

TEST(StripeSubscriptionMetricsTest, RetainingCustomerAggregatesReplacesExactlyFourFields) {
    const Metrics base = build({subscription("sub_1", "active")})
                             .includingLifetimeValue({customer("cus_1", kMonthStart)}, {}, {});
    const Metrics kept = base.retainingCustomerAggregates(12, 0.5, 7, false);
    // Comparing with a changed copy of the base covers the remaining fields too, so an accidental
    // change to any compared field, such as the lifetime count set above, fails the test.
    Metrics expected = base;
    expected.newCustomers = 12;
    expected.customerConversionRate = 0.5;
    expected.activeCustomers = 7;
    expected.activeCustomersAreDeduplicated = false;
    EXPECT_EQ(kept, expected);
}

// Fields not set here keep their defaults, including a reporting period of this month, which
// aggregation requires to match the requested one.
Metrics account(std::int64_t newCustomers, double conversion, std::optional<double> churn) {
    Metrics metrics;
    metrics.newCustomers = newCustomers;
    metrics.customerConversionRate = conversion;
    metrics.churnRate = churn;
    return metrics;
}

TEST(StripeSubscriptionMetricsTest, AggregateCombinesAccountsOfOnePeriod) {
    Metrics first = account(10, 0.2, 0.5);
    first.monthlyRecurringRevenue = {{"USD", 1000}, {"EUR", 0}};
    first.annualRecurringRevenue = {{"USD", 12000}, {"EUR", 0}};
    first.mrrMovement = {{"USD", 500}};
    first.activeSubscribers = 3;
    first.activeTrials = 1;
    first.newSubscriptions = 2;
    first.churnedSubscriptions = 1;
    first.activeSubscribersMovement = 1;
    first.activeCustomers = 3;
    first.lifetimeRevenueByCurrency = {{"USD", 900}};
    first.lifetimeCustomerCount = 2;
    first.lifetimePayingCustomerCountByCurrency = {{"USD", 1}};
    Metrics second = account(30, 0.1, std::nullopt);
    second.monthlyRecurringRevenue = {{"USD", 250}};
    second.annualRecurringRevenue = {{"USD", 3000}};
    second.mrrMovement = {{"USD", -500}, {"GBP", 10}};
    second.activeSubscribers = 4;
    second.activeTrials = 2;
    second.newSubscriptions = 1;
    second.churnedSubscriptions = 3;
    second.activeSubscribersMovement = -2;
    second.activeCustomers = 4;

    const std::optional<Metrics> both = Metrics::aggregate({first, second}, Period::thisMonth);
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(both->monthlyRecurringRevenue, (Amounts{{"USD", 1250}, {"EUR", 0}}));
    EXPECT_EQ(both->annualRecurringRevenue, (Amounts{{"USD", 15000}, {"EUR", 0}}));
    // USD comes from 500 - 500. Aggregation keeps such a 0, whereas building from subscriptions
    // drops it.
    EXPECT_EQ(both->mrrMovement, (Amounts{{"USD", 0}, {"GBP", 10}}));  // 0 entries stay
    EXPECT_EQ(both->activeSubscribers, 7);
    EXPECT_EQ(both->activeTrials, 3);
    EXPECT_EQ(both->newSubscriptions, 3);
    EXPECT_EQ(both->churnedSubscriptions, 4);
    EXPECT_EQ(both->activeSubscribersMovement, -1);
    EXPECT_EQ(both->churnRate, 0.25);  // plain mean, absent counting as 0
    EXPECT_EQ(both->newCustomers, 40);
    ASSERT_TRUE(both->customerConversionRate.has_value());
    // The rate is weighted by new customers: (10 x 0.2 + 30 x 0.1) / 40 = 0.125, where a plain
    // mean would give 0.15. The products are rounded, hence the tolerant comparison.
    EXPECT_DOUBLE_EQ(*both->customerConversionRate, 0.125);
    // Customers of two accounts may overlap, so they are not added up.
    EXPECT_EQ(both->activeCustomers, 0);
    EXPECT_FALSE(both->activeCustomersAreDeduplicated);
    // Only the first account had lifetime figures. They are dropped when accounts are combined
    // rather than presented as a total for both.
    EXPECT_TRUE(both->lifetimeRevenueByCurrency.isEmpty());
    EXPECT_TRUE(both->lifetimePayingCustomerCountByCurrency.isEmpty());
    EXPECT_EQ(both->lifetimeCustomerCount, std::nullopt);
    EXPECT_EQ(both->metricsPeriod, Period::thisMonth);

    const std::optional<Metrics> only = Metrics::aggregate({first}, Period::thisMonth);
    ASSERT_TRUE(only.has_value());
    // A single account passes through unchanged, so its active customers and lifetime figures
    // survive.
    EXPECT_EQ(*only, first);

    Metrics undeduplicated = first;
    undeduplicated.activeCustomersAreDeduplicated = false;
    // The exception is a count already marked as not deduplicated: it is set to 0 even for a
    // single account.
    EXPECT_EQ(Metrics::aggregate({undeduplicated}, Period::thisMonth)->activeCustomers, 0);

    Metrics withoutCustomers = second;
    withoutCustomers.newCustomers.reset();
    const std::optional<Metrics> partial =
        Metrics::aggregate({first, withoutCustomers}, Period::thisMonth);
    ASSERT_TRUE(partial.has_value());
    // One account without a new-customer count makes the total unknown. Adding just the 10 known
    // ones would understate it, and the conversion rate loses its weights.
    EXPECT_EQ(partial->newCustomers, std::nullopt);
    EXPECT_EQ(partial->customerConversionRate, std::nullopt);

    const std::optional<Metrics> noneNew =
        Metrics::aggregate({account(0, 0.5, 0.1), account(0, 0.5, 0.3)}, Period::thisMonth);
    EXPECT_EQ(noneNew->newCustomers, 0);
    // Both accounts report 0.5, but their weights add up to 0, so there is no combined rate.
    EXPECT_EQ(noneNew->customerConversionRate, std::nullopt);
}

TEST(StripeSubscriptionMetricsTest, AggregateIsAbsentForOtherPeriodsEmptyListsAndOverflow) {
    EXPECT_EQ(Metrics::aggregate({}, Period::thisMonth), std::nullopt);
    Metrics yearly;
    yearly.metricsPeriod = Period::thisYear;
    // One account from another period is enough to reject the whole list, even though the first
    // one matches.
    EXPECT_EQ(Metrics::aggregate({Metrics{}, yearly}, Period::thisMonth), std::nullopt);
    EXPECT_TRUE(Metrics::aggregate({yearly, yearly}, Period::thisYear).has_value());

    Metrics big;
    big.annualRecurringRevenue = {{"USD", kMax}};
    // Here an overflow in one currency makes the entire aggregate absent, whereas building from
    // subscriptions drops just the affected currency.
    EXPECT_EQ(Metrics::aggregate({big, big}, Period::thisMonth), std::nullopt);
    // Keys are taken as they stand: "usd" and "USD" are different entries and do not overflow.
    Metrics lower;
    lower.annualRecurringRevenue = {{"usd", kMax}};
    EXPECT_TRUE(Metrics::aggregate({big, lower}, Period::thisMonth).has_value());

    Metrics many;
    many.activeSubscribers = kMax;
    EXPECT_EQ(Metrics::aggregate({many, many}, Period::thisMonth), std::nullopt);

    // Only the new-customer figures depend on their own sum.
    Metrics crowd = account(kMax, 0.5, 0.5);
    const std::optional<Metrics> crowded = Metrics::aggregate({crowd, crowd}, Period::thisMonth);
    ASSERT_TRUE(crowded.has_value());
    // The sum of new customers overflows, so it and the rate that depends on it are absent while
    // the rest of the aggregate survives, including the churn mean (0.5 + 0.5) / 2.
    EXPECT_EQ(crowded->newCustomers, std::nullopt);
    EXPECT_EQ(crowded->customerConversionRate, std::nullopt);
    EXPECT_EQ(crowded->churnRate, 0.5);
}

TEST(StripeSubscriptionMetricsTest, UniqueSubscriptionsKeepTheFirstOfEachIdInOrder) {
    // The second argument lists ids to leave out, which removes "c". For the repeated "a" the
    // first entry wins, so its status stays active and the later canceled one is discarded.
    const std::vector<StripeSubscription> unique =
        Metrics::uniqueSubscriptions({subscription("a", "active"), subscription("b", "trialing"),
                                      subscription("a", "canceled"), subscription("c", "active")},
                                     {QStringLiteral("c")});
    // The size has to be asserted before the elements are read, since indexing past the end of the
    // vector is undefined.
    ASSERT_EQ(unique.size(), 2u);
    EXPECT_EQ(unique[0].id, QStringLiteral("a"));
    EXPECT_EQ(unique[0].status, QStringLiteral("active"));
    EXPECT_EQ(unique[1].id, QStringLiteral("b"));
}

TEST(StripeSubscriptionMetricsTest, ActiveTrialCountOverAccounts) {
    const QHash<QString, std::vector<StripeSubscription>> byAccount = {
        {QStringLiteral("acct_1"),
         {subscription("t1", "trialing"), subscription("t1", "trialing"),
          subscription("t2", "trialing"), subscription("t3", "Trialing"),
          subscription("a1", "active")}},
        {QStringLiteral("acct_2"),
         {subscription("t1", "trialing"), subscription("t4", "trialing")}},
        {QStringLiteral("acct_3"), {}},
    };
    const QHash<QString, QSet<QString>> excluding = {
        {QStringLiteral("acct_2"), {QStringLiteral("t4")}}};
    const auto count = [&](QSet<QString> accounts) {
        return Metrics::activeTrialCount(byAccount, accounts, excluding);
    };
    // An empty selection has no answer rather than 0 trials.
    EXPECT_EQ(count({}), std::nullopt);
    // One selected account without an entry makes the total unknown, even though acct_1 could be
    // counted. An account present with an empty list, such as acct_3 below, is a known 0.
    EXPECT_EQ(count({QStringLiteral("acct_1"), QStringLiteral("acct_9")}), std::nullopt);
    EXPECT_EQ(count({QStringLiteral("acct_3")}), 0);
    EXPECT_EQ(count({QStringLiteral("acct_1")}), 2);  // t1 once, t2
    // t1 counts once for each account that lists it; t4 is excluded for acct_2.
    EXPECT_EQ(count({QStringLiteral("acct_1"), QStringLiteral("acct_2"), QStringLiteral("acct_3")}),
              3);
}

TEST(StripeSubscriptionMetricsTest, EqualityComparesEveryFieldAndNaNEqualsNothing) {
    const Metrics base = build({subscription("sub_1", "active")});
    EXPECT_EQ(base, build({subscription("sub_1", "active")}));
    Metrics other = base;
    other.metricsPeriod = Period::today;
    EXPECT_NE(base, other);
    other = base;
    // An entry of 0 is not the same as no entry, so it makes the two values unequal.
    other.lifetimePayingCustomerCountByCurrency = {{"USD", 0}};
    EXPECT_NE(base, other);
    Metrics notANumber = base;
    notANumber.churnRate = std::nan("");
    // NaN compares unequal even to itself, so an equality that returned early for the same object
    // would fail here. Code that detects changes by comparison would see such metrics as changed
    // each time.
    EXPECT_NE(notANumber, notANumber);
}

}  // namespace
}  // namespace vk::test
