#pragma once

#include <QString>

namespace vk {

// Asks a running widget host to reload every widget timeline. Fire and forget: the request goes
// out at once, or from the event loop while the host cannot take it yet (given up after a few
// seconds); nothing waits for it, and when no host listens nothing happens.
struct WidgetHostReloadRequest {
    // `serverName` is the host's socket (WidgetHostChannel::serverName() in the application).
    static void send(const QString& serverName);
};

}  // namespace vk
