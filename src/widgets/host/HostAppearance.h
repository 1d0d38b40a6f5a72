#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPalette>

#include "platform/Appearance.h"

namespace vk {

class AppearanceMonitor;

// The host's windows in the desktop's light or dark appearance, taken from the same source as the
// application's windows and followed live. A widget's background is the system's window colour
// and its texts are drawn from the same palette, so the host puts one palette of the desktop's
// appearance on the whole program: the gallery and the plug-in's views (which redraw on a palette
// change) take it from there.
class HostAppearance final : public QObject {
    Q_OBJECT

public:
    // The palette of `appearance`: the desktop's own when it is of that appearance already, else
    // a plain one of that appearance whose texts keep more than 4.5:1 on its window colour, the
    // widgets' softened texts included.
    static QPalette palette(Appearance appearance, const QPalette& desktop);

    // Reads the desktop's appearance on `bus` and puts its palette on the application, now and at
    // every change. The desktop's palette is the application's as it is at this point.
    explicit HostAppearance(QDBusConnection bus, QObject* parent = nullptr);
    // Gives the application its desktop palette back.
    ~HostAppearance() override;

    Appearance appearance() const;

private:
    void apply(Appearance appearance);

    QPalette desktop_;
    AppearanceMonitor* monitor_;
};

}  // namespace vk
