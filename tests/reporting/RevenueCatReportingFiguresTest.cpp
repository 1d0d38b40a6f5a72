// The RevenueCat model's derived figures over a plain state: the included projects' revenue and
// when it is withheld, whether the selected revenue is current, and the Stripe subscriptions the
// projects report, where an unknown set never passes for an empty one.

#include "ReportingStates.h"
#include "reporting/RevenueCatReportingFigures.h"
#include "revenuecat/RevenueCatCurrency.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace vk {
namespace {

using test::proj1;
using test::revenueCatWithRevenue;
using test::thisMonth;
using test::usd;
using RevenueCatFigures = RevenueCatReportingFigures;

// The id of the second project wherever a test needs two; proj1 comes from the shared test
// helpers.
const QString proj2 = QStringLiteral("proj_2");

// Adds "proj_2" (included, its revenue loaded) with the billing subscriptions it reports.
void addSecondProject(RevenueCatReportingState& state, double value, QSet<QString> keys) {
    // The project has to be in this list as well as in the included set below, because an included
    // id with no project behind it adds nothing to the total, as the "gone" row shows.
    state.projects.push_back(RevenueCatProject{proj2, QStringLiteral("Project Two")});
    state.includedProjectIDs.insert(proj2);
    state.revenueByProjectID[proj2] = RevenueCatPeriodRevenue{usd, value};
    // The empty set is a real entry: it says the project reports no Stripe subscriptions. An id
    // with no entry at all, such as "proj_x" further down, makes the answer unknown instead.
    state.stripeSubscriptionIDsByProjectID[proj2] = {};
    state.billingSubscriptionKeysByProjectID[proj2] = std::move(keys);
}

// Every row starts from one project with 12.5 and changes the state before asking for the total.
// std::nullopt means the total is withheld, while 0.0 is a genuine figure, as when no project is
// included. Exact comparison of doubles works here because 12.5, 7.5 and 20.0 have exact binary
// forms.
TEST(RevenueCatReportingFiguresTest, IncludedRevenueIsSummedOnlyWhenSafe) {
    const struct {
        const char* name;
        std::function<void(RevenueCatReportingState&)> change;
        std::optional<double> expected;
    } cases[] = {
        {"one project", [](auto&) {}, 12.5},
        {"another period loaded",
         [](auto& s) { s.includedRevenueLoadedPeriod = StripeReportingPeriod::today; },
         std::nullopt},
        {"another currency loaded",
         [](auto& s) { s.includedRevenueLoadedCurrency = QStringLiteral("EUR"); }, std::nullopt},
        {"no project included", [](auto& s) { s.includedProjectIDs.clear(); }, 0.0},
        {"an included id no project has is ignored",
         [](auto& s) { s.includedProjectIDs.insert(QStringLiteral("gone")); }, 12.5},
        {"a failed project keeps old revenue that must not count",
         [](auto& s) { s.revenueFailuresByProjectID[proj1] = QStringLiteral("timeout"); },
         std::nullopt},
        {"a project reports another currency",
         [](auto& s) { s.revenueByProjectID[proj1].currency = QStringLiteral("EUR"); },
         std::nullopt},
        {"two projects without a shared subscription",
         [](auto& s) {
             // The keys k1 and k2 differ, so no subscription can be counted twice and the values
             // add up: 12.5 + 7.5 = 20.0.
             s.billingSubscriptionKeysByProjectID[proj1] = {QStringLiteral("k1")};
             addSecondProject(s, 7.5, {QStringLiteral("k2")});
         },
         20.0},
        {"two projects sharing a subscription",
         [](auto& s) {
             // Both projects report k1, so 12.5 and 7.5 may hold the same payments. The total is
             // withheld rather than given as 20.0.
             s.billingSubscriptionKeysByProjectID[proj1] = {QStringLiteral("k1")};
             addSecondProject(s, 7.5, {QStringLiteral("k1")});
         },
         std::nullopt},
        {"two projects, one with incomplete billing identities",
         [](auto& s) {
             addSecondProject(s, 7.5, {});
             // The empty key set alone would look like "nothing shared"; this mark says the set
             // may lack keys, so an overlap cannot be ruled out.
             s.billingSubscriptionIdentityIncompleteProjectIDs.insert(proj2);
         },
         std::nullopt},
        {"a sum that is not finite",
         [](auto& s) {
             // Each value is finite by itself, but max + max becomes infinity in a double, so the
             // check has to look at the sum and not just at the parts.
             addSecondProject(s, std::numeric_limits<double>::max(), {});
             s.revenueByProjectID[proj1].value = std::numeric_limits<double>::max();
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh state for each row keeps one row's change from leaking into the next.
        RevenueCatReportingState state = revenueCatWithRevenue(12.5);
        c.change(state);
        // The currency is asked for in lower case here and as usd in other tests, so both
        // spellings have to find the same revenue.
        EXPECT_EQ(RevenueCatFigures::includedRevenueTotal(state, QStringLiteral("usd"), thisMonth),
                  c.expected);
    }
}

// Each negative check breaks one condition and leaves the others met, so a failure points at the
// condition that is no longer looked at.
TEST(RevenueCatReportingFiguresTest, SelectedRevenueIsCurrentOnlyForItsPeriodAndCurrency) {
    const RevenueCatReportingState state = revenueCatWithRevenue(3.0);
    EXPECT_TRUE(RevenueCatFigures::isRevenueCurrent(state, thisMonth, QStringLiteral("usd")));
    EXPECT_FALSE(RevenueCatFigures::isRevenueCurrent(state, StripeReportingPeriod::today, usd));
    EXPECT_FALSE(RevenueCatFigures::isRevenueCurrent(state, thisMonth, QStringLiteral("EUR")));
    RevenueCatReportingState noRevenue = state;
    // The period and currency marks stay as they were; without a revenue value they are not enough
    // to make it current.
    noRevenue.revenue.reset();
    EXPECT_FALSE(RevenueCatFigures::isRevenueCurrent(noRevenue, thisMonth, usd));
}

// Three answers are kept apart: a set with ids, an empty set that is known to be empty, and
// std::nullopt when a requested project's ids are not fully known.
TEST(RevenueCatReportingFiguresTest,
     ReportedStripeSubscriptionsAreUnknownUnlessEveryProjectLoaded) {
    RevenueCatReportingState state = revenueCatWithRevenue(1.0, "USD", {QStringLiteral("sub_a")});
    addSecondProject(state, 1.0, {});
    // Replaces the empty set stored by addSecondProject, so the union below must take sub_a from
    // one project and sub_b from the other.
    state.stripeSubscriptionIDsByProjectID[proj2] = {QStringLiteral("sub_b")};

    // Asking about no projects has a known answer, the empty set, and not std::nullopt.
    EXPECT_EQ(RevenueCatFigures::stripeStoreSubscriptionIdentifiers(state, {}), QSet<QString>{});
    EXPECT_EQ(RevenueCatFigures::stripeStoreSubscriptionIdentifiers(state, {proj1, proj2}),
              (QSet<QString>{QStringLiteral("sub_a"), QStringLiteral("sub_b")}));

    RevenueCatReportingState failed = state;
    // sub_b is still stored for proj2, yet the failure outweighs it: leftover ids must not pass
    // for a current answer.
    failed.stripeSubscriptionIDFailuresByProjectID.insert(proj2);
    EXPECT_EQ(RevenueCatFigures::stripeStoreSubscriptionIdentifiers(failed, {proj1, proj2}),
              std::nullopt);
    // The same failed state still answers for proj1, since the failure of a project outside the
    // requested ids has no effect.
    EXPECT_EQ(RevenueCatFigures::stripeStoreSubscriptionIdentifiers(failed, {proj1}),
              QSet<QString>{QStringLiteral("sub_a")});
    RevenueCatReportingState incomplete = state;
    // sub_a is loaded and no lookup failed, but incomplete identities alone make the project's set
    // unknown.
    incomplete.billingSubscriptionIdentityIncompleteProjectIDs.insert(proj1);
    EXPECT_EQ(RevenueCatFigures::stripeStoreSubscriptionIdentifiers(incomplete, {proj1}),
              std::nullopt);
    EXPECT_EQ(
        RevenueCatFigures::stripeStoreSubscriptionIdentifiers(state, {QStringLiteral("proj_x")}),
        std::nullopt);
}

TEST(RevenueCatReportingFiguresTest, RevenueScopeIsTheIncludedProjectsOrTheSelectedOne) {
    RevenueCatReportingState state = revenueCatWithRevenue(1.0);
    addSecondProject(state, 1.0, {});
    // Included but without a project, so it has to drop out of the scope when all projects are
    // shown.
    state.includedProjectIDs.insert(QStringLiteral("gone"));
    // Both projects are included, yet the scope is proj1 alone, because the state starts out
    // showing its selected project.
    EXPECT_EQ(RevenueCatFigures::revenueScopeProjectIDs(state),
              RevenueCatReportingState::IDSet{proj1});
    state.isShowingAllProjects = true;
    EXPECT_EQ(RevenueCatFigures::revenueScopeProjectIDs(state),
              (RevenueCatReportingState::IDSet{proj1, proj2}));
    state.isShowingAllProjects = false;
    // Without a selection the scope is empty; it does not fall back to the included projects.
    state.selectedProjectID.reset();
    EXPECT_TRUE(RevenueCatFigures::revenueScopeProjectIDs(state).empty());
}

}  // namespace
}  // namespace vk

namespace vk {
namespace {

// What a metric card says for a metric a project lacks: a chart that failed, a chart not asked
// yet while others of the project failed, or a currency RevenueCat does not report in.
TEST(RevenueCatReportingFiguresTest, MissingMetricReadsAsFailedPendingOrOtherCurrency) {
    const QString chartsFailed = QStringLiteral("Some charts could not be loaded.");
    const QString loading = QStringLiteral("Loading this metric from RevenueCat\u2026");
    // Built by the production function instead of being typed out, so a change of wording there
    // does not break the row that expects this text back unchanged.
    const QString chf = revenuecat::unacceptedCurrencyText(QStringLiteral("CHF"));
    const QStringList churn{QStringLiteral("churn")};
    const struct {
        const char* name;
        bool allProjects;
        std::function<void(RevenueCatReportingState&)> change;
        std::optional<QString> expected;
    } cases[] = {
        {"its chart failed", true,
         [&](auto& s) {
             s.metricFailuresByProjectID[proj1] = chartsFailed;
             // The code is stored under "churn", the metric asked for, so the failure is this
             // metric's own. With all projects shown, the message names the project by its title,
             // "Project One".
             s.chartFailureCodesByProjectID[proj1][QStringLiteral("churn")] = QStringLiteral("X");
         },
         QStringLiteral("Metric unavailable for included projects: Project One.")},
        {"another chart failed", true,
         [&](auto& s) {
             s.metricFailuresByProjectID[proj1] = chartsFailed;
             // The project has the same general failure text as in the row above, but the code
             // belongs to "mrr". Nothing is known against "churn", so it reads as still loading.
             s.chartFailureCodesByProjectID[proj1][QStringLiteral("mrr")] = QStringLiteral("X");
         },
         loading},
        {"the overview failed", true,
         [&](auto& s) { s.metricFailuresByProjectID[proj1] = QStringLiteral("Timed out."); },
         QStringLiteral("Metric unavailable for included projects: Project One.")},
        {"a currency RevenueCat does not report in", true,
         [&](auto& s) { s.metricFailuresByProjectID[proj1] = chf; }, chf},
        {"selected project, another chart failed", false,
         [&](auto& s) {
             s.metricFailuresByProjectID[proj1] = chartsFailed;
             // This message is about mrr and must not appear on the churn card, even though it is
             // the current message of the selected project.
             s.message = QStringLiteral("Some RevenueCat charts couldn\u2019t load (mrr).");
         },
         loading},
        {"selected project, its chart failed", false,
         [&](auto& s) {
             s.metricFailuresByProjectID[proj1] = chartsFailed;
             s.chartFailureCodesByProjectID[proj1][QStringLiteral("churn")] = QStringLiteral("X");
             // With one project selected, its own message is shown word for word, unlike the first
             // row, where a sentence is put together from project names.
             s.message = QStringLiteral("Some RevenueCat charts couldn\u2019t load (churn).");
         },
         QStringLiteral("Some RevenueCat charts couldn\u2019t load (churn).")},
    };
    for (const auto& c : cases) {
        RevenueCatReportingState state = revenueCatWithRevenue(12.5);
        state.isShowingAllProjects = c.allProjects;
        c.change(state);
        EXPECT_EQ(RevenueCatFigures::includedMetricFailureMessage(state, churn), c.expected)
            << c.name;
    }
    // The state keeps failures as plain strings, so a currency failure has to be recognisable from
    // its text, and the general chart failure must not be mistaken for one.
    EXPECT_TRUE(revenuecat::isUnacceptedCurrencyText(chf));
    EXPECT_FALSE(revenuecat::isUnacceptedCurrencyText(chartsFailed));
}

}  // namespace
}  // namespace vk
