#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <span>

namespace vk {

// One page of a desktop's own settings program.
struct KnownSettingsProgram {
    const char* desktop;   // a name of $XDG_CURRENT_DESKTOP, compared without case
    const char* program;   // looked up on PATH
    const char* argument;  // the one fixed argument, or nullptr for none
};

// Opens a page of the desktop's own settings. Only programs from a fixed list run, with fixed
// arguments and without a shell; on a desktop whose settings program is unknown or not installed
// nothing happens.
class DesktopSettingsLauncher {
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
    explicit DesktopSettingsLauncher(std::span<const KnownSettingsProgram> programs);
    // `currentDesktop` as in $XDG_CURRENT_DESKTOP: names separated by ':'.
    DesktopSettingsLauncher(std::span<const KnownSettingsProgram> programs, QString currentDesktop,
                            ExecutableFinder findExecutable, DetachedStarter startDetached);

    // The settings program to run: the current desktop's own when it is installed; on a desktop
    // without an entry of its own, the first installed one of the known list; none on a known
    // desktop without its own (another desktop's program would show settings this session does
    // not use).
    std::optional<Command> command() const;
    // Runs command(); false when there is none or it did not start.
    bool open() const;

private:
    std::span<const KnownSettingsProgram> programs_;
    QString currentDesktop_;
    ExecutableFinder findExecutable_;
    DetachedStarter startDetached_;
};

}  // namespace vk
