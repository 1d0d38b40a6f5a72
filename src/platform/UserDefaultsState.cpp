#include "platform/UserDefaultsState.h"

#include "platform/UserDefaultsEncoding.h"
#include "platform/UserDefaultsRegistry.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QSysInfo>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// What the log said last of each file's state in this process, by the file's path: a store opened
// again on a file (a suite dropped and opened anew) does not say it again, nor does a flush.
struct SaidOfFile {
    // The line on a file kept as it is (not checked, or damaged and not set aside).
    QString keptAsItIs;
    // That it cannot be saved, until it was said that it can be again.
    bool cannotSave = false;
};

std::mutex saidMutex;
QHash<QString, SaidOfFile> saidOfFiles;

}  // namespace

std::atomic<bool> preferences::instanceLockHeld = false;

UserDefaults::FileGuard::FileGuard(const QString& filePath) {
    const QByteArray path = QFile::encodeName(filePath + QStringLiteral(".guard"));
    fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd_ >= 0) {
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
        held_ = true;
    }
}

UserDefaults::FileGuard::FileGuard(const QString& filePath, QDeadlineTimer deadline) {
    const QByteArray path = QFile::encodeName(filePath + QStringLiteral(".guard"));
    fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    while (fd_ >= 0) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            break;
        }
        if ((errno != EWOULDBLOCK && errno != EINTR) || deadline.hasExpired()) {
            break;
        }
        QThread::msleep(5);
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

namespace {

// QSettings' record of a lock file's owner, as QLockFile reads it: lines, each cut at its line
// break (a last line without one loses its last character, as QLockFile reads it).
struct LockRecord {
    qint64 pid = 0;
    QByteArray program;
    QByteArray host;
    QByteArray hostId;
    QByteArray bootId;
};

std::optional<LockRecord> lockRecordOf(const QByteArray& bytes) {
    qsizetype at = 0;
    const auto nextLine = [&bytes, &at] {
        const qsizetype end = bytes.indexOf('\n', at);
        const qsizetype stop = end < 0 ? bytes.size() : end + 1;
        QByteArray line = bytes.mid(at, stop - at);
        at = stop;
        line.chop(1);
        return line;
    };
    LockRecord record;
    const QByteArray pidLine = nextLine();
    record.program = nextLine();
    record.host = nextLine();
    record.hostId = nextLine();
    record.bootId = nextLine();
    bool ok = false;
    record.pid = pidLine.toLongLong(&ok);
    if (!ok || record.pid <= 0) {
        return std::nullopt;
    }
    return record;
}

// Whether the process `pid` runs under the program `program` (its file name), as QLockFile asks.
bool runsAs(qint64 pid, const QByteArray& program) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
        return false;
    }
    if (program.isEmpty()) {
        return true;
    }
    const QString executable = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    if (executable.isEmpty()) {
        // No process file system to ask: QLockFile takes the process for the lock's owner. One it
        // cannot read (another user's) is taken for another program.
        return !QFileInfo::exists(QStringLiteral("/proc/self/exe"));
    }
    QString name = QFileInfo(executable).fileName();
    if (name.endsWith(QLatin1String(" (deleted)"))) {
        name.chop(10);
    }
    return name == QString::fromUtf8(program);
}

// QLockFile counts a lock file of any kind abandoned once it is this old.
constexpr qint64 qtStaleLockMs = 30000;

// Whether another open file holds a native lock on QSettings' lock file, as QLockFile keeps one on
// the file it holds for as long as it holds it: QSettings then neither takes the file nor clears
// it as abandoned, however old it is, and waits for its holder without limit. Every kind counts,
// whatever the file holds (`flock FILE command` holds an empty one): a flock(2) lock of any other
// open file, ours included; a POSIX record lock of another process (F_GETLK, which does not see
// this process's own); an open file description lock of any other open file (F_OFD_GETLK, which
// sees this process's record locks too).
bool heldNatively(int fd) {
    int taken = -1;
    do {
        taken = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (taken != 0 && errno == EINTR);
    if (taken != 0 && errno == EWOULDBLOCK) {
        return true;
    }
    if (taken == 0) {
        ::flock(fd, LOCK_UN);
    }
    const auto recordLockHeld = [fd](int command) {
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = 0;
        probe.l_len = 0;  // the whole file
        probe.l_pid = 0;
        return ::fcntl(fd, command, &probe) == 0 && probe.l_type != F_UNLCK;
    };
    if (recordLockHeld(F_GETLK)) {
        return true;
    }
#ifdef F_OFD_GETLK
    if (recordLockHeld(F_OFD_GETLK)) {
        return true;
    }
#endif
    return false;
}

// What stands in QSettings' lock file: its bytes (nothing for a link, which is no record of ours,
// nor is what it leads to: a pipe, say, that never answers) and whether a native lock holds it.
struct LockFileLook {
    QByteArray bytes;
    bool held = false;
};

LockFileLook lookAtLockFile(const QByteArray& native) {
    LockFileLook look;
    look.bytes = QByteArray(4096, '\0');
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const ssize_t got =
        fd >= 0 ? ::read(fd, look.bytes.data(), static_cast<size_t>(look.bytes.size())) : -1;
    look.bytes.resize(std::max<ssize_t>(got, 0));
    if (fd >= 0) {
        look.held = heldNatively(fd);
        ::close(fd);
    }
    return look;
}

// Whether `record` names a process of this host.
bool ofThisHost(const LockRecord& record) {
    bool sameHost =
        record.host.isEmpty() || QString::fromUtf8(record.host) == QSysInfo::machineHostName();
    const QByteArray ourHostId = QSysInfo::machineUniqueId();
    if (!record.hostId.isEmpty() && !ourHostId.isEmpty()) {
        sameHost = record.hostId == ourHostId;
    }
    return sameHost;
}

}  // namespace

std::optional<QString> preferencesWriteFailure(const QString& filePath) {
    const auto reason = [](int error) {
        switch (error) {
            case ENOSPC:
                return QStringLiteral("the disk is full");
            case EDQUOT:
                return QStringLiteral("the disk quota is used up");
            case EROFS:
                return QStringLiteral("its file system is read-only");
            default:
                return QString::fromLocal8Bit(::strerror(error));
        }
    };
    const QByteArray file = QFile::encodeName(filePath);
    QByteArray probe = file + ".probe-XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM || error == ENOENT || error == ENOTDIR) {
            return QStringLiteral("its folder cannot be written: %1")
                .arg(QString::fromLocal8Bit(::strerror(error)));
        }
        return reason(error);
    }
    // As much as the file holds now (a block at least), written and synced as the file is
    // replaced: a full disk takes a new empty file, but not its bytes.
    struct stat status {};
    const qint64 size =
        ::stat(file.constData(), &status) == 0 ? std::max<qint64>(status.st_size, 4096) : 4096;
    const QByteArray bytes(static_cast<qsizetype>(std::min<qint64>(size, 1 << 24)), '\n');
    int error = 0;
    for (qsizetype at = 0; at < bytes.size() && error == 0;) {
        const ssize_t wrote =
            ::write(fd, bytes.constData() + at, static_cast<size_t>(bytes.size() - at));
        if (wrote > 0) {
            at += wrote;
        } else if (wrote < 0 && errno != EINTR) {
            error = errno;
        } else if (wrote == 0) {
            error = ENOSPC;
        }
    }
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    ::close(fd);
    ::unlink(probe.constData());
    if (error != 0) {
        return reason(error);
    }
    if (::access(file.constData(), F_OK) == 0 && ::access(file.constData(), W_OK) != 0) {
        return QStringLiteral("the file is read-only");
    }
    return std::nullopt;
}

void clearAbandonedWriteLock(const QString& filePath) {
    const QByteArray native = QFile::encodeName(filePath + QStringLiteral(".lock"));
    struct stat status {};
    if (::lstat(native.constData(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size != 0) {
        return;
    }
    // Empty is not abandoned while a native lock holds it: another process made it and keeps it,
    // and what it writes meanwhile must not be written over. Such a file is a live lock, waited
    // for as a live process's record is.
    const LockFileLook look = lookAtLockFile(native);
    if (look.held || !look.bytes.isEmpty()) {
        return;
    }
    ::unlink(native.constData());
}

bool writeLockStandsInTheWay(const QString& filePath, bool guarded) {
    const QString lock = filePath + QStringLiteral(".lock");
    const QByteArray native = QFile::encodeName(lock);
    struct stat status {};
    if (::lstat(native.constData(), &status) != 0) {
        return false;  // no lock file: QSettings makes its own
    }
    const bool mayClear = guarded && preferences::instanceLockHeld;
    const auto clear = [&native] { return ::unlink(native.constData()) == 0 || errno == ENOENT; };
    if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
        return true;  // a folder, say: nothing QSettings could ever take
    }
    const qint64 ageMs =
        std::abs(QFileInfo(lock).lastModified().msecsTo(QDateTime::currentDateTimeUtc()));
    const LockFileLook look = lookAtLockFile(native);
    if (look.held) {
        // Its holder lives (the kernel lets go of a native lock when its holder ends), whatever
        // the file's age.
        return true;
    }
    const std::optional<LockRecord> record = lockRecordOf(look.bytes);
    if (record && ofThisHost(*record)) {
        // A lock of this host that QSettings takes over at once.
        if ((!record->bootId.isEmpty() && record->bootId != QSysInfo::bootUniqueId()) ||
            !runsAs(record->pid, record->program)) {
            return false;
        }
        // This very process writes the file only under the guard, which it holds: the record is
        // an earlier process's, under a process id that came back. Any other is a live lock,
        // whatever its age: the writes wait for its holder, not for the file to grow old.
        if (!(guarded && record->pid == QCoreApplication::applicationPid())) {
            return true;
        }
    }
    // No holder that can be asked (bytes that are no record, another host's record): QSettings
    // takes the file over once it is old enough, and no native lock keeps it from doing so.
    if (ageMs > qtStaleLockMs) {
        return false;
    }
    return !(mayClear && clear());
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
    // A file kept as it is is said once, however many stores open it, until it is checked.
    const bool keptAsItIs = opening.damage != Damage::none && !opening.setAside;
    const auto sayKept = [this](const QString& line) {
        {
            const std::lock_guard lock(saidMutex);
            if (std::exchange(saidOfFiles[filePath].keptAsItIs, line) == line) {
                return;
            }
        }
        log.write(SystemLogLevel::error, line);
    };
    if (!keptAsItIs) {
        const std::lock_guard lock(saidMutex);
        if (const auto found = saidOfFiles.find(filePath); found != saidOfFiles.end()) {
            found->keptAsItIs.clear();
        }
    }
    if (opening.damage == Damage::none) {
        // Nothing to say about the file as a whole.
    } else if (opening.damage == Damage::notChecked) {
        // Nothing is known to be wrong with it: it is neither read nor written until it is checked.
        sayKept(QStringLiteral("%1 could not be checked (%2: no memory, descriptor or scratch "
                               "file to spare); left as it is, running from memory until it can "
                               "be checked")
                    .arg(name, code));
    } else if (!opening.setAside) {
        // Kept as it is: nothing is written over it; what could be read of it, and what is written
        // from now on, is kept in memory until it can be set aside.
        sayKept(QStringLiteral("%1 is damaged (%2) and could not be set aside; running from "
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
        // What the store ran on meanwhile; the file read from now on may hold other values.
        {
            const std::lock_guard viewLock(view->mutex);
            beforeReread = view->values;
        }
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

bool UserDefaults::State::flushLocked(bool evenIfClean, int patienceMs, bool ending) {
    const bool saved = writeLocked(evenIfClean, patienceMs, ending);
    // A write held back by another process's lock is still on its way; any other outcome is told.
    if (!writtenWaiters.empty() && (saved || !heldBack)) {
        QCoreApplication* application = QCoreApplication::instance();
        for (std::function<void(bool)>& waiter : std::exchange(writtenWaiters, {})) {
            if (application != nullptr) {
                QMetaObject::invokeMethod(
                    application, [waiter = std::move(waiter), saved] { waiter(saved); },
                    Qt::QueuedConnection);
            }
        }
    }
    return saved;
}

bool UserDefaults::State::pendingLocked() {
    if (dirty) {
        return true;
    }
    const std::lock_guard viewLock(view->mutex);
    return !view->waiting.empty() || view->clearWaiting;
}

bool UserDefaults::State::writeLocked(bool evenIfClean, int patienceMs, bool ending) {
    // Nothing reaches the file while damage found in it is still to be set aside; what was
    // written stays waiting in the view.
    if (!settleDamageLocked()) {
        // A damaged file kept in place was said on opening; a copy still owed is said here.
        noteSaved(false, openedDamaged);
        return false;
    }
    const QString path = settings->fileName();
    if (!dirty) {
        dropUnchangedWaitingLocked();
    }
    const bool pending = pendingLocked();
    if (!pending && !evenIfClean) {
        return lastFlushSucceeded;
    }
    // A write takes QSettings' lock file, for which QSettings would wait on this thread: a flush
    // waits for it (and for the guard) a moment at most. A sync without changes only reads, and
    // takes no lock.
    const QDeadlineTimer patience(patienceMs);
    const FileGuard guard(path, patience);
    if (pending && heldBackLocked(guard, patience, ending)) {
        return false;
    }
    heldBack = false;
    if (settings->status() != QSettings::NoError) {
        // QSettings keeps the first error it met for good. A new object on the file starts clean
        // and takes over the file's unsaved changes, which QSettings keeps per file: made before
        // the old one goes, so that they never go with it.
        auto fresh = std::make_unique<QSettings>(path, QSettings::IniFormat);
        fresh->moveToThread(nullptr);
        std::swap(settings, fresh);
    }
    handOverWaitingLocked();
    if (!dirty && !evenIfClean) {
        return lastFlushSucceeded;
    }
    settings->sync();
    if (pending) {
        lockWaitSaid = false;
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
    if (beforeReread) {
        announceRereadLocked(*std::exchange(beforeReread, std::nullopt));
    }
    noteSaved(saved);
    return saved;
}

void UserDefaults::State::dropUnchangedWaitingLocked() {
    {
        const std::lock_guard viewLock(view->mutex);
        if (view->waiting.empty() && !view->clearWaiting) {
            return;
        }
    }
    // What another process wrote since counts: a value written back over it is a change. A file
    // gone (its folder moved, say) is not read as an empty one: what was read of it stays.
    if (QFileInfo(settings->fileName()).isReadable()) {
        settings->sync();
    }
    const std::lock_guard handing(view->handing);
    const std::lock_guard viewLock(view->mutex);
    if (view->clearWaiting) {
        if (!settings->allKeys().isEmpty()) {
            return;  // the writes that follow the emptying are measured against nothing
        }
        view->clearWaiting = false;
    }
    std::erase_if(view->waiting, [this](const preferences::FileView::Change& change) {
        if (!change.value) {
            return !settings->contains(change.key);
        }
        const QVariant current = settings->value(change.key);
        return current.typeId() == QMetaType::QString && current.toString() == *change.value;
    });
}

void UserDefaults::State::handOverWaitingLocked() {
    // The writes made since the last flush go to QSettings first, in their order; a flush of
    // another store on the file hands its own over before or after, never in between.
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

bool UserDefaults::State::heldBackLocked(const FileGuard& guard, QDeadlineTimer deadline,
                                         bool ending) {
    // Where no guard can be had at all (a folder that takes no file), nothing can be written and
    // QSettings fails at once without taking its lock.
    if (!guard.busy() && !(guard.held() && !writeLockFreeLocked(true, deadline))) {
        return false;
    }
    heldBack = true;
    if (ending) {
        // Nothing tries again after the end: the caller says what became of the changes.
        return true;
    }
    if (!std::exchange(lockWaitSaid, true)) {
        // Said as it is: whether the changes reach the file depends on the lock going before
        // the application ends, and the log says at the end if they did not.
        log.write(SystemLogLevel::info,
                  QStringLiteral("%1 is locked by another process, or by a lock file it left "
                                 "behind; the changes are kept in memory and tried again every "
                                 "%2 ms")
                      .arg(QFileInfo(filePath).fileName())
                      .arg(writeLockRetryMs));
    }
    // The retry holds this state: a store dropped meanwhile (a suite opened for one write) does
    // not take its held-back changes with it.
    queueFlush(writeLockRetryMs, true);
    return true;
}

void UserDefaults::State::announceRereadLocked(const QHash<QString, QString>& before) {
    QStringList moved;
    {
        const std::lock_guard viewLock(view->mutex);
        for (auto it = view->values.cbegin(); it != view->values.cend(); ++it) {
            const auto was = before.constFind(it.key());
            if (was == before.cend() || *was != it.value()) {
                moved.append(preferences::decodeKey(it.key()));
            }
        }
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            if (!view->values.contains(it.key())) {
                moved.append(preferences::decodeKey(it.key()));
            }
        }
    }
    log.write(SystemLogLevel::info,
              QStringLiteral("%1 read again: %2 values differ from what was shown meanwhile")
                  .arg(QFileInfo(filePath).fileName())
                  .arg(moved.size()));
    // Queued, as noteSaved() does: receivers read the store, whose lock is held here.
    if (const std::shared_ptr<UserDefaultsChanges> announcer = changes.lock()) {
        QMetaObject::invokeMethod(
            announcer.get(),
            [announcer = announcer.get(), moved] {
                for (const QString& key : moved) {
                    Q_EMIT announcer->changed(key);
                }
                Q_EMIT announcer->reread();
            },
            Qt::QueuedConnection);
    }
}

void UserDefaults::State::flushThenTell(std::function<void(bool written)> done) {
    // The flush thread waits for the file, never the application's thread.
    flushThread().start([state = shared_from_this(), done = std::move(done)]() mutable {
        std::lock_guard lock(state->mutex);
        state->writtenWaiters.push_back(std::move(done));
        state->flushLocked(true);
    });
}

void UserDefaults::State::sayLostLocked(const QString& why) {
    sayLostUnlocked(why);
}

void UserDefaults::State::sayLostUnlocked(const QString& why) {
    if (lossSaid.exchange(true)) {
        return;
    }
    log.write(SystemLogLevel::error,
              QStringLiteral("NOT saved: the latest changes to %1 are lost (%2)")
                  .arg(QFileInfo(filePath).fileName(), why));
    // Given up: nothing writes them later behind the line's back.
    const std::lock_guard viewLock(view->mutex);
    view->waiting.clear();
    view->clearWaiting = false;
}

UserDefaults::State::~State() {
    if (!heldBack || lossSaid || !settings) {
        return;
    }
    // Another store on the file shares the waiting changes and writes them itself.
    if (view.use_count() > 1) {
        return;
    }
    const std::lock_guard lock(mutex);
    if (pendingLocked()) {
        sayLostLocked(QStringLiteral("another process held the file's lock until the end"));
    }
}

void UserDefaults::State::noteLive(const std::shared_ptr<State>& state) {
    const std::lock_guard lock(liveMutex);
    std::erase_if(liveStates, [](const std::weak_ptr<State>& weak) { return weak.expired(); });
    liveStates.push_back(state);
}

std::vector<std::shared_ptr<UserDefaults::State>> UserDefaults::State::live() {
    std::vector<std::shared_ptr<State>> found;
    const std::lock_guard lock(liveMutex);
    for (const std::weak_ptr<State>& weak : liveStates) {
        if (std::shared_ptr<State> state = weak.lock()) {
            found.push_back(std::move(state));
        }
    }
    return found;
}

bool UserDefaults::State::writeLockFreeLocked(bool guarded, QDeadlineTimer deadline) {
    if (guarded) {
        clearAbandonedWriteLock(filePath);
    }
    while (writeLockStandsInTheWay(filePath, guarded)) {
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(10);
    }
    return true;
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
    bool saidBefore = false;
    {
        // Another store on the file (an earlier one, say) may have said it already.
        const std::lock_guard lock(saidMutex);
        saidBefore = std::exchange(saidOfFiles[filePath].cannotSave, !saved) != saved;
    }
    if (saidBefore) {
        // Said already.
    } else if (said) {
        // The caller said why.
    } else if (saved) {
        log.write(SystemLogLevel::info, QStringLiteral("saved again: %1").arg(name));
    } else {
        // Said as the file system tells it: a full disk leaves the folder writable.
        log.write(SystemLogLevel::error,
                  QStringLiteral("cannot be saved: %1 (%2); changes are kept in memory and tried "
                                 "again every %3 s")
                      .arg(name, preferencesWriteFailure(filePath).value_or(
                                     QStringLiteral("the write failed")))
                      .arg(retryIntervalMs / 1000));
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

void UserDefaults::State::queueFlush(int delayMs, bool keepAlive) {
    QCoreApplication* application = QCoreApplication::instance();
    std::atomic<bool>& queued = keepAlive ? keptFlushQueued : flushQueued;
    if (application == nullptr || queued.exchange(true)) {
        return;
    }
    const std::shared_ptr<State> kept = keepAlive ? shared_from_this() : nullptr;
    // The timer on the application's thread (this may run on the flush thread); the flush on the
    // flush thread.
    QMetaObject::invokeMethod(
        application,
        [application, delayMs, kept, keepAlive, weak = weak_from_this()] {
            QTimer::singleShot(delayMs, application, [kept, keepAlive, weak] {
                flushThread().start([kept, keepAlive, weak] {
                    if (const auto state = kept ? kept : weak.lock()) {
                        std::lock_guard lock(state->mutex);
                        (keepAlive ? state->keptFlushQueued : state->flushQueued) = false;
                        // What is left of a dropped store only finishes its held-back write.
                        if (!state->storeGone || state->pendingLocked()) {
                            state->flushLocked(true);
                        }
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
        // A write held back by another process's lock is kept, and tried again shortly.
        return flushLocked() || lastFlushSucceeded;
    }
    queueFlush(flushDelayMs);
    return lastFlushSucceeded;
}

QFuture<bool> UserDefaults::State::flushInBackground() {
    {
        // A flush under way holds the lock: what it writes may not be on disk yet.
        std::unique_lock lock(mutex, std::try_to_lock);
        if (lock.owns_lock()) {
            bool waiting = dirty;
            {
                const std::lock_guard viewLock(view->mutex);
                waiting = waiting || !view->waiting.empty() || view->clearWaiting;
            }
            if (!waiting) {
                return QtFuture::makeReadyFuture(lastFlushSucceeded.load());
            }
        }
    }
    // Answered once: by the flush, or by the patience running out first (the flush thread busy
    // with another flush), whichever comes first.
    struct Answer {
        QPromise<bool> promise;
        std::atomic<bool> given = false;
        void give(bool saved) {
            if (!given.exchange(true)) {
                promise.addResult(saved);
                promise.finish();
            }
        }
    };
    auto answer = std::make_shared<Answer>();
    QFuture<bool> written = answer->promise.future();
    answer->promise.start();
    if (QCoreApplication* application = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            application,
            [application, answer] {
                QTimer::singleShot(backgroundFlushPatienceMs, application,
                                   [answer] { answer->give(false); });
            },
            Qt::QueuedConnection);
    }
    flushThread().start([state = shared_from_this(), answer] {
        bool saved = false;
        {
            const std::lock_guard lock(state->mutex);
            saved = state->flushLocked();
        }
        answer->give(saved);
    });
    return written;
}

}  // namespace vk
