#include "platform/PrivateDirectory.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <cerrno>

namespace vk {

namespace {

constexpr mode_t ownerOnly = S_IRWXU;

bool isDirectory(const QByteArray& path) {
    struct stat info {};
    return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool makePrivateDirectory(const QString& path) {
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString& part : parts) {
        current += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(current);
        if (isDirectory(native)) {
            continue;
        }
        if (::mkdir(native.constData(), ownerOnly) != 0) {
            // Another process may have made it in between; anything else is a failure.
            if (errno != EEXIST || !isDirectory(native)) {
                return false;
            }
            continue;
        }
        // mkdir's mode passes through the umask, which may take away what the owner needs.
        if (::chmod(native.constData(), ownerOnly) != 0) {
            return false;
        }
    }
    const QByteArray leaf = QFile::encodeName(clean);
    return isDirectory(leaf) && ::chmod(leaf.constData(), ownerOnly) == 0;
}

}  // namespace vk
