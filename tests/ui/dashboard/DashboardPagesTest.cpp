#include "account/AccountSessionStore.h"
#include "platform/UserDefaults.h"
#include "stripe/StripeBalanceTotals.h"
#include "support/AppUpdatePolicyStore.h"
#include "ui/activity/CombinedActivityView.h"
#include "ui/common/CombinedRevenueTotalView.h"
#include "ui/common/RevenueCatProjectSelectorView.h"
#include "ui/common/SegmentedControl.h"
#include "ui/common/StripeAccountSelectorView.h"
#include "ui/common/SymbolLabel.h"
#include "ui/common/Theme.h"
#include "ui/dashboard/AccountDashboardView.h"
#include "ui/dashboard/DashboardSectionViews.h"
#include "ui/dashboard/InsightsDashboardView.h"
#include "ui/dashboard/InsightsSourcePicker.h"
#include "ui/dashboard/IntegrationsDashboardView.h"
#include "ui/dashboard/MainDashboardWindowView.h"
#include "ui/dashboard/OverviewActivityCard.h"
#include "ui/dashboard/OverviewDashboardView.h"
#include "ui/revenuecat/MetricModePreference.h"
#include "ui/revenuecat/RevenueCatInsightsSection.h"
#include "ui/revenuecat/RevenueCatIntegrationView.h"
#include "ui/stripe/StripeInsightsSection.h"
#include "ui/stripe/StripeIntegrationView.h"

#include "models/stripe/FakeStripe.h"
#include "platform/NetworkHttpClient.h"
#include "reporting/PurchaseRefreshOrigin.h"
#include "ui/UiBackendClient.h"
#include "ui/activity/ActivityViewFixture.h"
#include "ui/dashboard/DashboardFixture.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>

#include <limits>

namespace vk::test {
namespace {

using ui::MainDashboardWindowView;

// The dashboard window with the real section pages, over the test models.
class DashboardPagesTest : public ActivityViewTest {
public:
    DashboardPagesTest() { accountStore.makeUnconfigured(); }

    MainDashboardWindowView& window() {
        if (!window_) {
            window_ = makeWindow(model());
            window_->show();
            settleEvents();
        }
        return *window_;
    }
    // The window with the real section pages over `stripe`, set up, not yet shown.
    std::unique_ptr<MainDashboardWindowView> makeWindow(StripeSandboxDashboardModel& stripe) {
        MainDashboardWindowView::Collaborators c =
            dashboardCollaborators(stripe, rcModel(), accountStore.store.get(), standard.defaults);
        c.onboardingFactory = [](std::function<void()>) {
            auto* guide = new QLabel(QStringLiteral("setup guide"));
            guide->setObjectName(QStringLiteral("test.onboarding"));
            return guide;
        };
        auto view = std::make_unique<MainDashboardWindowView>(std::move(c));
        view->resize(1040, 720);
        return view;
    }
    template <typename T>
    T* page() {
        return window().findChild<T*>();
    }
    void show(DashboardSection section) {
        window().showSection(section);
        settle();
    }
    // Lets the loads the pages started end, and the pages redraw.
    void settle() {
        runEventsUntil([this] { return !model().isLoading(); });
        settleEvents();
        settleEvents();
    }
    // The page at the default size and at the window's smallest.
    void screenshots(const QString& name) {
        settle();
        EXPECT_TRUE(saveScreenshot(&window(), name));
        window().resize(window().minimumSizeHint().expandedTo(QSize(860, 600)));
        settle();
        EXPECT_TRUE(saveScreenshot(&window(), name + QStringLiteral("-minimum")));
        window().resize(1040, 720);
        settleEvents();
    }
    QString guidanceTitle(const QWidget* root) {
        for (auto* label : root->findChildren<QLabel*>()) {
            if (label->objectName().startsWith(QLatin1String("overview.guidance.")) &&
                label->objectName().endsWith(QLatin1String(".title")) && isShown(label)) {
                return label->text();
            }
        }
        return QString();
    }
    void setSource(const QString& text) {
        standard.defaults->setString(QStringLiteral("overview.revenueSource"), text);
    }

    StoreFixture accountStore;
    std::unique_ptr<MainDashboardWindowView> window_;
};

// The start-up (the refreshes) runs when the window opens; giving back a minimised window is no
// opening.
TEST_F(DashboardPagesTest, RestoringAMinimisedWindowRunsNoStartUp) {
    MainDashboardWindowView::Collaborators c;
    c.stripeModel = &model();
    c.revenueCatModel = &rcModel();
    c.defaults = standard.defaults;
    int startUps = 0;
    MainDashboardWindowView view(std::move(c));
    QObject::connect(&view, &MainDashboardWindowView::startupFinished, [&startUps] { ++startUps; });
    view.resize(1040, 720);
    view.show();
    ASSERT_TRUE(runEventsUntil([&] { return startUps == 1; }));

    view.showMinimized();
    settleEvents();
    view.showNormal();
    settleEvents();
    // Closed and opened again: that is an opening. Once its start-up and anything the restore
    // might have started have run out, only the two openings count.
    view.hide();
    view.show();
    ASSERT_TRUE(runEventsUntil([&] { return startUps >= 2; }));
    ASSERT_TRUE(runEventsUntil([&] {
        return !model().isLoading() && !rcModel().isLoading() && !rcModel().activitiesLoading();
    }));
    settleEvents();
    settleEvents();
    EXPECT_EQ(startUps, 2);
}

// Each opening of the window reads Stripe once, whichever of its surfaces asks first and however
// fast that run ends. With figures two minutes old, one of the start-up and the overview's scope
// reads them, and the other and the activity card (which reads Stripe while it has no payments to
// show) add no run of their own. Opened again while the figures are fresh for the launch's
// opening (ten seconds old), that opening still reads them once.
TEST_F(DashboardPagesTest, EachOpeningOfTheWindowRefreshesStripeOnce) {
    stripeHttp->payments = 0;
    stripeHttp->refunds = 0;
    // The views judge freshness by the wall clock: the figures were read two minutes ago.
    clock->setNow(QDateTime::currentDateTimeUtc().addSecs(-120));
    connectStripeWithActivity();
    clock->setNow(QDateTime::currentDateTimeUtc().addSecs(-10));
    const auto settled = [&] {
        return runEventsUntil([&] { return page<ui::OverviewActivityCard>() != nullptr; }) &&
               runEventsUntil([&] {
                   return !model().isLoading() && !rcModel().isLoading() &&
                          !rcModel().activitiesLoading();
               });
    };
    int reads = stripeHttp->accountReads;
    window();
    ASSERT_TRUE(settled());
    settleEvents();
    settleEvents();
    EXPECT_EQ(stripeHttp->accountReads - reads, 1);

    reads = stripeHttp->accountReads;
    int startUps = 0;
    QObject::connect(&window(), &MainDashboardWindowView::startupFinished,
                     [&startUps] { ++startUps; });
    window().hide();
    window().show();
    ASSERT_TRUE(runEventsUntil([&] { return startUps == 1; }));
    ASSERT_TRUE(settled());
    settleEvents();
    settleEvents();
    EXPECT_EQ(stripeHttp->accountReads - reads, 1);
}

// An opening a moment after a finished Stripe read (most often the minute clock's) takes that read
// as its own, as the minute clock takes the window's: one read, not two. An opening later than
// those few seconds reads Stripe as every opening does. The moment is the opening's, however long
// the start-up then waits: here each opening's version policy answers four seconds after it.
TEST_F(DashboardPagesTest, AnOpeningAMomentAfterAReadTakesThatRead) {
    clock->setNow(QDateTime::currentDateTimeUtc());
    connectStripeWithActivity();
    UiBackendClient policyBackend;
    AppUpdatePolicyStore policy(AppUpdatePolicyStore::Services{
        .defaults = standard.defaults,
        .backendClient = [&policyBackend]() -> BackendClient* { return &policyBackend; },
        .installedVersion = QStringLiteral("1.0"),
        .notificationAuthorizationIsAvailable = {},
        .playNotificationSound = {},
        .sleep = {},
        .log = [](const QString&) {},
    });
    // The window and the model judge "just now" by the same clock, as in the application.
    MainDashboardWindowView::Collaborators c =
        dashboardCollaborators(model(), rcModel(), accountStore.store.get(), standard.defaults);
    c.now = [clock = clock] { return clock->now(); };
    c.updatePolicy = &policy;
    MainDashboardWindowView view(std::move(c));
    view.resize(1040, 720);
    int startUps = 0;
    QObject::connect(&view, &MainDashboardWindowView::startupFinished, [&startUps] { ++startUps; });
    const auto settled = [&] {
        return runEventsUntil([&] {
            return !model().isLoading() && !rcModel().isLoading() && !rcModel().activitiesLoading();
        });
    };
    view.show();
    ASSERT_TRUE(runEventsUntil([&] { return startUps == 1; }));
    ASSERT_TRUE(settled());
    settleEvents();
    EXPECT_TRUE(saveScreenshot(&view, QStringLiteral("dashboard-opening-first")));

    const struct {
        qint64 millisecondsAfterTheRead;
        int reads;
    } cases[] = {{1000, 0}, {2000, 0}, {3500, 0}, {6000, 1}, {60000, 1}};
    for (const auto& opening : cases) {
        SCOPED_TRACE(opening.millisecondsAfterTheRead);
        view.hide();
        settleEvents();
        // The minute clock's read, then the opening.
        ASSERT_TRUE(runVoidTask(model().refresh(PurchaseRefreshOrigin::automatic)));
        clock->setNow(clock->now().addMSecs(opening.millisecondsAfterTheRead));
        const int reads = stripeHttp->accountReads;
        const int opened = startUps;
        policyBackend.hold();
        view.show();
        ASSERT_TRUE(runEventsUntil([&] { return policyBackend.heldCalls() == 1; }));
        clock->setNow(clock->now().addSecs(4));
        policyBackend.release();
        ASSERT_TRUE(runEventsUntil([&] { return startUps == opened + 1; }));
        ASSERT_TRUE(settled());
        settleEvents();
        EXPECT_EQ(stripeHttp->accountReads - reads, opening.reads);
    }
    EXPECT_TRUE(saveScreenshot(&view, QStringLiteral("dashboard-opening-later")));

    // A read under way at the opening is the opening's, even when it ends while the start-up
    // still waits, seconds after the opening's moment.
    view.hide();
    settleEvents();
    clock->setNow(clock->now().addSecs(60));
    const int reads = stripeHttp->accountReads;
    const int opened = startUps;
    policyBackend.hold();
    QCoro::Task<> minuteRead = model().refresh(PurchaseRefreshOrigin::automatic);
    view.show();
    ASSERT_EQ(policyBackend.heldCalls(), 1u);
    ASSERT_TRUE(model().isLoading());
    clock->setNow(clock->now().addSecs(2));
    ASSERT_TRUE(runEventsUntil([&] { return !model().isLoading(); }));
    clock->setNow(clock->now().addSecs(4));
    policyBackend.release();
    ASSERT_TRUE(runEventsUntil([&] { return startUps == opened + 1; }));
    ASSERT_TRUE(settled());
    settleEvents();
    EXPECT_EQ(stripeHttp->accountReads - reads, 1);
}

// What the tray's first appearance does at launch: the accounts, then the launch's refresh.
QCoro::Task<> trayLaunchRefresh(StripeSandboxDashboardModel& model) {
    co_await model.loadConnectionStatus();
    co_await model.refresh(PurchaseRefreshOrigin::automatic);
}

// A launch reads Stripe once, counted where the requests arrive: the tray's first refresh reads
// it, and the dashboard window that every launch opens (its start-up, the overview's scope, the
// activity card) adds nothing, whether it appears while that refresh is still reading or only
// once it has ended, and whether the refresh reached Stripe or found it busy.
TEST_F(DashboardPagesTest, ALaunchReadsStripeOnceAtTheServer) {
    // The window and the model judge "just now" by the same clock, as in the application.
    clock->setNow(QDateTime::currentDateTimeUtc());
    const std::string key = "rk_test_launch";
    FakeStripe stripe;
    stripe.add(key, FakeStripeAccount{.name = "Main Store"});
    const auto makeModel = [&] {
        return makeStripeModel(std::make_shared<NetworkHttpClient>(), stripe.origin());
    };
    {
        auto connecting = makeModel();
        ASSERT_TRUE(
            runVoidTask(connecting->connectAccount(QString::fromStdString(key), std::nullopt)));
        ASSERT_TRUE(runEventsUntil([&] { return !connecting->isLoading(); }));
        ASSERT_TRUE(connecting->isConnected());
    }
    struct Launch {
        bool windowAfterTheRun;
        int stripeStatus;  // 0: Stripe answers
    };
    for (const Launch launch : {Launch{false, 0}, Launch{true, 0}, Launch{true, 503}}) {
        SCOPED_TRACE(::testing::Message() << "window after the run " << launch.windowAfterTheRun
                                          << ", status " << launch.stripeStatus);
        stripe.add(key,
                   FakeStripeAccount{.name = "Main Store", .forcedStatus = launch.stripeStatus});
        const std::size_t before = stripe.server.requestCount("/v1/account");
        auto launched = makeModel();
        QCoro::Task<> tray = trayLaunchRefresh(*launched);
        if (launch.windowAfterTheRun) {
            ASSERT_TRUE(runEventsUntil([&] { return launched->lastRefreshEnded().has_value(); }));
        } else {
            ASSERT_TRUE(runEventsUntil([&] { return launched->isLoading(); }));
        }
        int startUps = 0;
        std::unique_ptr<MainDashboardWindowView> opened = makeWindow(*launched);
        QObject::connect(opened.get(), &MainDashboardWindowView::startupFinished,
                         [&startUps] { ++startUps; });
        opened->show();
        ASSERT_TRUE(runEventsUntil([&] { return startUps == 1; }));
        ASSERT_TRUE(runEventsUntil([&] {
            return !launched->isRefreshUnderWay() && !rcModel().isLoading() &&
                   !rcModel().activitiesLoading();
        }));
        settleEvents();
        settleEvents();
        EXPECT_EQ(stripe.server.requestCount("/v1/account") - before, 1u);
        EXPECT_NE(opened->findChild<ui::OverviewDashboardView*>(), nullptr);
        opened.reset();
        ASSERT_TRUE(runEventsUntil([&] { return !launched->isRefreshUnderWay(); }));
    }
}

// Preferences that cannot be saved are said above the window's content for as long as that holds.
TEST_F(DashboardPagesTest, PreferencesThatCannotBeSavedAreSaid) {
    const auto notice = [](const MainDashboardWindowView& view) {
        return view.findChild<QLabel*>(QStringLiteral("dashboard.settingsNotSaved"));
    };
    {
        MainDashboardWindowView::Collaborators c;
        c.stripeModel = &model();
        c.revenueCatModel = &rcModel();
        c.defaults = standard.defaults;
        MainDashboardWindowView view(std::move(c));
        view.show();
        settleEvents();
        ASSERT_NE(notice(view), nullptr);
        EXPECT_FALSE(isShown(notice(view)));
    }
    MainDashboardWindowView::Collaborators c;
    c.stripeModel = &model();
    c.revenueCatModel = &rcModel();
    c.defaults = std::make_shared<UserDefaults>(QStringLiteral("/proc/vembakrolt-test/prefs.conf"));
    MainDashboardWindowView view(std::move(c));
    view.resize(1040, 720);
    view.show();
    settleEvents();
    ASSERT_NE(notice(view), nullptr);
    EXPECT_TRUE(isShown(notice(view)));
    EXPECT_TRUE(notice(view)->text().startsWith(QStringLiteral("Settings cannot be saved")));
    EXPECT_TRUE(notice(view)->text().contains(QStringLiteral("/proc/vembakrolt-test")));
    EXPECT_TRUE(saveScreenshot(&view, QStringLiteral("dashboard-settings-not-saved")));
}

TEST_F(DashboardPagesTest, OverviewWithNothingConnectedGuidesToIntegrations) {
    auto* overview = page<ui::OverviewDashboardView>();
    ASSERT_NE(overview, nullptr);
    EXPECT_EQ(overview->contentRow(), 6);
    EXPECT_EQ(guidanceTitle(overview), QStringLiteral("Your dashboard is ready"));
    EXPECT_FALSE(isShown(overview->findChild<ui::OverviewActivityCard*>()));
    EXPECT_FALSE(findView<QPushButton>(overview, QStringLiteral("overview.refresh"))->isEnabled());
    EXPECT_TRUE(isShown(findView(overview, QStringLiteral("overview.allIncluded"))));
    screenshots(QStringLiteral("dashboard-overview-empty"));

    findView<QPushButton>(overview, QStringLiteral("overview.guidance.ready.action"))->click();
    settleEvents();
    EXPECT_EQ(window().selectedSection(), DashboardSection::integrations);
}

TEST_F(DashboardPagesTest, OverviewFollowsTheSourceAndShowsTheBalance) {
    connectStripeWithActivity();
    setSource(QStringLiteral("stripe"));
    auto* overview = page<ui::OverviewDashboardView>();
    ASSERT_NE(overview, nullptr);
    ASSERT_EQ(overview->contentRow(), 5);
    EXPECT_TRUE(isShown(findView(overview, QStringLiteral("overview.balanceCard"))));
    EXPECT_EQ(findView<QLabel>(overview, QStringLiteral("overview.balance.amount"))->text(),
              QStringLiteral("$50.00"));
    EXPECT_TRUE(isShown(findView(overview, QStringLiteral("overview.balance.none"))));
    EXPECT_TRUE(isShown(overview->findChild<ui::StripeAccountSelectorView*>()));
    EXPECT_TRUE(isShown(overview->findChild<ui::OverviewActivityCard*>()));
    screenshots(QStringLiteral("dashboard-overview-data"));

    // RevenueCat chosen in the card, not connected: the note and its guidance, no balance.
    auto* card = overview->findChild<ui::CombinedRevenueTotalView*>();
    card->findChild<ui::SegmentedControl*>()->segment(2)->click();
    settle();
    EXPECT_EQ(overview->contentRow(), 2);
    EXPECT_EQ(guidanceTitle(overview), QStringLiteral("RevenueCat isn\u2019t connected"));
    EXPECT_TRUE(isShown(findView(overview, QStringLiteral("overview.revenueCatNote"))));
    EXPECT_EQ(findView(overview, QStringLiteral("overview.balanceCard")), nullptr);
    EXPECT_TRUE(isShown(overview->findChild<ui::RevenueCatProjectSelectorView*>()));

    // All widens Stripe to all accounts: the metric cards and the all-mode note.
    card->findChild<ui::SegmentedControl*>()->segment(0)->click();
    settle();
    EXPECT_TRUE(model().isShowingAllAccounts());
    EXPECT_EQ(overview->contentRow(), 4);
    EXPECT_TRUE(isShown(findView(overview, QStringLiteral("overview.allModeNote"))));
}

TEST(OverviewBalanceTest, CurrenciesMergeByLetterCaseAndAnOverflowIsUnavailable) {
    const auto totals = stripeBalanceTotals(
        {StripeMoney{100, QStringLiteral("usd")}, StripeMoney{250, QStringLiteral("USD")},
         StripeMoney{7, QStringLiteral("eur")},
         StripeMoney{std::numeric_limits<std::int64_t>::max(), QStringLiteral("gbp")},
         StripeMoney{1, QStringLiteral("GBP")}});
    ASSERT_EQ(totals.size(), 3u);
    EXPECT_EQ(totals.begin()->first, QStringLiteral("EUR"));
    EXPECT_EQ(totals.at(QStringLiteral("USD")), 350);
    EXPECT_EQ(totals.at(QStringLiteral("GBP")), std::nullopt);
}

TEST_F(DashboardPagesTest, InsightsSwapSelectorsAndContentByTheStoredChoice) {
    const struct {
        const char* stored;
        bool accounts;
        bool projects;
        bool stripeSection;
        const char* title;
    } cases[] = {
        {"stripe", true, false, true, "Stripe"},
        {"revenueCat", false, true, false, "RevenueCat"},
        {"Stripe", true, true, true, "All Sources"},
        {"", true, true, true, "All Sources"},
    };
    showProjects();
    showAccounts({stripeAccount(QStringLiteral("acct_a"), QStringLiteral("Main Store"), true)});
    countStripeRefreshes();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        standard.defaults->setString(QStringLiteral("insights.providerSelection"),
                                     QLatin1String(c.stored));
        show(DashboardSection::account);
        show(DashboardSection::insights);
        auto* insights = page<ui::InsightsDashboardView>();
        ASSERT_NE(insights, nullptr);
        EXPECT_EQ(isShown(insights->findChild<ui::StripeAccountSelectorView*>()), c.accounts);
        EXPECT_EQ(isShown(insights->findChild<ui::RevenueCatProjectSelectorView*>()), c.projects);
        EXPECT_EQ(isShown(insights->findChild<ui::StripeInsightsSection*>()), c.stripeSection);
        EXPECT_EQ(isShown(insights->findChild<ui::RevenueCatInsightsSection*>()), !c.stripeSection);
        EXPECT_EQ(insights->sourcePicker()->text(), QLatin1String(c.title));
        // Reading never rewrites the stored text.
        EXPECT_EQ(standard.defaults->string(QStringLiteral("insights.providerSelection")),
                  QLatin1String(c.stored));
    }
    auto* picker = page<ui::InsightsDashboardView>()->sourcePicker();
    EXPECT_EQ(picker->accessibleName(), QStringLiteral("Insight sources, All Sources"));
    EXPECT_EQ(picker->toolTip(), QStringLiteral("Choose which providers to show in Insights"));
    auto* option = picker->menu()->findChild<QAction*>(QStringLiteral("insights.sourceOption.all"));
    ASSERT_NE(option, nullptr);
    EXPECT_TRUE(option->isChecked());
    screenshots(QStringLiteral("dashboard-insights-data"));
    ASSERT_TRUE(runEventsUntil([this] { return !model().isLoading(); }));
    settleEvents();
    stripeLoads = 0;
    picker->menu()
        ->findChild<QAction*>(QStringLiteral("insights.sourceOption.revenueCat"))
        ->trigger();
    settleEvents();
    EXPECT_EQ(standard.defaults->string(QStringLiteral("insights.providerSelection")),
              QStringLiteral("revenueCat"));
    EXPECT_TRUE(
        isShown(page<ui::InsightsDashboardView>()->findChild<ui::RevenueCatInsightsSection*>()));
    // Swapping the providers loads nothing.
    EXPECT_EQ(stripeLoads, 0);
}

TEST_F(DashboardPagesTest, InsightsEmpty) {
    show(DashboardSection::insights);
    ASSERT_NE(page<ui::InsightsDashboardView>(), nullptr);
    screenshots(QStringLiteral("dashboard-insights-empty"));
}

TEST_F(DashboardPagesTest, ActivityIntegrationsAndAccountPages) {
    show(DashboardSection::activity);
    ASSERT_NE(page<ui::CombinedActivityView>(), nullptr);
    screenshots(QStringLiteral("dashboard-activity-empty"));

    show(DashboardSection::integrations);
    auto* integrations = page<ui::IntegrationsDashboardView>();
    ASSERT_NE(integrations, nullptr);
    EXPECT_TRUE(isShown(integrations->findChild<ui::RevenueCatIntegrationView*>()));
    EXPECT_TRUE(isShown(integrations->findChild<ui::StripeIntegrationView*>()));
    screenshots(QStringLiteral("dashboard-integrations"));

    show(DashboardSection::account);
    ASSERT_NE(page<ui::AccountDashboardView>(), nullptr);
    screenshots(QStringLiteral("dashboard-account"));
    auto* again = findView<QPushButton>(&window(), QStringLiteral("account.runSetupGuide"));
    ASSERT_TRUE(isShown(again));
    again->click();
    settleEvents();
    EXPECT_TRUE(window().isShowingOnboarding());
    EXPECT_EQ(standard.defaults->stored(preference::onboardingCompleted), false);
}

// A preferences file read anew while the window is open (the store ran beside it from memory
// until it could check it) holds the completed setup: the window leaves the setup guide.
TEST_F(DashboardPagesTest, AFileReadAgainShowsTheCompletedSetup) {
    MainDashboardWindowView::Collaborators c =
        dashboardCollaborators(model(), rcModel(), accountStore.store.get(), standard.defaults);
    c.onboardingFactory = [](std::function<void()>) { return new QLabel(QStringLiteral("guide")); };
    standard.defaults->set(preference::onboardingCompleted, false);
    MainDashboardWindowView view(std::move(c));
    view.show();
    settleEvents();
    ASSERT_TRUE(view.isShowingOnboarding());
    // What the file read again holds; the store announces the file read again after its keys.
    standard.defaults->set(preference::onboardingCompleted, true);
    Q_EMIT standard.defaults->changes()->reread();
    settleEvents();
    EXPECT_FALSE(view.isShowingOnboarding());
}

TEST_F(DashboardPagesTest, ActivityWithData) {
    connectStripeWithActivity();
    showProjects();
    showEvents({customerEvent("ev_1", "INITIAL_PURCHASE", 1'773'144'030'000,
                              {{"price", 9.99}, {"currency", "USD"}, {"product_id", "pro"}})});
    show(DashboardSection::activity);
    ASSERT_NE(page<ui::CombinedActivityView>(), nullptr);
    EXPECT_GT(page<ui::CombinedActivityView>()->table()->rowCount(), 0);
    screenshots(QStringLiteral("dashboard-activity-data"));
}

}  // namespace
}  // namespace vk::test

namespace vk::test {
namespace {

// The overview alone (no window start-up), for the panel rows that hang on Stripe's own state.
class OverviewPanelTest : public ActivityViewTest {
public:
    ui::OverviewDashboardView& overview() {
        if (!overview_) {
            ui::OverviewDashboardView::Actions actions;
            actions.openIntegrations = [this] { ++integrationsOpened; };
            overview_ = std::make_unique<ui::OverviewDashboardView>(model(), rcModel(), nullptr,
                                                                    standard.defaults, metricMode,
                                                                    nullptr, std::move(actions));
            overview_->resize(830, 720);
            overview_->show();
            settleEvents();
        }
        return *overview_;
    }
    QString shownText(const char* name) {
        auto* label = findView<QLabel>(&overview(), QLatin1String(name));
        return isShown(label) ? label->text() : QString();
    }

    TemporaryDefaults metricDefaults;
    ui::MetricModePreference metricMode{metricDefaults.defaults};
    int integrationsOpened = 0;
    std::unique_ptr<ui::OverviewDashboardView> overview_;
};

TEST_F(OverviewPanelTest, StripeWithoutBalanceShowsLoadingThenWhyItIsMissing) {
    standard.defaults->setString(QStringLiteral("overview.revenueSource"),
                                 QStringLiteral("stripe"));
    showAccounts({stripeAccount(QStringLiteral("acct_a"), QStringLiteral("Main Store"), true)});
    StripeAccess::setLoading(model(), true);
    announce();
    EXPECT_EQ(overview().contentRow(), 8);
    EXPECT_TRUE(isShown(findView(&overview(), QStringLiteral("overview.loading"))));
    EXPECT_FALSE(
        findView<QComboBox>(&overview(), QStringLiteral("overview.reportingPeriod"))->isEnabled());

    StripeAccess::setLoading(model(), false);
    StripeAccess::setMessage(model(), QStringLiteral("Stripe rejected the key."));
    announce();
    EXPECT_EQ(overview().contentRow(), 9);
    EXPECT_EQ(shownText("overview.guidance.unavailable.title"),
              QStringLiteral("Stripe data unavailable"));
    EXPECT_EQ(shownText("overview.guidance.unavailable.description"),
              QStringLiteral("Stripe rejected the key."));
    EXPECT_TRUE(isShown(findView(&overview(), QStringLiteral("insights.metricCards"))));
    EXPECT_TRUE(
        saveScreenshot(&overview(), QStringLiteral("dashboard-overview-stripe-unavailable")));

    // Stripe chosen but disconnected: its guidance, whatever RevenueCat holds.
    showProjects();
    StripeAccess::setConnected(model(), false);
    announce();
    rcAnnounce();
    EXPECT_EQ(overview().contentRow(), 3);
    EXPECT_EQ(shownText("overview.guidance.stripe.title"),
              QStringLiteral("Stripe isn\u2019t connected"));
    findView<QPushButton>(&overview(), QStringLiteral("overview.guidance.stripe.action"))->click();
    EXPECT_EQ(integrationsOpened, 1);
}

}  // namespace
}  // namespace vk::test
