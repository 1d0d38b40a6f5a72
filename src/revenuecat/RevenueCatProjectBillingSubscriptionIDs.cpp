/*
 * Folds one project's subscription record into another in place, leaving the argument unchanged.
 */
#include "revenuecat/RevenueCatProjectBillingSubscriptionIDs.h"

namespace vk {

void RevenueCatProjectBillingSubscriptionIDs::merge(
    const RevenueCatProjectBillingSubscriptionIDs& other) {
    // All sets must be merged together: leaving this one out could break the subset rule for the
    // two below.
    stripeSubscriptionIDs.unite(other.stripeSubscriptionIDs);
    activeStripeSubscriptionIDs.unite(other.activeStripeSubscriptionIDs);
    trialStripeSubscriptionIDs.unite(other.trialStripeSubscriptionIDs);
    stableBillingKeys.unite(other.stableBillingKeys);
    hasUnidentifiableSubscription =
        hasUnidentifiableSubscription || other.hasUnidentifiableSubscription;
}

}  // namespace vk
