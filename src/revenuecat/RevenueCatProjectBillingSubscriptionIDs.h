#pragma once

#include <QSet>
#include <QString>

namespace vk {

// The store subscriptions of one project, condensed for matching against Stripe. The active and
// trial sets are subsets of `stripeSubscriptionIDs`; identifiers are stored trimmed.
struct RevenueCatProjectBillingSubscriptionIDs {
    QSet<QString> stripeSubscriptionIDs;
    QSet<QString> activeStripeSubscriptionIDs;
    QSet<QString> trialStripeSubscriptionIDs;
    // "store|environment|identifier" of every active or trialing subscription of any store.
    QSet<QString> stableBillingKeys;
    // Some subscription has no recognised status, or no identifier.
    bool hasUnidentifiableSubscription = false;

    // Adds another record's content (set union, flag or).
    void merge(const RevenueCatProjectBillingSubscriptionIDs& other);

    friend bool operator==(const RevenueCatProjectBillingSubscriptionIDs&,
                           const RevenueCatProjectBillingSubscriptionIDs&) = default;
};

}  // namespace vk
