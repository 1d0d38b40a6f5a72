// The dashboard and the settings window with a large business in them: the longest figures and
// 60-character account and project names, at the desktop's standard, 12 and 15 pt fonts, light and
// dark, the dashboard at its opening size and at its smallest. Every figure shows whole inside the
// part of its page that can be seen (or in a shorter form with the full figure at hand), no page is
// wider than its view, every control lies inside its window, and no text is cut. A PNG of each
// state goes to the screenshot directory.

#include "ui/common/FigureLabel.h"
#include "ui/common/Theme.h"
#include "ui/dashboard/MainDashboardWindowView.h"
#include "ui/settings/PurchaseAlertsSettingsView.h"

#include "ui/LongFiguresFixture.h"
#include "ui/ScreenAudit.h"
#include "ui/ScreenLooks.h"
#include "ui/dashboard/DashboardFixture.h"
#include "ui/settings/SettingsFixture.h"

#include <QCheckBox>
#include <QScrollBar>
#include <QTabWidget>

namespace vk::test {
namespace {

class DashboardFiguresTest : public SettingsTest, public ::testing::WithParamInterface<Look> {
public:
    DashboardFiguresTest() : look_(GetParam()) {}
    ~DashboardFiguresTest() override {
        dashboard_.reset();
        window.reset();
    }

    // The models as after a refresh, with every included account or project in the total when
    // the source shown is both providers together (the overview widens its scope to all).
    void fill(bool allIncluded) {
        longFigures::fill(model(), revenueCat(), clock->now());
        if (allIncluded) {
            longFigures::showAllIncluded(model(), revenueCat());
        }
        settleEvents();
        settleEvents();
    }

    ui::MainDashboardWindowView& dashboard() {
        if (!dashboard_) {
            dashboard_ = showDashboard(model(), revenueCat(), account.store.get(),
                                       standard.defaults, QSize(1040, 720));
        }
        return *dashboard_;
    }

    // Checks the window as it stands and writes its picture as <name>-<look>.png.
    void audit(QWidget* screen, const QString& name) {
        // The pages draw in steps (each a turn of the event loop) and lay out after each.
        for (int turn = 0; turn < 4; ++turn) {
            settleEvents();
        }
        EXPECT_TRUE(saveScreenshot(screen, name + QLatin1Char('-') + lookName(GetParam())));
        std::vector<AuditFinding> findings = auditFit(screen);
        for (AuditFinding& finding : auditTexts(screen)) {
            findings.push_back(std::move(finding));
        }
        for (const AuditFinding& finding : findings) {
            ADD_FAILURE() << name.toStdString() << " (" << screen->width() << " x "
                          << screen->height() << "): " << finding.what;
        }
    }

    // The page shown, from its top to its bottom a view's height at a time, each step checked; and
    // a picture of the whole page.
    void auditPage(QWidget& view, const QString& name) {
        QScrollArea* page = nullptr;
        for (auto* candidate : view.findChildren<QScrollArea*>()) {
            if (candidate->isVisible() && candidate->widgetResizable()) {
                page = candidate;
            }
        }
        if (page == nullptr) {
            audit(&view, name);
            return;
        }
        EXPECT_TRUE(saveScreenshot(page->widget(),
                                   name + QStringLiteral("-whole-") + lookName(GetParam())));
        QScrollBar* bar = page->verticalScrollBar();
        int step = 0;
        for (int top = 0;; top += page->viewport()->height()) {
            bar->setValue(std::min(top, bar->maximum()));
            audit(&view, step == 0 ? name : name + QStringLiteral("-part%1").arg(step + 1));
            ++step;
            if (bar->value() >= bar->maximum()) {
                break;
            }
        }
        bar->setValue(0);
    }

    // Every section of the dashboard, the overview and the insights from each source.
    void auditSections(const QString& size) {
        ui::MainDashboardWindowView& view = dashboard();
        const QString prefix = QStringLiteral("figures-dashboard-");
        for (const char* source : {"all", "stripe", "revenueCat"}) {
            standard.defaults->setString(QStringLiteral("overview.revenueSource"),
                                         QString::fromLatin1(source));
            view.showSection(DashboardSection::overview);
            // Twice: the first change of source widens the scope and starts loads that find
            // nothing here; the second finds the scope as it is.
            fill(qstrcmp(source, "all") == 0);
            fill(qstrcmp(source, "all") == 0);
            auditPage(view,
                      prefix + QStringLiteral("overview-%1-%2").arg(QLatin1String(source), size));
            // The headline of both providers together, whole at its own size.
            const auto* total =
                findView<ui::FigureLabel>(&view, QStringLiteral("overview.combinedRevenueTotal"));
            ASSERT_NE(total, nullptr);
            if (qstrcmp(source, "all") == 0) {
                EXPECT_EQ(total->figure(), longFigures::headline);
                EXPECT_EQ(total->text(), longFigures::headline);
            }
        }
        for (const char* source : {"all", "stripe", "revenueCat"}) {
            standard.defaults->setString(QStringLiteral("insights.providerSelection"),
                                         QString::fromLatin1(source));
            view.showSection(DashboardSection::insights);
            fill(false);
            auditPage(view,
                      prefix + QStringLiteral("insights-%1-%2").arg(QLatin1String(source), size));
        }
        for (const DashboardSection section :
             {DashboardSection::activity, DashboardSection::integrations,
              DashboardSection::account}) {
            view.showSection(section);
            fill(false);
            auditPage(view, prefix + rawValue(section) + QLatin1Char('-') + size);
        }
    }

private:
    LookScope look_;
    std::unique_ptr<ui::MainDashboardWindowView> dashboard_;
};

TEST_P(DashboardFiguresTest, EverySectionShowsItsFiguresWholeAtTheOpeningAndTheSmallestSize) {
    fill(true);
    ui::MainDashboardWindowView& view = dashboard();
    auditSections(QStringLiteral("1040x720"));

    // The window opens at 1040 x 720 at every font: its smallest size is never larger.
    const QSize smallest = view.minimumSizeHint();
    EXPECT_LE(smallest.width(), 1040);
    EXPECT_LE(smallest.height(), 720);
    view.resize(smallest);
    settleEvents();
    auditSections(QStringLiteral("minimum"));
}

TEST_P(DashboardFiguresTest, TheSettingsListsShowLongNamesWhole) {
    fill(false);
    ui::SettingsWindowView& view = open();
    for (const QSize size : {QSize(640, 560), view.minimumSizeHint()}) {
        view.resize(size);
        settleEvents();
        for (int index = 0; index < view.tabs()->count(); ++index) {
            view.tabs()->setCurrentIndex(index);
            fill(false);
            auditPage(view, QStringLiteral("figures-settings-%1-%2")
                                .arg(view.tabs()->widget(index)->objectName(),
                                     size == QSize(640, 560) ? QStringLiteral("640x560")
                                                             : QStringLiteral("minimum")));
        }
    }
    // Each source's switch carries its whole name, shown on as many lines as it takes.
    view.tabs()->setCurrentWidget(view.findChild<ui::PurchaseAlertsSettingsView*>());
    settleEvents();
    const QList<QCheckBox*> toggles =
        view.findChild<ui::PurchaseAlertsSettingsView*>()->sourceToggles();
    ASSERT_EQ(toggles.size(), 4);
    EXPECT_EQ(toggles.front()->text(),
              QStringLiteral("Stripe \u00b7 ") + longFigures::accountNameA());
    for (const QCheckBox* toggle : toggles) {
        EXPECT_GE(toggle->height(), toggle->heightForWidth(toggle->width()))
            << toggle->text().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Looks, DashboardFiguresTest, everyLook(), lookTestName);

}  // namespace
}  // namespace vk::test
