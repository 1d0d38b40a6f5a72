#include "widgets/host/HostAppearance.h"

#include <QApplication>

#include "platform/AppearanceMonitor.h"

namespace vk {

namespace {

struct PlainColors {
    QColor window;
    QColor text;
    QColor base;
    QColor button;
    QColor highlight;
    QColor link;
    QColor disabledText;
};

// Neutral greys of the usual desktop themes. The widgets soften a secondary text towards the
// window colour (62 % text); even so it keeps about 5.9:1 (light) and 5.7:1 (dark).
PlainColors plainColors(Appearance appearance) {
    if (appearance == Appearance::dark) {
        return {QColor(0x2D, 0x2D, 0x2D), QColor(0xF0, 0xF0, 0xF0), QColor(0x1F, 0x1F, 0x1F),
                QColor(0x3A, 0x3A, 0x3A), QColor(0x35, 0x84, 0xE4), QColor(0x8A, 0xB4, 0xF8),
                QColor(0x80, 0x80, 0x80)};
    }
    return {QColor(0xEF, 0xEF, 0xEF), QColor(0x00, 0x00, 0x00), QColor(0xFF, 0xFF, 0xFF),
            QColor(0xEF, 0xEF, 0xEF), QColor(0x30, 0x8C, 0xC6), QColor(0x1A, 0x5F, 0xB4),
            QColor(0x80, 0x80, 0x80)};
}

}  // namespace

QPalette HostAppearance::palette(Appearance appearance, const QPalette& desktop) {
    if (AppearanceMonitor::decide(std::nullopt, desktop) == appearance) {
        return desktop;
    }
    const PlainColors colors = plainColors(appearance);
    const bool dark = appearance == Appearance::dark;
    QPalette result(colors.text, colors.button, colors.button.lighter(dark ? 160 : 150),
                    colors.button.darker(dark ? 140 : 200), colors.button.darker(dark ? 120 : 150),
                    colors.text, Qt::white, colors.base, colors.window);
    result.setColor(QPalette::AlternateBase,
                    dark ? colors.window.lighter(115) : colors.window.darker(104));
    result.setColor(QPalette::Highlight, colors.highlight);
    result.setColor(QPalette::HighlightedText, Qt::white);
    result.setColor(QPalette::ToolTipBase, colors.base);
    result.setColor(QPalette::ToolTipText, colors.text);
    result.setColor(QPalette::PlaceholderText, colors.disabledText);
    result.setColor(QPalette::Link, colors.link);
    result.setColor(QPalette::LinkVisited, colors.link);
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        result.setColor(QPalette::Disabled, role, colors.disabledText);
    }
    return result;
}

HostAppearance::HostAppearance(QDBusConnection bus, QObject* parent)
    : QObject(parent),
      desktop_(QApplication::palette()),
      monitor_(new AppearanceMonitor(std::move(bus), desktop_, this)) {
    connect(monitor_, &AppearanceMonitor::appearanceChanged, this, &HostAppearance::apply);
    monitor_->start();
    apply(monitor_->appearance());
}

HostAppearance::~HostAppearance() {
    QApplication::setPalette(desktop_);
}

Appearance HostAppearance::appearance() const {
    return monitor_->appearance();
}

void HostAppearance::apply(Appearance appearance) {
    QApplication::setPalette(palette(appearance, desktop_));
}

}  // namespace vk
