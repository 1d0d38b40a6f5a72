/*
 * Turns the Stripe and RevenueCat states into rows of one type, so a list can show either provider
 * alone or both together. The functions keep nothing between calls. Both merged() and
 * stripeNewestFirst() start from the unsorted rows of stripe() and leave the ordering to
 * UnifiedActivity.
 */
#include "reporting/ActivityFeedRows.h"

#include "reporting/RevenueCatReportingFigures.h"
#include "reporting/StripeDashboardFigures.h"

namespace vk {

QString ActivityFeedRows::stripeEntryName(const StripeDashboardState& stripe) {
    const std::optional<StripeConnectedAccount> selected =
        StripeDashboardFigures::selectedAccount(stripe);
    return selected ? selected->name : QStringLiteral("Stripe");
}

std::vector<UnifiedActivity> ActivityFeedRows::stripe(const StripeDashboardState& stripe) {
    return UnifiedActivity::stripeRows(stripe.paymentIntents, *stripe.transactions,
                                       stripeEntryName(stripe));
}

std::vector<UnifiedActivity> ActivityFeedRows::revenueCat(
    const RevenueCatReportingState& revenueCat) {
    std::vector<UnifiedActivity> rows;
    rows.reserve(revenueCat.activities.size());
    for (const RevenueCatCustomerEvent& event : revenueCat.activities) {
        // The name is looked up for each event, as events of several projects can share this list.
        rows.push_back(UnifiedActivity::event(
            event, RevenueCatReportingFigures::activityProjectName(revenueCat, event)));
    }
    return rows;
}

std::vector<UnifiedActivity> ActivityFeedRows::merged(
    const StripeDashboardState& stripeState, const RevenueCatReportingState& revenueCatState,
    ActivityProviderFilter filter) {
    // A provider the filter leaves out gives an empty list and its state is not read: with
    // `revenueCat`, `transactions` is not dereferenced.
    return UnifiedActivity::merged(
        includesStripe(filter) ? stripe(stripeState) : std::vector<UnifiedActivity>(),
        includesRevenueCat(filter) ? revenueCat(revenueCatState) : std::vector<UnifiedActivity>());
}

std::vector<UnifiedActivity> ActivityFeedRows::stripeNewestFirst(
    const StripeDashboardState& stripeState) {
    std::vector<UnifiedActivity> rows = stripe(stripeState);
    // Without this a new refund would stand below older payments.
    UnifiedActivity::sortNewestFirst(rows);
    return rows;
}

}  // namespace vk
