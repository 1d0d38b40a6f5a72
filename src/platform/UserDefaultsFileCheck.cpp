#include "platform/UserDefaultsFileCheck.h"

#include "platform/PrivateDirectory.h"
#include "platform/UserDefaultsEncoding.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringDecoder>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vk::preferences {

namespace {

// Every line is blank, a comment, a section header or "key=value": what QSettings writes.
bool isIniText(const QString& text) {
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) ||
            line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0 || line.left(equals).trimmed().isEmpty()) {
            return false;
        }
    }
    return true;
}

// Larger than any preferences this application keeps; reading further is not worth the memory.
constexpr qint64 maxPreferencesBytes = 64LL * 1024 * 1024;

}  // namespace

QString damageCode(Damage damage) {
    switch (damage) {
        case Damage::none:
            return QStringLiteral("none");
        case Damage::folderNotADirectory:
            return QStringLiteral("folder-not-a-directory");
        case Damage::symbolicLink:
            return QStringLiteral("symbolic-link");
        case Damage::notARegularFile:
            return QStringLiteral("not-a-regular-file");
        case Damage::unreadable:
            return QStringLiteral("unreadable");
        case Damage::nulBytes:
            return QStringLiteral("nul-bytes");
        case Damage::notUtf8:
            return QStringLiteral("not-utf8");
        case Damage::unterminated:
            return QStringLiteral("cut-off");
        case Damage::notIni:
            return QStringLiteral("not-ini");
        case Damage::formatError:
            return QStringLiteral("format-error");
        case Damage::undecodableValue:
            return QStringLiteral("undecodable-value");
    }
    return QStringLiteral("unknown");
}

FileCheck inspect(const QString& filePath) {
    const QByteArray path = QFile::encodeName(filePath);
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0) {
        return {errno == ENOENT ? Damage::none : Damage::unreadable};
    }
    if (S_ISLNK(status.st_mode)) {
        return {Damage::symbolicLink};
    }
    if (!S_ISREG(status.st_mode)) {
        return {Damage::notARegularFile};
    }
    if (status.st_size == 0) {
        return {Damage::none};
    }
    if (status.st_size > maxPreferencesBytes) {
        return {Damage::notIni};
    }
    QFile file;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0) {
            ::close(fd);
        }
        return {Damage::unreadable};
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return {Damage::unreadable};
    }
    if (bytes.isEmpty()) {
        return {Damage::none};
    }
    if (bytes.contains('\0')) {
        return {Damage::nulBytes};
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    if (decoder.hasError()) {
        return {Damage::notUtf8};
    }
    // Every line QSettings writes ends with a line break: a file that stops inside a line was
    // cut off, and its last value may be only the front of what was stored.
    if (!bytes.endsWith('\n')) {
        return {Damage::unterminated};
    }
    if (!isIniText(text)) {
        return {Damage::notIni};
    }
    const QSettings parsed(filePath, QSettings::IniFormat);
    if (parsed.status() == QSettings::FormatError) {
        return {Damage::formatError};
    }
    // A serialised variant is QSettings' own binary form, which neither this store nor a person
    // editing the file writes: one there means the file was written by something else or broken.
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0 &&
            QStringView(line).sliced(equals + 1).trimmed().startsWith(QLatin1String("@Variant("))) {
            return {Damage::undecodableValue};
        }
    }
    // A value QSettings itself cannot read would not survive the next write: the file does not
    // parse. One it reads but the store never writes is only ignored.
    FileCheck check;
    const QStringList keys = parsed.allKeys();
    for (const QString& key : keys) {
        const QVariant value = parsed.value(key);
        if (!value.isValid()) {
            return {Damage::undecodableValue};
        }
        if (!isRecognisedValue(value)) {
            ++check.unrecognisedValues;
        }
    }
    return check;
}

std::optional<QString> setAside(const QString& path) {
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QByteArray from = QFile::encodeName(path);
    for (int attempt = 1; attempt <= 100; ++attempt) {
        QString target = path + QStringLiteral(".damaged-") + stamp;
        if (attempt > 1) {
            target += QLatin1Char('-') + QString::number(attempt);
        }
        const QByteArray to = QFile::encodeName(target);
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) ==
            0) {
            return target;
        }
        if (errno == EEXIST) {
            continue;
        }
        if (errno != EINVAL && errno != ENOSYS) {
            return std::nullopt;
        }
        // A file system without the no-replace rename: look first, then rename.
        struct stat existing {};
        if (::lstat(to.constData(), &existing) == 0) {
            continue;
        }
        return ::rename(from.constData(), to.constData()) == 0 ? std::optional(target)
                                                               : std::nullopt;
    }
    return std::nullopt;
}

void preparePrivateFile(const QString& filePath) {
    const QFileInfo info(filePath);
    const QString dir = info.absolutePath();
    if (!QDir().exists(dir)) {
        makePrivateDirectory(dir);  // a failure shows when the file cannot be written
    }
    const QByteArray path = QFile::encodeName(filePath);
    const int fd =
        ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        ::close(fd);
    }
}

}  // namespace vk::preferences
