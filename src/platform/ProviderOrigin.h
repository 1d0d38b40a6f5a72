#pragma once

#include <QLatin1StringView>
#include <QString>

namespace vk {

// A provider origin, "scheme://host[:port]" exactly as written. QUrl lower-cases scheme and host,
// so a text that does not survive a round trip unchanged is not an origin we accept. Requests go
// over https; plain http is allowed for the test loopback address 127.0.0.1 only.
bool isUsableProviderOrigin(const QString& origin);

// Where a provider's key or token may go: its API origin as written, or a usable origin on the
// loopback address 127.0.0.1 (the tests' servers), which never leaves the computer.
bool isTrustedProviderOrigin(const QString& origin, QLatin1StringView apiOrigin);

}  // namespace vk
