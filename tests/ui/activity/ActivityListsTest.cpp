/*
 * Checks the activity rows in the Stripe feed, the combined activity section and the overview
 * card, and when these views ask for new data. Tests put payments, refunds and events into the two
 * models, announce the change, and read rows, texts and the visible page back from the widgets.
 * The combined view and the card are built on first use, so models and load counters must be
 * prepared before that, because showing a view can itself start a load. The counters then tell a
 * mere redraw from a reload.
 */
#include "models/stripe/TrayReportingScope.h"
#include "ui/activity/ActivityFeedRefresh.h"
#include "ui/activity/CombinedActivityView.h"
#include "ui/common/ActivityRowList.h"
#include "ui/common/CompactActivityRow.h"
#include "ui/common/SymbolLabel.h"
#include "ui/common/Theme.h"
#include "ui/dashboard/OverviewActivityCard.h"
#include "ui/stripe/StripeRecentActivityFeedView.h"

#include "ui/activity/ActivityViewFixture.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>

namespace vk::test {
namespace {

using ui::ActivityRowList;
using ui::CombinedActivityView;

// The list's children in layout order: "row" or "divider".
QStringList listShape(const ActivityRowList* list) {
    QStringList shape;
    // The layout is walked because the position of the dividers matters. Every item must hold a
    // widget, as a spacer or a nested layout would give a null pointer here. Anything not named as
    // a row counts as a divider.
    for (int i = 0; i < list->layout()->count(); ++i) {
        const QWidget* widget = list->layout()->itemAt(i)->widget();
        shape << (widget->objectName() == QLatin1String("activity.row")
                      ? QStringLiteral("row")
                      : QStringLiteral("divider"));
    }
    return shape;
}

QString rowTitle(const ActivityRowList* list, int index) {
    // Dividers are not counted, so index 2 means the third row. The index must be below the number
    // of rows, and the rows must have been created in display order.
    const auto rows = list->findChildren<ui::CompactActivityRow*>();
    return rows.at(index)->activity().title;
}

TEST(ActivityRowListTest, DividersGoByPositionEvenWhenIdsRepeat) {
    UnifiedActivity row{QStringLiteral("stripe:pi_same"),
                        UnifiedActivity::Provider::stripe,
                        UnifiedActivity::Outcome::succeeded,
                        QDateTime::currentDateTimeUtc(),
                        QStringLiteral("Payment"),
                        QStringLiteral("Succeeded"),
                        QStringLiteral("$1.00"),
                        QStringLiteral("Stripe")};
    // All seven rows are equal, so code that found the last row by its id would take every row for
    // the last and lose dividers. Five shown rows must give four dividers, nine items in all.
    const std::vector<UnifiedActivity> rows(7, row);
    ActivityRowList five(rows, 5, 12);
    EXPECT_EQ(listShape(&five).join(u','),
              QStringLiteral("row,divider,row,divider,row,divider,row,divider,row"));
    // A single row is first and last at once, so it gets no divider.
    ActivityRowList one(std::vector<UnifiedActivity>(1, row), 5, 12);
    EXPECT_EQ(listShape(&one).join(u','), QStringLiteral("row"));
}

class ActivityListsTest : public ActivityViewTest {};

TEST_F(ActivityListsTest, StripeFeedShowsTheTenNewestOfPaymentsAndRefunds) {
    connectStripeWithActivity();
    // With 20 payments there is more than the feed may show, so the ten rows below prove a limit
    // and not a lack of data.
    ASSERT_EQ(model().paymentIntents().size(), 20u);
    ui::StripeRecentActivityFeedView feed(model());
    ui::theme::applyWindowBackground(&feed);
    feed.resize(560, 620);
    feed.show();
    settleEvents();
    auto* list = feed.findChild<ActivityRowList*>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->shownRowCount(), 10);
    // Dividers stand only between rows, so ten rows need nine, and the last item is a row.
    EXPECT_EQ(listShape(list).count(QStringLiteral("divider")), 9);
    EXPECT_EQ(listShape(list).last(), QStringLiteral("row"));
    // Payments a minute apart from the newest; the first refund 90 s before it, after the second
    // payment.
    EXPECT_EQ(rowTitle(list, 0), QStringLiteral("Payment"));
    // The payments lie 0, 60 and 120 s before the newest. The refund at 90 s falls between the
    // second and the third, which puts it at index 2.
    EXPECT_EQ(rowTitle(list, 2), QStringLiteral("Refund"));
    EXPECT_EQ(list->findChildren<ui::CompactActivityRow*>().at(0)->activity().entryName,
              QStringLiteral("Main Store"));
    EXPECT_TRUE(saveScreenshot(&feed, QStringLiteral("stripe-recent-activity-feed")));
}

TEST_F(ActivityListsTest, StripeFeedEmptyShowsTheMessageOnlyWithoutRows) {
    ui::StripeRecentActivityFeedView feed(model());
    ui::theme::applyWindowBackground(&feed);
    feed.resize(560, 140);
    feed.show();
    settleEvents();
    auto* empty = findView<QLabel>(&feed, QStringLiteral("stripe.recentActivity.empty"));
    ASSERT_TRUE(isShown(empty));
    EXPECT_EQ(empty->text(), QStringLiteral("No Stripe activity yet."));
    EXPECT_TRUE(saveScreenshot(&feed, QStringLiteral("stripe-recent-activity-feed-empty")));
    StripeAccess::setRecent(model(), {transaction(-300, QStringLiteral("usd"),
                                                  QStringLiteral("refund"), 1'773'000'000)});
    // Setting the transactions changes only the model; the announcement is what makes the feed
    // rebuild.
    announce();
    // The lookup must find nothing at all: the message is removed once there is a row, not just
    // hidden.
    EXPECT_EQ(findView(&feed, QStringLiteral("stripe.recentActivity.empty")), nullptr);
    ASSERT_NE(feed.findChild<ActivityRowList*>(), nullptr);
    EXPECT_EQ(feed.findChild<ActivityRowList*>()->shownRowCount(), 1);
    // No account selected: the rows carry the word Stripe.
    EXPECT_EQ(feed.findChild<ui::CompactActivityRow*>()->activity().sourceLabel(),
              QStringLiteral("Stripe \u00B7 Stripe"));
}

// The launch's first activity load, with no report under way, asks for the report first: the
// load then takes the report's project list and starts its pass from the report's customer
// listing instead of reading both beside it. A load once the feed has loaded asks for none.
TEST_F(ActivityListsTest, TheLaunchsFirstActivityLoadAsksForTheReportFirst) {
    // With Stripe not connected the report is asked for at once, in the tray's period; the
    // model's period says whether it was (neither load finds a grant here, and either may end
    // before the call returns).
    StripeAccess::setConnected(model(), false);
    const StripeReportingPeriod trayPeriod = TrayReportingScope::of(model()).period;
    // The model is first moved to a period that differs from the tray's, to this year if the tray
    // uses today and to today otherwise. If the call leaves the model in the tray's period, the
    // report was asked for; if the other period remains, it was not.
    const auto reportAsked = [this, trayPeriod] {
        RevenueCatActivityAccess::setConnected(rcModel(), true);
        RevenueCatActivityAccess::set(rcModel(), &RevenueCatReportingState::reportingPeriod,
                                      trayPeriod == StripeReportingPeriod::today
                                          ? StripeReportingPeriod::thisYear
                                          : StripeReportingPeriod::today);
        ui::refreshActivityFeed(&model(), &rcModel(), nullptr, false,
                                PurchaseRefreshOrigin::automatic, false);
        // Both loads must have ended before the period is read, and so that the next call does not
        // start on top of a running one.
        EXPECT_TRUE(runEventsUntil(
            [this] { return !rcModel().isLoading() && !rcModel().activitiesLoading(); }));
        return rcModel().reportingPeriod() == trayPeriod;
    };
    EXPECT_TRUE(reportAsked());
    // An empty list with a load time still counts as loaded once. At 120 s old it is past the
    // one-minute limit, so a load is due, yet this one must not ask for the report.
    RevenueCatActivityAccess::setActivities(rcModel(), {},
                                            QDateTime::currentDateTimeUtc().addSecs(-120));
    EXPECT_FALSE(reportAsked());
}

class CombinedActivityViewTest : public ActivityViewTest {
public:
    CombinedActivityView& view() {
        // Built on the first call and not in the constructor, so that a test can fill the models
        // and install its counters before showing the view starts any load.
        if (!view_) {
            view_ = std::make_unique<CombinedActivityView>(model(), rcModel(), nullptr);
            view_->resize(1040 - 210, 720);
            view_->show();
            settleEvents();
        }
        return *view_;
    }
    // The stack holds several pages, and only the current one tells what the user sees.
    QWidget* shownContent() { return view().findChild<QStackedWidget*>()->currentWidget(); }
    QString emptyText(const char* name) {
        auto* label = findView<QLabel>(&view(), QLatin1String(name));
        // A hidden label gives an empty string, so a text left over in it cannot pass for one on
        // screen.
        return isShown(label) ? label->text() : QString();
    }
    void choose(ActivityProviderFilter filter) {
        auto* picker = findView<QComboBox>(&view(), QStringLiteral("activity.providerFilter"));
        // findData() returns -1 for a filter the picker does not offer, and setting that index
        // would clear the choice.
        const int index = picker->findData(rawValue(filter));
        picker->setCurrentIndex(index);
        // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex(),
        // so the signal is sent by hand.
        Q_EMIT picker->activated(index);
        settleEvents();
    }
    // As a member of the derived fixture, the view is destroyed before whatever the base fixture
    // owns.
    std::unique_ptr<CombinedActivityView> view_;
};

TEST_F(CombinedActivityViewTest, FiltersChooseRowsAndNeverLoad) {
    connectStripeWithActivity();
    // This must be set before the refresh, whose answer then says that more payments exist. The
    // load-more button depends on it.
    stripeHttp->paymentsHaveMore = true;
    ASSERT_TRUE(runVoidTask(model().refresh(PurchaseRefreshOrigin::manual)));
    showProjects();
    // The purchase is 144,030 s, a little over 40 hours, later than the cancellation, so the
    // cancellation is the second of the two event rows.
    showEvents({customerEvent("ev_1", "INITIAL_PURCHASE", 1'773'144'030'000,
                              {{"price", 9.99}, {"currency", "USD"}, {"product_id", "pro"}}),
                customerEvent("ev_2", "CANCELLATION", 1'773'000'000'000)});
    RevenueCatActivityAccess::setActivitiesMessage(rcModel(), QStringLiteral("Partial load."));
    rcAnnounce();
    // Counting starts after the manual refresh and before the view exists, so the count holds only
    // what showing the view causes.
    countStripeRefreshes();
    view();
    // Coming on screen loads Stripe (connected) and the events when they are older than a
    // minute (they are not).
    ASSERT_TRUE(runEventsUntil([this] { return !model().isLoading(); }));
    EXPECT_EQ(stripeLoads, 1);
    EXPECT_EQ(activityLoads, 0);
    // Cleared so that the zero expected after the filter changes speaks for those changes alone.
    stripeLoads = 0;
    ASSERT_EQ(shownContent()->objectName(), QStringLiteral("activity.table"));
    // 23 Stripe rows and 2 RevenueCat events make 25; the two filters below show each part by
    // itself.
    EXPECT_EQ(view().table()->rowCount(), 25);
    // Newest first: the RevenueCat purchase came 30 s after the newest payment.
    EXPECT_EQ(view().table()->cellWidget(0, 0)->accessibleName(),
              QStringLiteral("RevenueCat, Initial Purchase, Succeeded, pro"));
    EXPECT_EQ(view().table()->item(0, 2)->text(), QStringLiteral("RevenueCat \u00B7 Alpha App"));
    EXPECT_TRUE(isShown(findView(&view(), QStringLiteral("activity.revenueCatStatus"))));
    EXPECT_FALSE(isShown(findView(&view(), QStringLiteral("activity.customersNote"))));
    EXPECT_TRUE(isShown(findView(&view(), QStringLiteral("activity.loadMore"))));
    EXPECT_TRUE(saveScreenshot(&view(), QStringLiteral("activity-section-data")));

    choose(ActivityProviderFilter::stripe);
    EXPECT_EQ(view().table()->rowCount(), 23);
    // The partial-load message concerns RevenueCat, so it leaves the screen when only Stripe rows
    // are chosen.
    EXPECT_FALSE(isShown(findView(&view(), QStringLiteral("activity.revenueCatStatus"))));
    EXPECT_TRUE(isShown(findView(&view(), QStringLiteral("activity.loadMore"))));

    choose(ActivityProviderFilter::revenueCat);
    EXPECT_EQ(view().table()->rowCount(), 2);
    // More pages exist only for Stripe payments here, so the button would have nothing to add to a
    // list of RevenueCat events.
    EXPECT_FALSE(isShown(findView(&view(), QStringLiteral("activity.loadMore"))));
    // A row without amount shows the dash, a neutral row's in the primary colour.
    EXPECT_EQ(view().table()->item(1, 3)->text(), QStringLiteral("\u2014"));
    EXPECT_EQ(view().table()->item(1, 3)->foreground().color(), ui::theme::brown());

    choose(ActivityProviderFilter::all);
    // By now the filter has gone through Stripe, RevenueCat and back to all. Counts still at zero
    // show that choosing a filter only selects among rows already held.
    EXPECT_EQ(activityLoads, 0);
    EXPECT_EQ(stripeLoads, 0);

    // Including one project fewer reloads once, forced, Stripe first.
    rcModel().setProject(QStringLiteral("proj_b"), std::nullopt, false);
    ASSERT_TRUE(runEventsUntil([this] { return activityLoads > 0; }));
    // Once the first load is seen, the remaining events are run too, so that a second load would
    // raise the counts above 1.
    settleEvents();
    EXPECT_EQ(stripeLoads, 1);
    EXPECT_EQ(activityLoads, 1);
}

TEST_F(CombinedActivityViewTest, LoadingIndicatorWinsOverStripeRowsOnlyWithoutEvents) {
    connectStripeWithActivity();
    showProjects();
    RevenueCatActivityAccess::setActivitiesLoading(rcModel(), true);
    rcAnnounce();
    // Stripe rows are there, but with all providers chosen and no events yet, the loading page is
    // shown instead of a table that lacks one provider.
    EXPECT_EQ(shownContent()->objectName(), QStringLiteral("activity.loading"));
    choose(ActivityProviderFilter::stripe);
    // Under the Stripe filter the pending events do not matter, so the rows appear although that
    // load is still running. The refresh button stays disabled for as long as it runs.
    EXPECT_EQ(shownContent()->objectName(), QStringLiteral("activity.table"));
    EXPECT_FALSE(findView<QPushButton>(&view(), QStringLiteral("activity.refresh"))->isEnabled());
    // The Stripe refresh the view started on showing ends before the test does.
    EXPECT_TRUE(runEventsUntil([this] { return !model().isLoading(); }));
}

TEST_F(CombinedActivityViewTest, EmptyStatesByFilterAndConnection) {
    // In these cases the title follows the filter, while the message names a missing connection if
    // the filter needs one. With a RevenueCat filter and only Stripe connected, for example, it
    // asks to connect RevenueCat. A refresh is offered as soon as one provider is connected.
    const struct {
        const char* name;
        bool stripe;
        bool revenueCat;
        ActivityProviderFilter filter;
        const char* title;
        const char* message;
        bool refresh;
    } cases[] = {
        {"nothing connected", false, false, ActivityProviderFilter::all, "No activity yet",
         "Connect Stripe or RevenueCat to see activity.", false},
        {"Stripe connected, no payments", true, false, ActivityProviderFilter::stripe,
         "No Stripe payments", "Neither connected source returned activity for this account yet.",
         true},
        {"RevenueCat filter, only Stripe connected", true, false,
         ActivityProviderFilter::revenueCat, "No RevenueCat events",
         "Connect RevenueCat to see subscription events.", true},
        {"Stripe filter, only RevenueCat connected", false, true, ActivityProviderFilter::stripe,
         "No Stripe payments", "Connect Stripe to see payment activity.", true},
    };
    showProjects();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StripeAccess::setConnected(model(), c.stripe);
        RevenueCatActivityAccess::setConnected(rcModel(), c.revenueCat);
        // The one view is kept for all four cases, so both models announce their change each time.
        // This also checks that each state gives way to the next.
        announce();
        rcAnnounce();
        choose(c.filter);
        EXPECT_EQ(shownContent()->objectName(), QStringLiteral("activity.empty"));
        EXPECT_EQ(emptyText("activity.empty.title"), QLatin1String(c.title));
        EXPECT_EQ(emptyText("activity.empty.message"), QLatin1String(c.message));
        EXPECT_EQ(isShown(findView(&view(), QStringLiteral("activity.empty.refresh"))), c.refresh);
        // Only the first case uses the filter for all providers, so just one screenshot is
        // written.
        if (c.filter == ActivityProviderFilter::all) {
            EXPECT_TRUE(saveScreenshot(&view(), QStringLiteral("activity-section-empty")));
        }
    }
}

class OverviewActivityCardTest : public ActivityViewTest {
public:
    ui::OverviewActivityCard& card() {
        // Made on first use, like the combined view, so that what the models hold at that moment
        // decides whether showing the card loads anything.
        if (!card_) {
            card_ = std::make_unique<ui::OverviewActivityCard>(model(), rcModel(), nullptr,
                                                               [this] { ++activityShown; });
            ui::theme::applyWindowBackground(card_.get());
            card_->resize(760, 460);
            card_->show();
            settleEvents();
        }
        return *card_;
    }
    QString emptyText() {
        auto* label = findView<QLabel>(&card(), QStringLiteral("overview.recentActivity.empty"));
        // The card has one label for empty and another for loading. The empty one is asked first,
        // and an empty string means that neither is on screen.
        if (isShown(label)) {
            return label->text();
        }
        auto* loading =
            findView<QLabel>(&card(), QStringLiteral("overview.recentActivity.loadingText"));
        return isShown(loading) ? loading->text() : QString();
    }
    // Declared before card_, so it is destroyed after the card whose callback increments it.
    int activityShown = 0;
    std::unique_ptr<ui::OverviewActivityCard> card_;
};

TEST_F(OverviewActivityCardTest, FiveNewestOfBothProvidersAndTheWayToAllOfThem) {
    connectStripeWithActivity();
    showProjects();
    // This event has the same time as the newest payment, which makes the order of the first two
    // rows a matter of the tie rule.
    showEvents({customerEvent("ev_1", "RENEWAL", 1'773'144'000'000,
                              {{"price", 4.99}, {"currency", "USD"}})});
    countStripeRefreshes();
    auto* list = card().findChild<ActivityRowList*>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->shownRowCount(), 5);
    EXPECT_EQ(listShape(list).last(), QStringLiteral("row"));
    // Same second: the Stripe payment first, then the RevenueCat event.
    EXPECT_EQ(rowTitle(list, 0), QStringLiteral("Payment"));
    EXPECT_EQ(rowTitle(list, 1), QStringLiteral("Renewal"));
    // Shown while Stripe holds payments: no Stripe load, and the feed is fresh.
    EXPECT_EQ(stripeLoads, 0);
    EXPECT_EQ(activityLoads, 0);
    card().findChild<QPushButton*>(QStringLiteral("overview.recentActivity.viewActivity"))->click();
    EXPECT_EQ(activityShown, 1);
    EXPECT_TRUE(saveScreenshot(&card(), QStringLiteral("overview-activity-card-data")));

    // Showing all projects reloads the events, forced.
    rcModel().selectAllProjects();
    settleEvents();
    // The events are still fresh, so an unforced request would have been dropped and the count
    // would be 0.
    EXPECT_EQ(activityLoads, 1);
}

TEST_F(OverviewActivityCardTest, EmptyStatesPreferLoadingThenMessages) {
    showProjects();
    StripeAccess::setConnected(model(), true);
    // Both providers are set to loading at once to see which text wins; Stripe's comes first.
    StripeAccess::setLoading(model(), true);
    RevenueCatActivityAccess::setActivitiesLoading(rcModel(), true);
    announce();
    rcAnnounce();
    EXPECT_EQ(emptyText(), QStringLiteral("Loading Stripe activity\u2026"));
    // The reasons are now taken away one at a time. Without Stripe's load the RevenueCat text
    // appears, and without that the plain empty text.
    StripeAccess::setLoading(model(), false);
    announce();
    EXPECT_EQ(emptyText(), QStringLiteral("Loading RevenueCat activity\u2026"));
    RevenueCatActivityAccess::setActivitiesLoading(rcModel(), false);
    rcAnnounce();
    EXPECT_EQ(emptyText(), QStringLiteral("No recent activity."));
    EXPECT_TRUE(saveScreenshot(&card(), QStringLiteral("overview-activity-card-empty")));
    // A message from RevenueCat takes the place of the plain empty text, as it explains why there
    // are no rows.
    RevenueCatActivityAccess::setActivitiesMessage(rcModel(),
                                                   QStringLiteral("RevenueCat is rate limited."));
    rcAnnounce();
    EXPECT_EQ(emptyText(), QStringLiteral("RevenueCat is rate limited."));
    // The same message is also shown in the card's separate warning label, so both places are
    // checked.
    auto* warning =
        findView<ui::SymbolLabel>(&card(), QStringLiteral("overview.recentActivity.warning"));
    EXPECT_TRUE(isShown(warning));
    EXPECT_EQ(warning->text(), QStringLiteral("RevenueCat is rate limited."));
}

}  // namespace
}  // namespace vk::test
