#include "platform/UserDefaults.h"

#include "platform/PrivateDirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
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
// directory only the owner can enter.
void preparePrivateFile(const QString& filePath) {
    const QFileInfo info(filePath);
    const QString dir = info.absolutePath();
    if (!QDir().exists(dir)) {
        makePrivateDirectory(dir);  // a failure shows when the file cannot be written
    }
    const QByteArray path = QFile::encodeName(filePath);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        ::close(fd);
    }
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

}  // namespace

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

UserDefaults::UserDefaults(const QString& filePath) {
    preparePrivateFile(filePath);
    settings_ = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
    // QSettings posts itself a deferred sync after every write, handled on its thread outside our
    // lock; writes come from worker threads too, and each of them already reaches the file before
    // returning. An object without a thread receives no posted events.
    settings_->moveToThread(nullptr);
}

UserDefaults::~UserDefaults() = default;

QString UserDefaults::filePath() const {
    return settings_->fileName();
}

std::optional<QString> UserDefaults::raw(const QString& key) const {
    std::lock_guard lock(mutex_);
    const QVariant value = settings_->value(encodeKey(key));
    if (!value.isValid()) {
        return std::nullopt;
    }
    return value.toString();
}

bool UserDefaults::flush() {
    settings_->sync();
    // QSettings replaces the file on every write; keep the replacement private too.
    const QString path = settings_->fileName();
    constexpr auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (QFile::exists(path) && QFile::permissions(path) != ownerOnly) {
        QFile::setPermissions(path, ownerOnly);
    }
    return settings_->status() == QSettings::NoError;
}

bool UserDefaults::write(const QString& key, const QString& tagged) {
    std::lock_guard lock(mutex_);
    const FileGuard guard(settings_->fileName());
    settings_->setValue(encodeKey(key), tagged);
    return flush();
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
    for (const QJsonValue& element : document.array()) {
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
    std::lock_guard lock(mutex_);
    const FileGuard guard(settings_->fileName());
    settings_->remove(encodeKey(key));
    return flush();
}

bool UserDefaults::removeDataIfUnchanged(const QString& key, const QByteArray& expected) {
    std::lock_guard lock(mutex_);
    const QString path = settings_->fileName();
    const FileGuard guard(path);
    // QSettings notices another process's write by the file's size and modification time, which
    // a same-sized write within the same millisecond does not change. The comparison reads a
    // copy of the file instead, which no QSettings object has seen before.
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
    if (current != tagData + QString::fromLatin1(expected.toBase64())) {
        // Someone else's value: only pick it up.
        settings_->sync();
        return false;
    }
    settings_->sync();
    settings_->remove(encodeKey(key));
    return flush();
}

QStringList UserDefaults::keys() const {
    std::lock_guard lock(mutex_);
    QStringList out;
    const QStringList stored = settings_->allKeys();
    out.reserve(stored.size());
    for (const QString& key : stored) {
        out.append(decodeKey(key));
    }
    return out;
}

bool UserDefaults::removeAll() {
    std::lock_guard lock(mutex_);
    const FileGuard guard(settings_->fileName());
    settings_->clear();
    return flush();
}

void UserDefaults::synchronize() {
    std::lock_guard lock(mutex_);
    settings_->sync();
}

}  // namespace vk
