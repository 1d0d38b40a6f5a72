#pragma once

#include "ui/common/ChartCanvas.h"

#include <memory>

namespace vk::ui::charts {

// The charts drawn with Qt Charts: the chart module's factory, which programs linking the module's
// library directly (the widget tests) may install themselves.
std::unique_ptr<ChartFactory> makeQtChartFactory();

}  // namespace vk::ui::charts
