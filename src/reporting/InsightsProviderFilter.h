#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace vk {

// Which providers the insights show. Stored as its raw value under "insights.providerSelection" by
// the source picker and the setup guide; readers take a text that is no case as `all` and leave
// it stored as it is.
enum class InsightsProviderFilter { stripe, revenueCat, all };

inline constexpr auto insightsProviderSelectionKey = "insights.providerSelection";

inline constexpr std::array<InsightsProviderFilter, 3> allInsightsProviderFilters{
    InsightsProviderFilter::stripe, InsightsProviderFilter::revenueCat,
    InsightsProviderFilter::all};

// "stripe", "revenueCat", "all".
inline QString rawValue(InsightsProviderFilter filter) {
    switch (filter) {
    case InsightsProviderFilter::stripe:
        return QStringLiteral("stripe");
    case InsightsProviderFilter::revenueCat:
        return QStringLiteral("revenueCat");
    case InsightsProviderFilter::all:
        break;
    }
    return QStringLiteral("all");
}

// "Stripe", "RevenueCat", "All Sources".
inline QString title(InsightsProviderFilter filter) {
    switch (filter) {
    case InsightsProviderFilter::stripe:
        return QStringLiteral("Stripe");
    case InsightsProviderFilter::revenueCat:
        return QStringLiteral("RevenueCat");
    case InsightsProviderFilter::all:
        break;
    }
    return QStringLiteral("All Sources");
}

inline std::optional<InsightsProviderFilter> insightsProviderFilterFromRawValue(QStringView text) {
    for (InsightsProviderFilter filter : allInsightsProviderFilters) {
        if (text == rawValue(filter)) {
            return filter;
        }
    }
    return std::nullopt;
}

}  // namespace vk
