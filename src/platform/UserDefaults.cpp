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
#include <QThread>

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
    : state_(std::make_shared<State>(std::move(log))) {
    // One spelling per file: stores and announcers are shared by it.
    const QString filePath = preferences::canonicalPath(path);
    changes_ = preferences::sharedChanges(filePath);
    state_->changes = changes_;
    state_->filePath = filePath;
    // What a crash during an earlier check left behind goes first; a copy a check is reading now
    // is left to it.
    const QStringList abandoned =
        preferences::abandonedCheckCopies(QFileInfo(filePath).absolutePath());
    for (const QString& copy : abandoned) {
        QFile::remove(copy);
    }
    State::Opening opening = State::examine(filePath);
    setAside_ = opening.setAside;
    if (preferences::onlyValuesDamaged(opening.damage)) {
        valuesDropped_ = opening.undecodableValues;
    }
    state_->reportOpening(opening);
    // Damage that cannot be set aside now (a read-only folder) is never written over: the store
    // runs on what could be read of the file, and sets it aside once the folder takes writes.
    state_->openedDamaged = opening.damage != preferences::Damage::none && !opening.setAside;
    state_->salvaged = std::move(opening.salvaged);
    if (!state_->openedDamaged) {
        preferences::preparePrivateFile(filePath);
    }
    state_->open(filePath);
    State::noteLive(state_);
    // A folder that cannot be written (read-only, say) is said at once: what the store reads, and
    // what is written to it, is kept in memory and saved once the folder can be written.
    if (state_->openedDamaged) {
        std::lock_guard lock(state_->mutex);
        state_->noteSaved(false, true);
    } else if (!preferencesFileIsWritable(filePath)) {
        std::lock_guard lock(state_->mutex);
        state_->noteSaved(false);
    }
    if (QCoreApplication* application = QCoreApplication::instance()) {
        // Nothing waiting is lost when the application quits with this store still alive. A
        // write another process's lock holds back already is left to the end's own wait
        // (finishWrites(), once the windows are gone) or to the store's going: the windows are
        // still up here.
        QObject::connect(
            application, &QCoreApplication::aboutToQuit, changes_.get(),
            [weak = std::weak_ptr<State>(state_)] {
                const auto state = weak.lock();
                if (!state) {
                    return;
                }
                // A flush under way that does not end at once is left to the end's
                // wait too.
                std::unique_lock lock(state->mutex, std::defer_lock);
                if (lock.try_lock_for(std::chrono::milliseconds(State::goingPatienceMs)) &&
                    !state->heldBack) {
                    state->flushLocked();
                }
            });
    }
}

UserDefaults::~UserDefaults() {
    state_->storeGone = true;
    // Changes another process's lock holds back stay on their way after the store (see
    // State::heldBackLocked()), and so do those of a flush under way that does not end at once:
    // the state lives on with the queued flush, and the end of the application waits for both.
    std::unique_lock lock(state_->mutex, std::defer_lock);
    if (lock.try_lock_for(std::chrono::milliseconds(State::goingPatienceMs))) {
        state_->flushLocked();
    } else {
        state_->queueFlush(0, true);
    }
}

bool UserDefaults::finishWrites(std::chrono::milliseconds bound) {
    const QDeadlineTimer deadline(bound);
    // One look at a time at each file, a moment at most, so that one file's lock does not use
    // up the others' time.
    constexpr qint64 roundMs = 250;
    std::vector<std::shared_ptr<State>> left = State::live();
    std::vector<std::shared_ptr<State>> unwritten;
    while (!left.empty()) {
        std::vector<std::shared_ptr<State>> held;
        for (const std::shared_ptr<State>& state : left) {
            // A flush that stays in the way (one QSettings holds up on another process's lock)
            // counts as that lock: the end never waits for it beyond its bound.
            std::unique_lock lock(state->mutex, std::defer_lock);
            if (!lock.try_lock_for(std::chrono::milliseconds(
                    std::clamp<qint64>(deadline.remainingTime(), 0, roundMs)))) {
                held.push_back(state);
                continue;
            }
            if (!state->pendingLocked()) {
                continue;
            }
            const int patience =
                static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 0, roundMs));
            if (state->flushLocked(true, patience, true) || !state->pendingLocked()) {
                continue;
            }
            // Only another process's lock is worth waiting for; a folder that takes no writes
            // (said when it stopped taking them) will not take them in the next seconds either.
            (state->heldBack ? held : unwritten).push_back(state);
        }
        left = std::move(held);
        if (deadline.hasExpired()) {
            break;
        }
    }
    const QString heldWhy = QStringLiteral("another process still held the file's lock after %1 s")
                                .arg(QString::number(static_cast<double>(bound.count()) / 1000.0));
    bool allWritten = unwritten.empty();
    for (const std::shared_ptr<State>& state : left) {
        // One still held up in its flush did not reach the file either.
        std::unique_lock lock(state->mutex, std::try_to_lock);
        if (!lock.owns_lock()) {
            state->sayLostUnlocked(heldWhy);
            allWritten = false;
        } else if (state->pendingLocked()) {
            state->sayLostLocked(heldWhy);
            allWritten = false;
        }
    }
    for (const std::shared_ptr<State>& state : unwritten) {
        std::lock_guard lock(state->mutex);
        state->sayLostLocked(QStringLiteral("its folder could not be written"));
    }
    return allWritten;
}

void UserDefaults::whenWritten(std::function<void(bool written)> done) {
    QCoreApplication* application = QCoreApplication::instance();
    QThread* thread = QThread::currentThread();
    if (application == nullptr || thread != application->thread() || thread->loopLevel() == 0) {
        done(flush());
        return;
    }
    state_->flushThenTell(std::move(done));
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
        // What this process wrote (through any store on the file) goes to the file first: the
        // comparison is with the file. A damaged file still in place holds nothing to compare.
        state_->flushLocked(true);
        // Nothing is compared, nor removed, while a write still waits (another process's lock,
        // a folder that takes no writes): the comparison's syncs would take QSettings' lock.
        if (!state_->settings || state_->pendingLocked()) {
            return false;
        }
        const QString path = state_->settings->fileName();
        const FileGuard guard(path);
        // QSettings notices another process's write by the file's size and modification time,
        // which a same-sized write within the same millisecond does not change. The comparison
        // reads a copy of the file instead, as the check reads its copies, which no QSettings
        // object has seen before.
        QString current;
        {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                return false;
            }
            current = preferences::valuesOf(file.readAll(), QFileInfo(path).absolutePath())
                          .value(encodeKey(key));
        }
        QSettings& settings = *state_->settings;
        if (current != tagData + QString::fromLatin1(expected.toBase64())) {
            // Someone else's value: only pick it up.
            settings.sync();
            state_->refreshViewLocked();
            return false;
        }
        settings.sync();
        // The removal is a write: it waits for no lock file (see State::flushLocked()).
        if (!state_->writeLockFreeLocked(guard.held(),
                                         QDeadlineTimer(State::writeLockPatienceMs))) {
            return false;
        }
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

std::optional<QString> UserDefaults::setAsideDamagedValue(const QString& key,
                                                          const QString& reason) {
    const QString encoded = encodeKey(key);
    std::optional<QString> copy;
    {
        std::lock_guard lock(state_->mutex);
        // What this process wrote goes along into the copy.
        state_->flushLocked(true);
        const QString name = QFileInfo(state_->filePath).fileName();
        if (state_->settings && !state_->owesCopy) {
            const FileGuard guard(state_->filePath);
            copy = preferences::copyAside(state_->filePath);
        }
        {
            preferences::FileView& view = *state_->view;
            const std::lock_guard viewLock(view.mutex);
            view.put(encoded, std::nullopt);
        }
        QString said =
            QStringLiteral("\"%1\" in %2 could not be read (%3); only that value is dropped")
                .arg(key, name, reason);
        if (copy) {
            said += QStringLiteral(", the file was copied aside as %1")
                        .arg(QFileInfo(*copy).fileName());
        } else if (state_->settings) {
            // A damaged file found on opening goes aside whole once it can; this one is copied
            // before the value leaves it.
            state_->owesCopy = true;
            said += QStringLiteral(", the file is copied aside before it is next written");
        }
        state_->log.write(SystemLogLevel::error, said);
        state_->flushLocked(true);
    }
    Q_EMIT changes_->changed(key);
    return copy;
}

QStringList UserDefaults::setAsideFiles() const {
    QStringList found = preferences::setAsideFilesOf(state_->filePath);
    found += preferences::setAsideFilesOf(QFileInfo(state_->filePath).absolutePath());
    return found;
}

QStringList UserDefaults::abandonedCheckCopies() const {
    return preferences::abandonedCheckCopies(QFileInfo(state_->filePath).absolutePath());
}

void UserDefaults::setInstanceLockHeld(bool held) {
    preferences::instanceLockHeld = held;
}

void UserDefaults::synchronize() {
    std::lock_guard lock(state_->mutex);
    state_->flushLocked(true);
}

QFuture<bool> UserDefaults::flushInBackground() {
    return state_->flushInBackground();
}

}  // namespace vk
