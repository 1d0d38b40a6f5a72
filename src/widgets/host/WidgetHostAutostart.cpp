/*
 * Keeps a per-user autostart entry in step with whether widgets are placed. Disk access happens in
 * sync(): without widgets it removes the entry, otherwise it compares the stored bytes with what
 * entryContents() builds for this program and writes only when they differ and the user has not
 * switched the entry off. An object holds just the directory and the program path, so each sync()
 * decides afresh from the file as it is then.
 */
#include "widgets/host/WidgetHostAutostart.h"

#include "platform/AtomicFile.h"
#include "platform/DesktopEntry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>

namespace vk {

namespace {

// A key's value in the entry's main group, or an empty text.
QByteArray entryValue(const QByteArray& contents, const QByteArray& key) {
    // Stays false until the main header is seen, so keys ahead of it are ignored.
    bool inMainGroup = false;
    for (const QByteArray& rawLine : contents.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            // Another group's header ends the main group, so a key of the same name in there does
            // not count.
            inMainGroup = line == "[Desktop Entry]";
        } else if (inMainGroup && line.startsWith(key + '=')) {
            // The '=' belongs to the prefix, so a longer key that begins with this one does not
            // match. The first match wins.
            return line.mid(key.size() + 1).trimmed();
        }
    }
    return {};
}

}  // namespace

WidgetHostAutostart::WidgetHostAutostart()
    : WidgetHostAutostart(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                              QStringLiteral("/autostart"),
                          QCoreApplication::applicationFilePath()) {}

WidgetHostAutostart::WidgetHostAutostart(QString autostartDirectory, QString program)
    : directory_(std::move(autostartDirectory)), program_(std::move(program)) {}

QString WidgetHostAutostart::entryPath() const {
    return QDir(directory_).filePath(QString::fromLatin1(fileName));
}

QString WidgetHostAutostart::execArgument(const QString& path) {
    return desktopEntryExecValue(path, DesktopEntryQuoting::whenNeeded);
}

QByteArray WidgetHostAutostart::entryContents(const QString& program) {
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=VembaKrolt Widgets\n");
    text += QStringLiteral("Comment=Shows the VembaKrolt desktop widgets\n");
    text += QStringLiteral("Exec=") + execArgument(program) + QLatin1Char('\n');
    text += QStringLiteral("Icon=vembakrolt\n");
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("NoDisplay=true\n");
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    text += QStringLiteral("X-GNOME-Autostart-Delay=5\n");
    text += QStringLiteral("X-KDE-autostart-after=panel\n");
    return text.toUtf8();
}

bool WidgetHostAutostart::sync(bool widgetsPlaced) const {
    QFile current(entryPath());
    const bool exists = current.exists();
    if (!widgetsPlaced) {
        // An entry that is already gone counts as success, so repeated calls are harmless.
        return !exists || current.remove();
    }
    // Tested after the removal branch, which needs no program; here an empty path would leave Exec
    // without a command.
    if (program_.isEmpty()) {
        return false;
    }
    const QByteArray wanted = entryContents(program_);
    // An entry that exists but cannot be opened falls through to the write below.
    if (exists && current.open(QIODevice::ReadOnly)) {
        const QByteArray contents = current.read(64 * 1024);
        current.close();
        if (contents == wanted) {
            return true;
        }
        // Switched off by the user in the desktop's settings: that choice stands.
        if (entryValue(contents, "Hidden").compare("true", Qt::CaseInsensitive) == 0 ||
            entryValue(contents, "X-GNOME-Autostart-enabled")
                    .compare("false", Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    if (!QDir().mkpath(directory_)) {
        return false;
    }
    return writeFileAtomically(entryPath(), wanted).has_value();
}

}  // namespace vk
