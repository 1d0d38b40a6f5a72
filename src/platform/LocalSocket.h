#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>
#include <utility>

#include <sys/un.h>

namespace vk {

// A descriptor that is closed when its owner lets go of it.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int descriptor) : descriptor_(descriptor) {}
    UniqueFd(UniqueFd&& other) noexcept : descriptor_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return descriptor_; }
    bool valid() const { return descriptor_ >= 0; }
    int release() { return std::exchange(descriptor_, -1); }
    void reset(int descriptor = -1);

private:
    int descriptor_ = -1;
};

// The file a local server's name stands for, as the Qt local sockets (the widget host's end) read
// it: an absolute path is itself, any other name lives in the temporary directory.
QString localSocketPath(const QString& name);

// The address of the socket file `path`, or nothing when the path is empty or does not fit (with
// the same margin the Qt local sockets keep, so that both ends agree on what is too long).
std::optional<sockaddr_un> localSocketAddress(const QString& path);

// A new AF_UNIX stream socket, close-on-exec and non-blocking (invalid when none could be made).
UniqueFd makeLocalSocket();

// How far a step on a non-blocking socket got: all of it, not yet (try again once the socket is
// ready, or a little later), or never (no server, or the peer went away).
enum class SocketStep { done, wouldBlock, failed };

// Connects the non-blocking `descriptor` to `address`; wouldBlock while the server's backlog is
// full.
SocketStep connectLocalSocket(int descriptor, const sockaddr_un& address);

// Sends from the front of `bytes` what the socket takes now, leaving in `bytes` what is still to
// go; done once nothing is left.
SocketStep sendSome(int descriptor, QByteArrayView& bytes);

}  // namespace vk
