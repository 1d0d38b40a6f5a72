#pragma once

class QApplication;
class QObject;

namespace vk {
class AppearanceMonitor;
}

namespace vk::ui {

// Puts the desktop's appearance on the application now and follows its changes: the theme's
// colours, the application's style and palette, and every window already open (the portal's
// answer, when it comes, is applied as such a change). The monitor lives as long as `parent`.
AppearanceMonitor* followDesktopAppearance(QApplication& application, QObject* parent);

}  // namespace vk::ui
