#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace vk {

// Opens the desktop's own notification settings, where the user allows or silences this
// application. Only programs from a fixed list run, with fixed arguments and without a shell;
// on a desktop whose settings program is unknown or not installed nothing happens.
class NotificationSettingsLauncher {
public:
    struct Command {
        QString program;  // absolute path, as found on PATH
        QStringList arguments;

        friend bool operator==(const Command&, const Command&) = default;
    };

    // Gives the absolute path of an executable found on PATH, or an empty text.
    using ExecutableFinder = std::function<QString(const QString& name)>;
    // Starts a program detached from this process; false when it did not start.
    using DetachedStarter =
        std::function<bool(const QString& program, const QStringList& arguments)>;

    // The real environment: $XDG_CURRENT_DESKTOP, QStandardPaths, QProcess.
    NotificationSettingsLauncher();
    // `currentDesktop` as in $XDG_CURRENT_DESKTOP: names separated by ':'.
    NotificationSettingsLauncher(QString currentDesktop, ExecutableFinder findExecutable,
                                 DetachedStarter startDetached);

    // The settings program to run: the current desktop's own when it is installed; on a desktop
    // without an entry of its own, the first installed one of the known list.
    std::optional<Command> command() const;
    // Runs command(); false when there is none or it did not start.
    bool open() const;

private:
    QString currentDesktop_;
    ExecutableFinder findExecutable_;
    DetachedStarter startDetached_;
};

}  // namespace vk
