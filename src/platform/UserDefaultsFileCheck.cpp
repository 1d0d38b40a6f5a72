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

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <set>
#include <utility>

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

// Writes the whole of `bytes` at the descriptor's position.
bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n =
            ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += n;
    }
    return true;
}

// INI text that QSettings reads as it reads a file, for the check's copies of the preferences
// (their values, the purchase and widget snapshots among them). Held in memory where the system
// allows, so that no copy ever lies on a disk, where a crash would leave it outside the folder that
// "Forget this computer" empties. Where no memory file can be made (a sandbox that refuses them, a
// system without /proc) the copy goes to the preferences' own folder: a file without a name where
// the file system allows one, gone when closed, even after a crash; otherwise a private file of its
// own, removed as soon as the check is done with it. QSettings reads by name: a file without a name
// is named by its descriptor.
class ScratchIniFile {
public:
    ScratchIniFile(const QByteArray& text, const QString& folder) {
        const QByteArray dir = QFile::encodeName(folder);
        open_ = (take(::memfd_create("vembakrolt-preferences-check", MFD_CLOEXEC), text) &&
                 isReadableByDescriptor()) ||
                (take(::open(dir.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR),
                      text) &&
                 isReadableByDescriptor()) ||
                takeNamed(dir + "/.preferences-check-XXXXXX", text);
    }
    ~ScratchIniFile() { release(); }
    ScratchIniFile(const ScratchIniFile&) = delete;
    ScratchIniFile& operator=(const ScratchIniFile&) = delete;

    // Whether the whole text is in the file, and QSettings finds it by fileName().
    bool isOpen() const { return open_; }
    QString fileName() const {
        return named_.isEmpty() ? QStringLiteral("/proc/self/fd/%1").arg(fd_)
                                : QFile::decodeName(named_);
    }

private:
    // The file `fd` (the last one tried goes) holds `text`, with a time of its own.
    bool take(int fd, const QByteArray& text) {
        release();
        fd_ = fd;
        if (fd_ < 0 || !writeAll(fd_, text)) {
            return false;
        }
        // QSettings keeps what it read of a file by the file's name, and reads it again only when
        // the size or the modification time (to the millisecond) changed. Descriptor numbers come
        // back, and with them names: each copy gets a time that no earlier one had.
        static std::atomic<qint64> stamps{0};
        const qint64 stamp = ++stamps;
        const timespec time{static_cast<time_t>(stamp / 1000),
                            static_cast<long>(stamp % 1000) * 1'000'000L};
        const std::array<timespec, 2> times{time, time};
        return ::futimens(fd_, times.data()) == 0;
    }

    // A file with a name is locked while it is in use, so that the sweep for copies a crash left
    // behind (abandonedCheckCopies()) never takes one a check is reading. A sweep that took it
    // between its making and its locking has removed it: the name then leads elsewhere, or
    // nowhere, and the copy is not used.
    bool takeNamed(QByteArray pattern, const QByteArray& text) {
        release();
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0) {
            named_ = pattern;
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd);
                return false;
            }
        }
        return take(fd, text) && isReadableByDescriptor();
    }

    // The descriptor's name leads to this very file only where /proc is mounted.
    bool isReadableByDescriptor() const {
        struct stat byName {};
        struct stat byDescriptor {};
        return ::stat(QFile::encodeName(fileName()).constData(), &byName) == 0 &&
               ::fstat(fd_, &byDescriptor) == 0 && byName.st_dev == byDescriptor.st_dev &&
               byName.st_ino == byDescriptor.st_ino;
    }

    void release() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (!named_.isEmpty()) {
            ::unlink(named_.constData());
            named_.clear();
        }
    }

    int fd_ = -1;
    // The path of a file with a name, removed with this.
    QByteArray named_;
    bool open_ = false;
};

// Whether a failed call failed for want of memory or descriptors: nothing said about the file.
bool lacksRoom(int code) {
    return code == EMFILE || code == ENFILE || code == ENOMEM;
}

// Where each element of the INI value `value` starts, past the blanks QSettings skips. QSettings
// splits a value at every comma outside quotes and reads it as a list, each element of it as it
// reads a single value: an "@" at an element's start marks its own forms as well. A backslash
// escapes the character after it (the digits of a numeric escape are never a comma or a quote);
// quotes only group.
QList<qsizetype> elementStarts(QStringView value) {
    const auto pastBlanks = [value](qsizetype at) {
        while (at < value.size() &&
               (value[at] == QLatin1Char(' ') || value[at] == QLatin1Char('\t'))) {
            ++at;
        }
        return at;
    };
    QList<qsizetype> starts{pastBlanks(0)};
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == QLatin1Char('\\')) {
            ++i;
        } else if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (c == QLatin1Char(',') && !quoted) {
            starts.append(pastBlanks(i + 1));
        }
    }
    return starts;
}

// The value of the digit `c` in `base` (8 or 16), or -1.
int digitValue(char c, int base) {
    int digit = -1;
    if (c >= '0' && c <= '9') {
        digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
    }
    return digit < base ? digit : -1;
}

// Reads the escape whose backslash is just before `i` in `raw` into `out`, moving `i` past it.
void readIniEscape(const QByteArray& raw, qsizetype& i, QString& out) {
    static constexpr std::array<std::pair<char, char16_t>, 11> named{{{'a', u'\a'},
                                                                      {'b', u'\b'},
                                                                      {'f', u'\f'},
                                                                      {'n', u'\n'},
                                                                      {'r', u'\r'},
                                                                      {'t', u'\t'},
                                                                      {'v', u'\v'},
                                                                      {'"', u'"'},
                                                                      {'?', u'?'},
                                                                      {'\'', u'\''},
                                                                      {'\\', u'\\'}}};
    const qsizetype size = raw.size();
    const char escape = raw[i++];
    const auto found = std::find_if(named.cbegin(), named.cend(),
                                    [escape](const auto& pair) { return pair.first == escape; });
    if (found != named.cend()) {
        out += QChar(found->second);
    } else if (escape == 'x' || digitValue(escape, 8) >= 0) {
        const int base = escape == 'x' ? 16 : 8;
        char16_t code = escape == 'x' ? 0 : static_cast<char16_t>(digitValue(escape, 8));
        const qsizetype digitsFrom = i;
        while (i < size && digitValue(raw[i], base) >= 0) {
            code = static_cast<char16_t>(code * base + digitValue(raw[i], base));
            ++i;
        }
        // "\x" without a digit stands for nothing.
        if (escape != 'x' || i > digitsFrom) {
            out += QChar(code);
        }
    } else if ((escape == '\n' || escape == '\r') && i < size &&
               (raw[i] == '\n' || raw[i] == '\r') && raw[i] != escape) {
        ++i;  // a two-character line break
    }
}

// The elements of the INI value `raw` (the text after "=", unescaped as QSettings unescapes
// it): a comma outside quotes parts them, quotes only group (blanks after a closing quote are
// skipped), a backslash starts an escape: a named one (\a \b \f \n \r \t \v \" \? \' \\),
// "\x" with any number of hex digits, an octal number, a line break (dropped), or any other
// character (dropped with it). Blanks at an element's start are skipped; those at its end are kept,
// as only its start matters here.
QStringList iniElements(const QByteArray& raw) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    const qsizetype size = raw.size();
    const auto skipBlanks = [&](qsizetype at) {
        while (at < size && isBlank(raw[at])) {
            ++at;
        }
        return at;
    };
    QStringList elements;
    QString current;
    bool quoted = false;
    qsizetype i = skipBlanks(0);
    while (i < size) {
        const char c = raw[i];
        if (c == '\\') {
            if (++i >= size) {
                break;
            }
            readIniEscape(raw, i, current);
        } else if (c == '"') {
            quoted = !quoted;
            ++i;
            if (!quoted) {
                i = skipBlanks(i);
            }
        } else if (c == ',' && !quoted) {
            elements.append(std::exchange(current, QString()));
            i = skipBlanks(i + 1);
        } else {
            qsizetype end = i + 1;
            while (end < size && raw[end] != '\\' && raw[end] != '"' && raw[end] != ',') {
                ++end;
            }
            current += QString::fromUtf8(raw.sliced(i, end - i));
            i = end;
        }
    }
    elements.append(current);
    return elements;
}

// A value that QSettings reads as its own binary form ("@Variant(") or as its mark of a value it
// could not write ("@Invalid("), alone or as an element of a list: neither this store nor a person
// editing the file writes one, and reading one back gives nothing of use. `read` is the value as
// QSettings takes it, with one "@" in front of it or of each of its elements (see
// undecodableLines()).
bool isUndecodableProbe(const QVariant& read) {
    QStringList elements;
    if (read.typeId() == QMetaType::QString) {
        elements.append(read.toString());
    } else if (read.typeId() == QMetaType::QStringList) {
        elements = read.toStringList();
    }
    return std::any_of(elements.cbegin(), elements.cend(), [](const QString& element) {
        return element.startsWith(QLatin1String("@@Variant(")) ||
               element.startsWith(QLatin1String("@@Invalid("));
    });
}

// The probe of the INI value `value`: the value with "@@" in front of each of its elements, or
// nothing when no element can read as starting with an "@". What QSettings reads of an element
// starts with an "@" only where the element starts with one, with an escape ("\x40", "\100") or
// with a quote: every other character stands for itself. So an ordinary file (an e-mail address
// holds an "@" too) asks for no probe at all.
std::optional<QByteArray> probeOf(QStringView value) {
    const QList<qsizetype> starts = elementStarts(value);
    const bool suspect = std::any_of(starts.cbegin(), starts.cend(), [value](qsizetype start) {
        return start < value.size() &&
               (value[start] == QLatin1Char('@') || value[start] == QLatin1Char('\\') ||
                value[start] == QLatin1Char('"'));
    });
    if (!suspect) {
        return std::nullopt;
    }
    QByteArray probe;
    qsizetype from = 0;
    for (const qsizetype start : starts) {
        probe += value.sliced(from, start - from).toUtf8() + "@@";
        from = start;
    }
    return probe + value.sliced(from).toUtf8();
}

// The indexes of the lines of `lines` whose value is undecodable, alone or in a list. QSettings
// reads a value only after undoing the file's escapes and quotes, so "\x40Invalid()" or
// "\"@Invalid()\"" is as unreadable as a plain "@Invalid()". What QSettings makes of each value is
// asked of QSettings itself, on a scratch file in which each element of every value that could
// spell an "@" is led by "@@": QSettings takes a leading "@@" as an escaped "@" and reads the rest
// as plain text, so nothing is decoded, and what it reads is each element as it would take it,
// with one "@" in front. Nothing when a value asks for that and no scratch file can be made (no
// memory or descriptor to spare, a folder that takes no file): what QSettings would make of the
// file is then unknown, which never makes it look damaged.
std::optional<std::set<qsizetype>> undecodableLines(const QStringList& lines,
                                                    const QString& folder) {
    QByteArray probe;
    QList<QStringView> suspects;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const std::optional<qsizetype> start = valueStart(lines[i]);
        if (!start) {
            continue;
        }
        const QStringView value = QStringView(lines[i]).sliced(*start);
        if (const std::optional<QByteArray> probed = probeOf(value)) {
            probe += "v" + QByteArray::number(i) + '=' + *probed + '\n';
            suspects.append(value);
        }
    }
    std::set<qsizetype> undecodable;
    if (probe.isEmpty()) {
        return undecodable;
    }
    const ScratchIniFile scratch(probe, folder);
    if (!scratch.isOpen()) {
        // Without a copy QSettings cannot be asked. Read here the way it reads, each element is
        // only looked at for its "@": where none starts with one of QSettings' own forms, the file
        // holds no value of the damaged kinds and is read as it is. One that does stays unchecked
        // until a copy can be made.
        const bool clear = std::none_of(suspects.cbegin(), suspects.cend(), [](QStringView value) {
            const QStringList elements = iniElements(value.toUtf8());
            return std::any_of(elements.cbegin(), elements.cend(), [](const QString& element) {
                return element.startsWith(QLatin1Char('@')) &&
                       !element.startsWith(QLatin1String("@@"));
            });
        });
        return clear ? std::optional(undecodable) : std::nullopt;
    }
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
    const bool whole = writeAll(fd, bytes) && ::fsync(fd) == 0;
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

// What QSettings makes of the values of the sound INI text `lines`, read from the file at
// `filePath`. A serialised variant is QSettings' own binary form, which neither this store nor a
// person editing the file writes: one there was written by something else or broken. It costs that
// value only, however the file spells it; the rest is checked as it will be read, without it (and
// without ever decoding it).
FileCheck inspectValues(const QStringList& lines, const QString& filePath) {
    const QString folder = QFileInfo(filePath).absolutePath();
    const std::optional<std::set<qsizetype>> undecodable = undecodableLines(lines, folder);
    if (!undecodable) {
        return {Damage::notChecked};
    }
    if (undecodable->empty()) {
        return inspectParsed(filePath);
    }
    QByteArray cleaned = withoutLines(lines, *undecodable);
    FileCheck check;
    {
        const ScratchIniFile copy(cleaned, folder);
        if (!copy.isOpen()) {
            return {Damage::notChecked};
        }
        check = inspectParsed(copy.fileName());
    }
    if (check.damage != Damage::none) {
        return check;
    }
    check.damage = Damage::undecodableValue;
    check.undecodableValues = static_cast<int>(undecodable->size());
    check.withoutUndecodable = std::move(cleaned);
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
        case Damage::notChecked:
            return QStringLiteral("not-checked");
    }
    return QStringLiteral("unknown");
}

FileCheck inspect(const QString& filePath) {
    const QByteArray path = QFile::encodeName(filePath);
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0) {
        if (lacksRoom(errno)) {
            return {Damage::notChecked};
        }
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
    errno = 0;
    const QByteArray bytes = readFile(filePath, read);
    if (!read) {
        return {lacksRoom(errno) ? Damage::notChecked : Damage::unreadable};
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
    return inspectValues(text.split(QLatin1Char('\n')), filePath);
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

QStringList abandonedCheckCopies(const QString& folder) {
    static const QRegularExpression name(QRegularExpression::anchoredPattern(
        QStringLiteral(R"(\.preferences-check-[A-Za-z0-9]{6})")));
    QStringList found;
    const QStringList entries =
        QDir(folder).entryList({QStringLiteral(".preferences-check-*")},
                               QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& entry : entries) {
        if (!name.match(entry).hasMatch()) {
            continue;
        }
        const QString path = folder + QLatin1Char('/') + entry;
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat status {};
        // A check that reads its copy holds the copy's lock.
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            found.append(path);
        }
        ::close(fd);
    }
    return found;
}

std::optional<QString> setAsideDamage(const QString& filePath, const FileCheck& check) {
    if (check.damage == Damage::notChecked) {
        return std::nullopt;  // nothing is known to be wrong with it
    }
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

QHash<QString, QString> valuesOf(const QByteArray& text, const QString& folder) {
    QHash<QString, QString> values;
    const ScratchIniFile copy(text, folder);
    if (!copy.isOpen()) {
        return values;
    }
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
