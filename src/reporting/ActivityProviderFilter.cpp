/*
 * Maps the provider filter to its raw value and its title, and tells which providers' rows it
 * admits.
 */
#include "reporting/ActivityProviderFilter.h"
#include "platform/StringCatalog.h"

namespace vk {

QString rawValue(ActivityProviderFilter filter) {
    switch (filter) {
        case ActivityProviderFilter::stripe:
            return QStringLiteral("stripe");
        case ActivityProviderFilter::revenueCat:
            return QStringLiteral("revenueCat");
        case ActivityProviderFilter::all:
            // Leaves the switch for the return below, which keeps a value coming back on every
            // path.
            break;
    }
    return QStringLiteral("all");
}

std::optional<ActivityProviderFilter> activityProviderFilterFromRawValue(QStringView raw) {
    // Searches through rawValue() itself, so both directions agree; a filter missing from the
    // array would not be found. The match is case-sensitive: "Stripe" gives none.
    for (ActivityProviderFilter filter : allActivityProviderFilters) {
        if (raw == rawValue(filter)) {
            return filter;
        }
    }
    return std::nullopt;
}

QString title(ActivityProviderFilter filter) {
    switch (filter) {
        case ActivityProviderFilter::stripe:
            return QStringLiteral("Stripe");
        case ActivityProviderFilter::revenueCat:
            return QStringLiteral("RevenueCat");
        case ActivityProviderFilter::all:
            break;
    }
    return uiText("All");
}

bool includesStripe(ActivityProviderFilter filter) {
    // Tested against the other provider, so that `all` passes here and in includesRevenueCat().
    return filter != ActivityProviderFilter::revenueCat;
}

bool includesRevenueCat(ActivityProviderFilter filter) {
    return filter != ActivityProviderFilter::stripe;
}

}  // namespace vk
