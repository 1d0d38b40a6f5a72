#pragma once

#include "reporting/ActivityProviderFilter.h"
#include "reporting/RevenueCatReportingState.h"
#include "reporting/StripeDashboardState.h"
#include "reporting/UnifiedActivity.h"

#include <vector>

namespace vk {

// The rows of the activity lists, made afresh from the models' states on every redraw: the
// selected Stripe account's payments and refunds, the RevenueCat events of the loaded projects,
// and both merged newest first.
struct ActivityFeedRows {
    // The selected account's name, or "Stripe" when none is selected or the selected id names no
    // connected account.
    static QString stripeEntryName(const StripeDashboardState& stripe);
    // Payment rows, then refund rows; not sorted.
    static std::vector<UnifiedActivity> stripe(const StripeDashboardState& stripe);
    // One row per event, in the feed's order, named after its project.
    static std::vector<UnifiedActivity> revenueCat(const RevenueCatReportingState& revenueCat);
    // The providers the filter lets through, merged newest first (on equal dates: Stripe
    // payments, Stripe refunds, RevenueCat events).
    static std::vector<UnifiedActivity> merged(const StripeDashboardState& stripe,
                                               const RevenueCatReportingState& revenueCat,
                                               ActivityProviderFilter filter);
    // The selected account's rows alone, newest first.
    static std::vector<UnifiedActivity> stripeNewestFirst(const StripeDashboardState& stripe);
};

}  // namespace vk
