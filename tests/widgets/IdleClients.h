#pragma once

// Clients that connect to a local socket and then say nothing: the crowd a host's socket must
// keep listening through.

#include <QFile>
#include <QString>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/TestCeiling.h"

namespace vk::test {

class IdleClients {
public:
    IdleClients() = default;
    ~IdleClients() { release(); }
    IdleClients(const IdleClients&) = delete;
    IdleClients& operator=(const IdleClients&) = delete;

    // Connects `count` more clients to `path`, one after another; how many got connected (it
    // stops at the first that does not).
    int hold(const QString& path, int count) {
        descriptors_.reserve(descriptors_.size() + static_cast<std::size_t>(count));
        for (int connected = 0; connected < count; ++connected) {
            const int descriptor = connectIdle(path);
            if (descriptor < 0) {
                return connected;
            }
            descriptors_.push_back(descriptor);
        }
        return count;
    }

    // Hangs every client up.
    void release() {
        for (const int descriptor : std::exchange(descriptors_, {})) {
            ::close(descriptor);
        }
    }

private:
    // A raw client of this process connected to the socket at `path`, or -1.
    static int connectIdle(const QString& path) {
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (descriptor < 0) {
            return -1;
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(),
                    std::min(name.size(), qsizetype{sizeof(address.sun_path) - 1}));
        // A full backlog answers EAGAIN until the server has taken the earlier ones.
        const bool connected = QTest::qWaitFor(
            [&] {
                return ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address),
                                 sizeof(address)) == 0 ||
                       errno == EISCONN;
            },
            vk::test::waitCeiling());
        if (!connected) {
            ::close(descriptor);
            return -1;
        }
        return descriptor;
    }

    std::vector<int> descriptors_;
};

}  // namespace vk::test
