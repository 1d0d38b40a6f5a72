/*
 * Turns the provider filter into its stored text and its title, and stored text back into a
 * filter. The reverse lookup compares with rawValue for each entry of allInsightsProviderFilters,
 * so a filter left out of that array would not be found.
 */
#include "reporting/InsightsProviderFilter.h"
#include "platform/StringCatalog.h"

namespace vk {

QString rawValue(InsightsProviderFilter filter) {
    switch (filter) {
        case InsightsProviderFilter::stripe:
            return QStringLiteral("stripe");
        case InsightsProviderFilter::revenueCat:
            return QStringLiteral("revenueCat");
        // Leaves the switch for the return below it, which also serves a value outside the
        // enumerators.
        case InsightsProviderFilter::all:
            break;
    }
    return QStringLiteral("all");
}

std::optional<InsightsProviderFilter> insightsProviderFilterFromRawValue(QStringView raw) {
    for (InsightsProviderFilter filter : allInsightsProviderFilters) {
        if (raw == rawValue(filter)) {
            return filter;
        }
    }
    return std::nullopt;
}

QString title(InsightsProviderFilter filter) {
    switch (filter) {
        case InsightsProviderFilter::stripe:
            return QStringLiteral("Stripe");
        case InsightsProviderFilter::revenueCat:
            return QStringLiteral("RevenueCat");
        case InsightsProviderFilter::all:
            break;
    }
    return uiText("All Sources");
}

}  // namespace vk
