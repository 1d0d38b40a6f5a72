#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace vk {

// Which provider's rows an activity list shows. Lives as long as the list that owns it and is
// never stored; the raw value is its identity in the filter menu.
enum class ActivityProviderFilter { all, stripe, revenueCat };

// In menu order.
inline constexpr std::array<ActivityProviderFilter, 3> allActivityProviderFilters{
    ActivityProviderFilter::all, ActivityProviderFilter::stripe,
    ActivityProviderFilter::revenueCat};

// "all", "stripe", "revenueCat".
QString rawValue(ActivityProviderFilter filter);
// The filter whose raw value equals `raw` exactly, else none.
std::optional<ActivityProviderFilter> activityProviderFilterFromRawValue(QStringView raw);
// "All", "Stripe", "RevenueCat".
QString title(ActivityProviderFilter filter);
// Whether the filter lets rows of that provider through.
bool includesStripe(ActivityProviderFilter filter);
bool includesRevenueCat(ActivityProviderFilter filter);

}  // namespace vk
