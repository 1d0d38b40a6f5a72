#include "platform/LocalSocket.h"

#include <QDir>
#include <QFile>

#include <cerrno>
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

SocketStep connectLocalSocket(int descriptor, const sockaddr_un& address) {
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 ||
        errno == EISCONN) {
        return SocketStep::done;
    }
    // A full backlog says EAGAIN; no server, or none that takes connections, is final.
    return errno == EAGAIN || errno == EINTR ? SocketStep::wouldBlock : SocketStep::failed;
}

SocketStep sendSome(int descriptor, QByteArrayView& bytes) {
    while (!bytes.isEmpty()) {
        const ssize_t sent =
            ::send(descriptor, bytes.data(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes = bytes.sliced(sent);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return SocketStep::wouldBlock;
        } else if (errno != EINTR) {
            return SocketStep::failed;
        }
    }
    return SocketStep::done;
}

}  // namespace vk
