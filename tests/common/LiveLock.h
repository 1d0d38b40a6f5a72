#pragma once

// Another process holding a preferences file's lock: a live process of this host (a `sleep` of
// the given length) whose record stands in QSettings' lock file beside the file, as QSettings
// writes it. The process is reaped the moment it ends, so that its lock is then no live one; it
// is ended early with end(), or as the LiveLock goes. NativeLock (below) holds a lock file by a
// native lock alone.

#include "common/TestCeiling.h"

#include <QByteArray>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QSysInfo>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

extern char** environ;

namespace vk::test {

class LiveLock {
public:
    LiveLock(const QString& file, int seconds) : lock_(file + QStringLiteral(".lock")) {
        const std::string duration = std::to_string(seconds);
        char program[] = "sleep";
        char* arguments[] = {program, const_cast<char*>(duration.c_str()), nullptr};
        if (::posix_spawnp(&pid_, program, nullptr, nullptr, arguments, environ) != 0) {
            pid_ = -1;
            return;
        }
        reaper_ = std::thread([pid = pid_] { ::waitpid(pid, nullptr, 0); });
        // The record names the program the process runs once it has become `sleep`.
        const QString self =
            QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).fileName();
        const QDeadlineTimer deadline(ceiling(std::chrono::seconds(10)));
        while (!deadline.hasExpired()) {
            program_ = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid_)))
                           .fileName();
            if (!program_.isEmpty() && program_ != self) {
                break;
            }
            program_.clear();
            QThread::msleep(2);
        }
        if (program_.isEmpty()) {
            return;
        }
        QFile out(lock_);
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            written_ = out.write(QByteArray::number(pid_) + '\n' + program_.toUtf8() + '\n' +
                                 QSysInfo::machineHostName().toUtf8() + '\n') > 0;
        }
    }
    ~LiveLock() { end(); }
    LiveLock(const LiveLock&) = delete;
    LiveLock& operator=(const LiveLock&) = delete;

    // Whether the lock stands, held by the live process.
    bool held() const { return written_; }
    // The lock file as old as `seconds` now, by its modification time, which is all QSettings
    // reads its age from.
    bool age(int seconds) const {
        QFile file(lock_);
        return file.open(QIODevice::ReadWrite) &&
               file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-seconds),
                                QFileDevice::FileModificationTime);
    }
    // A native lock on the lock file beside the record, as QLockFile keeps one on the file it
    // holds for as long as it holds it; it goes with end().
    bool holdNatively() {
        native_ = ::open(QFile::encodeName(lock_).constData(), O_RDONLY | O_CLOEXEC);
        return native_ >= 0 && ::flock(native_, LOCK_EX | LOCK_NB) == 0;
    }
    // The holder ends now (its lock file stays, as a killed process leaves it).
    void end() {
        if (native_ >= 0) {
            ::close(native_);
            native_ = -1;
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            pid_ = -1;
        }
        if (reaper_.joinable()) {
            reaper_.join();
        }
    }

private:
    QString lock_;
    pid_t pid_ = -1;
    QString program_;
    bool written_ = false;
    int native_ = -1;
    std::thread reaper_;
};

// A native lock on a file that writes nothing into it, held until release() (or until the holder
// goes): as `flock FILE command` holds an empty lock file.
//   - flockInAnotherProcess, recordLockInAnotherProcess: a child process of the test takes a
//     flock(2) lock, or a POSIX record lock (fcntl F_SETLK), and keeps it until released.
//   - flockOnAnotherOpenFile, descriptionLockOnAnotherOpenFile: this process takes it through an
//     open file of its own (a flock(2) lock, or an open file description lock, F_OFD_SETLK), which
//     another open file of the same file meets as held. A classic record lock of this process
//     cannot stand in: it is not seen by this process's own F_GETLK, and the first close of any
//     open file of the file lets it go.
class NativeLock {
public:
    enum class Kind {
        flockInAnotherProcess,
        recordLockInAnotherProcess,
        flockOnAnotherOpenFile,
        descriptionLockOnAnotherOpenFile,
    };

    NativeLock(const QString& file, Kind kind) {
        const QByteArray path = QFile::encodeName(file);
        if (kind == Kind::flockOnAnotherOpenFile ||
            kind == Kind::descriptionLockOnAnotherOpenFile) {
            fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            held_ = fd_ >= 0 && takeLock(fd_, kind == Kind::flockOnAnotherOpenFile ? LockBy::flock
                                                                                   : LockBy::ofd);
            return;
        }
        int ready[2] = {-1, -1};
        int release[2] = {-1, -1};
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) {
            return;
        }
        const LockBy by = kind == Kind::flockInAnotherProcess ? LockBy::flock : LockBy::record;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls here: the test process has other threads.
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(path.constData(), O_RDWR | O_CREAT, 0600);
            const char answer = fd >= 0 && takeLock(fd, by) ? 'y' : 'n';
            (void)!::write(ready[1], &answer, 1);
            char ignored = 0;
            while (::read(release[0], &ignored, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char answer = 'n';
        held_ = pid_ > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }
    ~NativeLock() { release(); }
    NativeLock(const NativeLock&) = delete;
    NativeLock& operator=(const NativeLock&) = delete;

    bool held() const { return held_; }
    // The lock goes; the file stays as it is.
    void release() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (release_ >= 0) {
            ::close(release_);
            release_ = -1;
        }
        if (pid_ > 0) {
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        held_ = false;
    }

private:
    enum class LockBy { flock, record, ofd };
    static bool takeLock(int fd, LockBy by) {
        if (by == LockBy::flock) {
            return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        }
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        lock.l_len = 0;
        lock.l_pid = 0;
        return ::fcntl(fd, by == LockBy::ofd ? F_OFD_SETLK : F_SETLK, &lock) == 0;
    }

    int fd_ = -1;
    int release_ = -1;
    pid_t pid_ = -1;
    bool held_ = false;
};

}  // namespace vk::test
