#include "platform/UserDefaultsFileCheck.h"

#include "platform/PrivateDirectory.h"
#include "platform/UserDefaultsEncoding.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <set>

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

// Where the value of the INI line `line` starts, past the blanks QSettings skips; nothing for a
// blank line, a comment or a section header.
std::optional<qsizetype> valueStart(QStringView line) {
    const QStringView trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')) ||
        trimmed.startsWith(QLatin1Char('#')) || trimmed.startsWith(QLatin1Char('['))) {
        return std::nullopt;
    }
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals <= 0) {
        return std::nullopt;
    }
    qsizetype start = equals + 1;
    while (start < line.size() &&
           (line[start] == QLatin1Char(' ') || line[start] == QLatin1Char('\t'))) {
        ++start;
    }
    return start;
}

// A value that QSettings reads as its own binary form ("@Variant(") or as its mark of a value it
// could not write ("@Invalid("): neither this store nor a person editing the file writes one, and
// reading one back gives nothing of use. `read` is the value as QSettings takes it, with one "@"
// in front (see undecodableLines()).
bool isUndecodableProbe(const QVariant& read) {
    if (read.typeId() != QMetaType::QString) {
        return false;  // a list: QSettings' own form of several values, read as it is
    }
    const QString text = read.toString();
    return text.startsWith(QLatin1String("@@Variant(")) ||
           text.startsWith(QLatin1String("@@Invalid("));
}

// The indexes of the lines of `lines` whose value is undecodable. QSettings reads a value only
// after undoing the file's escapes and quotes, so "\x40Invalid()" or "\"@Invalid()\"" is as
// unreadable as a plain "@Invalid()". What QSettings makes of each value is asked of QSettings
// itself, on a scratch file in which every value that could spell an "@" is led by "@@":
// QSettings takes a leading "@@" as an escaped "@" and reads the rest as plain text, so nothing is
// decoded, and what it reads is the value as it would take it, with one "@" in front. Where the
// scratch file cannot be written, the plain spellings are still found: a full temporary folder
// never makes the whole file look damaged.
// The lines whose value spells a mark plainly: what can be told without QSettings' reading.
std::set<qsizetype> plainlyUndecodableLines(const QStringList& lines) {
    std::set<qsizetype> undecodable;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const std::optional<qsizetype> start = valueStart(lines[i]);
        if (!start) {
            continue;
        }
        const QStringView value = QStringView(lines[i]).sliced(*start);
        if (value.startsWith(QLatin1String("@Variant(")) ||
            value.startsWith(QLatin1String("@Invalid("))) {
            undecodable.insert(i);
        }
    }
    return undecodable;
}

std::set<qsizetype> undecodableLines(const QStringList& lines) {
    QByteArray probe;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const std::optional<qsizetype> start = valueStart(lines[i]);
        if (!start) {
            continue;
        }
        // What QSettings reads starts with an "@" only where the value starts with one, with an
        // escape ("\x40", "\100") or with a quote: every other character stands for itself. So
        // an ordinary file (an e-mail address holds an "@" too) asks for no scratch file at all.
        const QStringView value = QStringView(lines[i]).sliced(*start);
        if (!value.startsWith(QLatin1Char('@')) && !value.startsWith(QLatin1Char('\\')) &&
            !value.startsWith(QLatin1Char('"'))) {
            continue;
        }
        probe += "v" + QByteArray::number(i) + "=@@" + value.toUtf8() + '\n';
    }
    std::set<qsizetype> undecodable;
    if (probe.isEmpty()) {
        return undecodable;
    }
    QTemporaryFile scratch(QDir::tempPath() + QStringLiteral("/vembakrolt-preferences-XXXXXX"));
    if (!scratch.open() || scratch.write(probe) != probe.size() || !scratch.flush()) {
        return plainlyUndecodableLines(lines);
    }
    scratch.close();
    const QSettings parsed(scratch.fileName(), QSettings::IniFormat);
    const QStringList keys = parsed.allKeys();
    for (const QString& key : keys) {
        bool isLine = false;
        const qsizetype line = key.mid(1).toLongLong(&isLine);
        if (isLine && key.startsWith(QLatin1Char('v')) && isUndecodableProbe(parsed.value(key))) {
            undecodable.insert(line);
        }
    }
    return undecodable;
}

// The text without the lines `dropped` names.
QByteArray withoutLines(const QStringList& lines, const std::set<qsizetype>& dropped) {
    QByteArray kept;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (dropped.contains(i)) {
            continue;
        }
        kept += lines[i].toUtf8();
        if (i + 1 < lines.size()) {
            kept += '\n';
        }
    }
    return kept;
}

// Writes `bytes` to a new file at `target` (never replacing one), private to the user and on the
// disk before it counts.
bool writeNewFile(const QString& target, const QByteArray& bytes) {
    const QByteArray path = QFile::encodeName(target);
    const int fd =
        ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return false;
    }
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n =
            ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        written += n;
    }
    const bool whole = written == bytes.size() && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !whole) {
        ::unlink(path.constData());
        return false;
    }
    return true;
}

QByteArray readFile(const QString& filePath, bool& ok) {
    QFile file;
    const QByteArray path = QFile::encodeName(filePath);
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0) {
            ::close(fd);
        }
        ok = false;
        return {};
    }
    QByteArray bytes = file.readAll();
    ok = file.error() == QFileDevice::NoError;
    return bytes;
}

QString asideName(const QString& path, const QString& stamp, int attempt) {
    QString target = path + QStringLiteral(".damaged-") + stamp;
    if (attempt > 1) {
        target += QLatin1Char('-') + QString::number(attempt);
    }
    return target;
}

QString utcStamp() {
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

// What QSettings makes of the sound INI file at `filePath`.
FileCheck inspectParsed(const QString& filePath) {
    const QSettings parsed(filePath, QSettings::IniFormat);
    if (parsed.status() == QSettings::FormatError) {
        return {Damage::formatError};
    }
    // A value QSettings itself cannot read would not survive the next write: the file does not
    // parse. One it reads but the store never writes is only ignored.
    FileCheck check;
    const QStringList keys = parsed.allKeys();
    for (const QString& key : keys) {
        const QVariant value = parsed.value(key);
        if (!value.isValid()) {
            return {Damage::formatError};
        }
        if (!isRecognisedValue(value)) {
            ++check.unrecognisedValues;
        }
    }
    return check;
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
    bool read = false;
    const QByteArray bytes = readFile(filePath, read);
    if (!read) {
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
    // A serialised variant is QSettings' own binary form, which neither this store nor a person
    // editing the file writes: one there was written by something else or broken. It costs that
    // value only, however the file spells it; the rest is checked as it will be read, without it
    // (and without ever decoding it).
    const QStringList lines = text.split(QLatin1Char('\n'));
    const std::set<qsizetype> undecodable = undecodableLines(lines);
    if (undecodable.empty()) {
        return inspectParsed(filePath);
    }
    QByteArray cleaned = withoutLines(lines, undecodable);
    QTemporaryFile copy(QDir::tempPath() + QStringLiteral("/vembakrolt-preferences-XXXXXX"));
    if (!copy.open() || copy.write(cleaned) != cleaned.size() || !copy.flush()) {
        return {Damage::unreadable};
    }
    copy.close();
    FileCheck check = inspectParsed(copy.fileName());
    if (check.damage != Damage::none) {
        return check;
    }
    check.damage = Damage::undecodableValue;
    check.undecodableValues = static_cast<int>(undecodable.size());
    check.withoutUndecodable = std::move(cleaned);
    return check;
}

std::optional<QString> setAside(const QString& path) {
    const QString stamp = utcStamp();
    const QByteArray from = QFile::encodeName(path);
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const QString target = asideName(path, stamp, attempt);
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

std::optional<QString> copyAside(const QString& path) {
    bool read = false;
    const QByteArray bytes = readFile(path, read);
    if (!read) {
        return std::nullopt;
    }
    const QString stamp = utcStamp();
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const QString target = asideName(path, stamp, attempt);
        if (writeNewFile(target, bytes)) {
            return target;
        }
        if (errno != EEXIST) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

QStringList setAsideFilesOf(const QString& path) {
    const QFileInfo info(path);
    const QRegularExpression name(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(info.fileName()) +
        QStringLiteral(R"(\.damaged-\d{8}T\d{6}Z(-\d{1,3})?)")));
    QStringList found;
    // Every kind of entry, a link that leads nowhere included.
    QDirIterator entries(info.absolutePath(),
                         QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        const QString entry = entries.next();
        if (!name.match(entries.fileName()).hasMatch()) {
            continue;
        }
        struct stat status {};
        if (::lstat(QFile::encodeName(entry).constData(), &status) == 0 &&
            !S_ISDIR(status.st_mode)) {
            found.append(entry);
        }
    }
    found.sort();
    return found;
}

std::optional<QString> setAsideDamage(const QString& filePath, const FileCheck& check) {
    if (!onlyValuesDamaged(check.damage)) {
        return setAside(filePath);
    }
    std::optional<QString> copy = copyAside(filePath);
    if (!copy) {
        return std::nullopt;
    }
    // The file itself goes on without the values that cannot be read: replaced whole, so that a
    // reader never meets half of it.
    QSaveFile rewritten(filePath);
    rewritten.setDirectWriteFallback(false);
    bool written = rewritten.open(QIODevice::WriteOnly);
    if (written) {
        rewritten.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        written = rewritten.write(check.withoutUndecodable) == check.withoutUndecodable.size() &&
                  rewritten.commit();
    }
    if (!written) {
        // The damaged file stays where it was: the copy is not needed until it goes.
        QFile::remove(*copy);
        return std::nullopt;
    }
    return copy;
}

QHash<QString, QString> valuesOf(const QByteArray& text) {
    QHash<QString, QString> values;
    QTemporaryFile copy(QDir::tempPath() + QStringLiteral("/vembakrolt-preferences-XXXXXX"));
    if (!copy.open() || copy.write(text) != text.size() || !copy.flush()) {
        return values;
    }
    copy.close();
    const QSettings parsed(copy.fileName(), QSettings::IniFormat);
    const QStringList keys = parsed.allKeys();
    for (const QString& key : keys) {
        const QVariant value = parsed.value(key);
        if (value.isValid()) {
            values.insert(key, value.toString());
        }
    }
    return values;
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
