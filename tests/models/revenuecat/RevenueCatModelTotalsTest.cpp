// Totals across included projects and the Stripe overlap: the conversion to minor units, the
// aggregation rules, the combined metric and revenue against a loopback RevenueCat, support codes
// and the scope and archive keys.

#include "ModelTestSupport.h"
#include "reporting/ProviderRevenueTotal.h"
#include "reporting/RevenueCatMetricAggregation.h"

#include <cmath>
#include <limits>

namespace vk::test {
namespace {

using test::eventItem;
using test::LoopbackReply;
using test::subscriptionItem;

// The minor-unit exponent comes from the currency: USD and EUR have two decimals, JPY none and KWD
// three, so 1.2345 KWD is 1234.5 minor units and rounds to 1235. Halves move away from zero on
// both sides, as 12.5 and -12.5 JPY show. The lower-case "usd" row holds that the code's case does
// not matter.
TEST(ProviderRevenueTotalTest, MinorUnitsRoundHalfAwayFromZeroInDecimal) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        // A missing, infinite or NaN amount has to stay distinct from zero: those rows expect no
        // value, while 0.0 expects a real 0.
        std::optional<double> amount;
        const char* currency;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {12.34, "usd", 1234},
        {12.5, "JPY", 13},
        {-12.5, "JPY", -13},
        {1.2345, "KWD", 1235},
        {1.005, "USD", 101},  // binary 1.005 is 1.00499999...; the provider sent 1.005
        {2.675, "EUR", 268},
        {-0.005, "USD", -1},
        {0.0, "USD", 0},
        {9.3e16, "USD", std::nullopt},  // 9.3e18 cents does not fit
        {std::nullopt, "USD", std::nullopt},
        {inf, "USD", std::nullopt},
        {std::nan(""), "USD", std::nullopt},
    };
    for (const auto& c : cases) {
        // The trace names the amount of the failing row but not its currency, so rows that share
        // an amount can be told apart only by sign or expected value.
        SCOPED_TRACE(c.amount ? std::to_string(*c.amount) : "none");
        EXPECT_EQ(
            ProviderRevenueTotal::revenueCatMinorUnits(c.amount, QString::fromLatin1(c.currency)),
            c.expected);
    }
}

TEST(ProviderRevenueTotalTest, CombinesOnlyCompleteParts) {
    const QString usd = QStringLiteral("USD");
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(ProviderRevenueTotal::combineIfComplete(std::nullopt, 1.0, true, usd), std::nullopt);
    EXPECT_EQ(ProviderRevenueTotal::combineIfComplete(1000, std::nullopt, true, usd), std::nullopt);
    EXPECT_EQ(ProviderRevenueTotal::combineIfComplete(1000, std::nullopt, false, usd), 1000);
    EXPECT_EQ(ProviderRevenueTotal::combineIfComplete(1000, 2.5, true, usd), 1250);
    // One cent on top of the largest 64-bit value would overflow, so the sum has no value instead
    // of wrapping to a negative one.
    EXPECT_EQ(ProviderRevenueTotal::combineIfComplete(max, 0.01, true, usd), std::nullopt);
    // This call takes no completeness flag, so an amount that cannot be converted leaves no total;
    // it is not treated as zero.
    EXPECT_EQ(ProviderRevenueTotal::combineNonOverlapping(5, std::nan(""), usd), std::nullopt);
}

// The defaults describe one dollar metric over 28 days with no update time, so a test spells out
// only the field whose mismatch or merging it is about. The identifier also fills the second text
// field.
RevenueCatOverviewMetric metric(const char* id, double value, const char* unit = "$",
                                std::optional<QString> period = QStringLiteral("P28D"),
                                std::optional<QDateTime> updated = std::nullopt,
                                bool incomplete = false) {
    return {QString::fromLatin1(id),
            QString::fromLatin1(id),
            QString::fromLatin1(unit),
            period,
            value,
            updated,
            incomplete};
}

TEST(RevenueCatMetricAggregationTest, AdditiveIdentifiersAndSums) {
    // The argument is the list of names that one metric may go by. Customer counts are refused
    // because the same person may be active in several projects, recurring revenue is accepted,
    // and an empty list names nothing that could be added.
    EXPECT_FALSE(RevenueCatMetricAggregation::isAdditive({"customers_active", "active_customers"}));
    EXPECT_TRUE(RevenueCatMetricAggregation::isAdditive({"mrr", "monthly_recurring_revenue"}));
    EXPECT_FALSE(RevenueCatMetricAggregation::isAdditive({}));

    const QDateTime early = test::at(2024, 1, 1);
    const QDateTime late = test::at(2024, 2, 1);
    // The inputs mix both names of the metric, and the result takes the identifier passed in. The
    // values give 1.5 + 2 + 3 = 6.5, the earliest known update time wins over the later one while
    // the entry without a time is passed over, and a single incomplete entry marks the whole sum
    // incomplete.
    const auto sum = RevenueCatMetricAggregation::sum(
        {metric("mrr", 1.5, "$", QStringLiteral("P28D"), late),
         metric("monthly_recurring_revenue", 2, "$", QStringLiteral("P28D"), early, true),
         metric("mrr", 3)},
        QStringLiteral("mrr"));
    ASSERT_TRUE(sum.has_value());
    EXPECT_EQ(sum->id, QStringLiteral("mrr"));
    // Exact comparison is fine here because 1.5, 2, 3 and their sum have exact binary forms.
    EXPECT_EQ(sum->value, 6.5);
    EXPECT_EQ(sum->lastUpdatedAt, early);
    EXPECT_TRUE(sum->isIncomplete);

    // Nothing to add gives no metric, which a caller can tell from a real total of zero.
    EXPECT_FALSE(RevenueCatMetricAggregation::sum({}, QStringLiteral("x")).has_value());
    // Entries must agree on unit: a dollar value and a plain count have no common sum.
    EXPECT_FALSE(RevenueCatMetricAggregation::sum({metric("a", 1), metric("a", 1, "#")}, "a"));
    // A missing period does not match a 28-day one, so the pair is refused. Two missing periods,
    // as in the next check, do match.
    EXPECT_FALSE(
        RevenueCatMetricAggregation::sum({metric("a", 1), metric("a", 1, "$", std::nullopt)}, "a"));
    EXPECT_TRUE(RevenueCatMetricAggregation::sum(
        {metric("a", 1, "$", std::nullopt), metric("a", 1, "$", std::nullopt)}, "a"));
    // Both inputs are finite, but their sum overflows to infinity, so the result has to be checked
    // as well as the inputs.
    EXPECT_FALSE(RevenueCatMetricAggregation::sum({metric("a", std::numeric_limits<double>::max()),
                                                   metric("a", std::numeric_limits<double>::max())},
                                                  "a"));
}

// Each part is upper-cased, and a run of other characters between letters becomes one underscore.
// The hyphen is left to separate the parts of the code, so it cannot come from the input.
TEST(RevenueCatSupportCodeTest, TokensAreUpperCaseAsciiWithSingleUnderscores) {
    EXPECT_EQ(RevenueCatReportingModel::chartSupportCode("mrr", "rate limited"),
              QStringLiteral("VK-RC-CHART-MRR-RATE_LIMITED"));
    EXPECT_EQ(
        RevenueCatReportingModel::chartSupportCode("actives_movement", "temporarily unavailable"),
        QStringLiteral("VK-RC-CHART-ACTIVES_MOVEMENT-TEMPORARILY_UNAVAILABLE"));
    // Outer separators are dropped and the two hyphens in the middle collapse into one underscore,
    // which turns "__a--b__" into "A_B".
    EXPECT_EQ(RevenueCatReportingModel::chartSupportCode("__a--b__", "x"),
              QStringLiteral("VK-RC-CHART-A_B-X"));
    // A part with no usable character becomes empty but keeps its place, hence the two hyphens in
    // a row.
    EXPECT_EQ(RevenueCatReportingModel::chartSupportCode(QStringLiteral("\u00e9"), "x"),
              QStringLiteral("VK-RC-CHART--X"));
    // "e" with a combining accent is one character, and not an ASCII letter.
    EXPECT_EQ(RevenueCatReportingModel::chartSupportCode(QStringLiteral("ae\u0301"), "x"),
              QStringLiteral("VK-RC-CHART-A-X"));
}

class RevenueCatModelOverlapTest : public test::RevenueCatModelTest {
protected:
    // Both names are passed together, so a lookup works whichever of them a project's metric
    // carries.
    const QStringList mrr{"mrr", "monthly_recurring_revenue"};

    // Two included projects in the all-projects scope, each with one customer whose
    // subscription has the given store identifier.
    std::unique_ptr<RevenueCatReportingModel> twoIncluded(
        const std::string& first, const std::string& second,
        const std::string& secondStatus = "active") {
        // The server's answers are set before the model is made, because the refresh at the end of
        // this helper reads them. Alpha has revenue 12.5 and recurring revenue 10, Beta 7.25 and
        // 20; the expected totals below are built from these.
        rc.projects({{"p1", "Alpha"}, {"p2", "Beta"}});
        rc.healthyProject("p1", 12.5, 10);
        rc.healthyProject("p2", 7.25, 20);
        rc.customers("p1", {"c1"});
        rc.customers("p2", {"c2"});
        // The subscriptions belong to the app store, so they take part in the overlap check
        // between projects but add nothing to the set of Stripe identifiers.
        rc.subscriptions("p1", "c1",
                         nlohmann::json::array({subscriptionItem("s1", "app_store", first)}));
        rc.subscriptions(
            "p2", "c2",
            nlohmann::json::array({subscriptionItem("s2", "app_store", second, secondStatus)}));
        storeTokens();
        // A stored selection that the project list confirms keeps the all-projects scope.
        preferences->setString(preference::revenueCatSelectedProjectID.key(), QStringLiteral("p1"));
        // Both preferences are written before the model exists, so its construction and its first
        // refresh see the same stored scope.
        preferences->setBool(preference::revenueCatShowAllProjects.key(), true);
        auto model = makeModel();
        refresh(*model, true);
        return model;
    }
};

// The two subscriptions differ in their own identifiers, s1 and s2, and in their customers. Only
// the store and the store identifier "1000" agree, and that is enough to count as the same
// subscription.
TEST_F(RevenueCatModelOverlapTest, SharedSubscriptionHidesTheCombinedFigures) {
    const auto model = twoIncluded("1000", "1000");
    ASSERT_TRUE(model->isShowingAllProjects());
    // The answer has three states: true for proven disjoint, false for a proven overlap, and no
    // value for unknown. Comparing with false keeps an unknown answer from passing, which a check
    // for a missing value would not.
    EXPECT_EQ(model->includedProjectsHaveUniqueBillingSubscriptions(), false);
    EXPECT_FALSE(model->aggregateIncludedMetric(mrr).has_value());
    EXPECT_EQ(model->includedMetricFailureMessage(mrr),
              QStringLiteral("A subscription appears in more than one included RevenueCat "
                             "project. The combined metric is hidden to avoid counting it twice."));
    // Revenue is held back by the same overlap, since the shared subscription's payments could be
    // in both projects' figures.
    EXPECT_FALSE(model->includedRevenueTotal(QStringLiteral("usd"), StripeReportingPeriod::today));
    // Each project's own value is still listed.
    EXPECT_EQ(model->includedProjectMetricValues(mrr).size(), 2U);
}

TEST_F(RevenueCatModelOverlapTest, DisjointSubscriptionsAddUp) {
    const auto model = twoIncluded("1000", "2000");
    EXPECT_EQ(model->includedProjectsHaveUniqueBillingSubscriptions(), true);
    const auto combined = model->aggregateIncludedMetric(mrr);
    ASSERT_TRUE(combined.has_value());
    EXPECT_EQ(combined->id, QStringLiteral("mrr"));
    // 10 from p1 and 20 from p2.
    EXPECT_EQ(combined->value, 30.0);
    EXPECT_FALSE(model->includedMetricFailureMessage(mrr).has_value());
    EXPECT_EQ(model->includedRevenueTotal(QStringLiteral("usd"), StripeReportingPeriod::today),
              19.75);
    // The refresh loaded today's revenue, so another period has no total, even though both
    // projects have a figure.
    EXPECT_FALSE(
        model->includedRevenueTotal(QStringLiteral("USD"), StripeReportingPeriod::thisYear));
    // New customers are never added across projects.
    EXPECT_FALSE(model->aggregateIncludedMetric({"customers_new", "new_customers"}).has_value());
    // The key is made of scope, period, upper-cased currency and the included project identifiers.
    // "usd" and "USD" therefore share a key, while a change in which projects are included gives a
    // different one.
    EXPECT_EQ(model->metricScopeKey(StripeReportingPeriod::today, QStringLiteral("usd")),
              QStringLiteral("all|today|USD|p1,p2"));
    EXPECT_EQ(model->archiveKey(StripeReportingPeriod::today, QStringLiteral("usd")),
              QStringLiteral("revenuecat.today.USD.all:p1,p2"));

    // Excluding a project makes the loaded metrics stale until the next metric stage.
    model->setProject("p2", std::nullopt, false);
    // The metrics were loaded for p1 and p2 together, and the included set is now p1 alone. Until
    // they are loaded for that set, even p1's own value is withheld, which is why the message
    // below speaks of a missing metric and not of an overlap.
    EXPECT_FALSE(model->includedMetricScopeIsCurrent());
    EXPECT_TRUE(model->includedProjectMetricValues(mrr).empty());
    EXPECT_FALSE(model->aggregateIncludedMetric(mrr).has_value());
    EXPECT_EQ(model->includedMetricFailureMessage(mrr),
              QStringLiteral("RevenueCat did not return this metric for every included project."));
    // One included project needs no overlap check.
    EXPECT_EQ(model->includedRevenueTotal(QStringLiteral("USD"), StripeReportingPeriod::today),
              12.5);
}

TEST_F(RevenueCatModelOverlapTest, RevenueOfAnotherPeriodNeverEntersTheTotal) {
    const auto model = twoIncluded("1000", "2000");
    // The lambda fixes the currency, so the checks below differ in the period alone.
    const auto total = [&model](StripeReportingPeriod period) {
        return model->includedRevenueTotal(QStringLiteral("USD"), period);
    };
    ASSERT_EQ(total(StripeReportingPeriod::today), 19.75);

    // p2 is left out of a load of this year, then counted again.
    model->setProject(QStringLiteral("p2"), std::nullopt, false);
    // Both projects get an answer for the new period, but the refresh runs while p2 is excluded.
    // The total of 100 shows that p2's 50 is not in it.
    rc.revenueOf("p1", LoopbackReply{200, test::FakeRevenueCat::revenueJson("USD", 100)});
    rc.revenueOf("p2", LoopbackReply{200, test::FakeRevenueCat::revenueJson("USD", 50)});
    refresh(*model, true, StripeReportingPeriod::thisYear);
    EXPECT_EQ(total(StripeReportingPeriod::thisYear), 100.0);
    // Loading this year replaces what was held for today, so the earlier total cannot be asked for
    // any more.
    EXPECT_FALSE(total(StripeReportingPeriod::today));
    // Including p2 again changes the set at once but loads nothing. The total becomes unavailable
    // instead of staying at 100, which would pass off one project's revenue as that of both.
    model->setProject(QStringLiteral("p2"), std::nullopt, true);
    // Today's revenue of p2 is no part of this year's total.
    EXPECT_FALSE(model->revenueByProjectID().contains(QStringLiteral("p2")));
    EXPECT_FALSE(total(StripeReportingPeriod::thisYear));
    EXPECT_FALSE(total(StripeReportingPeriod::today));

    refresh(*model, true, StripeReportingPeriod::thisYear);
    // With both projects loaded for the same period the total is back: 100 + 50.
    EXPECT_EQ(total(StripeReportingPeriod::thisYear), 150.0);
    EXPECT_FALSE(total(StripeReportingPeriod::today));
}

TEST_F(RevenueCatModelOverlapTest, UnidentifiableSubscriptionLeavesUniquenessUnknown) {
    // The identifiers differ, so only the unfamiliar status of p2's subscription can stand in the
    // way of a proven answer.
    const auto model = twoIncluded("1000", "2000", "mystery");
    // One doubtful subscription is enough to make the answer unknown. It is reported neither as
    // unique nor as overlapping, and the message says the combined metric cannot be verified.
    EXPECT_FALSE(model->includedProjectsHaveUniqueBillingSubscriptions().has_value());
    EXPECT_EQ(model->includedMetricFailureMessage(mrr),
              QStringLiteral("RevenueCat did not return complete subscription identifiers for "
                             "every included project, so the combined metric cannot be verified."));
    // No value means the project's identifiers are not fully known; an empty set means they are
    // known and there are none. p1 has only an app store subscription, so its set is empty, and so
    // is the set for no projects at all.
    EXPECT_FALSE(model->stripeStoreSubscriptionIdentifiers({"p2"}).has_value());
    EXPECT_EQ(model->stripeStoreSubscriptionIdentifiers({"p1"}), QSet<QString>{});
    EXPECT_EQ(model->stripeStoreSubscriptionIdentifiers({}), QSet<QString>{});
}

TEST_F(RevenueCatModelOverlapTest, FailedIdentifierLoadIsRecordedAndRetried) {
    rc.projects({{"p1", "Alpha"}});
    rc.healthyProject("p1");
    rc.customers("p1", {"c1"});
    // The customer listing still succeeds and only the subscriptions request fails, so the failure
    // arises in the identifier load and not earlier in the refresh.
    rc.route("/v2/projects/p1/customers/c1/subscriptions", LoopbackReply{500, "{}"});
    storeTokens();
    auto model = makeModel();
    refresh(*model, true);
    EXPECT_FALSE(model->stripeStoreSubscriptionIdentifiers({"p1"}).has_value());
    EXPECT_TRUE(model->stripeSubscriptionIDFailuresByProjectID().contains("p1"));
    // A failed load must not leave an update time, or the missing identifiers would look freshly
    // read.
    EXPECT_FALSE(model->stripeSubscriptionIDsUpdatedAt().has_value());
    // The count is asserted first because the next line reads the front entry, which needs a list
    // that is not empty.
    ASSERT_EQ(diagnosticsCount(), 1U);
    EXPECT_EQ(diagnostics->entries().front().area, ProviderFailureArea::overlapMatching);

    // The failed project is due again at once, even unforced and within two minutes.
    clock->advance(61);
    refresh(*model, false);
    // The count covers both refreshes: one request in each, so the failure is not repeated within
    // a single refresh.
    EXPECT_EQ(rc.count("/v2/projects/p1/customers/c1/subscriptions"), 2U);
}

// Once every customer's subscriptions are known, a refresh reads again only those of customers
// whose events moved (a purchase the activity load saw) and of customers newly listed, and lists
// nothing itself: each customers page is read once a cycle, by whichever reader comes first.
TEST_F(RevenueCatModelOverlapTest, KnownCustomersAreReadAgainOnlyWhenTheirEventsMoveOrTheyAreNew) {
    // These subscriptions are Stripe ones, so their identifiers show up in the set that the checks
    // compare.
    const auto stripeSubscription = [](const char* id, const char* identifier) {
        return subscriptionItem(id, "stripe", identifier);
    };
    // The clock is read at each call, so events made after an advance are dated later than the
    // reads before it.
    const auto nowMs = [this] { return clock->now().toMSecsSinceEpoch(); };
    // Counts run from the start of the test, so an unchanged number after a cycle means that the
    // cycle sent no such request.
    const auto reads = [this](const char* customer) {
        return rc.count("/v2/projects/p1/customers/" + std::string(customer) + "/subscriptions");
    };
    const auto pages = [this] { return rc.count("/v2/projects/p1/customers"); };
    const auto activities = [this](RevenueCatReportingModel& model) {
        return run(
            model.refreshActivities(nullptr, true, PurchaseRefreshOrigin::automatic, clock->now()));
    };
    rc.projects({{"p1", "Alpha"}});
    rc.healthyProject("p1");
    rc.customers("p1", {"c1", "c2"});
    rc.subscriptions("p1", "c1", nlohmann::json::array({stripeSubscription("s1", "sub_1")}));
    rc.subscriptions("p1", "c2", nlohmann::json::array({stripeSubscription("s2", "sub_2")}));
    // This event is a day old (86,400,000 ms) and so lies before c1's first read. The activity
    // load finds it, but it is no reason to read c1 again.
    rc.events("p1", "c1", nlohmann::json::array({eventItem("old", nowMs() - 86'400'000)}));
    rc.events("p1", "c2", nlohmann::json::array());
    storeTokens();
    auto model = makeModel();
    // The report runs first in this opening cycle and makes the listing. In the later cycles the
    // activity load runs first, so the refresh already knows about the new events and customers.
    refresh(*model, true);
    ASSERT_TRUE(activities(*model));
    EXPECT_EQ(reads("c1"), 1U);
    EXPECT_EQ(reads("c2"), 1U);
    EXPECT_EQ(pages(), 1U);  // the activity load took the report's listing
    EXPECT_EQ(model->stripeStoreSubscriptionIdentifiers({"p1"}),
              (QSet<QString>{QStringLiteral("sub_1"), QStringLiteral("sub_2")}));

    // c2 buys: the next cycle's lookups see it, and its refresh reads c2 alone.
    clock->advance(61);
    rc.events("p1", "c2", nlohmann::json::array({eventItem("new", nowMs())}));
    rc.subscriptions("p1", "c2",
                     nlohmann::json::array(
                         {stripeSubscription("s2", "sub_2"), stripeSubscription("s3", "sub_3")}));
    ASSERT_TRUE(activities(*model));
    refresh(*model, false);
    EXPECT_EQ(reads("c1"), 1U);
    EXPECT_EQ(reads("c2"), 2U);
    EXPECT_EQ(pages(), 2U);  // the activity load's new pass; the report listed nothing
    // sub_1 comes from c1's first read and is kept, while c2's second read adds sub_3. A partial
    // re-read has to be merged with what is known, not put in its place.
    EXPECT_EQ(
        model->stripeStoreSubscriptionIdentifiers({"p1"}),
        (QSet<QString>{QStringLiteral("sub_1"), QStringLiteral("sub_2"), QStringLiteral("sub_3")}));

    // A customer newly listed is read at once.
    clock->advance(61);
    rc.customers("p1", {"c1", "c2", "c3"});
    // c3 has no events, so its being new to the listing is the sole reason to read it.
    rc.events("p1", "c3", nlohmann::json::array());
    rc.subscriptions("p1", "c3", nlohmann::json::array({stripeSubscription("s4", "sub_4")}));
    ASSERT_TRUE(activities(*model));
    refresh(*model, false);
    EXPECT_EQ(reads("c1"), 1U);
    EXPECT_EQ(reads("c3"), 1U);
    EXPECT_EQ(pages(), 3U);
    // The fallback to an empty set turns missing identifiers into a failed check instead of an
    // access to an empty optional.
    EXPECT_TRUE(model->stripeStoreSubscriptionIdentifiers({"p1"})
                    .value_or(QSet<QString>{})
                    .contains(QStringLiteral("sub_4")));
}

// A customer read before and deleted since answers 404 when read again: what it held goes, and
// the other customers read with it still count; it is not asked for again while nothing of its
// shows up.
TEST_F(RevenueCatModelOverlapTest, ACustomerDeletedSinceItsLastReadHoldsBackNoOtherRead) {
    const auto nowMs = [this] { return clock->now().toMSecsSinceEpoch(); };
    const auto reads = [this](const char* customer) {
        return rc.count("/v2/projects/p1/customers/" + std::string(customer) + "/subscriptions");
    };
    // The lambda returns nothing because ASSERT_TRUE needs a void function. A failure there leaves
    // the lambda before the refresh, but the test itself goes on.
    const auto cycle = [this](RevenueCatReportingModel& model) {
        clock->advance(61);
        ASSERT_TRUE(run(model.refreshActivities(nullptr, true, PurchaseRefreshOrigin::automatic,
                                                clock->now())));
        refresh(model, false);
    };
    rc.projects({{"p1", "Alpha"}});
    rc.healthyProject("p1");
    rc.customers("p1", {"c1", "c2"});
    rc.subscriptions("p1", "c1",
                     nlohmann::json::array({subscriptionItem("s1", "stripe", "sub_1")}));
    rc.subscriptions("p1", "c2",
                     nlohmann::json::array({subscriptionItem("s2", "stripe", "sub_2")}));
    rc.events("p1", "c1", nlohmann::json::array());
    rc.events("p1", "c2", nlohmann::json::array());
    storeTokens();
    auto model = makeModel();
    refresh(*model, true);

    // Both buy; c1 is deleted before its subscriptions are read again. (Events up to a minute
    // before a read count as after it: the two clocks may differ that much.)
    rc.events("p1", "c1", nlohmann::json::array({eventItem("c1-new", nowMs() - 30'000)}));
    rc.events("p1", "c2", nlohmann::json::array({eventItem("c2-new", nowMs() + 1000)}));
    rc.subscriptions("p1", "c2",
                     nlohmann::json::array({subscriptionItem("s2", "stripe", "sub_2"),
                                            subscriptionItem("s3", "stripe", "sub_3")}));
    rc.route("/v2/projects/p1/customers/c1/subscriptions",
             LoopbackReply{404, R"({"type":"resource_missing"})"});
    cycle(*model);
    // Both were asked for a second time, so c1's 404 did not stop c2's read in the same cycle.
    EXPECT_EQ(reads("c1"), 2U);
    EXPECT_EQ(reads("c2"), 2U);
    EXPECT_EQ(model->stripeStoreSubscriptionIdentifiers({"p1"}),
              (QSet<QString>{QStringLiteral("sub_2"), QStringLiteral("sub_3")}));
    // A 404 for a customer read before is taken as an answer, so the project keeps a usable set.
    // This differs from the 500 in the failed-load test, which records a failure and leaves no
    // set.
    EXPECT_FALSE(model->stripeSubscriptionIDFailuresByProjectID().contains("p1"));

    // The listing now agrees with the deletion. A whole further cycle leaves c1's count at 2, so
    // its earlier event does not keep it due.
    rc.customers("p1", {"c2"});
    cycle(*model);
    EXPECT_EQ(reads("c1"), 2U);
}

TEST_F(RevenueCatModelOverlapTest, ScopeAndArchiveKeysOfTheSelectedScope) {
    rc.projects({{"p1", "Alpha"}});
    rc.healthyProject("p1");
    storeTokens();
    withArchive = false;
    auto model = makeModel(StripeReportingPeriod::last7Days, QStringLiteral("eur"));
    // No refresh has run, so no project is selected yet. The archive key writes "none" for that,
    // while the scope key leaves its last field empty.
    EXPECT_EQ(model->archiveKey(StripeReportingPeriod::last7Days, QStringLiteral("eur")),
              QStringLiteral("revenuecat.last7Days.EUR.project:none"));
    EXPECT_EQ(model->metricScopeKey(StripeReportingPeriod::thisYear, QStringLiteral("USD")),
              QStringLiteral("selected|thisYear|USD|"));
    // The refresh selects the only listed project, and the archive key changes from "none" to its
    // identifier.
    refresh(*model, true, StripeReportingPeriod::last7Days, "eur");
    EXPECT_EQ(model->archiveKey(StripeReportingPeriod::last7Days, QStringLiteral("eur")),
              QStringLiteral("revenuecat.last7Days.EUR.project:p1"));
    // With all projects shown and none included.
    model->setProject("p1", std::nullopt, false);
    model->selectAllProjects();
    // An empty all-projects scope ends after the colon, which keeps it apart from "project:none",
    // the key of a selected scope without a project.
    EXPECT_EQ(model->archiveKey(StripeReportingPeriod::today, QStringLiteral("usd")),
              QStringLiteral("revenuecat.today.USD.all:"));
    EXPECT_EQ(model->metricScopeKey(StripeReportingPeriod::today, QStringLiteral("usd")),
              QStringLiteral("all|today|USD|"));
}

}  // namespace
}  // namespace vk::test
