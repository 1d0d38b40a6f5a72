#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace vk {

// Which providers the insights views show. The raw value is what the preference
// "insights.providerSelection" stores (default "all"); the insights source picker, the onboarding
// sources step, the dashboard's and the popover's insights read and write it.
enum class InsightsProviderFilter { stripe, revenueCat, all };

inline constexpr std::array<InsightsProviderFilter, 3> allInsightsProviderFilters{
    InsightsProviderFilter::stripe, InsightsProviderFilter::revenueCat,
    InsightsProviderFilter::all};

// "stripe", "revenueCat" (capital C) or "all".
QString rawValue(InsightsProviderFilter filter);
// The filter whose raw value equals `raw` exactly, else none; readers substitute `all` and
// leave the stored text as it is.
std::optional<InsightsProviderFilter> insightsProviderFilterFromRawValue(QStringView raw);
// "Stripe", "RevenueCat", "All Sources".
QString title(InsightsProviderFilter filter);

}  // namespace vk
