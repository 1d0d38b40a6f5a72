/*
 * Drives the metric card view, single cards and the insights section as real widgets, with
 * RevenueCat state written straight into the model rather than loaded. The fixture builds a shown
 * view whose callbacks count requests or read back fixture state, so a test can tell what the view
 * asked for. Tests then change the model or the stored mode, or click a button, let events settle,
 * and read card contents and labels found by object name. Two tests build cards directly from a
 * Content value, which isolates the layout rules from the model.
 */
#include "ui/revenuecat/RevenueCatInsightsSection.h"
#include "ui/revenuecat/RevenueCatMetricCardsView.h"

#include "ui/common/RevenueCatProjectSelectorView.h"
#include "ui/common/SegmentedControl.h"
#include "ui/common/Theme.h"
#include "ui/revenuecat/RevenueCatViewFixture.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>

namespace vk::test {
namespace {

using ui::RevenueCatMetricCard;
using ui::RevenueCatMetricCardsView;
using Source = RevenueCatMetricCardsView::Source;

// The view's callbacks capture this fixture and write to its counters, so a view from makeView
// must not outlive the test body. GoogleTest makes a new fixture for each test, so the counts
// start at zero.
class RevenueCatMetricCardsViewTest : public RevenueCatViewTest {
public:
    // Without a mode, the view is given the fixture's metricMode, so views made this way share one
    // preference object. Passing another object tests that views agree through the store alone.
    std::unique_ptr<RevenueCatMetricCardsView> makeView(Source source, bool showsSelector = false,
                                                        ui::MetricModePreference* mode = nullptr) {
        RevenueCatMetricCardsView::Options options;
        options.stripeModel = &model();
        options.source = source;
        options.showsProjectSelector = showsSelector;
        options.openIntegrations = [this] { ++integrationsOpened; };
        // Reads the Stripe model when the view asks, not when the options are built, so Stripe
        // state changed later in a test is still picked up.
        options.stripeInputs = [this] {
            return RevenueCatMetricCardsView::stripeInputsOf(model());
        };
        // Counts the request and loads nothing, so the metrics a test put in place are not
        // replaced.
        options.refresh = [this] { ++refreshes; };
        // The same clock dates the refreshes in these tests and is handed to the model, so an age
        // comes out of the test's own numbers and not the machine's time.
        options.now = [this] { return clock->now(); };
        auto view = std::make_unique<RevenueCatMetricCardsView>(
            rcModel(), mode != nullptr ? *mode : metricMode, std::move(options));
        ui::theme::applyWindowBackground(view.get());
        view->resize(720, 900);
        view->show();
        settleEvents();
        return view;
    }
    // Takes the order from visibleMetrics() but keeps a title only if the view has a card for it.
    // A metric that is listed without a card therefore shortens the result and fails the
    // comparisons on titles or size.
    QStringList cardTitles(const RevenueCatMetricCardsView& view) {
        QStringList titles;
        for (const auto& metric : view.visibleMetrics()) {
            if (view.card(metric.title) != nullptr) {
                titles.append(metric.title);
            }
        }
        return titles;
    }
    // Loads five metrics for the selected project: mrr, actives and churn feed cards of the simple
    // set, while installs and Downloads have no card and serve as the further metrics.
    void loadMetrics() {
        showProjects();
        RevenueCatAccess::setMetrics(
            rcModel(), QStringLiteral("proj_a"),
            {overviewMetric("mrr", "$", 1200), overviewMetric("actives", "#", 120),
             overviewMetric("churn", "", 4.5), overviewMetric("installs", "users", 17, "installs"),
             overviewMetric("Downloads", "#", 30, "Downloads")});
        // 300 seconds back is what the label later shows as "5 min ago".
        RevenueCatAccess::setLastUpdated(rcModel(), clock->now().addSecs(-300));
    }

    int refreshes = 0;
    int integrationsOpened = 0;
};

TEST_F(RevenueCatMetricCardsViewTest, StoredModeChoosesTheCardsAndEveryViewFollowsAChange) {
    // metricMode was constructed with the fixture, before this write, so the views get Advanced
    // only if the preference notices what is stored after its construction.
    metricDefaults.defaults->setString(QStringLiteral("insights.metricMode"),
                                       QStringLiteral("advanced"));
    auto first = makeView(Source::revenueCat);
    auto second = makeView(Source::all);
    EXPECT_EQ(cardTitles(*first),
              (QStringList{"LTV", "LTV per Subscriber", "Trial Conversion", "Refund Rate"}));
    EXPECT_EQ(first->metricsTitle(), QStringLiteral("Advanced metrics"));

    // No mode has this name. The view made after it shows twelve cards rather than the four of
    // Advanced, so an unknown string must not break the view or leave it without cards.
    metricDefaults.defaults->setString(QStringLiteral("insights.metricMode"),
                                       QStringLiteral("fancy"));
    // An embedding with a preference object of its own on the same store.
    ui::MetricModePreference separate(metricDefaults.defaults);
    // The preference object is declared before the view that is given it, so it is destroyed after
    // that view.
    auto third = makeView(Source::all, false, &separate);
    EXPECT_EQ(cardTitles(*third).size(), 12);
    EXPECT_EQ(third->metricsSubtitle(), QStringLiteral("Stripe + RevenueCat"));

    // Choosing Advanced in one view writes the preference and switches the others.
    first->findChild<ui::SegmentedControl*>(QStringLiteral("insights.metricMode"))
        ->segment(1)
        ->click();
    settleEvents();
    EXPECT_EQ(metricDefaults.defaults->string(QStringLiteral("insights.metricMode")),
              QStringLiteral("advanced"));
    // This view has its own preference object, so its drop from twelve cards to four can come only
    // through the shared store. The second view shares its object with the one that was clicked.
    EXPECT_EQ(cardTitles(*third).size(), 4);
    EXPECT_EQ(cardTitles(*second).size(), 4);
}

TEST_F(RevenueCatMetricCardsViewTest, OneForcedRefreshPerScopeChangeAndNonePerRedraw) {
    // The projects are in place before the view is made, so proj_a is the scope it starts with and
    // not a change of scope. That is why the count is still zero after construction.
    showProjects();
    auto view = makeView(Source::all);
    EXPECT_EQ(refreshes, 0);
    // Announces the model three times with the same state. A view that asked for a refresh on each
    // redraw would count three here, and with a real refresh callback could keep itself loading.
    for (int i = 0; i < 3; ++i) {
        rcAnnounce();
    }
    EXPECT_EQ(refreshes, 0);
    // Going from one project to all of them is a new scope, so the count goes from 0 to 1. The
    // announcement that follows has the same scope and must leave it at 1.
    rcModel().selectAllProjects();
    settleEvents();
    EXPECT_EQ(refreshes, 1);
    rcAnnounce();
    EXPECT_EQ(refreshes, 1);
    // Leaving the all mode for a single project is a change of scope too: 1 becomes 2.
    rcModel().selectProject(QStringLiteral("proj_b"));
    settleEvents();
    EXPECT_EQ(refreshes, 2);
}

// The age is that of the last refresh, on this computer's clock: a RevenueCat whose clock (and so
// its metrics' update times) runs hours off changes nothing, and a refresh dated after the present
// (the wall clock set back since) reads as just now, never as a negative age.
TEST_F(RevenueCatMetricCardsViewTest, TheUpdatedAgeIsSensibleWhateverTheClocks) {
    showProjects();
    RevenueCatOverviewMetric ahead = overviewMetric("mrr", "$", 1200);
    // One metric is dated 10,800 seconds ahead and the other as far behind. If either date fed the
    // label, it would not read the 5 minutes that come from the model's own last refresh.
    ahead.lastUpdatedAt = clock->now().addSecs(3 * 3600);
    RevenueCatOverviewMetric behind = overviewMetric("actives", "#", 120);
    behind.lastUpdatedAt = clock->now().addSecs(-3 * 3600);
    RevenueCatAccess::setMetrics(rcModel(), QStringLiteral("proj_a"), {ahead, behind});
    RevenueCatAccess::setLastUpdated(rcModel(), clock->now().addSecs(-300));
    auto view = makeView(Source::revenueCat, true);
    // The pointer is kept across the model change below, so the view must update this label in
    // place and not build a new one.
    auto* updated = view->findChild<QLabel*>(QStringLiteral("insights.revenueCatUpdated"));
    EXPECT_EQ(updated->text(), QStringLiteral("RevenueCat updated 5 min ago \u00B7 <b>Alpha</b>"));

    // The refresh now lies 7,200 seconds in the future, and the age is held at 0. There is no
    // rcAnnounce() here: the state update by itself has to reach the view.
    RevenueCatAccess::setLastUpdated(rcModel(), clock->now().addSecs(2 * 3600));
    settleEvents();
    EXPECT_EQ(updated->text(), QStringLiteral("RevenueCat updated 0 sec ago \u00B7 <b>Alpha</b>"));
}

TEST_F(RevenueCatMetricCardsViewTest, RevenueCatSourceShowsProjectValuesAndFurtherMetrics) {
    loadMetrics();
    // Set before the view exists, so the hidden message row checked below shows that a RevenueCat
    // view leaves out a Stripe message that is really there.
    StripeAccess::setMessage(model(), QStringLiteral("ignored"));
    auto view = makeView(Source::revenueCat, true);
    EXPECT_NE(view->findChild<ui::RevenueCatProjectSelectorView*>(), nullptr);
    RevenueCatMetricCard* mrr = view->card(QStringLiteral("MRR"));
    ASSERT_NE(mrr, nullptr);
    // The value 1200 with unit "$" gains a thousands separator and two decimals. With Stripe left
    // out there is nothing to add, so the summed value stays empty instead of repeating this one.
    EXPECT_EQ(mrr->content().revenueCatValue, QStringLiteral("$1,200.00"));
    EXPECT_FALSE(mrr->content().showsStripe);
    EXPECT_EQ(mrr->content().summedValue, std::nullopt);
    // The metric was loaded with an empty unit, so the percent sign cannot have come from the
    // unit.
    EXPECT_EQ(view->card(QStringLiteral("Churn"))->content().revenueCatValue,
              QStringLiteral("4.5%"));
    // Further metrics by name, case ignored; the selected project's name stays literal.
    const auto extra = view->additionalRevenueCatMetrics();
    // Five metrics were loaded and three have cards, which leaves two. The assertion stops the
    // test before the indexing below could run past the end.
    ASSERT_EQ(extra.size(), 2u);
    EXPECT_EQ(extra[0].name, QStringLiteral("Downloads"));
    EXPECT_EQ(extra[1].name, QStringLiteral("installs"));
    auto* updated = view->findChild<QLabel*>(QStringLiteral("insights.revenueCatUpdated"));
    EXPECT_EQ(updated->text(), QStringLiteral("RevenueCat updated 5 min ago \u00B7 <b>Alpha</b>"));
    // text() returns the same string whether or not the label would render the tags, so the format
    // needs its own check. With rich text the project's name would show as a bold Alpha.
    EXPECT_EQ(updated->textFormat(), Qt::PlainText);
    EXPECT_FALSE(
        isShown(view->findChild<QWidget*>(QStringLiteral("insights.stripeMetricsMessage"))));
    EXPECT_TRUE(saveScreenshot(view.get(), QStringLiteral("revenuecat-metric-cards")));

    // Loading over figures already shown: no progress line. A selected project the model no
    // longer lists is named "project".
    RevenueCatAccess::setLoading(rcModel(), true);
    // Just the selection changes; the projects and the refresh time stay as they were. The label
    // therefore still has an age to show but no name to look up, and falls back to the plain word.
    RevenueCatAccess::setSelection(rcModel(), QStringLiteral("proj_gone"), false);
    rcAnnounce();
    EXPECT_FALSE(isShown(view->findChild<QWidget*>(QStringLiteral("insights.revenueCatLoading"))));
    EXPECT_TRUE(updated->text().endsWith(QStringLiteral(" ago \u00B7 project")));
}

TEST_F(RevenueCatMetricCardsViewTest, StripeSourceShowsNoRevenueCatParts) {
    // The RevenueCat metrics are loaded on purpose: the parts missing below are then missing
    // because of the source, not for want of data.
    loadMetrics();
    // The project selector is asked for here, yet the Stripe source wins and none is created.
    auto view = makeView(Source::stripe, true);
    EXPECT_EQ(view->findChild<ui::RevenueCatProjectSelectorView*>(), nullptr);
    EXPECT_FALSE(
        isShown(view->findChild<QWidget*>(QStringLiteral("insights.moreRevenueCatMetrics"))));
    EXPECT_FALSE(isShown(view->findChild<QWidget*>(QStringLiteral("insights.revenueCatUpdated"))));
    // No Stripe metrics: a dash and the card's sentence, where it has one.
    RevenueCatMetricCard* customers = view->card(QStringLiteral("Customers"));
    // An absent figure is an empty optional and not zero, so that "nothing returned" cannot be
    // mistaken for "no customers".
    EXPECT_EQ(customers->content().stripeValue, std::nullopt);
    auto* why = customers->findChild<QLabel*>(QStringLiteral("insights.metric.stripeUnavailable"));
    ASSERT_NE(why, nullptr);
    EXPECT_EQ(why->text(), QStringLiteral("Stripe did not return customer data for this period."));
    auto* footer = view->findChild<QPushButton*>(QStringLiteral("insights.manageSources"));
    EXPECT_EQ(footer->text(), QStringLiteral("Manage sources"));
    // The footer does not open anything itself; it calls the openIntegrations callback, which here
    // adds to the counter.
    footer->click();
    EXPECT_EQ(integrationsOpened, 1);
    EXPECT_TRUE(saveScreenshot(view.get(), QStringLiteral("revenuecat-metric-cards-stripe")));
}

TEST_F(RevenueCatMetricCardsViewTest, MessageRowAndEmptyStates) {
    // The view is made before there are any projects, so it starts in the empty state. The
    // projects that arrive below then give it a scope for the first time.
    auto view = makeView(Source::all);
    EXPECT_TRUE(
        isShown(view->findChild<QWidget*>(QStringLiteral("insights.noRevenueCatProjects"))));
    EXPECT_TRUE(saveScreenshot(view.get(), QStringLiteral("revenuecat-metric-cards-empty")));

    showProjects();
    RevenueCatAccess::setLoading(rcModel(), true);
    RevenueCatAccess::setMessage(rcModel(), QStringLiteral("RevenueCat said <b>no</b>."));
    rcAnnounce();
    // Selecting the first project changed the scope: one forced refresh.
    EXPECT_EQ(refreshes, 1);
    // No metrics have been loaded in this test, so the progress line appears. Loading over
    // existing figures, as in the RevenueCat source test, keeps it hidden.
    EXPECT_TRUE(isShown(view->findChild<QWidget*>(QStringLiteral("insights.revenueCatLoading"))));
    auto* retry = view->findChild<QPushButton*>(QStringLiteral("insights.revenueCatRetry"));
    EXPECT_TRUE(isShown(retry));
    EXPECT_EQ(retry->text(), QStringLiteral("Try again"));
    // The message decides the button's text and the loading state decides whether it can be
    // pressed, so both hold at once: "Try again", but disabled.
    EXPECT_FALSE(retry->isEnabled());

    RevenueCatAccess::setLoading(rcModel(), false);
    RevenueCatAccess::setMessage(rcModel(), std::nullopt);
    rcAnnounce();
    EXPECT_EQ(retry->text(), QStringLiteral("Refresh"));
    // QPushButton ignores click() while it is disabled, so going from 1 to 2 also proves that the
    // end of loading enabled the button again.
    retry->click();
    EXPECT_EQ(refreshes, 2);
}

TEST_F(RevenueCatMetricCardsViewTest, CopyButtonsCopyExactlyTheSupportCode) {
    showProjects();
    // Failure codes are kept by project and then by chart. Two charts of the selected project
    // fail, and the test follows the codes that end up on the MRR card.
    RevenueCatAccess::setChartFailureCodes(
        rcModel(), {{QStringLiteral("proj_a"),
                     {{QStringLiteral("mrr"), QStringLiteral("VK-RC-CHART-MRR-TIMEOUT")},
                      {QStringLiteral("arr"), QStringLiteral("VK-RC-CHART-ARR-HTTP")}}}});
    auto view = makeView(Source::revenueCat);
    RevenueCatMetricCard* mrr = view->card(QStringLiteral("MRR"));
    ASSERT_NE(mrr, nullptr);
    const QStringList codes = mrr->content().revenueCatSupportCodes;
    ASSERT_FALSE(codes.isEmpty());
    // Fills the clipboard with other text first, so a button that copies nothing cannot pass on
    // what was there before.
    QApplication::clipboard()->setText(QStringLiteral("something else"));
    auto* button =
        mrr->findChild<QPushButton*>(QStringLiteral("insights.metric.copyCode.") + codes.first());
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->accessibleName().startsWith(QStringLiteral("Copy support reference")));
    button->click();
    settleEvents();
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    // Exactly one format: the code must reach the clipboard as plain text, with no HTML variant
    // that a rich text field would prefer on pasting.
    EXPECT_EQ(copied->formats(), QStringList{QStringLiteral("text/plain")});
    EXPECT_EQ(QApplication::clipboard()->text(), codes.first());
    EXPECT_EQ(mrr->copiedSupportCode(), codes.first());
    // Looked up again by name, since copying changes the button's label and the test should not
    // depend on the card keeping the same button object.
    button =
        mrr->findChild<QPushButton*>(QStringLiteral("insights.metric.copyCode.") + codes.first());
    EXPECT_TRUE(button->accessibleName().startsWith(QStringLiteral("Copied support reference")));
    // The mark survives a redraw of the same card.
    rcAnnounce();
    // The same pointer means that the redraw reused the card. The copied mark is read from the
    // card, so a replacement would have to be given it anew.
    EXPECT_EQ(view->card(QStringLiteral("MRR")), mrr);
    EXPECT_EQ(mrr->copiedSupportCode(), codes.first());
}

TEST_F(RevenueCatMetricCardsViewTest, CombinedValueOnlyWithBothSourcesAndInItsPlace) {
    // One content value is edited between the constructions, and each card shows it as it stood
    // when that card was made. The first uses the default placement, the second the bottom one,
    // the third has no sum.
    RevenueCatMetricCard::Content content;
    content.metric = metric_catalogue::simpleMetrics()[0];
    content.stripeValue = QStringLiteral("$500.00");
    content.revenueCatValue = QStringLiteral("$1,200.00");
    // The sum is supplied by the caller. The third card below still has both provider values but
    // no sum, and shows no combined part, so a card does not add the values up itself.
    content.summedValue = QStringLiteral("$1,700.00");
    content.showsBothProviders = true;
    QWidget host;
    ui::theme::applyWindowBackground(&host);
    auto* row = new QHBoxLayout(&host);
    // The host is the parent and deletes the cards, so the raw pointers are valid until the end of
    // the test.
    auto* trailing = new RevenueCatMetricCard(content, &host);
    content.combinedValuePlacement = ui::CombinedValuePlacement::bottom;
    auto* bottom = new RevenueCatMetricCard(content, &host);
    content.summedValue.reset();
    auto* none = new RevenueCatMetricCard(content, &host);
    row->addWidget(trailing);
    row->addWidget(bottom);
    row->addWidget(none);
    host.resize(900, 220);
    host.show();
    settleEvents();
    // Being static, the lambda can be used inside the next one without a capture.
    static constexpr auto combinedOf = [](RevenueCatMetricCard* card) {
        return card->findChild<QWidget*>(QStringLiteral("insights.metric.combined"));
    };
    ASSERT_NE(combinedOf(trailing), nullptr);
    ASSERT_NE(combinedOf(bottom), nullptr);
    EXPECT_EQ(combinedOf(none), nullptr);
    EXPECT_EQ(combinedOf(trailing)->accessibleName(), QStringLiteral("Combined total: $1,700.00"));
    // Trailing: beside the values; bottom: below them.
    const auto top = [](RevenueCatMetricCard* card) {
        // Maps the position into the card's own coordinates, so that heights in two different
        // cards can be compared.
        return combinedOf(card)->mapTo(card, QPoint()).y();
    };
    EXPECT_LT(top(trailing), top(bottom));
    EXPECT_EQ(trailing->minimumHeight(), 100);
    EXPECT_TRUE(saveScreenshot(&host, QStringLiteral("revenuecat-metric-card-placements")));
}

TEST_F(RevenueCatMetricCardsViewTest, ProjectRowsStandInForAMissingRevenueCatValue) {
    RevenueCatMetricCard::Content content;
    // revenueCatValue is left unset, which is what brings out the rows for single projects in
    // place of one figure.
    content.metric = metric_catalogue::simpleMetrics()[3];
    content.stripeValue = QStringLiteral("40");
    content.revenueCatUnavailable = QStringLiteral("Projects may share subscriptions.");
    content.revenueCatSupportCodes = {QStringLiteral("VK-RC-CHART-ACTIVES-HTTP")};
    // The units differ on purpose: "#" gives the bare "70", while "users" is written after the
    // number as "50 users". The first name holds tags that must appear as typed.
    content.revenueCatProjectValues = {
        {QStringLiteral("a"), QStringLiteral("<b>Alpha</b>"), overviewMetric("actives", "#", 70)},
        {QStringLiteral("b"), QStringLiteral("Beta"), overviewMetric("actives", "users", 50)}};
    content.showsBothProviders = true;
    QWidget host;
    ui::theme::applyWindowBackground(&host);
    auto* row = new QHBoxLayout(&host);
    auto* both = new RevenueCatMetricCard(content, &host);
    // The second card is for RevenueCat alone. Its rows need no provider heading, so its list of
    // texts lacks the leading "RevenueCat" that the first card has.
    content.showsBothProviders = false;
    content.showsStripe = false;
    auto* alone = new RevenueCatMetricCard(content, &host);
    row->addWidget(both);
    row->addWidget(alone);
    host.resize(760, 260);
    host.show();
    settleEvents();
    const auto texts = [](RevenueCatMetricCard* card) {
        QStringList result;
        for (QLabel* label : card->findChild<QWidget*>(QStringLiteral("insights.metric.projects"))
                                 ->findChildren<QLabel*>()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            result.append(label->text());
        }
        return result;
    };
    // The rows hold 70 and 50 and no total of 120, in keeping with the given reason that projects
    // may share subscriptions.
    EXPECT_EQ(texts(both), (QStringList{"RevenueCat", "<b>Alpha</b>", "70", "Beta", "50 users"}));
    EXPECT_EQ(texts(alone), (QStringList{"<b>Alpha</b>", "70", "Beta", "50 users"}));
    EXPECT_EQ(both->findChild<QWidget*>(QStringLiteral("insights.metric.projects"))->toolTip(),
              QStringLiteral("Projects may share subscriptions."));
    // The reason and the codes follow below in both forms.
    for (RevenueCatMetricCard* card : {both, alone}) {
        EXPECT_NE(
            card->findChild<QWidget*>(QStringLiteral("insights.metric.revenueCatUnavailable")),
            nullptr);
        EXPECT_NE(card->findChild<QWidget*>(QStringLiteral("insights.metric.supportCodes")),
                  nullptr);
    }
    EXPECT_TRUE(saveScreenshot(&host, QStringLiteral("revenuecat-metric-card-projects")));
}

TEST_F(RevenueCatMetricCardsViewTest, InsightsSectionShowsRevenueCatAlone) {
    const auto present = [](QWidget& widget, const QString& name) {
        ui::theme::applyWindowBackground(&widget);
        widget.resize(720, 980);
        widget.show();
        settleEvents();
        EXPECT_TRUE(saveScreenshot(&widget, name));
    };
    {
        // Lives in a block of its own, so this section is gone before metrics are loaded into the
        // models it was built on.
        ui::RevenueCatInsightsSection empty(rcModel(), &model(), nullptr, metricMode, {});
        present(empty, QStringLiteral("revenuecat-insights-empty"));
        EXPECT_TRUE(
            isShown(empty.findChild<QWidget*>(QStringLiteral("insights.noRevenueCatProjects"))));
    }
    loadMetrics();
    // With a Stripe account set up, the missing Stripe value below comes from the section itself
    // and not from an empty Stripe side.
    showAccounts({stripeAccount(QStringLiteral("a"), QStringLiteral("A"), true)});
    ui::RevenueCatInsightsSection section(rcModel(), &model(), nullptr, metricMode, {});
    present(section, QStringLiteral("revenuecat-insights"));
    RevenueCatMetricCard* subscribers = section.cards()->card(QStringLiteral("Subscribers"));
    ASSERT_NE(subscribers, nullptr);
    EXPECT_FALSE(subscribers->content().showsStripe);
    EXPECT_EQ(subscribers->content().summedValue, std::nullopt);
    // The loaded actives metric, 120 with unit "#", is the one behind the Subscribers card.
    EXPECT_EQ(subscribers->content().revenueCatValue, QStringLiteral("120"));
}

}  // namespace
}  // namespace vk::test
