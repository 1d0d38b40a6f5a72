#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace vk {

// Which provider a recorded failure came from. The raw values are stored and uploaded.
enum class ProviderFailureSource {
    stripe,
    revenueCat,
};

inline constexpr std::array allProviderFailureSources{
    ProviderFailureSource::stripe,
    ProviderFailureSource::revenueCat,
};

inline QString rawValue(ProviderFailureSource source) {
    switch (source) {
        case ProviderFailureSource::stripe:
            return QStringLiteral("stripe");
        case ProviderFailureSource::revenueCat:
            return QStringLiteral("revenueCat");
    }
    return {};
}

// Exact match only: a stored value that names no case is not read as one.
inline std::optional<ProviderFailureSource> providerFailureSourceFromRawValue(QStringView raw) {
    for (const auto source : allProviderFailureSources) {
        if (rawValue(source) == raw) {
            return source;
        }
    }
    return std::nullopt;
}

}  // namespace vk
