#include "ui/common/StatusColors.h"

#include "ui/common/Theme.h"

namespace vk::ui::status_colors {

QColor green() {
    return QColor(0x1E, 0x6E, 0x32);
}

QColor red() {
    return theme::errorRed();
}

QColor orange() {
    return QColor(0x9C, 0x4A, 0x00);
}

QColor blue() {
    return QColor(0x1D, 0x5B, 0xA6);
}

QColor purple() {
    return QColor(0x6B, 0x3F, 0xA0);
}

QColor pink() {
    return QColor(0xA8, 0x2E, 0x6A);
}

QColor cyan() {
    return QColor(0x0E, 0x6A, 0x80);
}

QColor teal() {
    return QColor(0x15, 0x6B, 0x66);
}

}  // namespace vk::ui::status_colors
