// The popover with a large business in it: the longest figures and 60-character account and
// project names, at the desktop's standard, 12 and 15 pt fonts, light and dark. Every figure
// shows whole inside the part of its column that can be seen (or in a shorter form with the full
// figure at hand), no column is wider than its view, every control lies inside the popover, and
// no text is cut. A PNG of each state goes to the screenshot directory.

#include "ui/popover/PopoverFixture.h"

#include "ui/common/Theme.h"

#include "ui/LongFiguresFixture.h"
#include "ui/ScreenAudit.h"
#include "ui/ScreenLooks.h"

#include <QApplication>
#include <QScreen>
#include <QScrollArea>

namespace vk::test {
namespace {

using ui::MenuBarSection;

class PopoverFiguresTest : public PopoverTest, public ::testing::WithParamInterface<Look> {
public:
    PopoverFiguresTest() : look_(GetParam()) {}
    ~PopoverFiguresTest() override { popover_.reset(); }

    void setSource(const char* key, const char* source) {
        preferences.defaults->setString(QString::fromLatin1(key), QString::fromLatin1(source));
        settleEvents();
    }
    // The models as after a refresh: one account and one project selected.
    void fill() {
        longFigures::fill(model(), rcModel(), clock->now());
        announceBoth();
    }

    // Checks the popover as it stands and writes its picture as <name>-<look>.png.
    void audit(const QString& name) {
        settleEvents();
        QWidget* view = &popover();
        EXPECT_TRUE(saveScreenshot(view, name + QLatin1Char('-') + lookName(GetParam())));
        // The whole column, below the fold as well.
        for (QScrollArea* area : view->findChildren<QScrollArea*>()) {
            if (area->widget() != nullptr && isShown(area)) {
                EXPECT_TRUE(saveScreenshot(
                    area->widget(), name + QStringLiteral("-column-") + lookName(GetParam())));
            }
        }
        std::vector<AuditFinding> findings = auditFit(view);
        for (AuditFinding& finding : auditTexts(view)) {
            findings.push_back(std::move(finding));
        }
        for (const AuditFinding& finding : findings) {
            ADD_FAILURE() << name.toStdString() << ": " << finding.what;
        }
    }

private:
    LookScope look_;
};

TEST_P(PopoverFiguresTest, EverySectionShowsItsFiguresWhole) {
    tokensStored = true;
    setSource("overview.revenueSource", "stripe");
    fill();
    ui::MenuBarPopoverView& view = popover();
    showPopover();
    fill();

    // The popover keeps within the screen.
    const QRect screen = view.screen()->availableGeometry();
    EXPECT_LE(view.width(), screen.width());
    EXPECT_LE(view.height(), screen.height());

    // Today, one Stripe account: its balance in three currencies and the latest payments.
    audit(QStringLiteral("figures-popover-today-stripe"));
    setSource("overview.revenueSource", "revenueCat");
    fill();
    audit(QStringLiteral("figures-popover-today-revenueCat"));
    // All: both providers' included totals, "$1,234,567.89".
    setSource("overview.revenueSource", "all");
    // Twice: the first change of scope starts the cards' refresh of the new scope, which finds
    // no grant here and leaves RevenueCat disconnected; the second finds the scope unchanged.
    for (int i = 0; i < 2; ++i) {
        fill();
        longFigures::showAllIncluded(model(), rcModel());
        announceBoth();
    }
    audit(QStringLiteral("figures-popover-today-all"));
    const auto* total =
        findView<ui::FigureLabel>(&view, QStringLiteral("overview.combinedRevenueTotal"));
    EXPECT_TRUE(total != nullptr && total->figure() == longFigures::headline);

    choose(MenuBarSection::activity);
    fill();
    audit(QStringLiteral("figures-popover-activity"));

    for (const char* source : {"all", "stripe", "revenueCat"}) {
        setSource("insights.providerSelection", source);
        choose(MenuBarSection::insights);
        fill();
        audit(QStringLiteral("figures-popover-insights-") + QString::fromLatin1(source));
    }

    choose(MenuBarSection::sources);
    audit(QStringLiteral("figures-popover-sources"));
}

INSTANTIATE_TEST_SUITE_P(Looks, PopoverFiguresTest, everyLook(), lookTestName);

}  // namespace
}  // namespace vk::test
