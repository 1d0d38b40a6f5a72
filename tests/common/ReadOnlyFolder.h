#pragma once

// A folder that takes no new file, rename or removal while a ReadOnlyFolder lives, the superuser
// included, while what is in it stays readable: a read-only mount of the folder onto itself where
// the process may mount (the superuser ignores the folder's mode), the folder's mode otherwise.
// writable() ends it early. Whether it took is asked of the folder itself (refuses() tries a new
// file); a test that cannot have one skips.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <utility>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace vk::test {

class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(QString path) : path_(std::move(path)) {
        const QByteArray native = QFile::encodeName(path_);
        if (::geteuid() == 0) {
            mounted_ =
                ::mount(native.constData(), native.constData(), nullptr, MS_BIND, nullptr) == 0;
            if (mounted_ && ::mount(nullptr, native.constData(), nullptr,
                                    MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
                ::umount2(native.constData(), MNT_DETACH);
                mounted_ = false;
            }
        } else {
            chmodded_ = ::chmod(native.constData(), S_IRUSR | S_IXUSR) == 0;
        }
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    ~ReadOnlyFolder() { writable(); }

    // Whether the folder now refuses a new file.
    bool refuses() const {
        QByteArray probe = QFile::encodeName(path_) + "/probe-XXXXXX";
        const int fd = ::mkstemp(probe.data());
        if (fd < 0) {
            return true;
        }
        ::close(fd);
        ::unlink(probe.constData());
        return false;
    }

    // The folder takes writes again.
    void writable() {
        const QByteArray native = QFile::encodeName(path_);
        if (mounted_) {
            ::umount2(native.constData(), MNT_DETACH);
            mounted_ = false;
        }
        if (chmodded_) {
            ::chmod(native.constData(), S_IRWXU);
            chmodded_ = false;
        }
    }

private:
    QString path_;
    bool mounted_ = false;
    bool chmodded_ = false;
};

}  // namespace vk::test
