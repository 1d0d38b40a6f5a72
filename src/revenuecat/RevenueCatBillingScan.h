#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "platform/PageTrail.h"
#include "revenuecat/RevenueCatProjectBillingSubscriptionIDs.h"

namespace vk {

// How far the read of one project's store subscriptions has come. A large project needs more
// requests than RevenueCat allows in a minute, so the read stops where the rate budget runs out
// and the caller hands this back to go on from there; what it holds is never a finished record
// until `isComplete()`.
struct RevenueCatBillingScan {
    // The listing page still to read; none before the first page and once the listing ended.
    std::optional<QByteArray> nextListingPage;
    // The listing pages read or about to be read, the next one included.
    PageTrail listingTrail;
    int listingPages = 0;
    bool listed = false;
    std::size_t listedCustomers = 0;
    // Customers listed and not yet read, in listing order.
    std::deque<QString> remainingCustomers;
    // What the customers read so far hold, together and each customer's.
    RevenueCatProjectBillingSubscriptionIDs merged;
    std::map<QString, RevenueCatProjectBillingSubscriptionIDs> byCustomer;
    // The customers were handed in from an earlier read, not listed now: one deleted since then
    // answers 404, which is noted in `goneCustomers` and the read goes on with the others.
    bool customersFromEarlierRead = false;
    std::vector<QString> goneCustomers;

    bool isComplete() const { return listed && remainingCustomers.empty(); }
    // A scan handed in already listed (the customers known from elsewhere) reads no page.
    bool hasStarted() const { return listed || listingPages > 0; }
};

}  // namespace vk
