#pragma once

// Tests against the real Secret Service of the session bus. scripts/test runs them inside a private
// D-Bus session with its own unlocked keyring; elsewhere, with no service on the bus, they skip,
// unless VK_REQUIRE_SECRET_SERVICE=1 makes that a failure.

#include "platform/Crypto.h"
#include "platform/SecretServiceKeychain.h"

#include <QString>
#include <QtGlobal>

#include <string>

namespace vk::test {

inline bool secretServiceRequired() {
    return qEnvironmentVariable("VK_REQUIRE_SECRET_SERVICE") == QLatin1String("1");
}

// Empty when a Secret Service answers, otherwise why not.
inline std::string secretServiceUnavailableReason(SecretServiceKeychain& keychain) {
    const auto described = keychain.describeService();
    if (described) {
        return {};
    }
    return "No Secret Service reachable on the session bus (status " +
           std::to_string(described.error()) + ")";
}

// A throw-away service name, so tests never meet the application's items or each other's.
inline QString uniqueTestService(const QString& prefix) {
    const auto suffix = crypto::randomBytes(8);
    return prefix + QString::fromLatin1(suffix ? suffix->toHex() : QByteArray("0"));
}

}  // namespace vk::test

// Skips the current test (or fails it when the service is required) when no Secret Service
// answers. Use in SetUp or a test body: it returns from the calling function.
#define VK_SKIP_WITHOUT_SECRET_SERVICE(keychain)                                             \
    do {                                                                                     \
        const std::string vkReason = ::vk::test::secretServiceUnavailableReason(keychain);   \
        if (!vkReason.empty()) {                                                             \
            if (::vk::test::secretServiceRequired()) {                                       \
                FAIL() << vkReason << " and VK_REQUIRE_SECRET_SERVICE=1";                    \
            }                                                                                \
            GTEST_SKIP() << vkReason << "; set VK_REQUIRE_SECRET_SERVICE=1 to fail instead"; \
        }                                                                                    \
    } while (false)
