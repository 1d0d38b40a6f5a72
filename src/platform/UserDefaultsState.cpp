#include "platform/UserDefaultsState.h"

#include "platform/UserDefaultsRegistry.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

namespace vk {

namespace {

// The thread the flushes after a burst run on, one at a time, off the application's thread.
QThreadPool& flushThread() {
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(1);
        return created;
    }();
    return *pool;
}

}  // namespace

UserDefaults::FileGuard::FileGuard(const QString& filePath) {
    const QByteArray path = QFile::encodeName(filePath + QStringLiteral(".guard"));
    fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd_ >= 0) {
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

UserDefaults::FileGuard::~FileGuard() {
    if (fd_ >= 0) {
        ::close(fd_);  // releases the lock
    }
}

bool preferencesFileIsWritable(const QString& filePath) {
    // QSettings writes a new file beside the old one and renames it into place: the folder must
    // take a new file. Tried rather than judged from the modes, which say nothing of a read-only
    // mount, nor anything at all to the superuser.
    QByteArray probe = QFile::encodeName(filePath) + ".probe-XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    ::unlink(probe.constData());
    const QByteArray file = QFile::encodeName(filePath);
    return ::access(file.constData(), F_OK) != 0 || ::access(file.constData(), W_OK) == 0;
}

void clearAbandonedWriteLock(const QString& filePath) {
    const QString lock = filePath + QStringLiteral(".lock");
    const QFileInfo info(lock);
    if (info.isFile() && !info.isSymLink() && info.size() == 0) {
        QFile::remove(lock);
    }
}

UserDefaults::State::Opening UserDefaults::State::examine(const QString& path) {
    using preferences::Damage;
    Opening opening;
    // The folder first: a file standing where it belongs would make every write fail.
    const QString folder = QFileInfo(path).absolutePath();
    struct stat folderStatus {};
    const QByteArray folderPath = QFile::encodeName(folder);
    const bool folderExists = ::stat(folderPath.constData(), &folderStatus) == 0;
    // Not a folder, or a link that leads nowhere.
    if (folderExists ? !S_ISDIR(folderStatus.st_mode)
                     : ::lstat(folderPath.constData(), &folderStatus) == 0) {
        opening.damage = Damage::folderNotADirectory;
        opening.setAside = preferences::setAside(folder);
        return opening;
    }
    if (!folderExists) {
        return opening;
    }
    const FileGuard guard(path);
    const preferences::FileCheck check = preferences::inspect(path);
    opening.damage = check.damage;
    opening.unrecognisedValues = check.unrecognisedValues;
    opening.undecodableValues = check.undecodableValues;
    if (check.damage == Damage::none) {
        return opening;
    }
    opening.setAside = preferences::setAsideDamage(path, check);
    if (opening.setAside) {
        preferences::preparePrivateFile(path);
    } else if (preferences::onlyValuesDamaged(check.damage)) {
        opening.salvaged = preferences::valuesOf(check.withoutUndecodable, folder);
    }
    return opening;
}

void UserDefaults::State::reportOpening(const Opening& opening) const {
    using preferences::Damage;
    const QString name = QFileInfo(filePath).fileName();
    const QString code = preferences::damageCode(opening.damage);
    if (opening.damage == Damage::none) {
        // Nothing to say about the file as a whole.
    } else if (opening.damage == Damage::notChecked) {
        // Nothing is known to be wrong with it: it is neither read nor written until it is checked.
        log.write(SystemLogLevel::error,
                  QStringLiteral("%1 could not be checked (%2: no memory, descriptor or scratch "
                                 "file to spare); left as it is, running from memory until it can "
                                 "be checked")
                      .arg(name, code));
    } else if (!opening.setAside) {
        // Kept as it is: nothing is written over it; what could be read of it, and what is written
        // from now on, is kept in memory until it can be set aside.
        log.write(SystemLogLevel::error,
                  QStringLiteral("%1 is damaged (%2) and could not be set aside; running from "
                                 "memory until its folder can be written")
                      .arg(name, code));
    } else if (preferences::onlyValuesDamaged(opening.damage)) {
        log.write(SystemLogLevel::error,
                  QStringLiteral("%1 values in %2 could not be read (%3) and were dropped; the "
                                 "file was copied aside as %4")
                      .arg(QString::number(opening.undecodableValues), name, code,
                           QFileInfo(*opening.setAside).fileName()));
    } else {
        log.write(SystemLogLevel::error,
                  QStringLiteral("reset: %1 was damaged (%2); set aside as %3")
                      .arg(name, code, QFileInfo(*opening.setAside).fileName()));
    }
    if (opening.unrecognisedValues > 0) {
        // A hand edit or a newer version's value: the rest of the file is sound and stays in use.
        log.write(SystemLogLevel::warning,
                  QStringLiteral("%1 values in %2 not recognised; kept as they are and ignored")
                      .arg(opening.unrecognisedValues)
                      .arg(name));
    }
}

void UserDefaults::State::open(const QString& path) {
    filePath = path;
    view = preferences::sharedView(path);
    if (!openedDamaged) {
        settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
        // QSettings posts itself a deferred sync after every write, handled on its thread outside
        // our lock; writes come from worker threads too, and the flushes here do that work. An
        // object without a thread receives no posted events.
        settings->moveToThread(nullptr);
    }
    const std::lock_guard lock(mutex);
    refreshViewLocked();
}

bool UserDefaults::State::settleDamageLocked() {
    if (openedDamaged) {
        const Opening opening = examine(filePath);
        if (opening.damage != preferences::Damage::none && !opening.setAside) {
            return false;
        }
        reportOpening(opening);
        openedDamaged = false;
        salvaged.clear();
        settings = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
        settings->moveToThread(nullptr);
    }
    if (owesCopy) {
        std::optional<QString> copy;
        {
            const FileGuard guard(filePath);
            copy = preferences::copyAside(filePath);
        }
        if (!copy) {
            return false;
        }
        owesCopy = false;
        log.write(SystemLogLevel::info,
                  QStringLiteral("%1 copied aside as %2 before a damaged value leaves it")
                      .arg(QFileInfo(filePath).fileName(), QFileInfo(*copy).fileName()));
    }
    return true;
}

bool UserDefaults::State::flushLocked(bool evenIfClean) {
    // Nothing reaches the file while damage found in it is still to be set aside; what was
    // written stays waiting in the view.
    if (!settleDamageLocked()) {
        // A damaged file kept in place was said on opening; a copy still owed is said here.
        noteSaved(false, openedDamaged);
        return false;
    }
    const QString path = settings->fileName();
    if (settings->status() != QSettings::NoError) {
        // QSettings keeps the first error it met for good. A new object on the file starts clean
        // and takes over the file's unsaved changes, which QSettings keeps per file: made before
        // the old one goes, so that they never go with it.
        auto fresh = std::make_unique<QSettings>(path, QSettings::IniFormat);
        fresh->moveToThread(nullptr);
        std::swap(settings, fresh);
    }
    // The writes made since the last flush go to QSettings first, in their order; a flush of
    // another store on the file hands its own over before or after, never in between.
    {
        const std::lock_guard handing(view->handing);
        std::vector<preferences::FileView::Change> handed;
        bool clear = false;
        {
            const std::lock_guard viewLock(view->mutex);
            handed.swap(view->waiting);
            clear = std::exchange(view->clearWaiting, false);
        }
        if (clear) {
            settings->clear();
            dirty = true;
        }
        for (const preferences::FileView::Change& change : handed) {
            if (change.value) {
                settings->setValue(change.key, *change.value);
            } else {
                settings->remove(change.key);
            }
            dirty = true;
        }
    }
    if (!dirty && !evenIfClean) {
        return lastFlushSucceeded;
    }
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
    // A failed write keeps its changes in QSettings; the retry, or the next flush, tries again.
    // With nothing to write (or changes that cancel out) QSettings writes nothing and reports no
    // error: whether the file could take a write is asked of the file system as well.
    const bool saved = settings->status() == QSettings::NoError && preferencesFileIsWritable(path);
    dirty = dirty && !saved;
    // What another process wrote came in with the sync.
    refreshViewLocked();
    noteSaved(saved);
    return saved;
}

void UserDefaults::State::refreshViewLocked() {
    QHash<QString, QString> fresh;
    if (settings) {
        const QStringList keys = settings->allKeys();
        fresh.reserve(keys.size());
        for (const QString& key : keys) {
            const QVariant value = settings->value(key);
            if (value.isValid()) {
                fresh.insert(key, value.toString());
            }
        }
    } else {
        fresh = salvaged;
    }
    const std::lock_guard viewLock(view->mutex);
    // Writes made meanwhile (while the file was being written, say) stay on top.
    if (view->clearWaiting) {
        fresh.clear();
    }
    for (const preferences::FileView::Change& change : view->waiting) {
        if (change.value) {
            fresh.insert(change.key, *change.value);
        } else {
            fresh.remove(change.key);
        }
    }
    view->values.swap(fresh);
}

void preferences::FileView::put(const QString& key, std::optional<QString> value) {
    // Only the last write of a key waits: the earlier ones would be written over anyway.
    std::erase_if(waiting, [&key](const Change& change) { return change.key == key; });
    if (value) {
        values.insert(key, *value);
    } else {
        values.remove(key);
    }
    waiting.push_back({key, std::move(value)});
}

void UserDefaults::State::noteSaved(bool saved, bool said) {
    const bool before = lastFlushSucceeded.exchange(saved);
    if (!saved) {
        queueFlush(retryIntervalMs);
    }
    if (before == saved) {
        return;
    }
    const QString name = QFileInfo(filePath).fileName();
    if (said) {
        // The caller said why.
    } else if (saved) {
        log.write(SystemLogLevel::info, QStringLiteral("saved again: %1").arg(name));
    } else {
        log.write(SystemLogLevel::error,
                  QStringLiteral("cannot be saved: %1; changes are kept in memory until its "
                                 "folder can be written")
                      .arg(name));
    }
    // Queued, also on the announcer's own thread: a receiver may read the store, whose lock is
    // held here.
    if (const std::shared_ptr<UserDefaultsChanges> announcer = changes.lock()) {
        QMetaObject::invokeMethod(
            announcer.get(),
            [announcer = announcer.get(), saved] { Q_EMIT announcer->saveStateChanged(saved); },
            Qt::QueuedConnection);
    }
}

void UserDefaults::State::queueFlush(int delayMs) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || flushQueued.exchange(true)) {
        return;
    }
    // The timer on the application's thread (this may run on the flush thread); the flush on the
    // flush thread.
    QMetaObject::invokeMethod(
        application,
        [application, delayMs, weak = weak_from_this()] {
            QTimer::singleShot(delayMs, application, [weak] {
                flushThread().start([weak] {
                    if (const auto state = weak.lock()) {
                        std::lock_guard lock(state->mutex);
                        state->flushQueued = false;
                        state->flushLocked(true);
                    }
                });
            });
        },
        Qt::QueuedConnection);
}

bool UserDefaults::State::changed() {
    // Only the application's thread has redraws to keep moving, and only inside its event loop
    // does a queued flush ever come. Elsewhere (a worker, a command-line helper, start-up before
    // the loop runs) the write goes to the file at once.
    QCoreApplication* application = QCoreApplication::instance();
    QThread* thread = QThread::currentThread();
    if (application == nullptr || thread != application->thread() || thread->loopLevel() == 0) {
        const std::lock_guard lock(mutex);
        return flushLocked();
    }
    queueFlush(flushDelayMs);
    return lastFlushSucceeded;
}

}  // namespace vk
