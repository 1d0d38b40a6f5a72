/*
 * Checks the two static functions that decide what the tray label says, with no tray item, model
 * or network involved. One table pairs hand-set inputs with the label text, accessible name and
 * tool tip that textsFor must return for them. The other fills a RevenueCatReportingState by hand
 * and checks which amount, if any, revenueCatDisplayValue reads from it. Each row becomes its own
 * test, named by the row, and shares no state with the others, so a new rule is covered by adding
 * a row.
 */
#include "app/tray/MenuBarStatusLabel.h"

#include <gtest/gtest.h>

namespace vk::test {
namespace {

using Inputs = MenuBarStatusLabel::Inputs;

// One row of the label table. An empty text means no label beside the icon, which is a different
// result from a label holding a dash or an ellipsis.
struct LabelCase {
    const char* name;
    Inputs inputs;
    std::optional<QString> text;
    QString accessibility;
    QString help;
};

// The baseline of the label rows: both connection statuses have been read and the period is named.
// Everything else stays at its default, so a row sets just the inputs it is about. The period
// title has to be here because the tool tip of a shown figure starts with it.
Inputs loaded(OverviewRevenueSource source) {
    Inputs inputs;
    inputs.source = source;
    inputs.stripeConnectionStatusLoaded = true;
    inputs.revenueCatConnectionStatusLoaded = true;
    inputs.periodTitle = QStringLiteral("This month");
    return inputs;
}

// Builds the rows in small scopes so that one block's inputs cannot leak into the next. Where a
// block pushes two rows, the first holds its own copy of the inputs, so changing them afterwards
// affects the second alone.
std::vector<LabelCase> labelCases() {
    // Expected where there is neither a figure nor a more specific message, reason or loading
    // state to report.
    const QString noValueHelp =
        QStringLiteral("Open VembaKrolt to check the selected revenue source.");
    const QString loadingHelp = QStringLiteral("Loading the revenue\u2026");
    std::vector<LabelCase> cases;
    {
        Inputs in = loaded(OverviewRevenueSource::all);
        // A given figure is shown although no provider is marked connected here; a zero amount
        // counts as a figure and is not treated as missing.
        in.selectedDisplayValue = QStringLiteral("$0.00");
        cases.push_back({"NothingConnectedShowsTheZeroTotal", in, QStringLiteral("$0.00"),
                         QStringLiteral("VembaKrolt, All, $0.00"),
                         QStringLiteral("This month \u00b7 All: $0.00")});
    }
    {
        Inputs in = loaded(OverviewRevenueSource::all);
        in.stripeConnected = true;
        // Under All, one provider's loading is enough for the ellipsis, even when the connected
        // one is the other.
        in.revenueCatLoading = true;
        cases.push_back({"LoadingShowsAnEllipsis", in, QStringLiteral("\u2026"),
                         QStringLiteral("VembaKrolt, All, loading"), loadingHelp});
        // The same inputs plus a message: the tool tip changes, while the label and accessible
        // name go on saying loading.
        in.reportingMessage = QStringLiteral("Stripe could not be reached.");
        cases.push_back({"LoadingKeepsTheReportingMessage", in, QStringLiteral("\u2026"),
                         QStringLiteral("VembaKrolt, All, loading"),
                         QStringLiteral("Stripe could not be reached.")});
    }
    {
        Inputs in = loaded(OverviewRevenueSource::all);
        // Connected, idle and without a figure is the state that gives the dash; the message then
        // explains it in the tool tip.
        in.revenueCatConnected = true;
        in.reportingMessage = QStringLiteral("Stripe could not be reached.");
        cases.push_back({"ConnectedButUnavailableShowsADash", in, QStringLiteral("\u2014"),
                         QStringLiteral("VembaKrolt, All, revenue unavailable"),
                         QStringLiteral("Stripe could not be reached.")});
    }
    {
        // Between the refreshes of a first overlap read that spans several: still on its way.
        Inputs in = loaded(OverviewRevenueSource::all);
        in.stripeConnected = true;
        in.revenueCatConnected = true;
        // Neither loading flag is set, so this input alone separates the row from the dash of a
        // connected, idle source.
        in.overlapReadUnderWay = true;
        cases.push_back({"AFirstOverlapReadUnderWayIsLoading", in, QStringLiteral("\u2026"),
                         QStringLiteral("VembaKrolt, All, loading"), loadingHelp});
    }
    {
        // A currency RevenueCat does not report in: the tool tip gives the card's reason.
        Inputs in = loaded(OverviewRevenueSource::all);
        in.stripeConnected = true;
        in.revenueCatConnected = true;
        // The reason takes the place of the general advice to open the application.
        in.unsupportedCurrencyReason = QStringLiteral("RevenueCat reports only in USD.");
        cases.push_back({"AnUnsupportedCurrencyNamesTheReason", in, QStringLiteral("\u2014"),
                         QStringLiteral("VembaKrolt, All, revenue unavailable"),
                         QStringLiteral("RevenueCat reports only in USD.")});
    }
    {
        Inputs in = loaded(OverviewRevenueSource::stripe);
        // RevenueCat's connection does not count for the Stripe source, so there is no label at
        // all. The accessible name still has to say that revenue is unavailable.
        in.revenueCatConnected = true;
        cases.push_back({"StripeNotConnectedShowsTheIconAlone", in, std::nullopt,
                         QStringLiteral("VembaKrolt, Stripe, revenue unavailable"), noValueHelp});
    }
    {
        Inputs in = loaded(OverviewRevenueSource::stripe);
        // The difference from the icon alone above: an unread status may still turn out to be
        // connected, so the label waits.
        in.stripeConnectionStatusLoaded = false;
        cases.push_back({"BeforeTheConnectionStatusLoads", in, QStringLiteral("\u2026"),
                         QStringLiteral("VembaKrolt, Stripe, loading"), loadingHelp});
    }
    {
        // Stripe is connected and idle, but whether RevenueCat belongs in the total is not
        // known yet: waiting, not a dash.
        Inputs in = loaded(OverviewRevenueSource::all);
        in.stripeConnected = true;
        in.revenueCatConnectionStatusLoaded = false;
        cases.push_back({"AllWaitsForTheRevenueCatGrant", in, QStringLiteral("\u2026"),
                         QStringLiteral("VembaKrolt, All, loading"), loadingHelp});
        // Same inputs, other source: RevenueCat's unread status no longer matters, and connected,
        // idle Stripe without a figure gives the dash.
        in.source = OverviewRevenueSource::stripe;
        cases.push_back({"StripeDoesNotWaitForRevenueCat", in, QStringLiteral("\u2014"),
                         QStringLiteral("VembaKrolt, Stripe, revenue unavailable"), noValueHelp});
    }
    {
        Inputs in = loaded(OverviewRevenueSource::stripe);
        in.stripeConnected = true;
        // The amount arrives already formatted and must reach all three texts unchanged, here a
        // currency without decimals.
        in.selectedDisplayValue = QStringLiteral("\u00a51,200");
        in.periodTitle = QStringLiteral("Today");
        cases.push_back({"StripeFigure", in, QStringLiteral("\u00a51,200"),
                         QStringLiteral("VembaKrolt, Stripe, \u00a51,200"),
                         QStringLiteral("Today \u00b7 Stripe: \u00a51,200")});
    }
    {
        // Saved figures shown while Stripe is out of reach: the tool tip says so, with their time.
        Inputs in = loaded(OverviewRevenueSource::all);
        in.stripeConnected = true;
        in.selectedDisplayValue = QStringLiteral("$10.00");
        // The note goes on a line of its own under the figure, and stays out of the label and the
        // accessible name.
        in.savedDataNote = QStringLiteral("Showing saved Stripe data. Figures from 3/10/26 12:00.");
        cases.push_back({"SavedFiguresSayTheirTime", in, QStringLiteral("$10.00"),
                         QStringLiteral("VembaKrolt, All, $10.00"),
                         QStringLiteral("This month \u00b7 All: $10.00\nShowing saved Stripe data. "
                                        "Figures from 3/10/26 12:00.")});
        // RevenueCat's part was not refreshed either: its line follows, with the reason.
        in.revenueCatFailureDetail =
            QStringLiteral("Couldn\u2019t refresh: RevenueCat data is temporarily unavailable.");
        // The tool tip now has three lines in a fixed order: figure, saved-data note, RevenueCat's
        // failure.
        cases.push_back({"BothSavedPartsSayWhy", in, QStringLiteral("$10.00"),
                         QStringLiteral("VembaKrolt, All, $10.00"),
                         QStringLiteral("This month \u00b7 All: $10.00\nShowing saved Stripe data. "
                                        "Figures from 3/10/26 12:00.\nCouldn\u2019t refresh: "
                                        "RevenueCat data is temporarily unavailable.")});
    }
    {
        Inputs in = loaded(OverviewRevenueSource::revenueCat);
        // As with the zero total, a figure at hand outranks the missing connection.
        in.selectedDisplayValue = QStringLiteral("$12.50");
        cases.push_back({"RevenueCatFigureWhileDisconnected", in, QStringLiteral("$12.50"),
                         QStringLiteral("VembaKrolt, RevenueCat, $12.50"),
                         QStringLiteral("This month \u00b7 RevenueCat: $12.50")});
    }
    {
        Inputs in = loaded(OverviewRevenueSource::revenueCat);
        in.revenueCatConnected = true;
        // Stripe's loading gives the ellipsis even though RevenueCat is the selected source.
        in.stripeLoading = true;
        cases.push_back({"RevenueCatConnectedWhileStripeLoads", in, QStringLiteral("\u2026"),
                         QStringLiteral("VembaKrolt, RevenueCat, loading"), loadingHelp});
    }
    {
        // No Secret Service: the figure cannot come, and the tool tip says why.
        Inputs in = loaded(OverviewRevenueSource::all);
        // An unread status would otherwise mean loading; the missing keyring must win, or the
        // label would wait for a figure that cannot come.
        in.stripeConnectionStatusLoaded = false;
        in.keyringUnavailable = true;
        cases.push_back({"NoKeyringShowsADashAndSaysWhy", in, QStringLiteral("\u2014"),
                         QStringLiteral("VembaKrolt, All, revenue unavailable"),
                         MenuBarStatusLabel::keyringUnavailableText()});
        // A figure outranks the missing keyring in turn, and the tool tip returns to its usual
        // form.
        in.selectedDisplayValue = QStringLiteral("$3.00");
        cases.push_back({"NoKeyringKeepsAFigureItHas", in, QStringLiteral("$3.00"),
                         QStringLiteral("VembaKrolt, All, $3.00"),
                         QStringLiteral("This month \u00b7 All: $3.00")});
    }
    return cases;
}

class MenuBarStatusLabelTexts : public ::testing::TestWithParam<LabelCase> {};

// Compares all three texts for each row, so a change to one of them cannot slip by while the label
// still matches.
TEST_P(MenuBarStatusLabelTexts, FollowTheSourceAndState) {
    const LabelCase& c = GetParam();
    const MenuBarStatusLabel::Texts texts = MenuBarStatusLabel::textsFor(c.inputs);
    EXPECT_EQ(texts.statusItemText, c.text);
    EXPECT_EQ(texts.accessibilityLabel, c.accessibility);
    EXPECT_EQ(texts.helpText, c.help);
}

// The row's name becomes the end of the test's name, so GoogleTest needs it to be unique within
// the table and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, MenuBarStatusLabelTexts, ::testing::ValuesIn(labelCases()),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// One row of the RevenueCat table: the parts of the state that vary. An empty expected value means
// that no amount may be shown.
struct RevenueCatValueCase {
    const char* name;
    bool connected;
    bool showingAllProjects;
    StripeReportingPeriod loadedPeriod;
    std::optional<QString> expected;
};

// The RevenueCat figure reads what the model holds for the tray's period and currency, connected
// or not.
class RevenueCatDisplayValue : public ::testing::TestWithParam<RevenueCatValueCase> {};

// The request is fixed at this month in USD, so a row with another loadedPeriod holds revenue that
// does not answer it.
TEST_P(RevenueCatDisplayValue, ReadsTheHeldRevenueWhateverTheConnection) {
    const RevenueCatValueCase& c = GetParam();
    RevenueCatReportingState state;
    state.isConnected = c.connected;
    state.isShowingAllProjects = c.showingAllProjects;
    // The currency is in lower case here and in capitals in the request; the rows showing $49.99
    // need the two to match.
    state.revenue = RevenueCatPeriodRevenue{QStringLiteral("usd"), 49.99};
    state.loadedPeriod = c.loadedPeriod;
    state.loadedCurrency = QStringLiteral("USD");
    // All projects, none of them included: a present zero.
    state.includedRevenueLoadedPeriod = c.loadedPeriod;
    // Set in every row, but it matters when all projects are shown: the included revenue then
    // counts as loaded, and with no project included it reads $0.00 instead of the $49.99 held
    // above.
    state.includedRevenueLoadedCurrency = QStringLiteral("USD");
    EXPECT_EQ(MenuBarStatusLabel::revenueCatDisplayValue(state, QStringLiteral("USD"),
                                                         StripeReportingPeriod::thisMonth),
              c.expected);
}

// The first two rows differ in the connection alone and expect the same amount, which pins down
// that disconnecting does not hide held revenue.
INSTANTIATE_TEST_SUITE_P(
    Cases, RevenueCatDisplayValue,
    ::testing::Values(
        RevenueCatValueCase{"NotConnectedShowsTheCurrentRevenue", false, false,
                            StripeReportingPeriod::thisMonth, QStringLiteral("$49.99")},
        RevenueCatValueCase{"ConnectedShowsTheCurrentRevenue", true, false,
                            StripeReportingPeriod::thisMonth, QStringLiteral("$49.99")},
        RevenueCatValueCase{"RevenueOfAnotherPeriodIsNotShown", false, false,
                            StripeReportingPeriod::today, std::nullopt},
        RevenueCatValueCase{"AllProjectsWithNoneIncludedShowsZero", false, true,
                            StripeReportingPeriod::thisMonth, QStringLiteral("$0.00")}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace vk::test
