// The main screens as a new user meets them, in the light and the dark appearance and at the
// desktop's 12 and 15 pt fonts: no text cut off or shortened without its full text at hand, every
// text at least 4.5:1 against what is painted behind it, and every window walkable with Tab with
// the focus in sight. A PNG of each screen goes to the screenshot directory.

#include "ui/common/Theme.h"
#include "ui/dashboard/MainDashboardWindowView.h"
#include "ui/onboarding/OnboardingFlowView.h"
#include "ui/popover/MenuBarPopoverView.h"

#include "ui/ScreenAudit.h"
#include "ui/ScreenLooks.h"
#include "ui/dashboard/DashboardFixture.h"
#include "ui/settings/SettingsFixture.h"

#include <QTabWidget>

namespace vk::test {
namespace {

using ui::theme::Appearance;

// Takes models, stores and clock from SettingsTest and adds the popover, dashboard and onboarding
// windows. popover() and dashboard() build their window on first use and keep it for the rest of
// the test, while onboarding() hands a new one to the caller.
class AppearanceScreensTest : public SettingsTest, public ::testing::WithParamInterface<Look> {
public:
    AppearanceScreensTest() : look_(GetParam()) {}

    // Checks the window as it stands and writes its picture.
    void audit(QWidget* screen, const QString& name) {
        settleEvents();
        // The look is part of the name, so the runs for different looks do not overwrite each
        // other's pictures.
        EXPECT_TRUE(saveScreenshot(screen, name + QLatin1Char('-') + lookName(GetParam())));
        for (const AuditFinding& finding : auditTexts(screen)) {
            // Records a failure and carries on, so one run lists all findings of a screen instead
            // of stopping at the first.
            ADD_FAILURE() << name.toStdString() << ": " << finding.what;
        }
    }

    // Every control Tab can reach is reached from the first, and shows that it has the focus.
    void auditKeyboard(QWidget* screen, const QString& name) {
        const std::vector<QWidget*> stops = tabStops(screen);
        ASSERT_GT(stops.size(), 1U) << name.toStdString();
        // Asks for two steps more than there are stops: 10 stops give a walk of 12.
        const std::vector<QWidget*> walked = tabWalk(screen, static_cast<int>(stops.size()) + 2);
        std::set<const QObject*> reached(walked.begin(), walked.end());
        for (const QWidget* control : walked) {
            // Buttons of an exclusive group share one Tab stop in Qt, so reaching one of them
            // counts for the whole group. Controls without a group put a null pointer into the
            // set, which is why the check below tests group for null first; otherwise one
            // ungrouped control would make the others pass unreached.
            reached.insert(exclusiveGroup(control));
        }
        for (QWidget* stop : stops) {
            const QObject* group = exclusiveGroup(stop);
            EXPECT_TRUE(reached.contains(stop) || (group != nullptr && reached.contains(group)))
                << name.toStdString() << ": Tab never reaches " << describe(stop);
            EXPECT_TRUE(focusShows(stop))
                << name.toStdString() << ": no visible focus on " << describe(stop);
        }
    }

    ui::MenuBarPopoverView& popover() {
        if (!popover_) {
            ui::MenuBarPopoverView::Collaborators c;
            c.stripeModel = &model();
            c.revenueCatModel = &revenueCat();
            c.accountStore = account.store.get();
            c.defaults = preferences.defaults;
            c.isUITestSurface = true;
            c.keychain = keychain;
            c.keychainWorker = std::make_shared<KeychainWorker>();
            c.showDashboard = [] {};
            c.openSettings = [] {};
            c.closePanel = [] {};
            // The view gets the fixture's clock, so times on screen do not depend on when the test
            // runs. Capturing this is sound because popover_ is a member and is destroyed before
            // the clock in the base class.
            c.now = [this] { return clock->now(); };
            // The calls finish at once without doing anything, so showing the popover starts no
            // refresh and the screens depend on the fixture's models alone.
            c.calls.refreshUpdatePolicy = []() -> QCoro::Task<> { co_return; };
            c.calls.loadStripeConnectionStatus = []() -> QCoro::Task<> { co_return; };
            c.calls.refreshStripe = [](PurchaseRefreshOrigin) -> QCoro::Task<> { co_return; };
            c.calls.revenueCatTokensStored = []() -> QCoro::Task<bool> { co_return false; };
            c.calls.refreshRevenueCat = [](StripeReportingPeriod, QString, bool) -> QCoro::Task<> {
                co_return;
            };
            c.calls.refreshRevenueCatActivities = [](bool, PurchaseRefreshOrigin) -> QCoro::Task<> {
                co_return;
            };
            popover_ = std::make_unique<ui::MenuBarPopoverView>(std::move(c));
            popover_->show();
            settleEvents();
        }
        return *popover_;
    }

    ui::MainDashboardWindowView& dashboard() {
        if (!dashboard_) {
            // The window's opening size, as the app gives it.
            dashboard_ = showDashboard(model(), revenueCat(), account.store.get(),
                                       standard.defaults, QSize(1040, 740));
        }
        return *dashboard_;
    }

    std::unique_ptr<ui::OnboardingFlowView> onboarding(qint64 step) {
        // The step reaches the view through the defaults and not through its collaborators, so it
        // has to be stored before the view is built.
        standard.defaults->set(preference::onboardingCurrentStep, step);
        ui::OnboardingFlowView::Collaborators c;
        c.account = account.store.get();
        c.stripeModel = &model();
        c.revenueCatModel = &revenueCat();
        c.defaults = standard.defaults;
        c.notifier = &notifier;
        c.notificationCenter = &center;
        c.analytics.capture = [](const QString&, const AnalyticsProperties&, bool) {};
        c.analytics.markOnboardingStarted = [] {};
        c.analytics.markOnboardingCompleted = [] {};
        // Reports success without opening anything, so no browser appears during the test.
        c.openUrl = [](const QUrl&) { return true; };
        c.uptime = [] { return 100.0; };
        c.onFinish = [] {};
        auto flow = std::make_unique<ui::OnboardingFlowView>(std::move(c));
        flow->resize(1040, 720);
        flow->show();
        settleEvents();
        return flow;
    }

private:
    // Declared ahead of the windows, so it is destroyed after them and the look lasts as long as
    // they do.
    LookScope look_;
    std::unique_ptr<ui::MenuBarPopoverView> popover_;
    std::unique_ptr<ui::MainDashboardWindowView> dashboard_;
};

TEST_P(AppearanceScreensTest, PopoverSections) {
    ui::MenuBarPopoverView& view = popover();
    for (const ui::MenuBarSection section : ui::allMenuBarSections) {
        view.setSelectedSection(section);
        audit(&view, QStringLiteral("look-popover-") + ui::rawValue(section));
    }
    // The loop leaves the last section selected; going back to a fixed one makes the keyboard walk
    // independent of the order of the list.
    view.setSelectedSection(ui::MenuBarSection::today);
    settleEvents();
    auditKeyboard(&view, QStringLiteral("popover"));
}

TEST_P(AppearanceScreensTest, DashboardSections) {
    ui::MainDashboardWindowView& view = dashboard();
    for (const DashboardSection section : allDashboardSections) {
        view.showSection(section);
        settleEvents();
        audit(&view, QStringLiteral("look-dashboard-") + rawValue(section));
    }
    view.showSection(DashboardSection::overview);
    settleEvents();
    auditKeyboard(&view, QStringLiteral("dashboard"));
}

TEST_P(AppearanceScreensTest, SettingsTabs) {
    ui::SettingsWindowView& view = open();
    for (int index = 0; index < view.tabs()->count(); ++index) {
        view.tabs()->setCurrentIndex(index);
        settleEvents();
        // The picture is named after the page's object name, so pages need distinct ones, or a
        // later page would reuse the name of an earlier picture.
        audit(&view, QStringLiteral("look-settings-") + view.tabs()->widget(index)->objectName());
    }
    view.tabs()->setCurrentIndex(0);
    settleEvents();
    auditKeyboard(&view, QStringLiteral("settings"));
}

TEST_P(AppearanceScreensTest, OnboardingSourcesStep) {
    // The flow is owned by this test and destroyed at its end, before the fixture objects it
    // points to.
    const auto flow = onboarding(3);
    audit(flow.get(), QStringLiteral("look-onboarding-sources"));
    auditKeyboard(flow.get(), QStringLiteral("onboarding"));
}

// Two appearances times two font sizes give four looks, so the four tests above run 16 times.
// lookTestName supplies the suffix, which must be unique for each look.
INSTANTIATE_TEST_SUITE_P(Looks, AppearanceScreensTest,
                         ::testing::Values(Look{Appearance::light, 12}, Look{Appearance::dark, 12},
                                           Look{Appearance::light, 15}, Look{Appearance::dark, 15}),
                         lookTestName);

}  // namespace
}  // namespace vk::test
