/*
 * Checks which figure a metric card may show for a given scope, and when it must show none. The
 * Stripe tests build small transaction or subscription lists per account, pair them with a scope
 * of one selected account or of all included ones, and compare the resulting rate, count or
 * overlap context. A joined figure needs the data of each account in the scope, so a gap gives an
 * empty optional and not a partial figure. The RevenueCat test looks cards up in the metric
 * catalogue and compares their finished texts.
 */
#include "reporting/MetricCardFigures.h"

#include "reporting/MetricValueText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vk {
namespace {

using metric_card::StripeScope;

// The category goes into type and reporting_category stays unset, so these tests rely on the rate
// falling back to type.
StripeBalanceTransaction cardTransaction(const char* category, std::int64_t amount,
                                         const char* currency = "usd") {
    StripeBalanceTransaction t;
    t.amount = amount;
    t.currency = QLatin1String(currency);
    t.type = QLatin1String(category);
    return t;
}

// Trials ending inside [100, 200]: converted when active afterwards.
StripeSubscription trial(const char* id, std::int64_t trialEnd, const char* status) {
    StripeSubscription s;
    s.id = QLatin1String(id);
    // ended_at stays unset, so a canceled trial built here has no sign of having outlived its
    // trial and counts as not converted.
    s.status = QLatin1String(status);
    s.trial_end = trialEnd;
    return s;
}

// A false flag means one selected account and leaves the included list empty; the helper below
// sets the flag, names no selected account and fills the list instead.
StripeScope single(const char* account) {
    return StripeScope{false, QLatin1String(account), {}};
}
StripeScope all(std::vector<QString> included) {
    return StripeScope{true, std::nullopt, std::move(included)};
}

const QString a = QStringLiteral("acct_a");
const QString b = QStringLiteral("acct_b");

void expectRate(const std::optional<double>& actual, std::optional<double> expected) {
    // A fatal assertion in a void helper returns from the helper alone. That is enough to keep the
    // dereference below from touching an empty optional, while the calling loop goes on to its
    // next case.
    ASSERT_EQ(actual.has_value(), expected.has_value());
    if (expected) {
        EXPECT_DOUBLE_EQ(*actual, *expected);
    }
}

TEST(MetricCardFiguresTest, RefundRateReadsOnlyACompleteScopeOfTheWantedPeriod) {
    // This list gives 100 / 1000 = 0.1. The map entry for the same account holds no refund, so
    // reading the map for a selected account would not produce that rate.
    const SharedTransactions selected{cardTransaction("charge", 1000),
                                      cardTransaction("refund", -100)};
    const std::map<QString, SharedTransactions> byAccount{
        {a, {cardTransaction("charge", 1000), cardTransaction("charge", 500, "eur")}},
        {b, {cardTransaction("refund", -250)}}};
    using P = StripeReportingPeriod;
    struct Case {
        const char* name;
        StripeScope scope;
        // The period the lists were loaded for. The wanted period is today in each case, so
        // another period or none at all means the figures are not current and give no rate.
        std::optional<P> loaded;
        std::optional<QString> currency;
        std::optional<double> expected;
    };
    // Joined, the two accounts have 1000 charged and 250 refunded in usd, hence 0.25; the 500 in
    // eur is left out, and the currency matches whatever its case. An included account absent from
    // the map empties the whole rate, as does an empty list of accounts.
    const Case cases[] = {
        {"selected account", single("acct_a"), P::today, QStringLiteral("usd"), 0.1},
        {"loaded for another period", single("acct_a"), P::last7Days, QStringLiteral("usd"),
         std::nullopt},
        {"nothing loaded yet", single("acct_a"), std::nullopt, QStringLiteral("usd"), std::nullopt},
        {"no currency", single("acct_a"), P::today, std::nullopt, std::nullopt},
        {"included accounts joined", all({a, b}), P::today, QStringLiteral("USD"), 0.25},
        {"an included account not loaded", all({a, b, QStringLiteral("acct_c")}), P::today,
         QStringLiteral("usd"), std::nullopt},
        {"no included account", all({}), P::today, QStringLiteral("usd"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two lists are passed by address, so they must outlive the call; the scope decides
        // which of them is read.
        metric_card::StripeRefundInputs inputs{c.scope,    P::today,  c.loaded,
                                               c.currency, &selected, &byAccount};
        expectRate(metric_card::stripeRefundRate(inputs), c.expected);
    }
}

// The rate read from the lists' kept sums equals the sale-by-sale reading, the unstatable cases
// (an amount without a 64-bit magnitude, sums beyond 64 bits) included.
TEST(MetricCardFiguresTest, RefundRateFromKeptSumsMatchesTheSaleBySaleReading) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    using List = std::vector<StripeBalanceTransaction>;
    // In turn: a plain pair with mixed case and an unrelated payout; charges whose sum passes the
    // 64-bit maximum by 1; a refund of the minimum, whose magnitude is one more than the maximum;
    // and a refund whose only charge is in another currency, leaving nothing to divide by.
    const std::vector<std::pair<List, List>> cases = {
        {{cardTransaction("charge", 1000), cardTransaction("REFUND", -100, "USD")},
         {cardTransaction("charge", 300), cardTransaction("payout", -50)}},
        {{cardTransaction("charge", max)}, {cardTransaction("charge", 1)}},
        {{cardTransaction("charge", 10)}, {cardTransaction("refund", min)}},
        {{cardTransaction("refund", -5)}, {cardTransaction("charge", 10, "eur")}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& [first, second] = cases[i];
        // The shared lists are built from copies, so the original vectors remain for the reference
        // reading below.
        const std::map<QString, SharedTransactions> byAccount{
            {a, SharedTransactions(List(first))}, {b, SharedTransactions(List(second))}};
        // No selected list is needed, since the scope covers the included accounts and reads the
        // map.
        const metric_card::StripeRefundInputs inputs{all({a, b}),
                                                     StripeReportingPeriod::today,
                                                     StripeReportingPeriod::today,
                                                     QStringLiteral("usd"),
                                                     nullptr,
                                                     &byAccount};
        // The expected value is computed from the plain vectors and not written down, so the two
        // ways of reading must agree on empty results as well as on rates.
        expectRate(metric_card::stripeRefundRate(inputs),
                   metric_text::stripeRefundRate(std::vector<const List*>{&first, &second},
                                                 QStringLiteral("usd")));
    }
}

TEST(MetricCardFiguresTest, TrialConversionNeedsEveryIncludedAccountsSubscriptions) {
    // sub_out ends its trial at 500, outside the window of 100 to 200, and must not count. Joined,
    // sub_1 converted and sub_2 did not, giving 1 / 2 = 0.5; counting sub_out would give 2 / 3.
    const std::map<QString, std::vector<StripeSubscription>> byAccount{
        {a, {trial("sub_1", 150, "active"), trial("sub_out", 500, "active")}},
        {b, {trial("sub_2", 120, "canceled")}}};
    const QDateTime start = QDateTime::fromSecsSinceEpoch(100);
    const QDateTime now = QDateTime::fromSecsSinceEpoch(200);
    struct Case {
        const char* name;
        StripeScope scope;
        // Accounts whose subscriptions failed to load. A failure outweighs a list still present in
        // the map: b has one in the failing case and the rate is empty all the same.
        std::set<QString> failures;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"selected account", single("acct_a"), {}, 1.0},
        {"selected account without a list", single("acct_z"), {}, std::nullopt},
        {"no account selected", StripeScope{}, {}, std::nullopt},
        {"included accounts joined", all({a, b}), {}, 0.5},
        {"an included account failed", all({a, b}), {b}, std::nullopt},
        {"an included account missing", all({a, QStringLiteral("acct_c")}), {}, std::nullopt},
        {"no included account", all({}), {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectRate(
            metric_card::stripeTrialConversionRate(c.scope, byAccount, c.failures, start, now),
            c.expected);
    }
}

TEST(MetricCardFiguresTest, OverlapIsMadeOnlyForAScopeWithAccountsAndKnownIdentifiers) {
    int calls = 0;
    QSet<QString> askedAccounts;
    // Stands in for the matching step: it counts its calls, records the accounts it was asked
    // about, assigns all identifiers to the first account, and gives nullopt for one special
    // identifier to play a failed match.
    const metric_card::MatchedSubscriptions matched =
        [&](const QSet<QString>& ids,
            const QSet<QString>& accounts) -> std::optional<std::map<QString, QSet<QString>>> {
        ++calls;
        askedAccounts = accounts;
        if (ids.contains(QStringLiteral("unmatchable"))) {
            return std::nullopt;
        }
        return std::map<QString, QSet<QString>>{{a, ids}};
    };
    const QSet<QString> ids{QStringLiteral("sub_1")};

    const auto context = metric_card::overlapContext(all({a, b}), ids, matched);
    ASSERT_TRUE(context.has_value());
    EXPECT_EQ(context->accountIDs, (QSet<QString>{a, b}));
    EXPECT_EQ(context->exclusions.at(a), ids);
    EXPECT_EQ(askedAccounts, (QSet<QString>{a, b}));

    EXPECT_EQ(metric_card::overlapContext(single("acct_a"), ids, matched)->accountIDs,
              QSet<QString>{a});
    // No accounts, no selection and unknown identifiers must each be turned away before the
    // matcher runs, which the counter, reset here, proves. The last expectation does reach the
    // matcher, and its nullopt has to be passed on as no context.
    calls = 0;
    EXPECT_FALSE(metric_card::overlapContext(all({}), ids, matched));
    EXPECT_FALSE(metric_card::overlapContext(StripeScope{}, ids, matched));
    EXPECT_FALSE(metric_card::overlapContext(all({a}), std::nullopt, matched));
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(metric_card::overlapContext(all({a}), QSet<QString>{QStringLiteral("unmatchable")},
                                             matched));
}

TEST(MetricCardFiguresTest, ActiveTrialsLeaveOutTheOverlapAndUnknownAccounts) {
    const std::map<QString, std::vector<StripeSubscription>> byAccount{
        {a, {trial("sub_1", 150, "trialing"), trial("sub_2", 150, "trialing")}},
        {b, {trial("sub_3", 150, "trialing"), trial("sub_4", 150, "active")}}};
    // sub_2 is excluded as overlap and sub_4 is no longer trialing, leaving sub_1 and sub_3.
    EXPECT_EQ(metric_card::activeTrialCount(
                  byAccount, {{a, b}, {{a, QSet<QString>{QStringLiteral("sub_2")}}}}),
              2);
    // The first account alone would give 2, but the other has no list, so the count is unknown and
    // not partial.
    EXPECT_EQ(metric_card::activeTrialCount(byAccount, {{a, QStringLiteral("acct_c")}, {}}),
              std::nullopt);
}

// Finds a card by its exact title and returns a reference into the catalogue's own lists. A fatal
// assertion cannot be used in a function that returns a value, so a missing title records a
// failure and falls back to the first card to have something valid to return.
const SubscriptionMetric& catalogued(const char* title) {
    for (const auto* list :
         {&metric_catalogue::simpleMetrics(), &metric_catalogue::advancedMetrics()}) {
        for (const SubscriptionMetric& m : *list) {
            if (m.title == QLatin1String(title)) {
                return m;
            }
        }
    }
    ADD_FAILURE() << "no card " << title;
    return metric_catalogue::simpleMetrics().front();
}

TEST(MetricCardFiguresTest, RevenueCatValueByModeAndMetric) {
    RevenueCatOverviewMetric mrr;
    mrr.id = QStringLiteral("mrr");
    mrr.value = 1200;
    RevenueCatOverviewMetric refunds;
    refunds.id = QStringLiteral("refund_rate");
    refunds.unit = QStringLiteral("%");
    refunds.value = 0.1;
    using Inputs = metric_card::RevenueCatCardInputs;
    // The fallback currency, used for MRR below. Revenue carries its own currency, which wins:
    // 1500 in jpy is shown in yen, without decimals.
    const auto usd = std::optional<QString>(QStringLiteral("usd"));
    struct Case {
        const char* name;
        const char* card;
        Inputs inputs;
        std::optional<QString> expected;
    };
    // The two leading flags stand for the included projects and for a selected project that may be
    // shown; with both false even a present metric gives nothing. Revenue comes from its own
    // amount, other cards from the metric. Leaving out the last flag means the values are not
    // withheld.
    const Case cases[] = {
        {"included projects' revenue", "Revenue",
         Inputs{true, false, 1700, QStringLiteral("usd"), std::nullopt, usd},
         QStringLiteral("$1,700.00")},
        {"selected project's revenue in yen", "Revenue",
         Inputs{false, true, 1500, QStringLiteral("jpy"), std::nullopt, usd},
         QStringLiteral("\u00A51,500")},
        {"revenue not current", "Revenue", Inputs{false, true, std::nullopt, {}, std::nullopt, usd},
         std::nullopt},
        {"hidden selected project", "MRR", Inputs{false, false, std::nullopt, {}, mrr, usd},
         std::nullopt},
        {"selected project's MRR", "MRR", Inputs{false, true, std::nullopt, {}, mrr, usd},
         QStringLiteral("$1,200.00")},
        {"included projects' MRR adds up", "MRR", Inputs{true, false, std::nullopt, {}, mrr, usd},
         QStringLiteral("$1,200.00")},
        {"a rate does not add up over projects", "Refund Rate",
         Inputs{true, false, std::nullopt, {}, refunds, usd}, std::nullopt},
        {"a selected project's rate", "Refund Rate",
         Inputs{false, true, std::nullopt, {}, refunds, usd}, QStringLiteral("10%")},
        {"no value", "MRR", Inputs{false, true, std::nullopt, {}, std::nullopt, usd}, std::nullopt},
        // Without a usable grant the values the model still holds are not RevenueCat's word.
        {"withheld MRR", "MRR", Inputs{false, true, std::nullopt, {}, mrr, usd, true},
         std::nullopt},
        {"withheld revenue", "Revenue",
         Inputs{true, false, 1700, QStringLiteral("usd"), std::nullopt, usd, true}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(metric_card::revenueCatValue(catalogued(c.card), c.inputs), c.expected);
    }
}

}  // namespace
}  // namespace vk
