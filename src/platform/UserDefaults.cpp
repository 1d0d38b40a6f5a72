#include "platform/UserDefaults.h"

#include "platform/UserDefaultsEncoding.h"
#include "platform/UserDefaultsFileCheck.h"
#include "platform/UserDefaultsRegistry.h"
#include "platform/UserDefaultsState.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <sys/stat.h>

#include <algorithm>

namespace vk {

using preferences::decodeKey;
using preferences::encodeKey;
using preferences::tagBool;
using preferences::tagData;
using preferences::tagInteger;
using preferences::tagList;
using preferences::tagReal;
using preferences::tagString;

namespace {

QString configDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/VembaKrolt");
}

}  // namespace

std::shared_ptr<UserDefaults> UserDefaults::standard() {
    return preferences::sharedStore(configDirectory() + QStringLiteral("/VembaKrolt.conf"));
}

std::shared_ptr<UserDefaults> UserDefaults::suite(const QString& name) {
    // Suite names come from our own code, but a name must never climb out of the directory.
    QString safe = name;
    safe.replace(QLatin1Char('/'), QLatin1Char('_'));
    if (safe.startsWith(QLatin1Char('.'))) {
        safe.prepend(QLatin1Char('_'));
    }
    return preferences::sharedStore(configDirectory() + QLatin1Char('/') + safe +
                                    QStringLiteral(".conf"));
}

UserDefaults::UserDefaults(const QString& path, SystemLog log)
    : state_(std::make_shared<State>(log)) {
    using preferences::Damage;
    // One spelling per file: stores and announcers are shared by it.
    const QString filePath = preferences::canonicalPath(path);
    changes_ = preferences::sharedChanges(filePath);
    state_->changes = changes_;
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
        setAside_ = preferences::setAside(folder);
    }
    int unrecognisedValues = 0;
    if (damage == Damage::none && QDir().exists(folder)) {
        // Checked and set aside under the file's lock, so that the other process sharing a suite
        // never sets aside a file this one has just written, nor both the same file.
        const FileGuard guard(filePath);
        const preferences::FileCheck check = preferences::inspect(filePath);
        damage = check.damage;
        unrecognisedValues = check.unrecognisedValues;
        if (damage != Damage::none) {
            setAside_ = preferences::setAside(filePath);
            preferences::preparePrivateFile(filePath);
        }
    }
    const QString name = QFileInfo(filePath).fileName();
    if (damage != Damage::none) {
        if (setAside_) {
            log.write(
                SystemLogLevel::error,
                QStringLiteral("preferences reset: %1 was damaged (%2); set aside as %3")
                    .arg(name, preferences::damageCode(damage), QFileInfo(*setAside_).fileName()));
        } else {
            // Kept as it is: the store reads what it can and writes nothing over it.
            state_->readOnly = true;
            log.write(SystemLogLevel::error,
                      QStringLiteral("preferences damaged: %1 (%2) could not be set aside")
                          .arg(name, preferences::damageCode(damage)));
        }
    }
    if (unrecognisedValues > 0) {
        // A hand edit or a newer version's value: the rest of the file is sound and stays in use.
        log.write(SystemLogLevel::warning,
                  QStringLiteral("preferences: %1 values in %2 not recognised; kept as they are "
                                 "and ignored")
                      .arg(unrecognisedValues)
                      .arg(name));
    }
    preferences::preparePrivateFile(filePath);
    state_->open(filePath);
    // A folder that cannot be written (read-only, say) is said at once: what the store reads, and
    // what is written to it, is kept in memory and saved once the folder can be written.
    if (!state_->readOnly && !preferencesFileIsWritable(filePath)) {
        std::lock_guard lock(state_->mutex);
        state_->noteSaved(false);
    }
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

bool UserDefaults::canSave() const {
    return state_->lastFlushSucceeded;
}

QString UserDefaults::filePath() const {
    return state_->filePath;
}

std::optional<QString> UserDefaults::raw(const QString& key) const {
    const QString encoded = encodeKey(key);
    preferences::FileView& view = *state_->view;
    const std::lock_guard viewLock(view.mutex);
    const auto found = view.values.constFind(encoded);
    if (found == view.values.cend()) {
        return std::nullopt;
    }
    return *found;
}

bool UserDefaults::flush() {
    std::lock_guard lock(state_->mutex);
    return state_->flushLocked(true);
}

bool UserDefaults::write(const QString& key, const QString& tagged) {
    if (state_->readOnly) {
        return false;
    }
    const QString encoded = encodeKey(key);
    bool changed = false;
    {
        preferences::FileView& view = *state_->view;
        const std::lock_guard viewLock(view.mutex);
        const auto before = view.values.constFind(encoded);
        changed = before == view.values.cend() || *before != tagged;
        // Also when unchanged: the value written last wins over another process's in the file.
        view.put(encoded, tagged);
    }
    const bool accepted = state_->changed();
    // Outside the locks: a receiver may read the store.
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
    if (state_->readOnly) {
        return false;
    }
    const QString encoded = encodeKey(key);
    bool changed = false;
    {
        preferences::FileView& view = *state_->view;
        const std::lock_guard viewLock(view.mutex);
        changed = view.values.contains(encoded);
        view.put(encoded, std::nullopt);
    }
    const bool accepted = state_->changed();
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
            state_->refreshViewLocked();
            return false;
        }
        settings.sync();
        settings.remove(encodeKey(key));
        settings.sync();
        state_->refreshViewLocked();
        const bool saved = settings.status() == QSettings::NoError;
        state_->dirty = !saved;
        state_->noteSaved(saved);
        if (!saved) {
            return false;
        }
    }
    Q_EMIT changes_->changed(key);
    return true;
}

QStringList UserDefaults::keys() const {
    QStringList stored;
    {
        const std::lock_guard viewLock(state_->view->mutex);
        stored = state_->view->values.keys();
    }
    // In the order QSettings lists them.
    std::sort(stored.begin(), stored.end());
    QStringList out;
    out.reserve(stored.size());
    for (const QString& key : std::as_const(stored)) {
        out.append(decodeKey(key));
    }
    return out;
}

bool UserDefaults::removeAll() {
    if (state_->readOnly) {
        return false;
    }
    QStringList removed;
    {
        preferences::FileView& view = *state_->view;
        const std::lock_guard viewLock(view.mutex);
        removed = view.values.keys();
        view.values.clear();
        view.waiting.clear();
        view.clearWaiting = true;
    }
    const bool accepted = state_->changed();
    for (const QString& key : std::as_const(removed)) {
        Q_EMIT changes_->changed(decodeKey(key));
    }
    return accepted;
}

std::optional<QString> UserDefaults::setAsideAsDamaged(const QString& key) {
    QStringList removed;
    std::optional<QString> target;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->readOnly) {
            return std::nullopt;
        }
        // What this process wrote goes along into the file set aside.
        state_->flushLocked(true);
        QSettings& settings = *state_->settings;
        const QString path = settings.fileName();
        const QString name = QFileInfo(path).fileName();
        {
            const FileGuard guard(path);
            target = preferences::setAside(path);
            if (!target) {
                return std::nullopt;
            }
            preferences::preparePrivateFile(path);
            removed = settings.allKeys();
            settings.clear();
            settings.sync();
            state_->refreshViewLocked();
        }
        const bool saved = settings.status() == QSettings::NoError;
        state_->dirty = !saved;
        state_->noteSaved(saved);
        state_->log.write(SystemLogLevel::error,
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
