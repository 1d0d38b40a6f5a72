/*
 * Starts the program at login through an XDG autostart desktop entry, with the file on disk as the
 * only record of the setting. Registering writes a fresh entry, unregistering deletes it, and the
 * status is read back from the file each time, so changes made by desktop tools show up at the
 * next query. All three reach the file through the same path, built from the directory fixed at
 * construction.
 */
#include "platform/LoginItem.h"

#include "platform/AtomicFile.h"
#include "platform/DesktopEntry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace vk {

namespace {

QString defaultAutostartDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart");
}

// A key=value line of the entry's main group, or nothing.
std::optional<QString> entryValue(const QByteArray& contents, const QByteArray& key) {
    // Keys count only under the main group's header; those before it or in another group, such as
    // a desktop action, are passed over.
    bool inMainGroup = false;
    for (const QByteArray& rawLine : contents.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) {
            continue;
        }
        // For "Hidden = true" the sign is at index 7, giving key "Hidden" and value "true" once
        // trimmed. A line without a sign (-1) or with an empty key (0) is skipped, and the first
        // match wins.
        const qsizetype equals = line.indexOf('=');
        if (equals > 0 && line.left(equals).trimmed() == key) {
            return QString::fromUtf8(line.mid(equals + 1).trimmed());
        }
    }
    return std::nullopt;
}

}  // namespace

// Needs a live QCoreApplication: without one the executable path is empty, and registerItem()
// refuses.
XdgAutostartLoginItem::XdgAutostartLoginItem()
    : XdgAutostartLoginItem(defaultAutostartDirectory(), QCoreApplication::applicationFilePath()) {}

XdgAutostartLoginItem::XdgAutostartLoginItem(QString autostartDirectory, QString executablePath)
    : directory_(std::move(autostartDirectory)), executable_(std::move(executablePath)) {}

QString XdgAutostartLoginItem::entryPath() const {
    return QDir(directory_).filePath(QString::fromLatin1(fileName));
}

QString XdgAutostartLoginItem::execValue(const QString& path) {
    return desktopEntryExecValue(path, DesktopEntryQuoting::always);
}

QByteArray XdgAutostartLoginItem::entryContents(const QString& executablePath) {
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=VembaKrolt\n");
    text += QStringLiteral("Comment=Your revenue, at a glance.\n");
    text += QStringLiteral("Exec=") + execValue(executablePath) + QLatin1Char('\n');
    text += QStringLiteral("Icon=vembakrolt\n");
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

// The program is checked first, so a missing executable gives notFound even while an entry exists.
// The entry's Exec line is not compared with executable_.
LoginItem::Status XdgAutostartLoginItem::status() const {
    if (executable_.isEmpty() || !QFileInfo(executable_).isExecutable()) {
        return Status::notFound;
    }
    QFile entry(entryPath());
    if (!entry.open(QIODevice::ReadOnly)) {
        return Status::notRegistered;
    }
    // Bounds the memory an oversized file can take; a key beyond the first 64 KiB goes unseen.
    const QByteArray contents = entry.read(64 * 1024);
    // The desktop's startup-applications settings switch an entry off without removing it.
    const auto hidden = entryValue(contents, "Hidden");
    const auto enabled = entryValue(contents, "X-GNOME-Autostart-enabled");
    if ((hidden && hidden->compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) ||
        (enabled && enabled->compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)) {
        return Status::requiresApproval;
    }
    return Status::enabled;
}

// Replaces the whole entry, so one switched off by either key reads as enabled again afterwards.
std::expected<void, LoginItemError> XdgAutostartLoginItem::registerItem() {
    if (executable_.isEmpty()) {
        return std::unexpected(
            LoginItemError{QStringLiteral("The location of VembaKrolt's program is unknown.")});
    }
    if (!QDir().mkpath(directory_)) {
        return std::unexpected(
            LoginItemError{QStringLiteral("The folder %1 could not be created.").arg(directory_)});
    }
    // An entry that cannot be written whole (a full disk) leaves any earlier one as it was.
    if (auto written = writeFileAtomically(entryPath(), entryContents(executable_),
                                           QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        !written) {
        return std::unexpected(LoginItemError{written.error()});
    }
    return {};
}

std::expected<void, LoginItemError> XdgAutostartLoginItem::unregisterItem() {
    QFile entry(entryPath());
    // An entry already gone counts as success, so repeated calls are harmless.
    if (!entry.exists()) {
        return {};
    }
    if (!entry.remove()) {
        return std::unexpected(LoginItemError{entry.errorString()});
    }
    return {};
}

}  // namespace vk
