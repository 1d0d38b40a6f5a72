#include "app/tray/TrayPopoverPanel.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

struct PlacementCase {
    const char* name;
    QPoint anchor;
    QPoint expected;
};

class TrayPopoverPlacementTest : public ::testing::TestWithParam<PlacementCase> {};

// A 1600 x 1000 screen whose panel takes the top 30 pixels.
TEST_P(TrayPopoverPlacementTest, OpensAtTheItemAndStaysOnTheScreen) {
    const QRect available(0, 30, 1600, 970);
    EXPECT_EQ(TrayPopoverPanel::placement(GetParam().anchor, QSize(650, 438), available),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrayPopoverPlacementTest,
    ::testing::Values(
        // Centred under an item in the middle of a top panel, below the panel's strut.
        PlacementCase{"topMiddle", QPoint(800, 12), QPoint(475, 30)},
        // Near the screen's edges it is pushed back inside.
        PlacementCase{"topLeft", QPoint(100, 12), QPoint(0, 30)},
        PlacementCase{"topRight", QPoint(1590, 12), QPoint(950, 30)},
        // An item in a bottom panel opens the popover above it.
        PlacementCase{"bottomMiddle", QPoint(800, 990), QPoint(475, 546)},
        // Below the free area (a bottom panel's own strut): still inside the free area.
        PlacementCase{"belowTheFreeArea", QPoint(800, 1200), QPoint(475, 562)}),
    [](const ::testing::TestParamInfo<PlacementCase>& testCase) {
        return std::string(testCase.param.name);
    });

}  // namespace
}  // namespace vk
