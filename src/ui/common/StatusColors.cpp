#include "ui/common/StatusColors.h"

#include "ui/common/Theme.h"

namespace vk::ui::status_colors {

// The shades live in the theme's table of named colours, with their dark counterparts.

QColor green() {
    return theme::ink(theme::Ink::green);
}

QColor red() {
    return theme::errorRed();
}

QColor orange() {
    return theme::ink(theme::Ink::orange);
}

QColor blue() {
    return theme::ink(theme::Ink::blue);
}

QColor purple() {
    return theme::ink(theme::Ink::purple);
}

QColor pink() {
    return theme::ink(theme::Ink::pink);
}

QColor cyan() {
    return theme::ink(theme::Ink::cyan);
}

QColor teal() {
    return theme::ink(theme::Ink::teal);
}

}  // namespace vk::ui::status_colors
