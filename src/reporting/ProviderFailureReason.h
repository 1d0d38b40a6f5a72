/*
 * Names the causes a provider failure can have and converts them to and from their stored text.
 * rawValue holds the only mapping; the reverse function walks the list of reasons and compares
 * each one's rawValue with the input. A new reason therefore needs an enumerator, a list entry and
 * a case in the switch.
 */
#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace vk {

// Why a provider call failed, as a code: the only cause a failure record carries. The raw values
// are stored and uploaded.
enum class ProviderFailureReason {
    network,
    permissionDenied,
    unauthorized,
    rateLimited,
    rejected,
    invalidResponse,
    unavailable,
    modeMismatch,
    notFound,
    configuration,
    resultLimit,
};

// Has to name each enumerator: a reason absent here would still be written by rawValue, but
// reading it back would give nothing.
inline constexpr std::array allProviderFailureReasons{
    ProviderFailureReason::network,      ProviderFailureReason::permissionDenied,
    ProviderFailureReason::unauthorized, ProviderFailureReason::rateLimited,
    ProviderFailureReason::rejected,     ProviderFailureReason::invalidResponse,
    ProviderFailureReason::unavailable,  ProviderFailureReason::modeMismatch,
    ProviderFailureReason::notFound,     ProviderFailureReason::configuration,
    ProviderFailureReason::resultLimit,
};

// The texts are spelled out rather than derived from the enumerator names, so an enumerator can be
// renamed freely, while changing a text makes entries already stored under it unreadable.
inline QString rawValue(ProviderFailureReason reason) {
    switch (reason) {
        case ProviderFailureReason::network:
            return QStringLiteral("network");
        case ProviderFailureReason::permissionDenied:
            return QStringLiteral("permission_denied");
        case ProviderFailureReason::unauthorized:
            return QStringLiteral("unauthorized");
        case ProviderFailureReason::rateLimited:
            return QStringLiteral("rate_limited");
        case ProviderFailureReason::rejected:
            return QStringLiteral("rejected");
        case ProviderFailureReason::invalidResponse:
            return QStringLiteral("invalid_response");
        case ProviderFailureReason::unavailable:
            return QStringLiteral("unavailable");
        case ProviderFailureReason::modeMismatch:
            return QStringLiteral("mode_mismatch");
        case ProviderFailureReason::notFound:
            return QStringLiteral("not_found");
        case ProviderFailureReason::configuration:
            return QStringLiteral("configuration");
        case ProviderFailureReason::resultLimit:
            return QStringLiteral("result_limit");
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer; the
    // result is a null string.
    return {};
}

// Exact match only: a stored value that names no case is not read as one.
inline std::optional<ProviderFailureReason> providerFailureReasonFromRawValue(QStringView raw) {
    // "rate_limited" gives rateLimited, while "rateLimited" or "Rate_Limited" matches no text and
    // gives nothing.
    for (const auto reason : allProviderFailureReasons) {
        if (rawValue(reason) == raw) {
            return reason;
        }
    }
    return std::nullopt;
}

}  // namespace vk
