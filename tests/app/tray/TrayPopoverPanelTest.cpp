#include "app/tray/TrayPopoverPanel.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

// A 1600 x 1000 screen.
const QRect wholeScreen(0, 0, 1600, 1000);
// Its free area when a panel takes the top 30 pixels and reserves them.
const QRect belowATopPanel(0, 30, 1600, 970);

struct PlacementCase {
    const char* name;
    QPoint anchor;
    QRect available;
    QRect desktopPanel;  // empty: the panel's window is not known
    QPoint expected;
};

class TrayPopoverPlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(TrayPopoverPlacementTest, OpensAtTheItemBesideThePanelAndStaysOnTheScreen) {
    const PlacementCase& c = GetParam();
    const QSize size(650, 438);
    const QPoint at = TrayPopoverPanel::placement(c.anchor, size, c.available, c.desktopPanel);
    EXPECT_EQ(at, c.expected);
    EXPECT_FALSE(QRect(at, size).intersects(c.desktopPanel)) << "the popover covers the panel";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrayPopoverPlacementTest,
    ::testing::Values(
        // Centred under an item in the middle of a top panel, below the panel's strut.
        PlacementCase{"topMiddle", QPoint(800, 12), belowATopPanel, {}, QPoint(475, 30)},
        // Near the screen's edges it is pushed back inside.
        PlacementCase{"topLeft", QPoint(100, 12), belowATopPanel, {}, QPoint(0, 30)},
        PlacementCase{"topRight", QPoint(1590, 12), belowATopPanel, {}, QPoint(950, 30)},
        // An item in a bottom panel opens the popover above it.
        PlacementCase{"bottomMiddle", QPoint(800, 990), belowATopPanel, {}, QPoint(475, 546)},
        // Below the free area (a bottom panel's own strut): still inside the free area.
        PlacementCase{"belowTheFreeArea", QPoint(800, 1200), belowATopPanel, {}, QPoint(475, 562)},
        // A 24-pixel panel along the bottom that reserves nothing (trayer's defaults), clicked
        // in its lower half: the popover ends where the panel begins, not 6 pixels above the
        // click, which would cover the panel's top.
        PlacementCase{"unreservedBottomPanel", QPoint(1580, 995), wholeScreen,
                      QRect(0, 976, 1600, 24), QPoint(950, 538)},
        // The same along the top.
        PlacementCase{"unreservedTopPanel", QPoint(800, 4), wholeScreen, QRect(0, 0, 1600, 24),
                      QPoint(475, 24)},
        // A known top panel with its strut: below it, as before.
        PlacementCase{"reservedTopPanel", QPoint(800, 12), belowATopPanel, QRect(0, 0, 1600, 30),
                      QPoint(475, 30)},
        // Upright panels: beside them, centred on the click as far as the screen allows.
        PlacementCase{"leftPanel", QPoint(20, 500), QRect(40, 0, 1560, 1000), QRect(0, 0, 40, 1000),
                      QPoint(40, 281)},
        PlacementCase{"rightPanel", QPoint(1580, 990), wholeScreen, QRect(1560, 0, 40, 1000),
                      QPoint(910, 562)}),
    [](const ::testing::TestParamInfo<PlacementCase>& testCase) {
        return std::string(testCase.param.name);
    });

}  // namespace
}  // namespace vk
