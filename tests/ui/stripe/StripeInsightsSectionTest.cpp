/*
 * Checks how the Stripe insights section follows its model through the states not connected,
 * loading, failed, loaded and all accounts. Tests write the state through StripeAccess or
 * showAccounts, publish it with announce(), then look up widgets by object name to see what is on
 * show. The section is built on the first call of section(), so state set before that call is what
 * it starts from, and later changes have to reach it as publications.
 */
#include "ui/stripe/StripeInsightsSection.h"

#include "ui/common/SegmentedControl.h"
#include "ui/common/SymbolLabel.h"
#include "ui/stripe/StripeActivityChartView.h"
#include "ui/stripe/StripeActivityInsightView.h"
#include "ui/stripe/StripeViewFixture.h"

#include <QLabel>
#include <QPushButton>

namespace vk::test {
namespace {

using ui::StripeInsightsSection;

class StripeInsightsSectionTest : public StripeViewTest {
public:
    // showsMetrics counts only on the first call in a test; later calls return the section that
    // already exists. Tests use section_ directly once it is built.
    StripeInsightsSection& section(bool showsMetrics = true) {
        if (!section_) {
            StripeInsightsSection::Options options;
            options.openIntegrations = [this] { ++integrationsOpened; };
            options.showsSubscriptionMetrics = showsMetrics;
            // The section gets its metric cards from this factory, so a label with a known object
            // name is enough to tell whether the metrics tab is on show.
            options.makeMetricCards = [](QWidget* parent) {
                auto* cards = new QLabel(QStringLiteral("metric cards"), parent);
                cards->setObjectName(QStringLiteral("test.metricCards"));
                return cards;
            };
            section_ = std::make_unique<StripeInsightsSection>(model(), options);
            ui::theme::applyWindowBackground(section_.get());
            section_->resize(640, 720);
            section_->show();
            settleEvents();
        }
        return *section_;
    }
    // An empty string means that the unavailable message is not on show, so one helper serves both
    // the checks of its wording and the check that it has gone.
    QString unavailableTitle() {
        auto* title =
            section_->findChild<QLabel*>(QStringLiteral("stripe.insights.unavailable.title"));
        return isShown(title) ? title->text() : QString();
    }
    // Files the transactions under the model's current menu bar period. The last argument carries
    // the same period when the comparison counts as loaded and is empty otherwise; the explicit
    // optional gives both branches of the conditional a common type.
    void loadReport(std::vector<StripeBalanceTransaction> current, bool comparisonLoaded = true) {
        const StripeReportingPeriod period = model().menuBarPeriod();
        StripeAccess::setReport(model(), std::move(current), {}, period,
                                comparisonLoaded ? std::optional(period) : std::nullopt);
        announce();
    }

    int integrationsOpened = 0;
    // Declared after the counter, so it is destroyed first: the section holds a callback that
    // writes to integrationsOpened through this.
    std::unique_ptr<StripeInsightsSection> section_;
};

TEST_F(StripeInsightsSectionTest, NotConnectedOffersSetupAndStillShowsTheFeed) {
    // Without subscription metrics there is no second tab to choose, so the picker is hidden.
    section(false);
    EXPECT_TRUE(section_->tabPicker()->isHidden());
    EXPECT_EQ(unavailableTitle(), QStringLiteral("Stripe isn\u2019t connected"));
    section_->findChild<QPushButton*>(QStringLiteral("stripe.insights.unavailable.action"))
        ->click();
    EXPECT_EQ(integrationsOpened, 1);
    EXPECT_TRUE(isShown(section_->findChild<QWidget*>(QStringLiteral("stripe.recentActivity"))));
    EXPECT_TRUE(saveScreenshot(section_.get(), QStringLiteral("stripe-insights-empty")));
}

TEST_F(StripeInsightsSectionTest, UnloadedPeriodShowsLoadingThenTryAgain) {
    showAccounts({stripeAccount(QStringLiteral("a"), QStringLiteral("A"), true)});
    // Loading is set before the section exists, so this checks its first drawing; the failure
    // further down reaches the same section as an update.
    StripeAccess::setLoading(model(), true);
    announce();
    section(false);
    EXPECT_TRUE(isShown(section_->findChild<QWidget*>(QStringLiteral("stripe.insights.loading"))));
    EXPECT_EQ(section_->findChild<ui::StripeActivityInsightView*>(), nullptr);

    StripeAccess::setLoading(model(), false);
    // The message contains markup on purpose: the label has to show the tags as typed, which the
    // plain text format ensures.
    StripeAccess::setReportingMessage(model(), QStringLiteral("Stripe said <i>no</i>."));
    announce();
    EXPECT_EQ(unavailableTitle(), QStringLiteral("Insights unavailable"));
    auto* description =
        section_->findChild<QLabel*>(QStringLiteral("stripe.insights.unavailable.description"));
    EXPECT_EQ(description->text(), QStringLiteral("Stripe said <i>no</i>."));
    EXPECT_EQ(description->textFormat(), Qt::PlainText);
}

TEST_F(StripeInsightsSectionTest, LoadedSalesShowInsightAndChartPayoutsAloneShowNoActivity) {
    showAccounts({stripeAccount(QStringLiteral("a"), QStringLiteral("A"), true)});
    // A payout alone builds the insight view, yet it does not count as payment activity, so the
    // message stands where the chart would be.
    loadReport({transaction(900, QStringLiteral("usd"), QStringLiteral("payout"),
                            utcSeconds(2026, 3, 2))});
    section(false);
    EXPECT_EQ(unavailableTitle(), QStringLiteral("No payment activity in this period"));
    EXPECT_NE(section_->findChild<ui::StripeActivityInsightView*>(), nullptr);

    // The second report goes to the same section. Its charges and refund count as activity, so the
    // chart has to appear and the message has to go.
    loadReport(
        {transaction(4200, QStringLiteral("usd"), QStringLiteral("charge"), utcSeconds(2026, 3, 2)),
         transaction(3100, QStringLiteral("usd"), QStringLiteral("charge"), utcSeconds(2026, 3, 3)),
         transaction(-800, QStringLiteral("usd"), QStringLiteral("refund"),
                     utcSeconds(2026, 3, 3))});
    ASSERT_NE(section_->chart(), nullptr);
    EXPECT_TRUE(isShown(section_->chart()));
    EXPECT_TRUE(unavailableTitle().isEmpty());
    ui::StripeActivityChartView* chart = section_->chart();
    // The same card (and its picked currency) across redraws.
    announce();
    EXPECT_EQ(section_->chart(), chart);
    EXPECT_TRUE(saveScreenshot(section_.get(), QStringLiteral("stripe-insights-activity")));
}

TEST_F(StripeInsightsSectionTest, AllAccountsModeResetsToMetricsAndNotesTheAggregate) {
    showAccounts({stripeAccount(QStringLiteral("a"), QStringLiteral("A"), true),
                  stripeAccount(QStringLiteral("b"), QStringLiteral("B"), true)});
    section();
    EXPECT_TRUE(isShown(section_->findChild<QWidget*>(QStringLiteral("test.metricCards"))));
    // Leaving the metrics tab first gives the reset below something to do: with metrics still
    // selected, its check would pass without any reset.
    section_->tabPicker()->segment(1)->click();
    EXPECT_EQ(section_->selectedTab(), StripeInsightsSection::Tab::activity);
    EXPECT_FALSE(isShown(section_->findChild<QWidget*>(QStringLiteral("test.metricCards"))));

    StripeAccess::setShowingAll(model(), true);
    announce();
    EXPECT_EQ(section_->selectedTab(), StripeInsightsSection::Tab::metrics);
    EXPECT_TRUE(section_->tabPicker()->isHidden());
    auto* note =
        section_->findChild<ui::SymbolLabel*>(QStringLiteral("stripe.insights.allAccountsNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->text().startsWith(QStringLiteral("All summarizes included Live and Debug")));

    StripeAccess::setShowingAll(model(), false);
    announce();
    EXPECT_FALSE(section_->tabPicker()->isHidden());
    // Leaving the All mode brings the picker back but not the activity tab picked earlier; the
    // reset to metrics stays.
    EXPECT_EQ(section_->selectedTab(), StripeInsightsSection::Tab::metrics);
}

TEST_F(StripeInsightsSectionTest, ManyChangesInOneTurnRedrawOnce) {
    showAccounts({stripeAccount(QStringLiteral("a"), QStringLiteral("A"), true)});
    section(false);
    loadReport({transaction(100, QStringLiteral("usd"), QStringLiteral("charge"),
                            utcSeconds(2026, 3, 2))});
    auto* before = section_->findChild<ui::StripeActivityInsightView*>();
    ASSERT_NE(before, nullptr);
    for (int i = 0; i < 5; ++i) {
        // This only publishes. The fixture's announce() also lets the redraw happen, since other
        // tests check the widgets right after it, and would hide whether five publications are
        // merged into one redraw.
        StripeAccess::announce(model());
    }
    // Nothing is rebuilt until the event loop turns; then exactly one new insight replaces it.
    EXPECT_EQ(section_->findChild<ui::StripeActivityInsightView*>(), before);
    settleEvents();
    const auto insights = section_->findChildren<ui::StripeActivityInsightView*>();
    ASSERT_EQ(insights.size(), 1);
    // Only the address is compared, because the earlier view may have been deleted by now.
    EXPECT_NE(insights.first(), before);
}

}  // namespace
}  // namespace vk::test
