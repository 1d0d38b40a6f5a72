#pragma once

// A raw client socket of this process, connected to a local socket without the server's help:
// the tests use it to be a peer that says nothing, or says exactly the bytes they choose.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/TestCeiling.h"

namespace vk::test {

// A non-blocking client connected to the socket at `path`, or -1. A full backlog answers EAGAIN
// until the server has taken the earlier connections: events run between the tries, so that a
// server on this thread can take them.
inline int connectRawLocalClient(const QString& path) {
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        return -1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(),
                std::min(name.size(), qsizetype{sizeof(address.sun_path) - 1}));
    const auto connected = [&] {
        return ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address),
                         sizeof(address)) == 0 ||
               errno == EISCONN;
    };
    const QDeadlineTimer deadline(waitCeiling());
    bool done = connected();
    while (!done && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        done = connected();
    }
    if (!done) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

}  // namespace vk::test
