/*
 * Names the parts of a provider refresh that can fail and converts them to and from text. The
 * reverse lookup has no table of its own: it runs through the list of areas and compares each
 * one's raw value with the text, so the two directions cannot disagree.
 */
#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace vk {

// The part of a refresh that failed. The Stripe model uses `account` to `invoices`, the
// RevenueCat model `projects` to `overlapMatching`. The raw values are stored and uploaded.
enum class ProviderFailureArea {
    account,
    balance,
    sales,
    payments,
    subscriptions,
    customers,
    invoices,
    projects,
    overview,
    charts,
    activity,
    overlapMatching,
};

// A new enumerator has to be added here too, because the lookup from text walks this list; one
// left out would still be written by rawValue() but read back as none.
inline constexpr std::array allProviderFailureAreas{
    ProviderFailureArea::account,       ProviderFailureArea::balance,
    ProviderFailureArea::sales,         ProviderFailureArea::payments,
    ProviderFailureArea::subscriptions, ProviderFailureArea::customers,
    ProviderFailureArea::invoices,      ProviderFailureArea::projects,
    ProviderFailureArea::overview,      ProviderFailureArea::charts,
    ProviderFailureArea::activity,      ProviderFailureArea::overlapMatching,
};

inline QString rawValue(ProviderFailureArea area) {
    switch (area) {
        case ProviderFailureArea::account:
            return QStringLiteral("account");
        case ProviderFailureArea::balance:
            return QStringLiteral("balance");
        case ProviderFailureArea::sales:
            return QStringLiteral("sales");
        case ProviderFailureArea::payments:
            return QStringLiteral("payments");
        case ProviderFailureArea::subscriptions:
            return QStringLiteral("subscriptions");
        case ProviderFailureArea::customers:
            return QStringLiteral("customers");
        case ProviderFailureArea::invoices:
            return QStringLiteral("invoices");
        case ProviderFailureArea::projects:
            return QStringLiteral("projects");
        case ProviderFailureArea::overview:
            return QStringLiteral("overview");
        case ProviderFailureArea::charts:
            return QStringLiteral("charts");
        case ProviderFailureArea::activity:
            return QStringLiteral("activity");
        case ProviderFailureArea::overlapMatching:
            // The one text that differs from its enumerator's spelling, so the stored form cannot
            // be derived from the name.
            return QStringLiteral("overlap_matching");
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return {};
}

// Exact match only: a stored value that names no case is not read as one.
inline std::optional<ProviderFailureArea> providerFailureAreaFromRawValue(QStringView raw) {
    for (const auto area : allProviderFailureAreas) {
        if (rawValue(area) == raw) {
            return area;
        }
    }
    return std::nullopt;
}

}  // namespace vk
