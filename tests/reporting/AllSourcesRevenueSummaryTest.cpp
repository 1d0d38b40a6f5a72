// The combined total of both providers: the worked example, rounding by currency exponent, the
// overlap that is left out, and every situation in which the figure must be withheld.

#include "ReportingStates.h"
#include "reporting/AllSourcesRevenueSummary.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace vk {
namespace {

using test::acct1;
using test::proj1;
using test::revenueCatNotConnected;
using test::revenueCatWithRevenue;
using test::sale;
using test::stripeSubscription;
using test::stripeWithSales;

// The link between the two providers: a Stripe sale and a Stripe subscription carry this id, and
// RevenueCat reports it. Only when the three agree is the sale left out of the sum.
const QString subRC = QStringLiteral("sub_rc");

// Stripe: 12,500 cents of sales in USD, 2,000 of them from a subscription RevenueCat reports.
StripeDashboardState exampleStripe() {
    StripeDashboardState state =
        stripeWithSales({sale("ch_rc", 2000, "usd", subRC), sale("ch_web", 10500)});
    // The subscription list must be present for the overlap to be worked out; a case below clears
    // it and expects no figure. No sale here names sub_web, so it excludes nothing.
    state.subscriptionsByAccountID[acct1] = {stripeSubscription("sub_rc"),
                                             stripeSubscription("sub_web")};
    return state;
}

TEST(AllSourcesRevenueSummaryTest, WorkedExampleLeavesTheReportedSubscriptionOut) {
    // Of Stripe's 12,500 cents the 2,000 of sub_rc are dropped, leaving 10,500; RevenueCat's 49.99
    // adds 4,999, which makes 15,499. Keeping the 2,000 would count that subscription twice.
    const AllSourcesRevenueSummary summary(exampleStripe(),
                                           revenueCatWithRevenue(49.99, "USD", {subRC}));
    EXPECT_EQ(summary.currency, QStringLiteral("USD"));
    EXPECT_EQ(summary.amount, 15499);
    EXPECT_EQ(summary.formatted(), QStringLiteral("$154.99"));
}

struct SummaryCase {
    const char* name;
    // The states are made by functions, so a row can name a helper directly or adjust one in a
    // lambda, and each case gets a state of its own.
    std::function<StripeDashboardState()> stripe;
    std::function<RevenueCatReportingState()> revenueCat;
    QString currency;
    // In the currency's smallest unit. Empty means the figure is withheld, which differs from a
    // zero that is shown.
    std::optional<std::int64_t> amount;
};

// The accounts have been read: none is connected.
StripeDashboardState noStripe() {
    StripeDashboardState state;
    // This flag is what makes "nothing connected" a known fact: with it the sum can be zero,
    // without it the figure is withheld.
    state.hasLoadedConnectionStatus = true;
    state.menuBarCurrency = QStringLiteral("USD");
    return state;
}

// The currency each source's figure is shown in: the chosen provider's own first.
TEST(AllSourcesRevenueSummaryTest, CurrencyFollowsTheChosenSource) {
    using Source = OverviewRevenueSource;
    const StripeDashboardState euroStripe = stripeWithSales({sale("ch_eur", 900, "eur")});
    const struct {
        const char* name;
        StripeDashboardState stripe;
        RevenueCatReportingState revenueCat;
        // Expected for the combined source, and also when no source is passed. Expected codes are
        // upper case although the states are given "eur" and "gbp", so the result must be
        // normalized.
        const char* all;
        const char* stripeSource;
        const char* revenueCatSource;
    } cases[] = {
        {"nothing connected", noStripe(), revenueCatNotConnected(), "USD", "USD", "USD"},
        {"each provider its own", euroStripe, revenueCatWithRevenue(3, "usd"), "EUR", "EUR", "USD"},
        {"Stripe without sales takes RevenueCat's", noStripe(), revenueCatWithRevenue(3, "gbp"),
         "GBP", "GBP", "GBP"},
        {"RevenueCat without revenue takes Stripe's", euroStripe, revenueCatNotConnected(), "EUR",
         "EUR", "EUR"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AllSourcesRevenueSummary::currencyFor(c.stripe, c.revenueCat, Source::all),
                  QString::fromLatin1(c.all))
            << c.name;
        // The source left out must mean the combined one.
        EXPECT_EQ(AllSourcesRevenueSummary::currencyFor(c.stripe, c.revenueCat),
                  QString::fromLatin1(c.all))
            << c.name;
        EXPECT_EQ(AllSourcesRevenueSummary::currencyFor(c.stripe, c.revenueCat, Source::stripe),
                  QString::fromLatin1(c.stripeSource))
            << c.name;
        EXPECT_EQ(AllSourcesRevenueSummary::currencyFor(c.stripe, c.revenueCat, Source::revenueCat),
                  QString::fromLatin1(c.revenueCatSource))
            << c.name;
    }
}

// The rule behind the table: a sum appears only if both parts are known, for the same period and
// currency, with their overlap settled. Otherwise nothing is shown, not even the part that is
// known, since a partial sum would pass for the total.
TEST(AllSourcesRevenueSummaryTest, CombinesOrWithholds) {
    // The largest amount the sum can hold. Adding RevenueCat's 0.01, one cent, would overflow, so
    // that case expects no figure.
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const QString usd = QStringLiteral("USD");
    const SummaryCase cases[] = {
        {"nothing connected: a present zero in USD", noStripe, revenueCatNotConnected, usd, 0},
        {"nothing connected, a revenue left over names the currency", noStripe,
         [] {
             RevenueCatReportingState s = revenueCatWithRevenue(5, "EUR");
             // The 5 EUR are still in the state but no longer count: the amount is 0 and only the
             // currency is taken from them.
             s.isConnected = false;
             return s;
         },
         QStringLiteral("EUR"), 0},
        {"RevenueCat alone", noStripe, [] { return revenueCatWithRevenue(12.34); }, usd, 1234},
        {"zero-decimal currency rounds half away from zero", noStripe,
         [] { return revenueCatWithRevenue(12.5, "JPY"); }, QStringLiteral("JPY"), 13},
        {"negative zero-decimal half", noStripe, [] { return revenueCatWithRevenue(-12.5, "JPY"); },
         QStringLiteral("JPY"), -13},
        {"three-decimal currency", noStripe, [] { return revenueCatWithRevenue(1.25, "KWD"); },
         QStringLiteral("KWD"), 1250},
        {"Stripe alone", exampleStripe, revenueCatNotConnected, usd, 12500},
        {"RevenueCat revenue for another period", exampleStripe,
         [] {
             RevenueCatReportingState s = revenueCatWithRevenue(49.99, "USD", {subRC});
             // Stripe's own 12,500 is known here, yet it is not shown alone, because RevenueCat's
             // part for the chosen period is missing.
             s.loadedPeriod = StripeReportingPeriod::today;
             return s;
         },
         usd, std::nullopt},
        {"RevenueCat revenue in another currency", exampleStripe,
         [] { return revenueCatWithRevenue(49.99, "EUR", {subRC}); }, usd, std::nullopt},
        {"reported subscription ids not loaded: the overlap is unknown", exampleStripe,
         [] {
             RevenueCatReportingState s = revenueCatWithRevenue(49.99, "USD", {subRC});
             // No entry for the project means the ids are unknown, which is not the same as a
             // loaded empty list. With the latter, as in "no reported ids", the full 12,500 +
             // 4,999 = 17,499 is given.
             s.stripeSubscriptionIDsByProjectID.clear();
             return s;
         },
         usd, std::nullopt},
        {"a reported id matches no Stripe subscription: nothing excluded", exampleStripe,
         [] { return revenueCatWithRevenue(49.99, "USD", {QStringLiteral("sub_unknown")}); }, usd,
         17499},
        {"no reported ids: nothing excluded", exampleStripe,
         [] { return revenueCatWithRevenue(49.99); }, usd, 17499},
        {"Stripe subscriptions not loaded: matching impossible",
         [] {
             StripeDashboardState s = exampleStripe();
             // The reported id is known but there is nothing to look it up in. That differs from
             // an id that was looked up and not found, which excludes nothing and still gives
             // 17,499.
             s.subscriptionsByAccountID.clear();
             return s;
         },
         [] { return revenueCatWithRevenue(49.99, "USD", {subRC}); }, usd, std::nullopt},
        {"zero RevenueCat revenue needs no overlap check", exampleStripe,
         [] {
             RevenueCatReportingState s = revenueCatWithRevenue(0);
             // The same gap withholds the figure when the revenue is 49.99; at zero there is
             // nothing to count twice, so Stripe's 12,500 stands. A negative revenue goes through
             // the overlap check, as the next case shows: 12,500 - 2,000 - 500 = 10,000.
             s.stripeSubscriptionIDsByProjectID.clear();
             return s;
         },
         usd, 12500},
        {"negative RevenueCat revenue is not zero", exampleStripe,
         [] { return revenueCatWithRevenue(-5, "USD", {subRC}); }, usd, 10000},
        {"Stripe sales not loaded for the period",
         [] {
             StripeDashboardState s = exampleStripe();
             // Sales held for another period do not count as zero, even with RevenueCat not
             // connected and so adding nothing.
             s.includedSalesLoadedPeriod = StripeReportingPeriod::today;
             return s;
         },
         revenueCatNotConnected, usd, std::nullopt},
        {"all projects: the included total", noStripe,
         [] {
             RevenueCatReportingState s = revenueCatWithRevenue(7.5);
             s.isShowingAllProjects = true;
             return s;
         },
         usd, 750},
        {"all projects whose total cannot be summed safely", noStripe,
         [] {
             RevenueCatReportingState s = revenueCatWithRevenue(7.5);
             s.isShowingAllProjects = true;
             // One failed project leaves the total over all projects incomplete, so the 750 of the
             // case above is not given.
             s.revenueFailuresByProjectID[proj1] = QStringLiteral("failed");
             return s;
         },
         usd, std::nullopt},
        {"RevenueCat value not finite", noStripe,
         [] { return revenueCatWithRevenue(std::numeric_limits<double>::infinity()); }, usd,
         std::nullopt},
        {"sum beyond 64 bits", [max] { return stripeWithSales({sale("ch_max", max)}); },
         [] { return revenueCatWithRevenue(0.01); }, usd, std::nullopt},
        {"Stripe accounts not read yet: not a zero", [] { return StripeDashboardState(); },
         revenueCatNotConnected, usd, std::nullopt},
        {"Stripe accounts not read yet: not RevenueCat's part alone",
         [] {
             StripeDashboardState s = noStripe();
             // With the accounts read, the same 12.34 gives 1,234. Unread, Stripe may still have
             // sales to add, so the figure waits. The last case is the mirror image, with
             // RevenueCat's state unread.
             s.hasLoadedConnectionStatus = false;
             return s;
         },
         [] { return revenueCatWithRevenue(12.34); }, usd, std::nullopt},
        {"RevenueCat grant not read yet: not Stripe's part alone", [] { return exampleStripe(); },
         [] { return RevenueCatReportingState(); }, usd, std::nullopt},
    };
    for (const SummaryCase& c : cases) {
        // Adds the case's name to a failure of the checks below, which would otherwise look alike
        // for every row.
        SCOPED_TRACE(c.name);
        const AllSourcesRevenueSummary summary(c.stripe(), c.revenueCat());
        // The currency is checked for withheld figures too: it is settled even when there is no
        // amount.
        EXPECT_EQ(summary.currency, c.currency);
        EXPECT_EQ(summary.amount, c.amount);
        // Text exists exactly when there is an amount, so a zero is still written out and a
        // withheld figure has no text at all.
        EXPECT_EQ(summary.formatted().has_value(), c.amount.has_value());
    }
}

}  // namespace
}  // namespace vk
