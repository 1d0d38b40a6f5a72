#pragma once

#include "platform/DesktopSettingsLauncher.h"

namespace vk {

// Opens the desktop's own list of startup applications, where the user switches the login item
// on or off.
class StartupApplicationsLauncher : public DesktopSettingsLauncher {
public:
    // The real environment: $XDG_CURRENT_DESKTOP, QStandardPaths, QProcess.
    StartupApplicationsLauncher();
    StartupApplicationsLauncher(QString currentDesktop, ExecutableFinder findExecutable,
                                DetachedStarter startDetached);
};

}  // namespace vk
