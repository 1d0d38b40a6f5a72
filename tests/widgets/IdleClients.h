#pragma once

// Clients that connect to a local socket and then say nothing: the crowd a host's socket must
// keep listening through.

#include <QString>

#include <utility>
#include <vector>

#include <unistd.h>

#include "common/RawLocalClient.h"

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
            const int descriptor = connectRawLocalClient(path);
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
    std::vector<int> descriptors_;
};

}  // namespace vk::test
