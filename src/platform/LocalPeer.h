#pragma once

#include <QtGlobal>

namespace vk {

// True when the process at the other end of the connected local socket `descriptor` runs as this
// process's user (the kernel's record of the peer, not anything the peer says); false for another
// user or when the kernel cannot tell.
bool localPeerIsThisUser(qintptr descriptor);

}  // namespace vk
