#include "platform/UserDefaults.h"

#include "platform/PrivateDirectory.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryFile>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <map>

namespace vk {

namespace {

// Values are stored as tagged text ("s:", "b:", "i:", "d:", "x:" base64, "l:" JSON array), so a
// value reads back with the type it was written with, whatever QSettings' INI form would make of
// it (a one-element list turning into a string, numbers turning into text).
constexpr QLatin1StringView tagString("s:");
constexpr QLatin1StringView tagBool("b:");
constexpr QLatin1StringView tagInteger("i:");
constexpr QLatin1StringView tagReal("d:");
constexpr QLatin1StringView tagData("x:");
constexpr QLatin1StringView tagList("l:");

bool isPlainKeyChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'.' || c == u'-' || c == u'_';
}

// QSettings treats "/" and "\" in keys as group separators and folds some other characters, so
// every key is percent-encoded down to a plain alphabet before it reaches the file.
QString encodeKey(const QString& key) {
    QString out;
    out.reserve(key.size());
    const QByteArray utf8 = key.toUtf8();
    for (const char byte : utf8) {
        const auto c = static_cast<unsigned char>(byte);
        if (c < 0x80 && isPlainKeyChar(c)) {
            out.append(QChar(c));
        } else {
            out.append(QStringLiteral("%%1").arg(c, 2, 16, QLatin1Char('0')).toUpper());
        }
    }
    return out;
}

QString decodeKey(const QString& stored) {
    return QString::fromUtf8(QByteArray::fromPercentEncoding(stored.toLatin1()));
}

QString configDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/VembaKrolt");
}

// The file exists with owner-only permissions before QSettings ever writes to it, inside a
// directory only the owner can enter. A link in the file's place is not followed.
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

// Why a preferences file cannot be trusted; the names go to the log as codes.
enum class Damage {
    none,
    folderNotADirectory,
    symbolicLink,
    notARegularFile,
    unreadable,
    nulBytes,
    notUtf8,
    unterminated,
    notIni,
    formatError,
    undecodableValue,
};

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

// Whether a stored value is one this class writes and reads back.
bool isDecodableValue(const QVariant& value) {
    if (value.typeId() != QMetaType::QString) {
        return false;  // a list, a byte array or a serialised variant: never written here
    }
    const QString text = value.toString();
    bool ok = false;
    if (text.startsWith(tagString)) {
        return true;
    }
    if (text.startsWith(tagBool)) {
        const QStringView rest = QStringView(text).sliced(tagBool.size());
        return rest == QLatin1String("true") || rest == QLatin1String("false");
    }
    if (text.startsWith(tagInteger)) {
        text.mid(tagInteger.size()).toLongLong(&ok);
        return ok;
    }
    if (text.startsWith(tagReal)) {
        const QString rest = text.mid(tagReal.size());
        rest.toDouble(&ok);
        // Infinities and NaN are written as such by QString::number.
        return ok || rest == QLatin1String("inf") || rest == QLatin1String("-inf") ||
               rest == QLatin1String("nan");
    }
    if (text.startsWith(tagData)) {
        return static_cast<bool>(QByteArray::fromBase64Encoding(
            text.mid(tagData.size()).toLatin1(), QByteArray::AbortOnBase64DecodingErrors));
    }
    if (text.startsWith(tagList)) {
        QJsonParseError error{};
        const QJsonDocument document =
            QJsonDocument::fromJson(text.mid(tagList.size()).toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !document.isArray()) {
            return false;
        }
        const QJsonArray array = document.array();
        return std::all_of(array.begin(), array.end(),
                           [](const QJsonValue& element) { return element.isString(); });
    }
    return false;
}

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

// What is wrong with the preferences file at `filePath`, if anything. An absent or empty file is
// sound: there is nothing in it to lose.
Damage inspect(const QString& filePath) {
    const QByteArray path = QFile::encodeName(filePath);
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0) {
        return errno == ENOENT ? Damage::none : Damage::unreadable;
    }
    if (S_ISLNK(status.st_mode)) {
        return Damage::symbolicLink;
    }
    if (!S_ISREG(status.st_mode)) {
        return Damage::notARegularFile;
    }
    if (status.st_size == 0) {
        return Damage::none;
    }
    if (status.st_size > maxPreferencesBytes) {
        return Damage::notIni;
    }
    QFile file;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0) {
            ::close(fd);
        }
        return Damage::unreadable;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return Damage::unreadable;
    }
    if (bytes.isEmpty()) {
        return Damage::none;
    }
    if (bytes.contains('\0')) {
        return Damage::nulBytes;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    if (decoder.hasError()) {
        return Damage::notUtf8;
    }
    // Every line QSettings writes ends with a line break: a file that stops inside a line was
    // cut off, and its last value may be only the front of what was stored.
    if (!bytes.endsWith('\n')) {
        return Damage::unterminated;
    }
    if (!isIniText(text)) {
        return Damage::notIni;
    }
    const QSettings parsed(filePath, QSettings::IniFormat);
    if (parsed.status() == QSettings::FormatError) {
        return Damage::formatError;
    }
    const QStringList keys = parsed.allKeys();
    for (const QString& key : keys) {
        if (!isDecodableValue(parsed.value(key))) {
            return Damage::undecodableValue;
        }
    }
    return Damage::none;
}

// Renames `path` to "<path>.damaged-<UTC timestamp>" (with a counter when that name is taken),
// never replacing anything. The new name, or nothing when the rename failed.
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

std::shared_ptr<UserDefaults> sharedStore(const QString& filePath) {
    static std::mutex mutex;
    static std::map<QString, std::weak_ptr<UserDefaults>> stores;
    std::lock_guard lock(mutex);
    auto& slot = stores[filePath];
    if (auto existing = slot.lock()) {
        return existing;
    }
    auto created = std::make_shared<UserDefaults>(filePath);
    slot = created;
    return created;
}

// One announcer per file in the process, living on the application's thread.
std::shared_ptr<UserDefaultsChanges> sharedChanges(const QString& filePath) {
    static std::mutex mutex;
    static std::map<QString, std::weak_ptr<UserDefaultsChanges>> announcers;
    std::lock_guard lock(mutex);
    auto& slot = announcers[filePath];
    if (auto existing = slot.lock()) {
        return existing;
    }
    auto* changes = new UserDefaultsChanges;
    if (QCoreApplication* application = QCoreApplication::instance()) {
        changes->moveToThread(application->thread());
    }
    std::shared_ptr<UserDefaultsChanges> created(changes, [](UserDefaultsChanges* object) {
        // A QObject goes on its own thread; the last store may be dropped on a worker.
        if (QCoreApplication::instance() && object->thread() != QThread::currentThread()) {
            object->deleteLater();
        } else {
            delete object;
        }
    });
    slot = created;
    return created;
}

// QSettings takes a lock file of its own around every write, creating it and then writing its
// owner into it. A writer killed between the two leaves an empty lock file, which QSettings only
// counts as abandoned once it is 30 s old: every write until then waits. Every process writes these
// files under the guard below, so an empty lock file met while holding the guard is nobody's.
void clearAbandonedWriteLock(const QString& filePath) {
    const QString lock = filePath + QStringLiteral(".lock");
    const QFileInfo info(lock);
    if (info.isFile() && !info.isSymLink() && info.size() == 0) {
        QFile::remove(lock);
    }
}

}  // namespace

struct UserDefaults::State : std::enable_shared_from_this<State> {
    std::mutex mutex;
    std::unique_ptr<QSettings> settings;
    // A damaged file that could not be set aside is never written over.
    bool readOnly = false;
    // Changes in memory that have not reached the file yet.
    bool dirty = false;
    bool flushQueued = false;
    // Whether the last attempt to reach the file succeeded (at first: whether it can be written).
    bool lastFlushSucceeded = true;
    // Where a file set aside later (a reader found a value of the wrong type) is reported.
    std::optional<SystemLog> log;

    // Holding `mutex`. Writes the waiting changes (all of them: QSettings keeps its unsynced
    // changes per file, for every store on it) and re-reads what other processes wrote.
    bool flushLocked(bool evenIfClean = false);
    // Holding `mutex`. Marks a change: on the application's thread inside its event loop it
    // reaches the file once after this turn, anywhere else at once.
    bool changedLocked();
};

// QSettings serialises its own writes with a lock file, but it re-reads and merges inside each
// sync, so a read, a comparison and a removal made through it are three separate steps. This
// guard makes them one step for every process that changes the file through this class. An
// unavailable lock (read-only directory) degrades to the unguarded behaviour.
class UserDefaults::FileGuard {
public:
    explicit FileGuard(const QString& filePath) {
        const QByteArray path = QFile::encodeName(filePath + QStringLiteral(".guard"));
        fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FileGuard() {
        if (fd_ >= 0) {
            ::close(fd_);  // releases the lock
        }
    }
    bool held() const { return fd_ >= 0; }
    FileGuard(const FileGuard&) = delete;
    FileGuard& operator=(const FileGuard&) = delete;

private:
    int fd_ = -1;
};

std::shared_ptr<UserDefaults> UserDefaults::standard() {
    return sharedStore(configDirectory() + QStringLiteral("/VembaKrolt.conf"));
}

std::shared_ptr<UserDefaults> UserDefaults::suite(const QString& name) {
    // Suite names come from our own code, but a name must never climb out of the directory.
    QString safe = name;
    safe.replace(QLatin1Char('/'), QLatin1Char('_'));
    if (safe.startsWith(QLatin1Char('.'))) {
        safe.prepend(QLatin1Char('_'));
    }
    return sharedStore(configDirectory() + QLatin1Char('/') + safe + QStringLiteral(".conf"));
}

UserDefaults::UserDefaults(const QString& filePath, SystemLog log)
    : state_(std::make_shared<State>()), changes_(sharedChanges(filePath)) {
    // The folder first: a file standing where it belongs would make every write fail.
    const QString folder = QFileInfo(filePath).absolutePath();
    struct stat folderStatus {};
    const QByteArray folderPath = QFile::encodeName(folder);
    Damage damage = Damage::none;
    const bool folderExists = ::stat(folderPath.constData(), &folderStatus) == 0;
    // Not a folder, or a link that leads nowhere.
    if (folderExists ? !S_ISDIR(folderStatus.st_mode)
                     : ::lstat(folderPath.constData(), &folderStatus) == 0) {
        damage = Damage::folderNotADirectory;
        setAside_ = setAside(folder);
    }
    if (damage == Damage::none && QDir().exists(folder)) {
        // Checked and set aside under the file's lock, so that the other process sharing a suite
        // never sets aside a file this one has just written, nor both the same file.
        const FileGuard guard(filePath);
        damage = inspect(filePath);
        if (damage != Damage::none) {
            setAside_ = setAside(filePath);
            preparePrivateFile(filePath);
        }
    }
    if (damage != Damage::none) {
        const QString name = QFileInfo(filePath).fileName();
        if (setAside_) {
            log.write(SystemLogLevel::error,
                      QStringLiteral("preferences reset: %1 was damaged (%2); set aside as %3")
                          .arg(name, damageCode(damage), QFileInfo(*setAside_).fileName()));
        } else {
            // Kept as it is: the store reads what it can and writes nothing over it.
            state_->readOnly = true;
            log.write(SystemLogLevel::error,
                      QStringLiteral("preferences damaged: %1 (%2) could not be set aside")
                          .arg(name, damageCode(damage)));
        }
    }
    preparePrivateFile(filePath);
    state_->log.emplace(std::move(log));
    state_->lastFlushSucceeded = ::access(QFile::encodeName(filePath).constData(), W_OK) == 0;
    state_->settings = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
    // QSettings posts itself a deferred sync after every write, handled on its thread outside our
    // lock; writes come from worker threads too, and the flushes here do that work. An object
    // without a thread receives no posted events.
    state_->settings->moveToThread(nullptr);
    if (QCoreApplication* application = QCoreApplication::instance()) {
        // Nothing waiting is lost when the application quits with this store still alive.
        QObject::connect(application, &QCoreApplication::aboutToQuit, changes_.get(),
                         [weak = std::weak_ptr<State>(state_)] {
                             if (const auto state = weak.lock()) {
                                 std::lock_guard lock(state->mutex);
                                 state->flushLocked();
                             }
                         });
    }
}

UserDefaults::~UserDefaults() {
    std::lock_guard lock(state_->mutex);
    state_->flushLocked();
}

QString UserDefaults::filePath() const {
    return state_->settings->fileName();
}

std::optional<QString> UserDefaults::raw(const QString& key) const {
    std::lock_guard lock(state_->mutex);
    const QVariant value = state_->settings->value(encodeKey(key));
    if (!value.isValid()) {
        return std::nullopt;
    }
    return value.toString();
}

bool UserDefaults::State::flushLocked(bool evenIfClean) {
    if (!dirty && !evenIfClean) {
        return lastFlushSucceeded;
    }
    const QString path = settings->fileName();
    {
        const FileGuard guard(path);
        if (guard.held()) {
            clearAbandonedWriteLock(path);
        }
        settings->sync();
    }
    // QSettings replaces the file on every write; keep the replacement private too.
    constexpr auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (QFile::exists(path) && QFile::permissions(path) != ownerOnly) {
        QFile::setPermissions(path, ownerOnly);
    }
    // A failed write keeps its changes in QSettings; the next flush tries again.
    lastFlushSucceeded = settings->status() == QSettings::NoError;
    dirty = !lastFlushSucceeded;
    return lastFlushSucceeded;
}

bool UserDefaults::State::changedLocked() {
    dirty = true;
    // Only the application's thread has redraws to keep moving, and only inside its event loop
    // does a flush after the turn ever come. Elsewhere (a worker, a command-line helper, start-up
    // before the loop runs) the write goes to the file at once.
    QCoreApplication* application = QCoreApplication::instance();
    QThread* thread = QThread::currentThread();
    if (application == nullptr || thread != application->thread() || thread->loopLevel() == 0) {
        return flushLocked();
    }
    if (!flushQueued) {
        flushQueued = true;
        // Queued to the application: the writes of this turn go out together.
        QMetaObject::invokeMethod(
            application,
            [weak = weak_from_this()] {
                if (const auto state = weak.lock()) {
                    std::lock_guard lock(state->mutex);
                    state->flushQueued = false;
                    state->flushLocked();
                }
            },
            Qt::QueuedConnection);
    }
    return lastFlushSucceeded;
}

bool UserDefaults::flush() {
    std::lock_guard lock(state_->mutex);
    return state_->flushLocked(true);
}

bool UserDefaults::write(const QString& key, const QString& tagged) {
    bool accepted = false;
    bool changed = false;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->readOnly) {
            return false;
        }
        const QString encoded = encodeKey(key);
        const QVariant before = state_->settings->value(encoded);
        changed = !before.isValid() || before.toString() != tagged;
        // Also when unchanged: the value written last wins over another process's in the file.
        state_->settings->setValue(encoded, tagged);
        accepted = state_->changedLocked();
    }
    // Outside the lock: a receiver may read the store.
    if (changed) {
        Q_EMIT changes_->changed(key);
    }
    return accepted;
}

bool UserDefaults::contains(const QString& key) const {
    return raw(key).has_value();
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const {
    const auto value = raw(key);
    if (!value || !value->startsWith(tagData)) {
        return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(value->mid(tagData.size()).toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    return *decoded;
}

std::optional<QString> UserDefaults::string(const QString& key) const {
    const auto value = raw(key);
    if (!value || !value->startsWith(tagString)) {
        return std::nullopt;
    }
    return value->mid(tagString.size());
}

std::optional<bool> UserDefaults::boolean(const QString& key) const {
    const auto value = raw(key);
    if (!value) {
        return std::nullopt;
    }
    if (value->startsWith(tagBool)) {
        return value->mid(tagBool.size()) == QLatin1String("true");
    }
    if (value->startsWith(tagInteger)) {
        return value->mid(tagInteger.size()) != QLatin1String("0");
    }
    return std::nullopt;
}

std::optional<qint64> UserDefaults::integer(const QString& key) const {
    const auto value = raw(key);
    if (!value) {
        return std::nullopt;
    }
    if (value->startsWith(tagInteger)) {
        bool ok = false;
        const qint64 parsed = value->mid(tagInteger.size()).toLongLong(&ok);
        return ok ? std::optional(parsed) : std::nullopt;
    }
    if (value->startsWith(tagBool)) {
        return value->mid(tagBool.size()) == QLatin1String("true") ? 1 : 0;
    }
    return std::nullopt;
}

std::optional<double> UserDefaults::real(const QString& key) const {
    const auto value = raw(key);
    if (!value) {
        return std::nullopt;
    }
    bool ok = false;
    double parsed = 0;
    if (value->startsWith(tagReal)) {
        parsed = value->mid(tagReal.size()).toDouble(&ok);
    } else if (value->startsWith(tagInteger)) {
        parsed = static_cast<double>(value->mid(tagInteger.size()).toLongLong(&ok));
    }
    return ok ? std::optional(parsed) : std::nullopt;
}

std::optional<QStringList> UserDefaults::stringList(const QString& key) const {
    const auto value = raw(key);
    if (!value || !value->startsWith(tagList)) {
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(value->mid(tagList.size()).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        return std::nullopt;
    }
    QStringList list;
    for (const auto& element : document.array()) {
        if (!element.isString()) {
            return std::nullopt;
        }
        list.append(element.toString());
    }
    return list;
}

bool UserDefaults::setData(const QString& key, const QByteArray& value) {
    return write(key, tagData + QString::fromLatin1(value.toBase64()));
}

bool UserDefaults::setString(const QString& key, const QString& value) {
    return write(key, tagString + value);
}

bool UserDefaults::setBool(const QString& key, bool value) {
    return write(key, tagBool + (value ? QLatin1String("true") : QLatin1String("false")));
}

bool UserDefaults::setInteger(const QString& key, qint64 value) {
    return write(key, tagInteger + QString::number(value));
}

bool UserDefaults::setReal(const QString& key, double value) {
    return write(key, tagReal + QString::number(value, 'g', 17));
}

bool UserDefaults::setStringList(const QString& key, const QStringList& value) {
    const QByteArray json =
        QJsonDocument(QJsonArray::fromStringList(value)).toJson(QJsonDocument::Compact);
    return write(key, tagList + QString::fromUtf8(json));
}

bool UserDefaults::remove(const QString& key) {
    bool accepted = false;
    bool changed = false;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->readOnly) {
            return false;
        }
        const QString encoded = encodeKey(key);
        changed = state_->settings->contains(encoded);
        state_->settings->remove(encoded);
        accepted = state_->changedLocked();
    }
    if (changed) {
        Q_EMIT changes_->changed(key);
    }
    return accepted;
}

bool UserDefaults::removeDataIfUnchanged(const QString& key, const QByteArray& expected) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->readOnly) {
            return false;
        }
        // What this process wrote (through any store on the file) goes to the file first: the
        // comparison is with the file.
        state_->flushLocked(true);
        const QString path = state_->settings->fileName();
        const FileGuard guard(path);
        // QSettings notices another process's write by the file's size and modification time,
        // which a same-sized write within the same millisecond does not change. The comparison
        // reads a copy of the file instead, which no QSettings object has seen before.
        QTemporaryFile copy(path + QStringLiteral(".check-XXXXXX"));
        QString current;
        {
            QFile file(path);
            if (!copy.open() || !file.open(QIODevice::ReadOnly)) {
                return false;
            }
            copy.write(file.readAll());
            copy.close();
            const QSettings fresh(copy.fileName(), QSettings::IniFormat);
            current = fresh.value(encodeKey(key)).toString();
        }
        QSettings& settings = *state_->settings;
        if (current != tagData + QString::fromLatin1(expected.toBase64())) {
            // Someone else's value: only pick it up.
            settings.sync();
            return false;
        }
        settings.sync();
        settings.remove(encodeKey(key));
        settings.sync();
        state_->lastFlushSucceeded = settings.status() == QSettings::NoError;
        state_->dirty = !state_->lastFlushSucceeded;
        if (!state_->lastFlushSucceeded) {
            return false;
        }
    }
    Q_EMIT changes_->changed(key);
    return true;
}

QStringList UserDefaults::keys() const {
    std::lock_guard lock(state_->mutex);
    QStringList out;
    const QStringList stored = state_->settings->allKeys();
    out.reserve(stored.size());
    for (const QString& key : stored) {
        out.append(decodeKey(key));
    }
    return out;
}

bool UserDefaults::removeAll() {
    QStringList removed;
    bool accepted = false;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->readOnly) {
            return false;
        }
        removed = state_->settings->allKeys();
        state_->settings->clear();
        accepted = state_->changedLocked();
    }
    for (const QString& key : std::as_const(removed)) {
        Q_EMIT changes_->changed(decodeKey(key));
    }
    return accepted;
}

std::optional<QString> UserDefaults::setAsideAsDamaged(const QString& key) {
    QStringList removed;
    std::optional<QString> target;
    QString name;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->readOnly) {
            return std::nullopt;
        }
        // What this process wrote goes along into the file set aside.
        state_->flushLocked(true);
        QSettings& settings = *state_->settings;
        const QString path = settings.fileName();
        name = QFileInfo(path).fileName();
        {
            const FileGuard guard(path);
            target = setAside(path);
            if (!target) {
                return std::nullopt;
            }
            preparePrivateFile(path);
            removed = settings.allKeys();
            settings.clear();
            settings.sync();
        }
        state_->lastFlushSucceeded = settings.status() == QSettings::NoError;
        state_->dirty = !state_->lastFlushSucceeded;
        state_->log->write(SystemLogLevel::error,
                           QStringLiteral("preferences reset: %1 held a value of another type at "
                                          "\"%2\"; set aside as %3")
                               .arg(name, key, QFileInfo(*target).fileName()));
    }
    for (const QString& stored : std::as_const(removed)) {
        Q_EMIT changes_->changed(decodeKey(stored));
    }
    return target;
}

void UserDefaults::synchronize() {
    std::lock_guard lock(state_->mutex);
    state_->flushLocked(true);
}

}  // namespace vk
