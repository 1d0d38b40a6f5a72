#include "platform/StartupApplicationsLauncher.h"

#include <QProcess>
#include <QStandardPaths>

#include <array>

namespace vk {

namespace {

struct KnownProgram {
    const char* desktop;  // a name of $XDG_CURRENT_DESKTOP, compared without case
    const char* program;
    const char* argument;  // the one fixed argument, or nullptr for none
};

// The startup-applications page of each desktop's settings.
constexpr std::array<KnownProgram, 6> knownPrograms{{
    {"GNOME", "gnome-session-properties", nullptr},
    {"KDE", "systemsettings", "kcm_autostart"},
    {"KDE", "systemsettings5", "kcm_autostart"},
    {"X-Cinnamon", "cinnamon-settings", "startup"},
    {"XFCE", "xfce4-session-settings", nullptr},
    {"MATE", "mate-session-properties", nullptr},
}};

}  // namespace

StartupApplicationsLauncher::StartupApplicationsLauncher()
    : StartupApplicationsLauncher(
          qEnvironmentVariable("XDG_CURRENT_DESKTOP"),
          [](const QString& name) { return QStandardPaths::findExecutable(name); },
          [](const QString& program, const QStringList& arguments) {
              return QProcess::startDetached(program, arguments);
          }) {}

StartupApplicationsLauncher::StartupApplicationsLauncher(QString currentDesktop,
                                                         ExecutableFinder findExecutable,
                                                         DetachedStarter startDetached)
    : currentDesktop_(std::move(currentDesktop)),
      findExecutable_(std::move(findExecutable)),
      startDetached_(std::move(startDetached)) {}

std::optional<StartupApplicationsLauncher::Command> StartupApplicationsLauncher::command() const {
    const auto installed = [this](const KnownProgram& known) -> std::optional<Command> {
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
    for (const QString& desktop : currentDesktop_.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        for (const KnownProgram& known : knownPrograms) {
            if (desktop.compare(QString::fromLatin1(known.desktop), Qt::CaseInsensitive) != 0) {
                continue;
            }
            desktopIsKnown = true;
            if (auto command = installed(known)) {
                return command;
            }
        }
    }
    // Another desktop's settings program would show settings this session does not use.
    if (desktopIsKnown) {
        return std::nullopt;
    }
    for (const KnownProgram& known : knownPrograms) {
        if (auto command = installed(known)) {
            return command;
        }
    }
    return std::nullopt;
}

bool StartupApplicationsLauncher::open() const {
    const auto chosen = command();
    return chosen && startDetached_(chosen->program, chosen->arguments);
}

}  // namespace vk
