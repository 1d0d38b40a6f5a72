/*
 * Overloads of GoogleTest's PrintTo hook, which it calls when a failed assertion has to show a
 * value. They sit in the vk namespace so that argument-dependent lookup finds them for vk types.
 * Enum kinds are written as plain integers, so a failure shows the number and not the enumerator's
 * name. The failure printer forwards to the overload for whichever error it holds, and the grant
 * printer ignores its argument.
 */
#pragma once

// Printers for the OAuth suites. Grants print redacted: test output never carries a token, even a
// made-up one.

#include "revenuecat/KeychainRevenueCatTokenStore.h"
#include "revenuecat/RevenueCatOAuthError.h"
#include "revenuecat/RevenueCatOAuthService.h"
#include "revenuecat/RevenueCatOAuthServiceError.h"
#include "revenuecat/RevenueCatOAuthTokens.h"

#include <QDateTime>
#include <QTimeZone>

#include <ostream>
#include <variant>

namespace vk {

inline void PrintTo(RevenueCatOAuthError error, std::ostream* os) {
    *os << "RevenueCatOAuthError(" << static_cast<int>(error) << ")";
}

inline void PrintTo(const RevenueCatOAuthServiceError& error, std::ostream* os) {
    *os << "RevenueCatOAuthServiceError(kind " << static_cast<int>(error.kind) << ", provider \""
        << error.providerError.toStdString() << "\", missing "
        << error.missingScopes.join(QLatin1Char(',')).toStdString() << ", granted "
        << error.grantedScopes.join(QLatin1Char(',')).toStdString() << ")";
}

inline void PrintTo(const KeychainRevenueCatTokenStore::Error& error, std::ostream* os) {
    *os << "TokenStoreError(kind " << static_cast<int>(error.kind) << ", keychain kind "
        << static_cast<int>(error.keychain.kind) << ", status " << error.keychain.status << ")";
}

inline void PrintTo(const BackendError& error, std::ostream* os) {
    *os << "BackendError(kind " << static_cast<int>(error.kind) << ", status " << error.status
        << ")";
}

inline void PrintTo(const RevenueCatOAuthTokens&, std::ostream* os) {
    *os << "<grant redacted>";
}

inline void PrintTo(const RevenueCatOAuthFailure& failure, std::ostream* os) {
    // The generic lambda is compiled once for each alternative of the failure, so a new
    // alternative needs a PrintTo that this call can resolve.
    std::visit([os](const auto& error) { PrintTo(error, os); }, failure);
}

}  // namespace vk

namespace vk::test {

// The moment the OAuth tests sign in at.
inline const QDateTime t0 = QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());

}  // namespace vk::test
