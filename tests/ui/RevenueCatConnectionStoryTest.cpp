// One story about RevenueCat on every surface that speaks of it: the total card, the metric cards,
// the popover's Sources row and the connection panel in Integrations. A grant that passes its
// renewal margin after a failed refresh (no backend to renew it) leaves the total to Stripe alone,
// and every surface says RevenueCat needs a new connection, none of them the failure of the last
// refresh; once RevenueCat is usable again every surface says connected, and the stale texts are
// gone.

#include "ui/common/CombinedRevenueTotalView.h"
#include "ui/revenuecat/RevenueCatIntegrationView.h"
#include "ui/revenuecat/RevenueCatMetricCardsView.h"

#include "common/TestCeiling.h"
#include "ui/UiBackendClient.h"
#include "ui/common/ProgressButton.h"
#include "ui/common/SymbolLabel.h"
#include "ui/popover/PopoverFixture.h"
#include "ui/revenuecat/MetricModePreference.h"

#include <QLabel>
#include <QSignalSpy>

namespace vk::test::connection_story {
namespace {

using ui::RevenueCatIntegrationView;
using ui::RevenueCatMetricCardsView;

const QString expiredText =
    QStringLiteral("RevenueCat access expired. Reconnect RevenueCat to continue.");
QString labelText(const QWidget* root, const QString& identifier) {
    const auto* label = findView<QLabel>(root, identifier);
    return label != nullptr ? label->text() : QString();
}

const QString unreadableText =
    QStringLiteral("RevenueCat returned data VembaKrolt couldn\u2019t read.");

class RevenueCatConnectionStoryTest : public PopoverTest {
public:
    // One live Stripe account, counted in the total, with $1.00 of sales this month.
    void stripeWithOneDollar() {
        StripeAccess::setAccounts(
            model(), {stripeAccount(QStringLiteral("acct_1"), QStringLiteral("Main Store"), true)});
        model().update([](StripeDashboardState& s) {
            s.menuBarPeriod = StripeReportingPeriod::thisMonth;
            s.menuBarCurrency = QStringLiteral("USD");
            StripeBalanceTransaction sale =
                transaction(100, QStringLiteral("usd"), QStringLiteral("charge"), 0);
            sale.sourceClassificationComplete = true;
            s.reportingTransactionsByAccount[QStringLiteral("acct_1")] = {sale};
            s.includedSalesLoadedPeriod = StripeReportingPeriod::thisMonth;
        });
    }

    // What a refresh whose revenue answer could not be read leaves behind: connected, its
    // projects known, the failure of the selected project as the message and on the card.
    void revenueCatAfterAFailedRefresh() {
        RevenueCatActivityAccess::setProjects(
            rcModel(), {RevenueCatProject{QStringLiteral("proj_a"), QStringLiteral("Alpha")}},
            {QStringLiteral("proj_a")}, {QStringLiteral("proj_a")});
        RevenueCatActivityAccess::setSelection(rcModel(), QStringLiteral("proj_a"), false);
        RevenueCatActivityAccess::setConnected(rcModel(), true);
        RevenueCatActivityAccess::setConnectionStatusLoaded(rcModel(), true);
        rcModel().update([](RevenueCatReportingState& s) {
            s.revenueFailuresByProjectID = {{QStringLiteral("proj_a"), unreadableText}};
            s.message = QStringLiteral("Selected project revenue: ") + unreadableText;
            return true;
        });
    }

    // Stored tokens that run out `seconds` from now.
    void storeTokens(qint64 seconds) {
        const RevenueCatOAuthTokens tokens{
            QStringLiteral("rc-access-not-a-secret"), QStringLiteral("rc-refresh-not-a-secret"),
            clock->now().addSecs(seconds), QStringLiteral("project_configuration:projects:read")};
        ASSERT_TRUE(rcModel().tokenStore().save(tokens).has_value());
    }

    void showSurfaces() {
        total = std::make_unique<ui::CombinedRevenueTotalView>(model(), rcModel(),
                                                               standard.defaults, [] {});
        total->resize(720, total->sizeHint().height());
        total->show();

        RevenueCatMetricCardsView::Options cardOptions;
        cardOptions.stripeModel = &model();
        cardOptions.source = RevenueCatMetricCardsView::Source::all;
        cardOptions.openIntegrations = [] {};
        cardOptions.stripeInputs = [this] {
            return RevenueCatMetricCardsView::stripeInputsOf(model());
        };
        cardOptions.refresh = [] {};
        cardOptions.now = [this] { return clock->now(); };
        cards = std::make_unique<RevenueCatMetricCardsView>(rcModel(), metricMode,
                                                            std::move(cardOptions));
        cards->resize(720, 900);
        cards->show();

        realTokenCheck = true;
        ui::MenuBarPopoverView& view = popover();
        QSignalSpy started(&view, &ui::MenuBarPopoverView::startupFinished);
        view.show();
        ASSERT_TRUE(vk::test::signalCaught(started));
        choose(ui::MenuBarSection::sources);

        account.make();
        panel = std::make_unique<RevenueCatIntegrationView>(rcModel(), *account.store,
                                                            RevenueCatIntegrationView::Options{});
        QSignalSpy status(panel.get(), &RevenueCatIntegrationView::actionFinished);
        panel->resize(520, 640);
        panel->show();
        ASSERT_TRUE(vk::test::signalCaught(status));
        settleEvents();
    }

    // What each surface says, read as the user sees it.
    QString totalFigure() const {
        const auto* label =
            findView<QLabel>(total.get(), QStringLiteral("overview.combinedRevenueTotal"));
        return isShown(label) ? label->text() : QString();
    }
    QString totalSubtitle() const {
        return findView<QLabel>(total.get(), QStringLiteral("overview.combinedRevenueSubtitle"))
            ->text();
    }
    QString totalStatus() const {
        return findView<ui::SymbolLabel>(total.get(), QStringLiteral("overview.totalStatus"))
            ->text();
    }
    // Every card's RevenueCat side: its value, else why it is missing.
    QStringList cardsRevenueCat() const {
        QStringList sides;
        for (const SubscriptionMetric& metric : cards->visibleMetrics()) {
            const ui::RevenueCatMetricCard* card = cards->card(metric.title);
            if (card == nullptr) {
                continue;
            }
            const auto& content = card->content();
            sides.append(content.revenueCatValue.value_or(
                content.revenueCatUnavailable.value_or(QStringLiteral("(nothing)"))));
        }
        sides.removeDuplicates();
        return sides;
    }
    QString sourcesRow() {
        const QWidget* row = findView(&popover(), QStringLiteral("popover.sources.revenueCat"));
        return row != nullptr ? labelText(row, QStringLiteral("popover.sources.status"))
                              : QString();
    }
    QString panelLabel() const {
        return findView<ui::SymbolLabel>(panel.get(),
                                         QStringLiteral("integration.revenueCatConnection"))
            ->text();
    }
    QString panelButton() const {
        return findView<ui::ProgressButton>(panel.get(),
                                            QStringLiteral("integration.revenueCatConnect"))
            ->title();
    }
    QString panelStatus() const {
        const auto* line =
            findView<QLabel>(panel.get(), QStringLiteral("integration.revenueCatStatus"));
        return isShown(line) ? line->text() : QString();
    }

    TemporaryDefaults metricDefaults;
    ui::MetricModePreference metricMode{metricDefaults.defaults};
    StoreFixture account;
    std::unique_ptr<ui::CombinedRevenueTotalView> total;
    std::unique_ptr<RevenueCatMetricCardsView> cards;
    std::unique_ptr<RevenueCatIntegrationView> panel;
};

TEST_F(RevenueCatConnectionStoryTest, AGrantPastItsMarginAfterAFailureIsOneStoryOnEverySurface) {
    stripeWithOneDollar();
    revenueCatAfterAFailedRefresh();
    // Two minutes and less to go: without a backend nothing can renew it in time.
    storeTokens(100);
    showSurfaces();
    // Until the grant is read again, the refresh's failure is what the surfaces tell.
    ASSERT_EQ(sourcesRow(), QStringLiteral("Connected"));
    ASSERT_EQ(panelLabel(), QStringLiteral("Connected on this computer"));
    ASSERT_TRUE(totalStatus().startsWith(QStringLiteral("Couldn\u2019t refresh: Alpha: ")));

    // The next refresh (the coordinator's, a minute on) finds the grant past its margin.
    clock->advance(60);
    ASSERT_TRUE(runVoidTask(rcModel().refresh(nullptr, StripeReportingPeriod::thisMonth,
                                              QStringLiteral("USD"), true, clock->now())));
    settleEvents();

    EXPECT_FALSE(rcModel().isConnected());
    EXPECT_TRUE(rcModel().revenueFailuresByProjectID().empty());
    EXPECT_EQ(rcModel().message(), expiredText);

    EXPECT_EQ(totalFigure(), QStringLiteral("$1.00"));
    EXPECT_EQ(totalSubtitle(),
              QStringLiteral("This month \u00B7 included Live and Debug Test accounts"));
    EXPECT_EQ(totalStatus(), expiredText);
    EXPECT_EQ(cardsRevenueCat(), QStringList{expiredText});
    EXPECT_EQ(sourcesRow(), QStringLiteral("Not connected"));
    EXPECT_EQ(panelLabel(), QStringLiteral("Not connected"));
    // Signed out, the panel asks for a sign-in alone (the session renews the grant), and the
    // token item that is still there can be removed.
    EXPECT_EQ(panelButton(), QStringLiteral("Connect RevenueCat"));
    EXPECT_EQ(panelStatus(), QString());
    EXPECT_TRUE(isShown(findView(panel.get(), QStringLiteral("integration.revenueCatSignIn"))));
    EXPECT_TRUE(isShown(findView(panel.get(), QStringLiteral("integration.revenueCatDisconnect"))));
    EXPECT_FALSE(panel->isConnected());
    EXPECT_TRUE(saveScreenshot(panel.get(), QStringLiteral("revenuecat-integration-expired")));
    EXPECT_TRUE(saveScreenshot(total.get(), QStringLiteral("combined-revenue-card-expired")));

    // RevenueCat is usable again (the user signed in, so the backend renewed the grant): the
    // load that reads it publishes what any usable grant does, and every surface follows.
    rcModel().update([](RevenueCatReportingState& s) { return publishGrantUsable(s); });
    RevenueCatActivityAccess::announce(rcModel());
    settleEvents();
    EXPECT_FALSE(rcModel().message().has_value());
    EXPECT_EQ(totalSubtitle(),
              QStringLiteral("This month \u00B7 RevenueCat plus non-overlapping Stripe"));
    EXPECT_NE(totalStatus(), expiredText);
    EXPECT_FALSE(totalStatus().startsWith(QStringLiteral("Couldn\u2019t refresh")));
    EXPECT_FALSE(cardsRevenueCat().contains(expiredText));
    EXPECT_EQ(sourcesRow(), QStringLiteral("Connected"));
    EXPECT_EQ(panelLabel(), QStringLiteral("Connected on this computer"));
    EXPECT_EQ(panelButton(), QStringLiteral("Reconnect RevenueCat"));
    EXPECT_EQ(panelStatus(), QString());
}

}  // namespace
}  // namespace vk::test::connection_story
