#include "ui/common/StatusColors.h"

#include "ui/common/Theme.h"

namespace vk::ui::status_colors {

// Each pair: the shade for the light look, then a lighter one for the dark look.

QColor green() {
    return theme::tone(QColor(0x1E, 0x6E, 0x32), QColor(0x7D, 0xD6, 0x8E));
}

QColor red() {
    return theme::errorRed();
}

QColor orange() {
    return theme::tone(QColor(0x9C, 0x4A, 0x00), QColor(0xF2, 0xA6, 0x5A));
}

QColor blue() {
    return theme::tone(QColor(0x1D, 0x5B, 0xA6), QColor(0x8F, 0xBE, 0xF2));
}

QColor purple() {
    return theme::tone(QColor(0x6B, 0x3F, 0xA0), QColor(0xC9, 0xA8, 0xF2));
}

QColor pink() {
    return theme::tone(QColor(0xA8, 0x2E, 0x6A), QColor(0xF2, 0x9C, 0xC6));
}

QColor cyan() {
    return theme::tone(QColor(0x0E, 0x6A, 0x80), QColor(0x7F, 0xD3, 0xE6));
}

QColor teal() {
    return theme::tone(QColor(0x15, 0x6B, 0x66), QColor(0x7E, 0xD2, 0xC9));
}

}  // namespace vk::ui::status_colors
