#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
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
    // When RevenueCat answered each customer's read, by its own clock (the Date of the answer to
    // the customer's first subscriptions page, ms since 1970); none for an answer without one.
    std::map<QString, std::int64_t> readAt;
    // A customer deleted while the read goes on (or since it was listed) answers 404: it is
    // noted here, holds nothing, and the read goes on with the others.
    std::vector<QString> goneCustomers;
    // The customers were handed in from an earlier read, not listed now. A read in which every
    // customer (two or more) answers 404 fails instead: that is a path RevenueCat does not serve,
    // not a project whose every customer was deleted meanwhile. A listing's read is judged once
    // complete; these customers on what one call read of them, complete or not.
    bool customersFromEarlierRead = false;
    // At most this many listing pages a step; the listing goes on from there at the next step.
    std::optional<int> listingPagesPerStep;

    bool isComplete() const { return listed && remainingCustomers.empty(); }
    // A scan handed in already listed (the customers known from elsewhere) reads no page.
    bool hasStarted() const { return listed || listingPages > 0; }
};

}  // namespace vk
