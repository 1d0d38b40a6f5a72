/*
 * Starts the monitor and applies its current appearance before returning, then repeats the theme
 * steps on each change signal and also restyles the top-level windows, which the first pass leaves
 * alone.
 */
#include "ui/common/DesktopAppearance.h"

#include "platform/AppearanceMonitor.h"
#include "ui/common/Theme.h"

#include <QApplication>
#include <QDBusConnection>
#include <QWidget>

namespace vk::ui {

AppearanceMonitor* followDesktopAppearance(QApplication& application, QObject* parent) {
    auto* monitor =
        new AppearanceMonitor(QDBusConnection::sessionBus(), QApplication::palette(), parent);
    monitor->start();
    theme::setAppearance(monitor->appearance());
    theme::applyToApplication(application);
    QObject::connect(monitor, &AppearanceMonitor::appearanceChanged, &application,
                     [&application](theme::Appearance next) {
                         // Read before setAppearance replaces it: restyle is handed the outgoing
                         // appearance, which the theme no longer reports after the next line.
                         const theme::Appearance before = theme::appearance();
                         theme::setAppearance(next);
                         theme::applyToApplication(application);
                         for (QWidget* window : QApplication::topLevelWidgets()) {
                             theme::restyle(window, before);
                         }
                     });
    return monitor;
}

}  // namespace vk::ui
