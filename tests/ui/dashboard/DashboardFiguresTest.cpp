// The dashboard and the settings window with a large business in them: the longest figures and
// 60-character account and project names, at the desktop's standard, 12 and 15 pt fonts, light and
// dark, the dashboard at its opening size and at its smallest. Every figure shows whole inside the
// part of its page that can be seen (or in a shorter form with the full figure at hand), no page is
// wider than its view, every control lies inside its window, and no text is cut. A PNG of each
// state goes to the screenshot directory.

#include "ui/common/FigureLabel.h"
#include "ui/common/Theme.h"
#include "ui/dashboard/DashboardSectionViews.h"
#include "ui/dashboard/MainDashboardWindowView.h"
#include "ui/settings/PurchaseAlertsSettingsView.h"

#include "ui/LongFiguresFixture.h"
#include "ui/ScreenAudit.h"
#include "ui/settings/SettingsFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QTabWidget>

#include <ostream>

namespace vk::test {
namespace {

using ui::theme::Appearance;

// 0 points: the application's own font, as the desktop gives it.
struct Look {
    Appearance appearance;
    double points;
};

void PrintTo(const Look& look, std::ostream* out) {
    *out << (look.appearance == Appearance::dark ? "dark" : "light") << look.points << "pt";
}

QString lookName(const Look& look) {
    const QString appearance =
        look.appearance == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");
    return look.points > 0 ? QStringLiteral("%1-%2pt").arg(appearance).arg(look.points)
                           : appearance + QStringLiteral("-default");
}

class DashboardFiguresTest : public SettingsTest, public ::testing::WithParamInterface<Look> {
public:
    DashboardFiguresTest() {
        savedFont_ = QApplication::font();
        if (GetParam().points > 0) {
            QFont font = savedFont_;
            font.setPointSizeF(GetParam().points);
            QApplication::setFont(font);
        }
        ui::theme::setAppearance(GetParam().appearance);
        ui::theme::applyToApplication(*qApp);
    }
    ~DashboardFiguresTest() override {
        dashboard_.reset();
        window.reset();
        QApplication::setFont(savedFont_);
        ui::theme::setAppearance(Appearance::light);
        ui::theme::applyToApplication(*qApp);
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
            standard.defaults->set(preference::onboardingCompleted, true);
            ui::MainDashboardWindowView::Collaborators c;
            c.stripeModel = &model();
            c.revenueCatModel = &revenueCat();
            c.defaults = standard.defaults;
            c.onboardingFactory = [](std::function<void()>) { return new QLabel; };
            ui::DashboardSectionServices services;
            services.stripeModel = &model();
            services.revenueCatModel = &revenueCat();
            services.accountStore = account.store.get();
            services.defaults = standard.defaults;
            c.sectionFactory = ui::dashboardSectionFactory(services);
            dashboard_ = std::make_unique<ui::MainDashboardWindowView>(std::move(c));
            dashboard_->resize(1040, 720);
            dashboard_->show();
            settleEvents();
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
        if (qEnvironmentVariableIsSet("VK_DEBUG_MIN")) {
            for (QComboBox* c : screen->findChildren<QComboBox*>()) {
                if (onScreen(c, screen)) {
                    QStringList chain;
                    for (QWidget* up = c->parentWidget(); up != nullptr && up != screen; up = up->parentWidget()) {
                        chain << QString::fromLatin1(up->metaObject()->className()) + QLatin1Char('/') + up->objectName() + QStringLiteral("%1x%2").arg(up->width()).arg(up->height()) + (up->isVisible() ? "" : "H");
                    }
                    qWarning() << "audit combo" << c->objectName() << QRect(c->mapTo(screen, QPoint()), c->size()) << chain.join(QStringLiteral(" < "));
                }
            }
        }
        for (AuditFinding& finding : auditTexts(screen)) {
            findings.push_back(std::move(finding));
        }
        for (const AuditFinding& finding : findings) {
            ADD_FAILURE() << name.toStdString() << " (" << screen->width() << " x "
                          << screen->height() << "): " << finding.what;
        }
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
            audit(&view, prefix + QStringLiteral("overview-%1-%2").arg(QLatin1String(source), size));
            // The headline of both providers together, whole at its own size.
            const auto* total =
                findView<ui::FigureLabel>(&view, QStringLiteral("overview.combinedRevenueTotal"));
            ASSERT_NE(total, nullptr);
            if (qstrcmp(source, "all") == 0) {
                EXPECT_EQ(total->figure(), longFigures::headline);
                EXPECT_EQ(total->text(), longFigures::headline);
            }
            if (qEnvironmentVariableIsSet("VK_DEBUG_MIN")) {
                for (QComboBox* c : view.findChildren<QComboBox*>()) {
                    if (onScreen(c, &view)) {
                        qWarning() << "combo" << c->objectName() << QRect(c->mapTo(&view, QPoint()), c->size()) << view.rect();
                    }
                }
                for (QWidget* w : view.findChildren<QWidget*>()) {
                    if (w->isVisible() && w->minimumSizeHint().width() > 500) {
                        qWarning() << source << w->metaObject()->className() << w->objectName()
                                   << w->minimumSizeHint().width() << w->parentWidget()->metaObject()->className();
                    }
                }
            }
        }
        for (const char* source : {"all", "stripe", "revenueCat"}) {
            standard.defaults->setString(QStringLiteral("insights.providerSelection"),
                                         QString::fromLatin1(source));
            view.showSection(DashboardSection::insights);
            fill(false);
            audit(&view, prefix + QStringLiteral("insights-%1-%2").arg(QLatin1String(source), size));
        }
        for (const DashboardSection section :
             {DashboardSection::activity, DashboardSection::integrations, DashboardSection::account}) {
            view.showSection(section);
            fill(false);
            audit(&view, prefix + rawValue(section) + QLatin1Char('-') + size);
        }
    }

private:
    QFont savedFont_;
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
            audit(&view, QStringLiteral("figures-settings-%1-%2")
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

INSTANTIATE_TEST_SUITE_P(Looks, DashboardFiguresTest,
                         ::testing::Values(Look{Appearance::light, 0}, Look{Appearance::dark, 0},
                                           Look{Appearance::light, 12}, Look{Appearance::dark, 12},
                                           Look{Appearance::light, 15},
                                           Look{Appearance::dark, 15}),
                         [](const ::testing::TestParamInfo<Look>& info) {
                             return lookName(info.param)
                                 .replace(QLatin1Char('-'), QLatin1Char('_'))
                                 .toStdString();
                         });

}  // namespace
}  // namespace vk::test
