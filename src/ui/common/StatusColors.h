#pragma once

#include <QColor>

namespace vk::ui::status_colors {

// The desktop's standard named colours for states and metric tints (green for growth, red for
// decline, orange for attention ...), darkened in the light look and lightened in the dark one, so
// that text in them stays readable (at least 4.5:1) on both backgrounds of either look.
QColor green();
QColor red();
QColor orange();
QColor blue();
QColor purple();
QColor pink();
QColor cyan();
QColor teal();

}  // namespace vk::ui::status_colors
