#pragma once

// Stand-in until the activity views' own provider filter is merged in; to be replaced by it.

#include <QString>

#include <array>

namespace vk {

enum class ActivityProviderFilter { all, stripe, revenueCat };

inline constexpr std::array<ActivityProviderFilter, 3> allActivityProviderFilters{
    ActivityProviderFilter::all, ActivityProviderFilter::stripe, ActivityProviderFilter::revenueCat};

inline QString title(ActivityProviderFilter filter) {
    switch (filter) {
    case ActivityProviderFilter::stripe:
        return QStringLiteral("Stripe");
    case ActivityProviderFilter::revenueCat:
        return QStringLiteral("RevenueCat");
    case ActivityProviderFilter::all:
        break;
    }
    return QStringLiteral("All");
}

}  // namespace vk
