#pragma once

#include "platform/Appearance.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QPalette>

#include <optional>

namespace vk {

// Which appearance the desktop asks for, and when it changes. Three sources, in this order: the
// toolkit's own colour scheme where Qt knows it (6.5 and later), the freedesktop appearance
// setting over the settings portal ("org.freedesktop.appearance" "color-scheme": 1 prefers dark,
// 2 prefers light, 0 no preference), and the lightness of the desktop palette's window colour,
// read before the application puts its own palette in place. The application's windows and the
// widget host both follow it, so the two always agree.
class AppearanceMonitor final : public QObject {
    Q_OBJECT

public:
    // The portal's color-scheme values.
    enum class Preference : uint { none = 0, dark = 1, light = 2 };

    static constexpr auto portalService = "org.freedesktop.portal.Desktop";
    static constexpr auto portalPath = "/org/freedesktop/portal/desktop";
    static constexpr auto settingsInterface = "org.freedesktop.portal.Settings";

    // The appearance for a desktop preference (none when no source states one) and the desktop
    // palette.
    static Appearance decide(std::optional<Preference> preference, const QPalette& desktopPalette);

    // `desktopPalette`: the application's palette as the desktop gave it.
    AppearanceMonitor(QDBusConnection bus, QPalette desktopPalette, QObject* parent = nullptr);

    // Reads the portal and subscribes to its changes. Nothing waits for the portal: its answer
    // arrives on a later turn of the event loop and is announced as a change, so a portal that
    // has to start first never holds up the launch.
    void start();

    Appearance appearance() const { return appearance_; }

    // The portal's change announcement (a bus connection reaches public slots only).
    Q_SLOT void onSettingChanged(const QString& group, const QString& key,
                                 const QDBusVariant& value);

Q_SIGNALS:
    void appearanceChanged(vk::Appearance appearance);

private:
    void takePortalValue(const QVariant& value);
    void update();
    std::optional<Preference> toolkitPreference() const;

    QDBusConnection bus_;
    QPalette desktopPalette_;
    std::optional<Preference> portalPreference_;
    Appearance appearance_;
};

}  // namespace vk
