/*
 * Feeds the shared desktop settings launcher a table of the programs that show startup
 * applications: desktop name, program, and a page argument or null. Both constructors pass this
 * same table; the second also takes its environment from the caller.
 */
#include "platform/StartupApplicationsLauncher.h"

#include <array>

namespace vk {

namespace {

// The startup-applications page of each desktop's settings.
constexpr std::array<KnownSettingsProgram, 6> knownPrograms{{
    {"GNOME", "gnome-session-properties", nullptr},
    {"KDE", "systemsettings", "kcm_autostart"},
    {"KDE", "systemsettings5", "kcm_autostart"},
    {"X-Cinnamon", "cinnamon-settings", "startup"},
    {"XFCE", "xfce4-session-settings", nullptr},
    {"MATE", "mate-session-properties", nullptr},
}};

}  // namespace

StartupApplicationsLauncher::StartupApplicationsLauncher()
    : DesktopSettingsLauncher(knownPrograms) {}

// The table has static storage, so it outlives every launcher built on it.
StartupApplicationsLauncher::StartupApplicationsLauncher(QString currentDesktop,
                                                         ExecutableFinder findExecutable,
                                                         DetachedStarter startDetached)
    : DesktopSettingsLauncher(knownPrograms, std::move(currentDesktop), std::move(findExecutable),
                              std::move(startDetached)) {}

}  // namespace vk
