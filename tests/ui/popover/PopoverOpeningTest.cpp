// The tray popover's window opened as a click on the tray item opens it: a window never shown
// before, holding the popover with the longest figures, at the desktop's standard, 12 and 15 pt
// fonts, on a 1600 x 1000 and a 1280 x 720 screen, clicked at the right end of a top panel that
// reserves its strip, at either end of a bottom panel that reserves nothing (trayer's), and on an
// upright panel at the left and at the right. On its first opening, once it has settled, after its
// content grew while it was open, and on a second opening, it lies inside the screen's free area,
// flush against the panel and never over it, with nothing of the popover cut off.

#include "app/tray/TrayPopoverPanel.h"

#include "ui/popover/PopoverFixture.h"

#include "ui/LongFiguresFixture.h"
#include "ui/ScreenLooks.h"

#include <QApplication>
#include <QPointer>

#include <string>
#include <tuple>

namespace vk::test {
namespace {

enum class Panel { topRightEnd, bottomLeftEnd, bottomRightEnd, left, right };

// A screen with one panel on it, and where the tray item in it was clicked.
struct Desk {
    QRect available;
    QRect panel;
    QPoint click;
};

Desk deskFor(Panel panel, QSize screen) {
    const int w = screen.width();
    const int h = screen.height();
    const QRect whole(QPoint(0, 0), screen);
    switch (panel) {
        case Panel::topRightEnd:
            // Xfce's: 30 pixels along the top, reserved; its tray at the right end.
            return {QRect(0, 30, w, h - 30), QRect(0, 0, w, 30), QPoint(w - 6, 15)};
        case Panel::bottomLeftEnd:
            // trayer's: 24 pixels along the bottom, reserving nothing.
            return {whole, QRect(0, h - 24, w, 24), QPoint(6, h - 12)};
        case Panel::bottomRightEnd:
            return {whole, QRect(0, h - 24, w, 24), QPoint(w - 6, h - 12)};
        case Panel::left:
            // Upright, reserved, clicked near its lower end.
            return {QRect(40, 0, w - 40, h), QRect(0, 0, 40, h), QPoint(20, h - 10)};
        case Panel::right:
            // Upright, reserving nothing, clicked near its upper end.
            return {whole, QRect(w - 40, 0, 40, h), QPoint(w - 20, 10)};
    }
    return {};
}

const char* panelName(Panel panel) {
    switch (panel) {
        case Panel::topRightEnd:
            return "topRightEnd";
        case Panel::bottomLeftEnd:
            return "bottomLeftEnd";
        case Panel::bottomRightEnd:
            return "bottomRightEnd";
        case Panel::left:
            return "left";
        case Panel::right:
            return "right";
    }
    return "";
}

std::string text(QRect r) {
    return QStringLiteral("%1x%2+%3+%4")
        .arg(r.width())
        .arg(r.height())
        .arg(r.x())
        .arg(r.y())
        .toStdString();
}

using Opening = std::tuple<QSize, double, Panel>;

class PopoverOpeningTest : public PopoverTest, public ::testing::WithParamInterface<Opening> {
public:
    PopoverOpeningTest()
        : desk_(deskFor(std::get<2>(GetParam()), std::get<0>(GetParam()))),
          look_({ui::theme::Appearance::light, std::get<1>(GetParam())}) {}
    ~PopoverOpeningTest() override { panel_.reset(); }

    // The popover's window as the application builds it, on the described screen.
    TrayPopoverPanel& panel() {
        if (!panel_) {
            panel_ =
                std::make_unique<TrayPopoverPanel>([this](QWidget* window, std::function<void()>) {
                    QWidget* view = &popover();
                    view->setParent(window);
                    // The window owns its content from here on.
                    content_ = popover_.release();
                    return view;
                });
            panel_->setSurroundingsLookup([this](std::optional<QPoint> anchor) {
                EXPECT_EQ(anchor, desk_.click);
                return std::optional(TrayPopoverPanel::Surroundings{desk_.click, desk_.available,
                                                                    desk_.panel, nullptr});
            });
        }
        return *panel_;
    }

    // Where the window is now: inside the free area, against the panel and not over it, and the
    // popover whole inside it.
    void expectPlaced(const char* when) {
        const QRect at = panel_->frameGeometry();
        SCOPED_TRACE(std::string(when) + ": the popover at " + text(at) + ", the free area " +
                     text(desk_.available) + ", the panel " + text(desk_.panel));
        EXPECT_TRUE(desk_.available.contains(at)) << "it lies outside the free area";
        EXPECT_FALSE(at.intersects(desk_.panel)) << "it covers the panel";
        const bool upright = desk_.panel.height() > desk_.panel.width();
        const bool flush =
            upright ? at.left() == desk_.panel.right() + 1 || at.right() + 1 == desk_.panel.left()
                    : at.top() == desk_.panel.bottom() + 1 || at.bottom() + 1 == desk_.panel.top();
        EXPECT_TRUE(flush) << "it does not touch the panel's edge";
        ASSERT_TRUE(content_ != nullptr);
        EXPECT_TRUE(panel_->rect().contains(content_->geometry()))
            << "the popover " << text(content_->geometry()) << " is cut off by its window";
    }

    Desk desk_;
    QPointer<QWidget> content_;

private:
    LookScope look_;
    std::unique_ptr<TrayPopoverPanel> panel_;
};

TEST_P(PopoverOpeningTest, LiesInsideTheFreeAreaAgainstThePanel) {
    tokensStored = true;
    longFigures::fill(model(), rcModel(), clock->now());
    TrayPopoverPanel& window = panel();

    // The first opening: placed at the size it keeps once it is on screen.
    window.showAt(desk_.click);
    const QRect opened = window.frameGeometry();
    expectPlaced("as it opens");
    settleEvents();
    expectPlaced("once it settled");
    EXPECT_EQ(text(window.frameGeometry()), text(opened)) << "it moved or changed size once shown";

    // The content grows while it is open: every account and project comes into view, the
    // desktop's font grows by 3 pt and its appearance turns dark, which the application takes on
    // as it does when the desktop says so.
    longFigures::showAllIncluded(model(), rcModel());
    announceBoth();
    QFont larger = QApplication::font();
    larger.setPointSizeF(larger.pointSizeF() + 3);
    QApplication::setFont(larger);
    ui::theme::setAppearance(ui::theme::Appearance::dark);
    ui::theme::applyToApplication(*qApp);
    ui::theme::restyle(&window, ui::theme::Appearance::light);
    settleEvents();
    EXPECT_GT(window.width(), opened.width()) << "the popover did not grow";
    expectPlaced("after it grew");

    // A second opening.
    window.hide();
    settleEvents();
    window.showAt(desk_.click);
    settleEvents();
    expectPlaced("opened again");
}

// "screen1600x1000_15pt_topRightEnd".
std::string openingName(const ::testing::TestParamInfo<Opening>& info) {
    const QSize screen = std::get<0>(info.param);
    const double points = std::get<1>(info.param);
    return "screen" + std::to_string(screen.width()) + "x" + std::to_string(screen.height()) + "_" +
           (points > 0 ? std::to_string(static_cast<int>(points)) + "pt" : "default") + "_" +
           panelName(std::get<2>(info.param));
}

INSTANTIATE_TEST_SUITE_P(
    Openings, PopoverOpeningTest,
    ::testing::Combine(::testing::Values(QSize(1600, 1000), QSize(1280, 720)),
                       ::testing::Values(0.0, 12.0, 15.0),
                       ::testing::Values(Panel::topRightEnd, Panel::bottomLeftEnd,
                                         Panel::bottomRightEnd, Panel::left, Panel::right)),
    openingName);

}  // namespace
}  // namespace vk::test
