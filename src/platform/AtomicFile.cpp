#include "platform/AtomicFile.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace vk {

namespace {

// Forces the written bytes to the disk, where file systems that allocate late (network file
// systems, quotas) report a full disk. A descriptor that cannot be synced at all is no failure.
std::optional<QString> syncToDisk(int descriptor) {
    while (::fdatasync(descriptor) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (errno == EINVAL || errno == EROFS) {
            return std::nullopt;
        }
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    return std::nullopt;
}

}  // namespace

std::expected<void, QString> writeFileAtomically(
    const QString& path, const QByteArray& bytes,
    std::optional<QFileDevice::Permissions> permissions) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return std::unexpected(file.errorString());
    }
    const auto discard = [&file](QString reason) {
        file.cancelWriting();
        return std::unexpected(std::move(reason));
    };
    if (permissions && !file.setPermissions(*permissions)) {
        return discard(file.errorString());
    }
    if (file.write(bytes) != bytes.size() || !file.flush() ||
        file.error() != QFileDevice::NoError) {
        return discard(file.errorString());
    }
    if (const std::optional<QString> unsynced = syncToDisk(file.handle())) {
        return discard(*unsynced);
    }
    if (!file.commit()) {
        return std::unexpected(file.errorString());
    }
    // Only the mode bits: QFile also reports the calling user's own access ("User" flags).
    const QFileDevice::Permissions modeBits =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
        QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    if (permissions && (QFile::permissions(path) & modeBits & ~*permissions) != 0 &&
        !QFile::setPermissions(path, *permissions)) {
        return std::unexpected(QStringLiteral("cannot restrict the permissions"));
    }
    return {};
}

}  // namespace vk
