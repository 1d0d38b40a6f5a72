#include "platform/NotificationSettingsLauncher.h"

#include <array>

namespace vk {

namespace {

// The notification page of each desktop's settings program. KDE Plasma 5 ships its program as
// "systemsettings5" on some distributions.
constexpr std::array<KnownSettingsProgram, 6> knownPrograms{{
    {"GNOME", "gnome-control-center", "notifications"},
    {"KDE", "systemsettings", "kcm_notifications"},
    {"KDE", "systemsettings5", "kcm_notifications"},
    {"X-Cinnamon", "cinnamon-settings", "notifications"},
    {"XFCE", "xfce4-notifyd-config", nullptr},
    {"MATE", "mate-notification-properties", nullptr},
}};

}  // namespace

NotificationSettingsLauncher::NotificationSettingsLauncher()
    : DesktopSettingsLauncher(knownPrograms) {}

NotificationSettingsLauncher::NotificationSettingsLauncher(QString currentDesktop,
                                                           ExecutableFinder findExecutable,
                                                           DetachedStarter startDetached)
    : DesktopSettingsLauncher(knownPrograms, std::move(currentDesktop), std::move(findExecutable),
                              std::move(startDetached)) {}

}  // namespace vk
