/*
 * Pins what CombinedRevenueCardFigures derives from a Stripe state, a RevenueCat state and a
 * chosen source: the amount, the titles, the status line and the symbol beside it. Most tests
 * start from a ready state such as oneAccount and change the few fields that decide the outcome.
 * The CardCase table settles which message wins when several apply, and the MarkCase table
 * separates current figures from saved and missing ones. Further tests cover titles, the wording
 * of failure lines and the ActivityProviderFilter values. Expected times go through the same
 * locale and local-time conversion as the card's text, so they hold in any time zone.
 */
#include "reporting/ActivityProviderFilter.h"
#include "reporting/CombinedRevenueCardFigures.h"

#include "reporting/ReportingStates.h"
#include "revenuecat/RevenueCatCurrency.h"
#include "revenuecat/RevenueCatReportingError.h"

#include <QLocale>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace vk::test {
namespace {

using Source = OverviewRevenueSource;

// A Stripe account whose own sales of this month are loaded (the one-account figures), and
// which is included in the total (the all-accounts figures).
StripeDashboardState oneAccount(bool livemode, std::int64_t sales = 1250) {
    StripeDashboardState state = stripeWithSales({sale("ch_1", sales)});
    // front() needs at least one account in the state that stripeWithSales returns.
    state.connectedAccounts.front().livemode = livemode;
    state.connectedAccounts.front().name = QStringLiteral("Main Store");
    // The same sale feeds both scopes, so the one-account figure and the all-accounts figure both
    // come to 1250 by default.
    state.reportingTransactions = {sale("ch_1", sales)};
    // A figure counts only with a loaded period; the "Missing" mark case clears this one to take
    // the figure away.
    state.loadedReportingPeriod = StripeReportingPeriod::thisMonth;
    return state;
}

// One row of the table. The states come from functions, so each is built inside the running test
// and no row can alter another's data.
struct CardCase {
    const char* name;
    std::function<StripeDashboardState()> stripe;
    std::function<RevenueCatReportingState()> revenueCat;
    Source source;
    // Also selects which text the row checks: the status line and symbol when true, the message
    // for an unavailable source when false.
    bool connected;
    // In minor units, rounded to the nearest: 20 from RevenueCat is 2000, and 12.345 EUR is 1235,
    // not 1234. Empty means that no figure is shown, which is not the same as 0.
    std::optional<std::int64_t> amount;
    // Left empty where the row does not check the subtitle.
    QString subtitle;
    // Compared with statusText() for a connected source, otherwise with sourceUnavailableMessage.
    QString status;
    // Ignored when the source is not connected.
    QString symbol;
};

void PrintTo(const CardCase& c, std::ostream* out) {
    *out << c.name;
}

class CombinedRevenueCardFiguresTest : public ::testing::TestWithParam<CardCase> {};

TEST_P(CombinedRevenueCardFiguresTest, FigureAndStatusLine) {
    const CardCase& c = GetParam();
    // Both states are temporaries that end with this statement, so the card must have taken
    // everything it needs from them by then.
    const CombinedRevenueCardFigures card(c.stripe(), c.revenueCat(), c.source);
    EXPECT_EQ(card.hasConnectedProvider, c.connected);
    EXPECT_EQ(card.amount, c.amount);
    if (!c.subtitle.isEmpty()) {
        EXPECT_EQ(card.subtitle.toStdString(), c.subtitle.toStdString());
    }
    // A source that is not connected has no status line to check; its message asks the user to
    // connect instead.
    if (c.connected) {
        EXPECT_EQ(card.statusText().toStdString(), c.status.toStdString());
        EXPECT_EQ(card.statusSymbol().toStdString(), c.symbol.toStdString());
    } else {
        EXPECT_EQ(card.sourceUnavailableMessage.toStdString(), c.status.toStdString());
    }
}

// Together the rows fix an order for the status line. A grant that needs reconnecting beats an old
// failure, a failure beats the refreshing text, and the refreshing text beats the reason for a
// withheld figure. Notes about selection or scope appear when none of these apply. The row names
// become test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CombinedRevenueCardFiguresTest,
    ::testing::Values(
        CardCase{"AllWithNoIncludedAccountIsNotConnected",
                 [] {
                     StripeDashboardState state = oneAccount(true);
                     // The account is still connected but left out of the total, so for
                     // Source::all nothing counts as connected, and the amount is 0 instead of
                     // empty.
                     state.connectedAccounts.front().includedInTotal = false;
                     return state;
                 },
                 revenueCatNotConnected, Source::all, false, 0, QString(),
                 QStringLiteral("Connect Stripe or RevenueCat to show revenue."), QString()},
        CardCase{"AllWithStripeAloneNamesTheMissingProjects", [] { return oneAccount(true); },
                 revenueCatNotConnected, Source::all, true, 1250,
                 QStringLiteral("This month \u00B7 RevenueCat plus non-overlapping Stripe"),
                 QStringLiteral("No RevenueCat projects are included in this total."),
                 QStringLiteral("checkmark.circle")},
        CardCase{"AllWithUnknownOverlapIsWithheld", [] { return oneAccount(true); },
                 [] {
                     RevenueCatReportingState state = revenueCatWithRevenue(20);
                     // Without these ids the card cannot tell which Stripe sales RevenueCat
                     // already includes. Adding 1250 to 2000 might count a sale twice, so the
                     // total is withheld although both parts are loaded.
                     state.stripeSubscriptionIDsByProjectID.clear();
                     return state;
                 },
                 Source::all, true, std::nullopt, QString(),
                 QStringLiteral("All revenue is unavailable for this period. Refresh the source "
                                "to try again."),
                 QStringLiteral("info.circle")},
        CardCase{"SavedFiguresSayTheSavedDataLineWithTheirTime",
                 [] {
                     StripeDashboardState state = oneAccount(true);
                     // Saved data keeps its figure of 1250 but loses the tick, and the line gains
                     // the time from lastUpdated.
                     state.showingSavedReport = true;
                     state.lastUpdated = QDateTime(QDate(2026, 3, 10), QTime(12, 0), QTimeZone::utc());
                     return state;
                 },
                 revenueCatNotConnected, Source::all, true, 1250, QString(),
                 QStringLiteral("Showing saved Stripe data. Refreshing when the network is "
                                "available. Figures from ") +
                     QLocale().toString(QDateTime(QDate(2026, 3, 10), QTime(12, 0),
                                                  QTimeZone::utc())
                                            .toLocalTime(),
                                        QLocale::ShortFormat) +
                     QLatin1Char('.'),
                 QStringLiteral("info.circle")},
        CardCase{"ACurrencyRevenueCatDoesNotReportInIsSaidAsSuch",
                 [] {
                     // 900 is 9.00 francs. The Stripe side has a figure here, so the missing total
                     // comes from RevenueCat's side alone.
                     StripeDashboardState state = stripeWithSales({sale("ch_1", 900, "chf")});
                     state.menuBarCurrency = QStringLiteral("CHF");
                     return state;
                 },
                 [] {
                     RevenueCatReportingState state = revenueCatWithRevenue(20);
                     // Revenue, period and currency are cleared together, which leaves RevenueCat
                     // with no figure loaded for francs.
                     state.revenue.reset();
                     state.loadedPeriod.reset();
                     state.loadedCurrency.reset();
                     // This reason is shown word for word, without the "Couldn't refresh" opening
                     // and the project's name that other failures get, because trying again would
                     // not help.
                     state.revenueFailuresByProjectID[proj1] =
                         revenuecat::unacceptedCurrencyText(QStringLiteral("CHF"));
                     return state;
                 },
                 Source::all, true, std::nullopt, QString(),
                 revenuecat::unacceptedCurrencyText(QStringLiteral("CHF")),
                 QStringLiteral("info.circle")},
        CardCase{"RefreshingComesBeforeTheWithheldReason",
                 [] {
                     StripeDashboardState state = oneAccount(true);
                     // The overlap is unknown here too, as in the withheld row above, but while a
                     // load is running the card says so instead of calling the total unavailable.
                     state.isLoading = true;
                     return state;
                 },
                 [] {
                     RevenueCatReportingState state = revenueCatWithRevenue(20);
                     state.stripeSubscriptionIDsByProjectID.clear();
                     return state;
                 },
                 Source::all, true, std::nullopt, QString(),
                 CombinedRevenueCardFigures::refreshingText(), QStringLiteral("info.circle")},
        CardCase{"FailuresComeFirstByNameEvenWithAFigure",
                 [] {
                     StripeDashboardState state = oneAccount(true);
                     // Loading is left on to show that failures are reported even during a
                     // refresh.
                     state.isLoading = true;
                     // acct_1 is in the state, so its failure appears under the account's name,
                     // Main Store.
                     state.accountSalesFailures[QStringLiteral("acct_1")] =
                         QStringLiteral("timed out");
                     // No listed account has this id, so the line falls back to "Stripe account",
                     // which sorts after Main Store.
                     state.accountSalesFailures[QStringLiteral("acct_gone")] =
                         QStringLiteral("revoked");
                     return state;
                 },
                 [] {
                     RevenueCatReportingState state = revenueCatWithRevenue(20);
                     // Must not appear in the line: the source is Stripe alone, so RevenueCat's
                     // failures are left out.
                     state.revenueFailuresByProjectID[QStringLiteral("proj_old")] =
                         QStringLiteral("not found");
                     return state;
                 },
                 Source::stripe, true, 1250, QString(),
                 QStringLiteral("Couldn\u2019t refresh: Main Store: timed out; Stripe account: "
                                "revoked"),
                 QStringLiteral("info.circle")},
        // The grant expired after a refresh failed: the figure is Stripe's alone and says so,
        // and the line asks for a new connection instead of repeating the old failure.
        CardCase{"AllWithAGrantToReconnectIsStripeAlone", [] { return oneAccount(true); },
                 [] {
                     RevenueCatReportingState state = revenueCatWithRevenue(20);
                     // Dropping the connection takes RevenueCat's 2000 out of the total although
                     // the revenue is still in the state, which leaves Stripe's 1250.
                     state.isConnected = false;
                     // Selects the "access expired" wording.
                     state.missingGrantReason = RevenueCatReportingError::unauthorized;
                     // Left in place so that the row fails if the old failure is repeated beside
                     // the request to reconnect.
                     state.revenueFailuresByProjectID[proj1] =
                         QStringLiteral("RevenueCat returned data VembaKrolt couldn\u2019t read.");
                     return state;
                 },
                 Source::all, true, 1250,
                 QStringLiteral("This month \u00B7 included Live accounts"),
                 QStringLiteral("RevenueCat access expired. Reconnect RevenueCat to continue."),
                 QStringLiteral("info.circle")},
        CardCase{"AllListsStripeThenRevenueCatFailures",
                 [] {
                     StripeDashboardState state = oneAccount(true);
                     // The same failure leaves 1250 standing when the source is Stripe alone;
                     // here, with a RevenueCat failure beside it, the total is withheld.
                     state.accountSalesFailures[QStringLiteral("acct_1")] =
                         QStringLiteral("timed out");
                     return state;
                 },
                 [] {
                     RevenueCatReportingState state = revenueCatWithRevenue(20);
                     // An unlisted project is called "RevenueCat project", just as an unlisted
                     // Stripe account gets a general name.
                     state.revenueFailuresByProjectID[QStringLiteral("proj_old")] =
                         QStringLiteral("not found");
                     return state;
                 },
                 Source::all, true, std::nullopt, QString(),
                 QStringLiteral("Couldn\u2019t refresh: Main Store: timed out; RevenueCat "
                                "project: not found"),
                 QStringLiteral("info.circle")},
        // A refresh that failed before it read the revenue leaves the saved figure, which says
        // so first; Stripe's figure does not rest on it.
        CardCase{"RevenueCatsFailedReportLeavesASavedFigure", [] { return StripeDashboardState(); },
                 [] {
                     RevenueCatReportingState state = revenueCatWithRevenue(20);
                     // A failure of the whole report is named before those of single projects, and
                     // the 20.00 already read stays on show as 2000.
                     state.reportFailure = QStringLiteral("unavailable");
                     state.revenueFailuresByProjectID[QStringLiteral("proj_old")] =
                         QStringLiteral("not found");
                     return state;
                 },
                 Source::revenueCat, true, 2000, QString(),
                 QStringLiteral("Couldn\u2019t refresh: RevenueCat: unavailable; RevenueCat "
                                "project: not found"),
                 QStringLiteral("info.circle")},
        CardCase{"StripeDoesNotRestOnRevenueCatsFailedReport", [] { return oneAccount(true); },
                 [] {
                     RevenueCatReportingState state = revenueCatWithRevenue(20);
                     // The same report failure as in the row above, which here changes neither the
                     // figure, the line nor the tick.
                     state.reportFailure = QStringLiteral("unavailable");
                     return state;
                 },
                 Source::stripe, true, 1250, QString(),
                 QStringLiteral("Showing Main Store \u00B7 sales less refunds before fees"),
                 QStringLiteral("checkmark.circle")},
        CardCase{"OneTestAccountIsShownApart", [] { return oneAccount(false); },
                 revenueCatNotConnected, Source::stripe, true, 1250,
                 QStringLiteral("This month \u00B7 Test account"),
                 QStringLiteral("Test account data is shown separately and is never included in "
                                "live totals."),
                 QStringLiteral("checkmark.circle")},
        CardCase{"OneLiveAccountNamesItself", [] { return oneAccount(true); },
                 revenueCatNotConnected, Source::stripe, true, 1250,
                 QStringLiteral("This month \u00B7 Live account"),
                 QStringLiteral("Showing Main Store \u00B7 sales less refunds before fees"),
                 QStringLiteral("checkmark.circle")},
        CardCase{"StripeWithoutASelectedAccount",
                 [] {
                     StripeDashboardState state = oneAccount(true);
                     // The id matches no connected account, so there is no figure to show,
                     // although the source still counts as connected.
                     state.selectedAccountID = QStringLiteral("acct_removed");
                     return state;
                 },
                 revenueCatNotConnected, Source::stripe, true, std::nullopt,
                 QStringLiteral("This month \u00B7 Test account"),
                 QStringLiteral("No visible Stripe account is selected. Choose an account or make "
                                "one visible in Integrations."),
                 QStringLiteral("info.circle")},
        CardCase{"StripeAllAccountsWithNoneVisible",
                 [] {
                     StripeDashboardState state = oneAccount(true);
                     state.isShowingAllAccounts = true;
                     // Visibility and inclusion in the total are separate flags. Hiding the
                     // account changes the status line, while the 1250 it contributes stays.
                     state.connectedAccounts.front().isVisible = false;
                     return state;
                 },
                 revenueCatNotConnected, Source::stripe, true, 1250,
                 QStringLiteral("This month \u00B7 included Live accounts"),
                 QStringLiteral("No visible Stripe account contributes to this total. Choose "
                                "accounts in Integrations."),
                 QStringLiteral("checkmark.circle")},
        CardCase{"RevenueCatConvertsItsRevenueToMinorUnits", [] { return StripeDashboardState(); },
                 [] { return revenueCatWithRevenue(12.345, "EUR"); }, Source::revenueCat, true,
                 1235, QStringLiteral("This month \u00B7 RevenueCat"),
                 QStringLiteral("Showing RevenueCat reported revenue"),
                 QStringLiteral("checkmark.circle")},
        CardCase{"RevenueCatWithoutASelectedProject", [] { return StripeDashboardState(); },
                 [] {
                     RevenueCatReportingState state = revenueCatWithRevenue(5);
                     // The revenue does not depend on the selection: 5 still gives 500 with a
                     // tick, and only the line asks for a project.
                     state.selectedProjectID.reset();
                     return state;
                 },
                 Source::revenueCat, true, 500, QString(),
                 QStringLiteral("No visible RevenueCat project is selected. Choose a project or "
                                "make one visible in Integrations."),
                 QStringLiteral("checkmark.circle")},
        // At launch, before the grant has been read: the Stripe part alone is no total, and
        // nothing is "unavailable" yet.
        CardCase{"AllWaitsForTheRevenueCatGrant", [] { return oneAccount(true); },
                 [] { return RevenueCatReportingState(); }, Source::all, true, std::nullopt,
                 QString(), CombinedRevenueCardFigures::refreshingText(),
                 QStringLiteral("info.circle")},
        CardCase{"RevenueCatNotConnected", [] { return oneAccount(true); }, revenueCatNotConnected,
                 Source::revenueCat, false, std::nullopt, QString(),
                 QStringLiteral("Connect RevenueCat and select a visible project to show its "
                                "revenue."),
                 QString()}),
    [](const ::testing::TestParamInfo<CardCase>& testCase) {
        return std::string(testCase.param.name);
    });

// The mark beside the status line says whether the figure is current: only a figure read in the
// last refresh takes the tick; saved figures kept through Stripe's 429 or 5xx, or while offline,
// take the information mark like a missing one, for each source that reads Stripe's sales.
struct MarkCase {
    const char* name;
    // Absent: the figure was read just now; otherwise it was restored after a refresh failed so.
    std::optional<StripeSandboxError> savedThrough;
    // Takes the figure away without any saved data, so that a missing figure can be told from an
    // old one.
    bool missing;
    // %1 stands for the time the figures were read. Compared only in rows with savedThrough set.
    const char* line;
    const char* symbol;
};

void PrintTo(const MarkCase& c, std::ostream* out) {
    *out << c.name;
}

class CombinedRevenueCardMarkTest : public ::testing::TestWithParam<MarkCase> {};

TEST_P(CombinedRevenueCardMarkTest, FollowsWhatTheFiguresAre) {
    const MarkCase& c = GetParam();
    const QDateTime readAt(QDate(2026, 3, 10), QTime(12, 0), QTimeZone::utc());
    StripeDashboardState stripe = oneAccount(true);
    // The flag marks the figures as saved, the cause picks the wording (busy, unavailable or
    // offline), and lastUpdated supplies the time at the end of the line.
    if (c.savedThrough) {
        stripe.showingSavedReport = true;
        stripe.savedDataCause = *c.savedThrough;
        stripe.lastUpdated = readAt;
    }
    // Both periods are cleared because the loop below checks the all-accounts total as well as the
    // one-account figure.
    if (c.missing) {
        stripe.includedSalesLoadedPeriod.reset();
        stripe.loadedReportingPeriod.reset();
    }
    // Converted to local time in the short format, as the card does, so the comparison does not
    // depend on where the test runs.
    const QString time = QLocale().toString(readAt.toLocalTime(), QLocale::ShortFormat);
    // With RevenueCat not connected both sources rest on Stripe's sales alone, so one row's
    // amount, symbol and saved-data line must hold for both.
    for (const Source source : {Source::all, Source::stripe}) {
        const CombinedRevenueCardFigures card(stripe, revenueCatNotConnected(), source);
        EXPECT_EQ(card.amount.has_value(), !c.missing) << title(source).toStdString();
        EXPECT_EQ(card.statusSymbol().toStdString(), c.symbol) << title(source).toStdString();
        // For current or missing figures the line differs between the two sources, so one expected
        // text could not fit both.
        if (c.savedThrough) {
            EXPECT_EQ(card.statusText(), QString::fromUtf8(c.line).arg(time))
                << title(source).toStdString();
        }
    }
}

// Only the first row earns the tick. The three saved rows keep their amount and still get the
// information mark, the same one a missing figure gets.
INSTANTIATE_TEST_SUITE_P(
    Figures, CombinedRevenueCardMarkTest,
    ::testing::Values(
        MarkCase{"Current", std::nullopt, false, "", "checkmark.circle"},
        MarkCase{"SavedThroughARateLimit", StripeSandboxError::rateLimited, false,
                 "Showing saved Stripe data. Stripe is busy right now; the figures will refresh "
                 "shortly. Figures from %1.",
                 "info.circle"},
        MarkCase{"SavedThroughAnOutage", StripeSandboxError::unavailable, false,
                 "Showing saved Stripe data. Stripe is unavailable right now; the figures will "
                 "refresh when it is back. Figures from %1.",
                 "info.circle"},
        MarkCase{"SavedWhileOffline", StripeSandboxError::network, false,
                 "Showing saved Stripe data. Refreshing when the network is available. Figures "
                 "from %1.",
                 "info.circle"},
        MarkCase{"Missing", std::nullopt, true, "", "info.circle"}),
    [](const ::testing::TestParamInfo<MarkCase>& testCase) {
        return std::string(testCase.param.name);
    });

TEST(CombinedRevenueCardFiguresTitles, FollowTheSourceAndTheScope) {
    const StripeDashboardState one = oneAccount(true);
    StripeDashboardState all = one;
    all.isShowingAllAccounts = true;
    // A default state is enough, as the titles checked here come from the source and the Stripe
    // scope and not from RevenueCat's data.
    const RevenueCatReportingState none;
    EXPECT_EQ(CombinedRevenueCardFigures(one, none, Source::all).title, QStringLiteral("Total"));
    // With one account selected the title carries its name; once all accounts are shown it becomes
    // "Stripe total".
    EXPECT_EQ(CombinedRevenueCardFigures(one, none, Source::stripe).title,
              QStringLiteral("Main Store revenue"));
    EXPECT_EQ(CombinedRevenueCardFigures(all, none, Source::stripe).title,
              QStringLiteral("Stripe total"));
    EXPECT_EQ(CombinedRevenueCardFigures(one, none, Source::revenueCat).title,
              QStringLiteral("RevenueCat revenue"));
    EXPECT_EQ(CombinedRevenueCardFigures(one, none, Source::revenueCat).connectButtonTitle(),
              QStringLiteral("Connect RevenueCat"));
    // With this policy set, the message for all accounts names Debug Test accounts beside the Live
    // ones.
    all.modePolicy = ProviderModePolicy(true);
    EXPECT_EQ(CombinedRevenueCardFigures(all, none, Source::stripe).activityMessage,
              QStringLiteral("Total for included Live and Debug Test Stripe accounts."));
}

// Each failure is named once: by its account or project, and by the provider only when the
// reason does not begin with the provider's name already, nor names it anywhere where the
// account or project is not known by name. The tray's tool tip shows RevenueCat's
// part of the same line.
TEST(CombinedRevenueCardFiguresFailureLine, NamesEachFailedSourceOnce) {
    // One row of the table. The three failures are independent, and an empty one means that this
    // source did not fail.
    struct Case {
        const char* name;
        std::optional<QString> reportFailure;
        std::optional<QString> projectFailure;
        std::optional<QString> stripeFailure;
        QString line;
        // The failure belongs to a project or account no longer listed (its name unknown).
        bool unknown = false;
    };
    // These reasons come from the real error texts while the expected lines are written out, so
    // rewording an error breaks the rows that quote it.
    const QString unavailable = errorDescription(RevenueCatReportingError::unavailable);
    const QString unreadable = errorDescription(RevenueCatReportingError::invalidResponse);
    // A reason is matched on the provider's whole name. "RevenueCatalog failed" only shares its
    // first letters and still gets "RevenueCat: " in front, while "RevenueCat data is temporarily
    // unavailable." stands alone. A listed project keeps its own name even before such a reason,
    // giving "Project One: RevenueCat data is...". Parts are joined with "; " and keep their own
    // full stop, hence "reached.; RevenueCat returned".
    const std::vector<Case> cases = {
        {"RevenueCatsUnavailableReason",
         unavailable,
         {},
         {},
         QStringLiteral("Couldn\u2019t refresh: RevenueCat data is temporarily unavailable.")},
        {"RevenueCatsUnreadableAnswer",
         unreadable,
         {},
         {},
         QStringLiteral("Couldn\u2019t refresh: RevenueCat returned data VembaKrolt "
                        "couldn\u2019t read.")},
        {"AReasonWithoutTheProviderIsNamed",
         QStringLiteral("timed out"),
         {},
         {},
         QStringLiteral("Couldn\u2019t refresh: RevenueCat: timed out")},
        {"AWordThatOnlyStartsLikeTheProviderIsNamed",
         QStringLiteral("RevenueCatalog failed"),
         {},
         {},
         QStringLiteral("Couldn\u2019t refresh: RevenueCat: RevenueCatalog failed")},
        {"AProjectKeepsItsName",
         {},
         unavailable,
         {},
         QStringLiteral("Couldn\u2019t refresh: Project One: RevenueCat data is temporarily "
                        "unavailable.")},
        {"AStripeAccountKeepsItsName",
         unreadable,
         {},
         QStringLiteral("Stripe could not be reached."),
         QStringLiteral("Couldn\u2019t refresh: Main Store: Stripe could not be reached.; "
                        "RevenueCat returned data VembaKrolt couldn\u2019t read.")},
        {"AReasonThatNamesTheProviderLaterStandsAlone",
         errorDescription(RevenueCatReportingError::noProjects),
         {},
         {},
         QStringLiteral("Couldn\u2019t refresh: No RevenueCat projects are available to this "
                        "authorization.")},
        {"AnUnknownProjectIsNotNamedAfterTheProviderTwice",
         {},
         unavailable,
         {},
         QStringLiteral("Couldn\u2019t refresh: RevenueCat data is temporarily unavailable."),
         true},
        {"AnUnknownProjectKeepsItsStandInBeforeAReasonWithoutTheProvider",
         {},
         QStringLiteral("timed out"),
         {},
         QStringLiteral("Couldn\u2019t refresh: RevenueCat project: timed out"),
         true},
        {"AnUnknownStripeAccountIsNotNamedTwice",
         {},
         {},
         QStringLiteral("Stripe could not be reached."),
         QStringLiteral("Couldn\u2019t refresh: Stripe could not be reached."),
         true},
    };
    for (const Case& c : cases) {
        // All rows share one test, so this puts the row's name into any failure message.
        SCOPED_TRACE(c.name);
        StripeDashboardState stripe = oneAccount(true);
        if (c.stripeFailure) {
            // The state lists acct_1 but not acct_gone, so the choice of key decides whether the
            // card can find a name.
            stripe.accountSalesFailures[c.unknown ? QStringLiteral("acct_gone")
                                                  : QStringLiteral("acct_1")] = *c.stripeFailure;
        }
        RevenueCatReportingState revenueCat = revenueCatWithRevenue(20);
        revenueCat.reportFailure = c.reportFailure;
        if (c.projectFailure) {
            revenueCat.revenueFailuresByProjectID[c.unknown ? QStringLiteral("proj_old") : proj1] =
                *c.projectFailure;
        }
        // Source::all lets failures of both providers reach the same line.
        const CombinedRevenueCardFigures card(stripe, revenueCat, Source::all);
        EXPECT_EQ(card.statusText().toStdString(), c.line.toStdString());
        // revenueCatFailureDetail covers RevenueCat's part only, so it can equal the whole line
        // just where Stripe did not fail. It includes the "Couldn't refresh" opening.
        if (!c.stripeFailure) {
            EXPECT_EQ(CombinedRevenueCardFigures::revenueCatFailureDetail(revenueCat, Source::all),
                      c.line);
        }
    }
}

TEST(ActivityProviderFilterTest, MenuOrderTitlesAndExactRawValues) {
    // Joining every entry into one string checks order, titles and raw values in a single
    // comparison; a filter added, moved or renamed changes it.
    QStringList entries;
    for (ActivityProviderFilter filter : allActivityProviderFilters) {
        entries << rawValue(filter) + u'=' + title(filter);
        // Each raw value must lead back to the filter it came from.
        EXPECT_EQ(activityProviderFilterFromRawValue(rawValue(filter)), filter);
    }
    EXPECT_EQ(entries.join(u','), QStringLiteral("all=All,stripe=Stripe,revenueCat=RevenueCat"));
    // The lookup is case-sensitive: the raw value is "revenueCat", and other spellings give
    // nothing instead of a default.
    EXPECT_EQ(activityProviderFilterFromRawValue(u"revenuecat"), std::nullopt);
    // The filter for all lets Stripe through, while a filter for one provider shuts the other out.
    EXPECT_TRUE(includesStripe(ActivityProviderFilter::all));
    EXPECT_FALSE(includesStripe(ActivityProviderFilter::revenueCat));
    EXPECT_FALSE(includesRevenueCat(ActivityProviderFilter::stripe));
}

}  // namespace
}  // namespace vk::test
