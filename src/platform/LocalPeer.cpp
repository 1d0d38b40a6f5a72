/*
 * Compares the user id the kernel holds for a socket's peer with this process's own.
 */
#include "platform/LocalPeer.h"

#include <sys/socket.h>
#include <unistd.h>

namespace vk {

bool localPeerIsThisUser(qintptr descriptor) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    // A negative descriptor never reaches getsockopt().
    if (descriptor < 0 || getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED,
                                     &credentials, &length) != 0) {
        return false;
    }
    return credentials.uid == getuid();
}

}  // namespace vk
