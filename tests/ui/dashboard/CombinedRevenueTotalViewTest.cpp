/*
 * Drives the combined revenue card against real Stripe and RevenueCat models and a shared
 * preference store, checking which of three states it shows: a figure, a dash or a progress
 * indicator. A test changes a model's state, has the change announced, lets the event loop settle
 * and then looks up the card's widgets by object name to see what is shown. The chosen revenue
 * source travels through the preference store, which is how one card's picker reaches another
 * card. Two tests count redraws to hold the card to a single one per batch of model changes.
 */
#include "ui/common/BusyIndicator.h"
#include "ui/common/CombinedRevenueTotalView.h"
#include "ui/common/SegmentedControl.h"
#include "ui/common/SymbolLabel.h"
#include "ui/common/Theme.h"

#include "ui/ScreenAudit.h"
#include "ui/ScreenLooks.h"
#include "ui/activity/ActivityViewFixture.h"

#include <QLabel>
#include <QPushButton>

namespace vk::test {
namespace {

using ui::CombinedRevenueTotalView;

// The card is made on first use, so a test can put models and preferences in any state beforehand
// and the card then starts from that state. Tests that count redraws must therefore call card()
// before they read the count.
class CombinedRevenueTotalViewTest : public ActivityViewTest {
public:
    // Each card made here reads the same two models and the same preferences, which lets a second
    // card be compared with the first. The callback captures the fixture, so a card must not
    // outlive it. Events are settled before returning, so the work queued by construction and
    // showing is already done.
    std::unique_ptr<CombinedRevenueTotalView> makeCard(bool compact = false) {
        auto card = std::make_unique<CombinedRevenueTotalView>(
            model(), rcModel(), standard.defaults, [this] { ++integrationsOpened; }, compact);
        card->resize(compact ? 380 : 720, card->sizeHint().height());
        card->show();
        settleEvents();
        return card;
    }
    CombinedRevenueTotalView& card() {
        if (!card_) {
            card_ = makeCard();
        }
        return *card_;
    }
    // An empty string stands for a label that is not shown, so a withheld figure compares equal to
    // QString() even if the hidden label still holds old text.
    QString figure() {
        auto* label = findView<QLabel>(&card(), QStringLiteral("overview.combinedRevenueTotal"));
        return isShown(label) ? label->text() : QString();
    }
    bool showsDash() {
        return isShown(findView(&card(), QStringLiteral("overview.combinedRevenueUnavailable")));
    }
    bool showsProgress() {
        return isShown(findView(&card(), QStringLiteral("overview.combinedRevenueProgress")));
    }
    ui::SymbolLabel* status() {
        return findView<ui::SymbolLabel>(&card(), QStringLiteral("overview.totalStatus"));
    }
    // The fallback text separates a preference that was never written from one that holds a
    // source, including the default one.
    QString storedSource() {
        return standard.defaults->string(QStringLiteral("overview.revenueSource"))
            .value_or(QStringLiteral("(none)"));
    }
    // RevenueCat connected with this month's revenue of its selected project; the Stripe
    // accounts have been read and there are none.
    void showRevenueCatRevenue(double value) {
        StripeAccess::setAccounts(model(), {});
        showProjects();
        RevenueCatActivityAccess::setRevenue(rcModel(), value, QStringLiteral("USD"));
        rcAnnounce();
    }
    // The height that suits a card depends on how its texts wrap at its width. heightForWidth
    // gives a value above zero only where the layout supports it; otherwise, as with -1, the size
    // hint decides.
    void resize(CombinedRevenueTotalView& view) {
        view.resize(view.width(), view.heightForWidth(view.width()) > 0
                                      ? view.heightForWidth(view.width())
                                      : view.sizeHint().height());
        settleEvents();
    }

    int integrationsOpened = 0;
    // Declared after the counter and so destroyed before it, and before the base fixture as well:
    // the card's callback refers to this object.
    std::unique_ptr<CombinedRevenueTotalView> card_;
};

TEST_F(CombinedRevenueTotalViewTest, NothingConnectedOffersToConnectASource) {
    // Before the accounts are read the card waits; once read, none is connected.
    EXPECT_TRUE(showsProgress());
    // The state is set first and announced second, so the redraw that follows reads the new value.
    // The progress check above has already made the card, so this tests a card following a change,
    // not one built with it.
    StripeAccess::setLoadedConnectionStatus(model(), true);
    StripeAccess::announce(model());
    settleEvents();
    EXPECT_TRUE(showsDash());
    EXPECT_FALSE(showsProgress());
    EXPECT_FALSE(isShown(status()));
    auto* message =
        findView<ui::SymbolLabel>(&card(), QStringLiteral("overview.sourceUnavailable"));
    ASSERT_TRUE(isShown(message));
    EXPECT_EQ(message->text(), QStringLiteral("Connect Stripe or RevenueCat to show revenue."));
    auto* connect = findView<QPushButton>(&card(), QStringLiteral("overview.connectSource"));
    ASSERT_TRUE(isShown(connect));
    EXPECT_EQ(connect->text(), QStringLiteral("Connect a source"));
    connect->click();
    EXPECT_EQ(integrationsOpened, 1);
    // Neither showing the card nor pressing the connect button writes a source preference.
    EXPECT_EQ(storedSource(), QStringLiteral("(none)"));
    resize(card());
    EXPECT_TRUE(saveScreenshot(&card(), QStringLiteral("combined-revenue-card-empty")));
}

// A RevenueCat report that failed keeps its saved figure, which the card marks with ⓘ and the
// reason, in full width and compact, with a long figure and a long reason: whole and readable in
// every look.
class CombinedRevenueTotalLooksTest : public CombinedRevenueTotalViewTest,
                                      public ::testing::WithParamInterface<Look> {
public:
    // The look is in place before the test body runs, and the card is made only on first use, so
    // it is built under the look being tested.
    CombinedRevenueTotalLooksTest() : look_(GetParam()) {}

    void audit(CombinedRevenueTotalView& view, const QString& name) {
        // Fit the height to the present content first; a height kept from other content could make
        // the audit report text as cut. The findings are added as non-fatal failures, so one run
        // lists them all.
        resize(view);
        EXPECT_TRUE(saveScreenshot(&view, name + QLatin1Char('-') + lookName(GetParam())));
        for (const AuditFinding& finding : auditTexts(&view)) {
            ADD_FAILURE() << name.toStdString() << ": " << finding.what;
        }
    }

private:
    LookScope look_;
};

TEST_P(CombinedRevenueTotalLooksTest, AFailedRevenueCatReportShowsItsSavedFigureAndWhy) {
    showRevenueCatRevenue(1234567.89);
    // Only the failure is set here, after the revenue, so the saved figure is still in the model
    // when the card is first made by figure() below.
    RevenueCatActivityAccess::set(
        rcModel(), &RevenueCatReportingState::reportFailure,
        std::optional<QString>(QStringLiteral("RevenueCat answered with a server error (503) "
                                              "while listing the projects.")));
    rcAnnounce();
    EXPECT_EQ(figure(), QStringLiteral("$1,234,567.89"));
    EXPECT_EQ(status()->symbol(), QStringLiteral("info.circle"));
    audit(card(), QStringLiteral("combined-revenue-card-report-failed"));
    auto compact = makeCard(true);
    audit(*compact, QStringLiteral("combined-revenue-card-report-failed-compact"));
}

INSTANTIATE_TEST_SUITE_P(Looks, CombinedRevenueTotalLooksTest, everyLook(), lookTestName);

TEST_F(CombinedRevenueTotalViewTest, FigureProgressAndDashFollowTheModels) {
    showRevenueCatRevenue(1234.5);
    EXPECT_EQ(figure(), QStringLiteral("$1,234.50"));
    EXPECT_FALSE(showsDash());
    EXPECT_EQ(status()->text(),
              QStringLiteral("RevenueCat revenue plus Stripe charges outside RevenueCat "
                             "subscriptions"));
    EXPECT_EQ(status()->symbol(), QStringLiteral("checkmark.circle"));
    EXPECT_TRUE(isShown(findView(&card(), QStringLiteral("overview.combinedRevenueFootnote"))));
    resize(card());
    EXPECT_TRUE(saveScreenshot(&card(), QStringLiteral("combined-revenue-card-data")));

    // Until the Stripe accounts are read again, RevenueCat's part alone is not the total: the
    // card waits.
    StripeAccess::setLoadedConnectionStatus(model(), false);
    StripeAccess::announce(model());
    settleEvents();
    EXPECT_TRUE(showsProgress());
    EXPECT_FALSE(showsDash());
    StripeAccess::setLoadedConnectionStatus(model(), true);
    StripeAccess::announce(model());
    settleEvents();
    // The revenue was not set again: the card withheld the figure while waiting and shows the same
    // one once the accounts are read.
    EXPECT_EQ(figure(), QStringLiteral("$1,234.50"));

    // While a model refreshes, the status line says so.
    RevenueCatActivityAccess::setLoading(rcModel(), true);
    rcAnnounce();
    EXPECT_EQ(status()->text(), CombinedRevenueCardFigures::refreshingText());

    // All projects, whose revenue is not loaded yet: withheld; the progress indicator while
    // loading, then "—".
    RevenueCatActivityAccess::setSelection(rcModel(), QStringLiteral("proj_a"), true);
    rcAnnounce();
    EXPECT_EQ(figure(), QString());
    EXPECT_TRUE(showsProgress());
    EXPECT_FALSE(showsDash());
    resize(card());
    EXPECT_TRUE(saveScreenshot(&card(), QStringLiteral("combined-revenue-card-loading")));
    RevenueCatActivityAccess::setLoading(rcModel(), false);
    rcAnnounce();
    EXPECT_TRUE(showsDash());
    EXPECT_FALSE(showsProgress());
    EXPECT_EQ(status()->symbol(), QStringLiteral("info.circle"));
}

TEST_F(CombinedRevenueTotalViewTest, PickerWritesTheSourceAndEveryCardFollows) {
    // This differs from the known value "revenueCat" only in its capital R, so the match has to be
    // exact in case.
    standard.defaults->setString(QStringLiteral("overview.revenueSource"),
                                 QStringLiteral("RevenueCat"));
    showRevenueCatRevenue(20);
    auto other = makeCard(true);
    // An unknown stored text reads as All and stays stored as it was.
    EXPECT_EQ(card().source(), OverviewRevenueSource::all);
    EXPECT_EQ(storedSource(), QStringLiteral("RevenueCat"));
    auto* picker =
        findView<ui::SegmentedControl>(&card(), QStringLiteral("overview.revenueSource"));
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->accessibleName(), QStringLiteral("Revenue source"));
    EXPECT_EQ(picker->currentIndex(), 0);

    // Segments 0, 1 and 2 are All, Stripe and RevenueCat. Only the first card is clicked; the
    // other one can change only by following the stored preference.
    picker->segment(2)->click();
    settleEvents();
    EXPECT_EQ(storedSource(), QStringLiteral("revenueCat"));
    EXPECT_EQ(other->source(), OverviewRevenueSource::revenueCat);
    EXPECT_EQ(
        findView<QLabel>(other.get(), QStringLiteral("overview.combinedRevenueTitle"))->text(),
        QStringLiteral("RevenueCat revenue"));
    EXPECT_EQ(status()->text(), QStringLiteral("Showing RevenueCat reported revenue"));
    // The footnote belongs to All, and never to the compact card.
    EXPECT_FALSE(isShown(findView(&card(), QStringLiteral("overview.combinedRevenueFootnote"))));
    picker->segment(0)->click();
    settleEvents();
    EXPECT_FALSE(
        isShown(findView(other.get(), QStringLiteral("overview.combinedRevenueFootnote"))));
    resize(*other);
    EXPECT_TRUE(saveScreenshot(other.get(), QStringLiteral("combined-revenue-card-compact")));

    // Stripe chosen but not connected: the connect button names Stripe.
    picker->segment(1)->click();
    settleEvents();
    auto* connect = findView<QPushButton>(other.get(), QStringLiteral("overview.connectSource"));
    EXPECT_TRUE(isShown(connect));
    EXPECT_EQ(connect->text(), QStringLiteral("Connect Stripe"));
}

TEST_F(CombinedRevenueTotalViewTest, RedrawsOncePerEventLoopTurn) {
    StripeAccess::setAccounts(model(), {});
    // Made before the count is read, so that the draws of construction are not counted. What
    // follows announces changes from both models before events are settled, and the count may
    // still rise by just one.
    card();
    const int before = card().redrawCount();
    showProjects();
    RevenueCatActivityAccess::announce(rcModel());
    RevenueCatActivityAccess::setRevenue(rcModel(), 5, QStringLiteral("USD"));
    RevenueCatActivityAccess::announce(rcModel());
    StripeAccess::announce(model());
    settleEvents();
    EXPECT_EQ(card().redrawCount(), before + 1);
    EXPECT_EQ(figure(), QStringLiteral("$5.00"));
}

// A model's change is drawn in the step that announces it, before anything queued after the change
// runs: the model's announcement is the one coalescing step, not followed by one of the card's.
TEST_F(CombinedRevenueTotalViewTest, DrawsAModelChangeWithTheModelsAnnouncement) {
    StripeAccess::setAccounts(model(), {});
    showProjects();
    const int before = card().redrawCount();
    // No announcement is made by hand here: the change itself has to queue one, or the figure
    // would not reach $7.00.
    RevenueCatActivityAccess::setRevenue(rcModel(), 7, QStringLiteral("USD"));
    // No redraw count can be -1, so the check also fails if the queued call does not run.
    int drawnBeforeTheNextTurn = -1;
    // Qt delivers queued calls of equal priority in the order they were posted, so this one runs
    // right after the announcement the change queued. With a count of 1 before, it reads 2 if the
    // card draws within that announcement. A card that queued a redraw of its own would land
    // behind this call, which would still read 1.
    QMetaObject::invokeMethod(
        &card(), [&] { drawnBeforeTheNextTurn = card().redrawCount(); }, Qt::QueuedConnection);
    settleEvents();
    EXPECT_EQ(drawnBeforeTheNextTurn, before + 1);
    EXPECT_EQ(figure(), QStringLiteral("$7.00"));
}

}  // namespace
}  // namespace vk::test
