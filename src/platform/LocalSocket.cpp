#include "platform/LocalSocket.h"

#include <QDir>
#include <QFile>

#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace vk {

void UniqueFd::reset(int descriptor) {
    const int previous = std::exchange(descriptor_, descriptor);
    if (previous >= 0) {
        // Linux releases the descriptor even when close() reports an error: never retry it.
        ::close(previous);
    }
}

QString localSocketPath(const QString& name) {
    if (name.isEmpty() || name.startsWith(QLatin1Char('/'))) {
        return name;
    }
    return QDir::tempPath() + QLatin1Char('/') + name;
}

std::optional<sockaddr_un> localSocketAddress(const QString& path) {
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero, and one more byte: Qt leaves room for an abstract name's leading zero.
    if (encoded.isEmpty() || encoded.contains('\0') ||
        static_cast<size_t>(encoded.size()) + 2 > sizeof(address.sun_path)) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, encoded.constData(), static_cast<size_t>(encoded.size()));
    return address;
}

UniqueFd makeLocalSocket() {
    return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

}  // namespace vk
