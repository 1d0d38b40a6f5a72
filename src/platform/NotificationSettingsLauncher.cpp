#include "platform/NotificationSettingsLauncher.h"

#include <QProcess>
#include <QStandardPaths>

#include <array>

namespace vk {

namespace {

struct KnownSettingsProgram {
    const char* desktop;  // a name of $XDG_CURRENT_DESKTOP, compared without case
    const char* program;
    const char* argument;  // the one fixed argument, or nullptr for none
};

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

QStringList argumentsOf(const KnownSettingsProgram& known) {
    if (known.argument == nullptr) {
        return {};
    }
    return {QString::fromLatin1(known.argument)};
}

}  // namespace

NotificationSettingsLauncher::NotificationSettingsLauncher()
    : NotificationSettingsLauncher(
          qEnvironmentVariable("XDG_CURRENT_DESKTOP"),
          [](const QString& name) { return QStandardPaths::findExecutable(name); },
          [](const QString& program, const QStringList& arguments) {
              return QProcess::startDetached(program, arguments);
          }) {}

NotificationSettingsLauncher::NotificationSettingsLauncher(QString currentDesktop,
                                                           ExecutableFinder findExecutable,
                                                           DetachedStarter startDetached)
    : currentDesktop_(std::move(currentDesktop)),
      findExecutable_(std::move(findExecutable)),
      startDetached_(std::move(startDetached)) {}

std::optional<NotificationSettingsLauncher::Command> NotificationSettingsLauncher::command() const {
    const QStringList desktops = currentDesktop_.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const auto installed = [this](const KnownSettingsProgram& known) -> std::optional<Command> {
        const QString path = findExecutable_(QString::fromLatin1(known.program));
        if (path.isEmpty()) {
            return std::nullopt;
        }
        return Command{path, argumentsOf(known)};
    };

    bool desktopIsKnown = false;
    for (const QString& desktop : desktops) {
        for (const KnownSettingsProgram& known : knownPrograms) {
            if (desktop.compare(QString::fromLatin1(known.desktop), Qt::CaseInsensitive) != 0) {
                continue;
            }
            desktopIsKnown = true;
            if (auto command = installed(known)) {
                return command;
            }
        }
    }
    // A known desktop without its settings program installed gets no other desktop's program.
    if (desktopIsKnown) {
        return std::nullopt;
    }
    for (const KnownSettingsProgram& known : knownPrograms) {
        if (auto command = installed(known)) {
            return command;
        }
    }
    return std::nullopt;
}

bool NotificationSettingsLauncher::open() const {
    const auto chosen = command();
    if (!chosen) {
        return false;
    }
    return startDetached_(chosen->program, chosen->arguments);
}

}  // namespace vk
