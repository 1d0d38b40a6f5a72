#pragma once

#include "platform/DesktopSettingsLauncher.h"

namespace vk {

// Opens the desktop's own notification settings, where the user allows or silences this
// application.
class NotificationSettingsLauncher : public DesktopSettingsLauncher {
public:
    // The real environment: $XDG_CURRENT_DESKTOP, QStandardPaths, QProcess.
    NotificationSettingsLauncher();
    NotificationSettingsLauncher(QString currentDesktop, ExecutableFinder findExecutable,
                                 DetachedStarter startDetached);
};

}  // namespace vk
