// The Stripe model's derived figures over a plain state: when the included sales total is a
// figure and when it is withheld, the subscriptions that exclusions leave out, the tray currency,
// and matching Stripe subscriptions against what RevenueCat reports.

#include "ReportingStates.h"
#include "reporting/StripeDashboardFigures.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace vk {
namespace {

using test::acct1;
using test::sale;
using test::stripeAccount;
using test::stripeSubscription;
using test::stripeWithSales;
using test::thisMonth;
using test::usd;
using StripeFigures = StripeDashboardFigures;

// Equal to the "acct_2" given to stripeAccount below, so entries stored under it belong to that
// account.
const QString acct2 = QStringLiteral("acct_2");

// Every row starts from 2000 - 500 = 1500 in USD, with the 700 in EUR left out. Zero is a real
// total for "nothing included", while std::nullopt says that some included amount is not known.
TEST(StripeDashboardFiguresTest, IncludedSalesTotalIsAFigureOnlyWhenEveryIncludedAccountIsLoaded) {
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const struct {
        const char* name;
        std::function<void(StripeDashboardState&)> change;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {"charges less refunds, other currencies left out", [](auto&) {}, 1500},
        {"another period loaded",
         [](auto& s) { s.includedSalesLoadedPeriod = StripeReportingPeriod::today; }, std::nullopt},
        {"an included account failed",
         [](auto& s) { s.accountSalesFailures[acct1] = QStringLiteral("denied"); }, std::nullopt},
        {"an included account not loaded yet",
         [](auto& s) { s.connectedAccounts.push_back(stripeAccount("acct_2")); }, std::nullopt},
        {"a second account loaded",
         [](auto& s) {
             // The account and its sales are both needed: 1500 + 250 = 1750, whereas the row above
             // adds the account alone and gets no total.
             s.connectedAccounts.push_back(stripeAccount("acct_2"));
             s.reportingTransactionsByAccount[acct2] = {sale("ch_9", 250)};
         },
         1750},
        {"an account left out of totals does not count, loaded or not",
         [](auto& s) { s.connectedAccounts.push_back(stripeAccount("acct_2", false)); }, 1500},
        {"nothing included is a zero, not a gap",
         [](auto& s) { s.connectedAccounts.front().includedInTotal = false; }, 0},
        {"a test account outside the release policy is not included",
         [](auto& s) {
             // The policy and the test mode work together here: the account falls out of the
             // total, which gives the zero of an empty selection and not a gap.
             s.modePolicy = ProviderModePolicy(false);
             s.connectedAccounts.front().livemode = false;
         },
         0},
        {"a sum beyond 64 bits",
         [max](auto& s) {
             // The first account already gives 1500, so adding the largest 64-bit value cannot be
             // represented. Signed overflow is undefined in C++, so it has to be noticed before
             // the addition and not from its result.
             s.connectedAccounts.push_back(stripeAccount("acct_2"));
             s.reportingTransactionsByAccount[acct2] = {sale("ch_big", max)};
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StripeDashboardState state =
            stripeWithSales({sale("ch_1", 2000), sale("re_1", -500), sale("ch_eur", 700, "eur")});
        c.change(state);
        EXPECT_EQ(StripeFigures::includedSalesTotal(state, usd, thisMonth), c.expected);
    }
}

// Six sales in mixed case come down to three codes, in alphabetical order and not in order of
// sale: usd is sold first but listed last.
TEST(StripeDashboardFiguresTest, LiveCurrenciesAreEveryCodeOfTheSalesOnceInUpperCase) {
    // Runs of one code, a code coming back after another, and the same code in other cases.
    const StripeDashboardState state =
        stripeWithSales({sale("ch_1", 1, "usd"), sale("ch_2", 1, "usd"), sale("ch_3", 1, "eur"),
                         sale("ch_4", 1, "USD"), sale("ch_5", 1, "jpy"), sale("ch_6", 1, "Eur")});
    EXPECT_EQ(StripeFigures::includedLiveReportingCurrencies(state),
              (std::vector<QString>{QStringLiteral("EUR"), QStringLiteral("JPY"), usd}));
}

TEST(StripeDashboardFiguresTest, ExclusionsNeedEverySaleClassified) {
    const StripeDashboardState classified =
        stripeWithSales({sale("ch_1", 2000, "usd", QStringLiteral("sub_rc")), sale("ch_2", 3000)});
    // Exclusions are held per account, as a set of subscription ids. Leaving out sub_rc takes 2000
    // from 5000 and leaves 3000; ch_2 has no subscription but is classified, so it still counts.
    const StripeFigures::SubscriptionExclusions excluding{{acct1, {QStringLiteral("sub_rc")}}};
    EXPECT_EQ(StripeFigures::includedSalesTotal(classified, usd, thisMonth, excluding), 3000);
    // Exclusions for another account, or an empty set, change nothing.
    EXPECT_EQ(StripeFigures::includedSalesTotal(classified, usd, thisMonth,
                                                StripeFigures::SubscriptionExclusions{{acct1, {}}}),
              5000);

    // A sale whose source is unknown might belong to an excluded subscription.
    const StripeDashboardState unclassified =
        stripeWithSales({sale("ch_1", 2000, "usd", QStringLiteral("sub_rc")),
                         sale("ch_2", 3000, "usd", std::nullopt, false)});
    // The 3000 of ch_2 could belong to sub_rc or not, so neither 3000 nor 0 can be vouched for and
    // the total is withheld.
    EXPECT_EQ(StripeFigures::includedSalesTotal(unclassified, usd, thisMonth, excluding),
              std::nullopt);
    // Without exclusions it does not matter where a sale came from, so the same state gives 2000 +
    // 3000 = 5000.
    EXPECT_EQ(StripeFigures::includedSalesTotal(unclassified, usd, thisMonth), 5000);
}

// At start-up the saved report's figures come before its sales: they give the tray's totals and
// currencies exactly as the restored lists will, and nothing that needs the sales themselves.
TEST(StripeDashboardFiguresTest, SavedFiguresStandInForTheSalesUntilTheyAreIn) {
    StripeDashboardState restored =
        stripeWithSales({sale("ch_1", 2000, "usd", QStringLiteral("sub_rc")), sale("re_1", -500),
                         sale("ch_eur", 700, "eur")});
    restored.connectedAccounts.push_back(stripeAccount("acct_2"));
    restored.reportingTransactionsByAccount[acct2] = {sale("ch_9", 250, "gbp")};
    // The single-account view has its own list and its own loaded period. They are filled from the
    // entry of acct1 so that both views rest on the same sales.
    restored.loadedReportingPeriod = thisMonth;
    restored.reportingTransactions = restored.reportingTransactionsByAccount.at(acct1);
    restored.menuBarCurrency = QStringLiteral("eur");

    // Copied once restored is complete, so accounts and tray currency are equal in both. The lists
    // and loaded periods are then cleared, which leaves the saved figures as the source for what
    // early answers.
    StripeDashboardState early = restored;
    early.reportingTransactionsByAccount.clear();
    early.reportingTransactions.clear();
    early.loadedReportingPeriod.reset();
    early.includedSalesLoadedPeriod.reset();
    // The record holds its period, one summary per account and the time of its last update. The
    // summaries are made from the restored lists, so any difference found below lies in how they
    // are used. The time is fixed to keep the test independent of the clock.
    early.savedSalesFigures = StripeDashboardState::SavedSalesFigures{
        thisMonth,
        {{acct1, restored.reportingTransactionsByAccount.at(acct1).summary()},
         {acct2, restored.reportingTransactionsByAccount.at(acct2).summary()}},
        QDateTime::fromSecsSinceEpoch(1773000000, QTimeZone::utc())};

    for (const bool all : {false, true}) {
        SCOPED_TRACE(all ? "all accounts" : "one account");
        restored.isShowingAllAccounts = early.isShowingAllAccounts = all;
        EXPECT_EQ(StripeFigures::includedLiveReportingCurrencies(early),
                  StripeFigures::includedLiveReportingCurrencies(restored));
        EXPECT_EQ(StripeFigures::selectedAccountReportingCurrencies(early),
                  StripeFigures::selectedAccountReportingCurrencies(restored));
        // The chosen "eur" comes back in upper case, and acct1 has a sale in it, so it is found in
        // both views.
        EXPECT_EQ(StripeFigures::selectedAccountReportingCurrency(early), QStringLiteral("EUR"));
        for (const QString& code : {usd, QStringLiteral("EUR"), QStringLiteral("GBP")}) {
            SCOPED_TRACE(code.toStdString());
            // Two missing totals would compare equal, so this makes sure there is a figure before
            // the next check compares. It also holds for GBP in the single-account view, where
            // acct1 has no sale in that currency.
            EXPECT_TRUE(StripeFigures::selectedAccountSalesTotal(restored, code, thisMonth));
            EXPECT_EQ(StripeFigures::selectedAccountSalesTotal(early, code, thisMonth),
                      StripeFigures::selectedAccountSalesTotal(restored, code, thisMonth));
        }
    }
    // 2000 - 500 from acct1; the 250 of acct2 is in GBP and stays out of the USD total.
    EXPECT_EQ(StripeFigures::includedSalesTotal(early, usd, thisMonth), 1500);
    EXPECT_EQ(StripeFigures::savedSalesTime(early), early.savedSalesFigures->lastUpdated);

    // Leaving a subscription out needs the sales; an empty set leaves nothing out.
    const StripeFigures::SubscriptionExclusions excluding{{acct1, {QStringLiteral("sub_rc")}}};
    // Without the 2000 of sub_rc just the refund of 500 is left, so a total may be negative.
    EXPECT_EQ(StripeFigures::includedSalesTotal(restored, usd, thisMonth, excluding), -500);
    EXPECT_EQ(StripeFigures::includedSalesTotal(early, usd, thisMonth, excluding), std::nullopt);
    EXPECT_EQ(StripeFigures::includedSalesTotal(early, usd, thisMonth,
                                                StripeFigures::SubscriptionExclusions{{acct1, {}}}),
              1500);

    // Figures of another period, an account the record does not hold, a failed account: none.
    EXPECT_EQ(StripeFigures::includedSalesTotal(early, usd, StripeReportingPeriod::today),
              std::nullopt);
    StripeDashboardState third = early;
    // The saved record has no summary for acct_3, and one included account without figures is
    // enough to withhold the total.
    third.connectedAccounts.push_back(stripeAccount("acct_3"));
    EXPECT_EQ(StripeFigures::includedSalesTotal(third, usd, thisMonth), std::nullopt);
    StripeDashboardState failed = early;
    // acct2 has sales in GBP alone, yet its failure withholds the USD total as well, because a
    // failed account's other sales are unknown.
    failed.accountSalesFailures[acct2] = QStringLiteral("denied");
    EXPECT_EQ(StripeFigures::includedSalesTotal(failed, usd, thisMonth), std::nullopt);

    // Once sales of the period are in, they count and the saved figures do not.
    StripeDashboardState loaded = early;
    // The saved figures are still in this copy and would give 1500. The expected 4000 + 1 = 4001
    // shows that they are neither preferred nor added.
    loaded.reportingTransactionsByAccount = {{acct1, {sale("ch_new", 4000)}},
                                             {acct2, {sale("ch_new2", 1)}}};
    loaded.includedSalesLoadedPeriod = thisMonth;
    EXPECT_EQ(StripeFigures::includedSalesTotal(loaded, usd, thisMonth), 4001);
}

// In the third row neither gbp nor usd is loaded, and the answer is EUR although the jpy sale
// comes first: "first" means first in the sorted list of codes.
TEST(StripeDashboardFiguresTest, TrayCurrencyPrefersTheChosenOneThenUsdThenTheFirstLoaded) {
    const struct {
        const char* preferred;
        std::vector<const char*> loaded;
        std::optional<QString> expected;
    } cases[] = {
        {"eur", {"usd", "eur"}, QStringLiteral("EUR")},
        {"gbp", {"jpy", "usd"}, QStringLiteral("USD")},
        {"gbp", {"jpy", "eur"}, QStringLiteral("EUR")},
        {"gbp", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preferred);
        StripeDashboardState::Transactions sales;
        for (const char* code : c.loaded) {
            // One sale per code is enough, since the choice depends on which currencies occur; the
            // repeated id plays no part.
            sales.push_back(sale("ch", 100, code));
        }
        StripeDashboardState state = stripeWithSales(sales);
        state.menuBarCurrency = QString::fromLatin1(c.preferred);
        EXPECT_EQ(StripeFigures::selectedIncludedLiveCurrency(state), c.expected);
        // The two functions differ when nothing is loaded: the first gives std::nullopt, while
        // this one falls back to the chosen currency in upper case, "GBP" in the last row.
        EXPECT_EQ(StripeFigures::selectedMenuBarCurrency(state),
                  c.expected.value_or(QString::fromLatin1(c.preferred).toUpper()));
    }
}

TEST(StripeDashboardFiguresTest, MatchesSubscriptionsByTheirOwnOrTheirItemsIds) {
    StripeDashboardState state = stripeWithSales({});
    state.subscriptionsByAccountID[acct1] = {stripeSubscription("sub_a", QStringLiteral("si_a")),
                                             stripeSubscription("sub_b", QStringLiteral("si_b")),
                                             stripeSubscription("sub_c", QStringLiteral("si_c"))};

    // The given ids mix subscriptions and items, but the result holds subscription ids per
    // account: si_b leads to sub_b. sub_other fits nothing and is passed over, and sub_c is not
    // matched.
    const auto matched = StripeFigures::revenueCatMatchedStripeSubscriptions(
        state, {QStringLiteral("sub_a"), QStringLiteral("si_b"), QStringLiteral("sub_other")});
    // ASSERT stops the test here, because the next check reads through the optional.
    ASSERT_TRUE(matched.has_value());
    EXPECT_EQ(matched->at(acct1),
              (QSet<QString>{QStringLiteral("sub_a"), QStringLiteral("sub_b")}));

    // An item without id cannot be matched against item ids.
    StripeDashboardState unnamedItem = state;
    // sub_d carries an item without an id, so nobody can say whether si_b refers to it, and the
    // whole match is withheld even though sub_b fits.
    unnamedItem.subscriptionsByAccountID[acct1].push_back(stripeSubscription("sub_d"));
    EXPECT_FALSE(
        StripeFigures::revenueCatMatchedStripeSubscriptions(unnamedItem, {QStringLiteral("si_b")}));
    // sub_a is settled by the subscription's own id, so the unnamed item of sub_d does not stand
    // in the way.
    EXPECT_TRUE(StripeFigures::revenueCatMatchedStripeSubscriptions(unnamedItem,
                                                                    {QStringLiteral("sub_a")}));

    // Unknown subscriptions of an account in scope: nothing can be matched safely.
    StripeDashboardState failed = state;
    // The subscriptions loaded before are still stored, but the failed lookup means they may be
    // out of date, so they are not used.
    failed.subscriptionLookupFailuresByAccountID.insert(acct1);
    EXPECT_FALSE(
        StripeFigures::revenueCatMatchedStripeSubscriptions(failed, {QStringLiteral("sub_a")}));
    StripeDashboardState missing = state;
    // No entry for the account means its subscriptions are unknown, which is not the same as an
    // account that has none.
    missing.subscriptionsByAccountID.clear();
    EXPECT_FALSE(
        StripeFigures::revenueCatMatchedStripeSubscriptions(missing, {QStringLiteral("sub_a")}));
}

}  // namespace
}  // namespace vk
