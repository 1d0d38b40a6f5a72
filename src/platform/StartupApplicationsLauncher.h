#pragma once

#include "platform/NotificationSettingsLauncher.h"

#include <optional>

namespace vk {

// Opens the desktop's own list of startup applications, where the user switches the login item
// on or off. Only programs from a fixed list run, with fixed arguments and without a shell; on a
// desktop whose settings program is unknown or not installed nothing happens.
class StartupApplicationsLauncher {
public:
    using Command = NotificationSettingsLauncher::Command;
    using ExecutableFinder = NotificationSettingsLauncher::ExecutableFinder;
    using DetachedStarter = NotificationSettingsLauncher::DetachedStarter;

    // The real environment: $XDG_CURRENT_DESKTOP, QStandardPaths, QProcess.
    StartupApplicationsLauncher();
    StartupApplicationsLauncher(QString currentDesktop, ExecutableFinder findExecutable,
                                DetachedStarter startDetached);

    // The current desktop's own program when it is installed; on a desktop without an entry of
    // its own, the first installed one of the known list; none on a known desktop without it.
    std::optional<Command> command() const;
    bool open() const;

private:
    QString currentDesktop_;
    ExecutableFinder findExecutable_;
    DetachedStarter startDetached_;
};

}  // namespace vk
