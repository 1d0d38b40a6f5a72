/*
 * Checks how combined_metric adds a RevenueCat figure to Stripe's without counting a subscription
 * twice, and when it gives no sum at all. FakeStripe turns a few numbers into the callbacks of a
 * combined_metric::Sources, so summedValue runs against fixed answers. The subscriber sum needs
 * two of those callbacks to agree: overlapContext hands out the matched ids under "acct", and
 * recurringMetrics takes off as many as it is handed back. Money is checked as a table through
 * CombinedMoneyTest, and the last test calls formatCombinedCount directly to reach its numeric
 * limits.
 */
#include "reporting/CombinedMetricTotals.h"

#include <gtest/gtest.h>

#include <limits>

namespace vk {
namespace {

RevenueCatOverviewMetric rc(double value, const char* unit = "#") {
    RevenueCatOverviewMetric m;
    m.id = QStringLiteral("m");
    m.unit = QLatin1String(unit);
    m.value = value;
    return m;
}

// One Stripe account "acct" whose scope holds `activeSubscribers` subscriptions, `matched` of
// them reported by RevenueCat; MRR totals as given.
struct FakeStripe {
    std::int64_t activeSubscribers = 0;
    int matched = 0;
    // Amounts are in the currency's minor unit, so 50000 under USD is $500.00 and 500 under JPY is
    // 500 yen.
    QMap<QString, std::int64_t> mrr;
    // Empty means the count is not known, which is different from a known count of 0.
    std::optional<std::int64_t> trials;
    // When true, trialIdentifiers gives an empty set, which still counts as loaded; when false it
    // gives nothing.
    bool trialIdentifiersLoaded = true;
    bool accountSelected = true;

    combined_metric::Sources sources(
        std::optional<RevenueCatOverviewMetric> metric,
        std::optional<QString> currency = QStringLiteral("usd")) const {
        combined_metric::Sources s;
        s.revenueCatMetric = std::move(metric);
        s.revenueCatCurrency = std::move(currency);
        s.hasStripeModel = true;
        // The callbacks capture this copy instead of `this`, so they stay valid after the
        // FakeStripe is gone. Fields changed after sources() has returned have no effect on it;
        // set them first or call it again.
        FakeStripe copy = *this;
        s.overlapContext =
            [copy](std::optional<QSet<QString>>) -> std::optional<combined_metric::OverlapContext> {
            if (!copy.accountSelected) {
                return std::nullopt;
            }
            QSet<QString> ids;
            // The ids are all different, so the set's size equals `matched`.
            for (int i = 0; i < copy.matched; ++i) {
                ids.insert(QStringLiteral("sub_%1").arg(i));
            }
            return combined_metric::OverlapContext{{QStringLiteral("acct")},
                                                   {{QStringLiteral("acct"), ids}}};
        };
        s.recurringMetrics = [copy](const std::map<QString, QSet<QString>>& excluding) {
            StripeSubscriptionMetrics m;
            // at() throws if "acct" is missing, so a sum that loses the account on the way fails
            // instead of quietly counting all of its subscriptions. With 40 active and 10 matched
            // this leaves 30.
            m.activeSubscribers =
                copy.activeSubscribers - excluding.at(QStringLiteral("acct")).size();
            m.monthlyRecurringRevenue = copy.mrr;
            m.annualRecurringRevenue = copy.mrr;
            return std::optional(m);
        };
        s.trialIdentifiers = [copy]() -> std::optional<QSet<QString>> {
            if (!copy.trialIdentifiersLoaded) {
                return std::nullopt;
            }
            return QSet<QString>{};
        };
        s.activeTrialCount = [copy](const combined_metric::OverlapContext&) { return copy.trials; };
        s.combinedRevenue = [] { return std::optional(QStringLiteral("$42.00")); };
        return s;
    }
};

TEST(CombinedMetricTotalsTest, SubscribersLeaveOutWhatRevenueCatReports) {
    FakeStripe stripe;
    stripe.activeSubscribers = 40;
    stripe.matched = 10;
    // 120 from RevenueCat plus the 40 - 10 that only Stripe knows.
    EXPECT_EQ(combined_metric::summedValue(MetricCardKind::subscribers, stripe.sources(rc(120))),
              QStringLiteral("150"));
    // RevenueCat counting nothing while it reports matched subscriptions: no value.
    EXPECT_EQ(combined_metric::summedValue(MetricCardKind::subscribers, stripe.sources(rc(0))),
              std::nullopt);
    FakeStripe unmatched;
    unmatched.activeSubscribers = 40;
    unmatched.matched = 0;
    // A zero from RevenueCat is a real count when nothing is matched: 0 + 40.
    EXPECT_EQ(combined_metric::summedValue(MetricCardKind::subscribers, unmatched.sources(rc(0))),
              QStringLiteral("40"));
    // Half a subscriber cannot be a count, so a fractional value is refused, not rounded.
    EXPECT_EQ(
        combined_metric::summedValue(MetricCardKind::subscribers, unmatched.sources(rc(12.5))),
        std::nullopt);
    // Without a selected account there is no overlap context, so duplicates cannot be ruled out
    // and no sum is given.
    FakeStripe noAccount;
    noAccount.activeSubscribers = 40;
    noAccount.accountSelected = false;
    EXPECT_EQ(combined_metric::summedValue(MetricCardKind::subscribers, noAccount.sources(rc(1))),
              std::nullopt);
    EXPECT_EQ(
        combined_metric::summedValue(MetricCardKind::subscribers, unmatched.sources(std::nullopt)),
        std::nullopt);
}

TEST(CombinedMetricTotalsTest, ActiveTrialsNeedLoadedTrialIdentifiers) {
    FakeStripe stripe;
    stripe.trials = 0;
    // Stripe's known count of 0 still allows a sum: 3 + 0.
    EXPECT_EQ(combined_metric::summedValue(MetricCardKind::activeTrials, stripe.sources(rc(3))),
              QStringLiteral("3"));
    stripe.trialIdentifiersLoaded = false;
    EXPECT_EQ(combined_metric::summedValue(MetricCardKind::activeTrials, stripe.sources(rc(3))),
              std::nullopt);
    FakeStripe unknownCount;
    unknownCount.trials = std::nullopt;
    EXPECT_EQ(
        combined_metric::summedValue(MetricCardKind::activeTrials, unknownCount.sources(rc(3))),
        std::nullopt);
}

struct MoneyCase {
    const char* name;
    const char* unit;
    double value;
    QMap<QString, std::int64_t> stripe;
    const char* expected;  // null: none
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const MoneyCase& c, std::ostream* os) {
    *os << c.name;
}

class CombinedMoneyTest : public ::testing::TestWithParam<MoneyCase> {};

TEST_P(CombinedMoneyTest, AddsOnlyOneCurrency) {
    const MoneyCase& c = GetParam();
    FakeStripe stripe;
    stripe.mrr = c.stripe;
    const auto text =
        combined_metric::summedValue(MetricCardKind::mrr, stripe.sources(rc(c.value, c.unit)));
    // The message reads `text` only when the expectation fails, which is exactly when it holds a
    // value.
    if (c.expected == nullptr) {
        EXPECT_FALSE(text.has_value()) << text->toStdString();
    } else {
        EXPECT_EQ(text, QString::fromUtf8(c.expected));
    }
}

// The dollar row adds 1,200 and 50000 cents to $1,700.00, with "$" read as the usd that sources()
// passes by default. Yen has no minor unit, so 1000 + 500 is 1,500. Missing Stripe totals add
// nothing, but a second currency stops the sum. In the last row "USD" and "usd" are one currency,
// and adding 1 to the largest 64-bit value would overflow, so there is no result.
INSTANTIATE_TEST_SUITE_P(
    Cases, CombinedMoneyTest,
    ::testing::Values(
        MoneyCase{"dollarUnitTakesTheReportCurrency", "$", 1200, {{"USD", 50000}}, "$1,700.00"},
        MoneyCase{"secondStripeCurrency", "$", 1200, {{"USD", 50000}, {"EUR", 100}}, nullptr},
        MoneyCase{"yenIsNotDivided", "JPY", 1000, {{"JPY", 500}}, "\u00A51,500"},
        MoneyCase{"noStripeTotals", "usd", 12.5, {}, "$12.50"},
        MoneyCase{"emptyUnit", "", 1200, {}, nullptr},
        MoneyCase{"longUnit", "USDX", 1200, {}, nullptr},
        MoneyCase{"stripeSumOverflows",
                  "$",
                  1,
                  {{"USD", std::numeric_limits<std::int64_t>::max()}, {"usd", 1}},
                  nullptr}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(CombinedMetricTotalsTest, RevenueFollowsTheCombinedTotalAndOtherCardsHaveNone) {
    FakeStripe stripe;
    EXPECT_EQ(combined_metric::summedValue(MetricCardKind::revenue, stripe.sources(std::nullopt)),
              QStringLiteral("$42.00"));
    combined_metric::Sources withoutStripe;
    EXPECT_EQ(combined_metric::summedValue(MetricCardKind::revenue, withoutStripe), std::nullopt);
    combined_metric::Sources revenueCatOnly;
    revenueCatOnly.revenueCatMetric = rc(5);
    // RevenueCat's figure alone is not passed off as a combined one.
    EXPECT_EQ(combined_metric::summedValue(MetricCardKind::subscribers, revenueCatOnly),
              std::nullopt);
    // Both sources are filled in here, so it is the kind of card that rules out a sum.
    EXPECT_EQ(combined_metric::summedValue(MetricCardKind::churn, stripe.sources(rc(5))),
              std::nullopt);
}

TEST(CombinedMetricTotalsTest, CountsAreWholeGroupedAndWithin64Bits) {
    EXPECT_EQ(combined_metric::formatCombinedCount(12000, 345, false), QStringLiteral("12,345"));
    EXPECT_EQ(combined_metric::formatCombinedCount(-5, 2, false), std::nullopt);
    // The last argument decides whether a negative sum is allowed; the same -5 + 2 gives nothing
    // without it.
    EXPECT_EQ(combined_metric::formatCombinedCount(-5, 2, true), QStringLiteral("-3"));
    EXPECT_EQ(combined_metric::formatCombinedCount(0.5, 1, false), std::nullopt);
    // This is 2 to the power 63, one above the largest std::int64_t, and a double holds it
    // exactly, so the limit itself must be refused before any conversion.
    EXPECT_EQ(combined_metric::formatCombinedCount(9223372036854775808.0, 0, false), std::nullopt);
    EXPECT_EQ(
        combined_metric::formatCombinedCount(std::numeric_limits<double>::quiet_NaN(), 0, false),
        std::nullopt);
}

}  // namespace
}  // namespace vk
