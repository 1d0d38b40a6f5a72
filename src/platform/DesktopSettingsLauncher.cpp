/*
 * Chooses a settings program from a fixed table and starts it detached. The decision in command()
 * rests only on the table, the desktop names and the finder given at construction, and open()
 * hands the result to the starter. The short constructor fills these in from the real environment.
 */
#include "platform/DesktopSettingsLauncher.h"

#include <QProcess>
#include <QStandardPaths>

namespace vk {

// The variable is read once, here; a later change to it has no effect on this launcher.
DesktopSettingsLauncher::DesktopSettingsLauncher(std::span<const KnownSettingsProgram> programs)
    : DesktopSettingsLauncher(
          programs, qEnvironmentVariable("XDG_CURRENT_DESKTOP"),
          [](const QString& name) { return QStandardPaths::findExecutable(name); },
          [](const QString& program, const QStringList& arguments) {
              return QProcess::startDetached(program, arguments);
          }) {}

// The table is held as a span, not copied, so it must outlive the launcher.
DesktopSettingsLauncher::DesktopSettingsLauncher(std::span<const KnownSettingsProgram> programs,
                                                 QString currentDesktop,
                                                 ExecutableFinder findExecutable,
                                                 DetachedStarter startDetached)
    : programs_(programs),
      currentDesktop_(std::move(currentDesktop)),
      findExecutable_(std::move(findExecutable)),
      startDetached_(std::move(startDetached)) {}

std::optional<DesktopSettingsLauncher::Command> DesktopSettingsLauncher::command() const {
    // Carries the path that was found, so starting the program needs no second search of PATH.
    const auto installed = [this](const KnownSettingsProgram& known) -> std::optional<Command> {
        const QString path = findExecutable_(QString::fromLatin1(known.program));
        if (path.isEmpty()) {
            return std::nullopt;
        }
        QStringList arguments;
        if (known.argument != nullptr) {
            arguments.append(QString::fromLatin1(known.argument));
        }
        return Command{path, arguments};
    };
    bool desktopIsKnown = false;
    // Names are tried in the order the variable lists them, and rows for one name in table order.
    // With "ubuntu:GNOME" and a table that knows only GNOME, the second name decides. An empty
    // variable yields no names and leads to the fallback below.
    for (const QString& desktop : currentDesktop_.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        for (const KnownSettingsProgram& known : programs_) {
            if (desktop.compare(QString::fromLatin1(known.desktop), Qt::CaseInsensitive) != 0) {
                continue;
            }
            // Set before looking for the program, so a known desktop whose program is missing
            // still blocks the fallback.
            desktopIsKnown = true;
            if (auto found = installed(known)) {
                return found;
            }
        }
    }
    if (desktopIsKnown) {
        return std::nullopt;
    }
    for (const KnownSettingsProgram& known : programs_) {
        if (auto found = installed(known)) {
            return found;
        }
    }
    return std::nullopt;
}

bool DesktopSettingsLauncher::open() const {
    const auto chosen = command();
    // Without a command the starter is not called at all.
    return chosen && startDetached_(chosen->program, chosen->arguments);
}

}  // namespace vk
