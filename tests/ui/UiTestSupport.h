#pragma once

// Helpers of the widget tests: finding views by their identifier, and writing a PNG of each view
// for a person to look at (to $VK_SCREENSHOT_DIR, else the build tree's screenshots/).

#include "platform/UserDefaults.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace vk::test {

inline QString screenshotDirectory() {
    QString directory = qEnvironmentVariable("VK_SCREENSHOT_DIR");
    if (directory.isEmpty()) {
        directory = QStringLiteral(VK_DEFAULT_SCREENSHOT_DIR);
    }
    QDir().mkpath(directory);
    return directory;
}

// Lays the widget out at its size and writes <name>.png; true when the file was written.
inline bool saveScreenshot(QWidget* widget, const QString& name) {
    widget->ensurePolished();
    if (widget->layout() != nullptr) {
        widget->layout()->activate();
    }
    QApplication::processEvents();
    const QString path = screenshotDirectory() + QLatin1Char('/') + name + QStringLiteral(".png");
    return widget->grab().save(path);
}

// The widget with that objectName under `root`; null when there is none.
template <typename T = QWidget>
T* findView(const QObject* root, const QString& identifier) {
    return root->findChild<T*>(identifier);
}

// Whether a widget would be on screen with its window: it and every ancestor up to the window
// are not hidden.
inline bool isShown(const QWidget* widget) {
    if (widget == nullptr) {
        return false;
    }
    return widget->isWindow() ? !widget->isHidden() : widget->isVisibleTo(widget->window());
}

// A standard defaults store on a private file.
struct TemporaryDefaults {
    QTemporaryDir directory;
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>(directory.filePath(QStringLiteral("defaults.conf")));
};

}  // namespace vk::test
