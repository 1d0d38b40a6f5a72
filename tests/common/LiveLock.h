#pragma once

// Another process holding a preferences file's lock: a live process of this host (a `sleep` of
// the given length) whose record stands in QSettings' lock file beside the file, as QSettings
// writes it. The process is reaped the moment it ends, so that its lock is then no live one; it
// is ended early with end(), or as the LiveLock goes.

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

}  // namespace vk::test
