#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "revenuecat/RevenueCatCustomerEventFetchResult.h"

namespace vk {

// How far the look at one project's customers for their recent events has come. A project of
// many customers needs more events requests than one activity load may send, so a load goes on
// where the previous one stopped, and the customers are listed afresh only once every one listed
// has been looked up: every listed customer is looked up once a pass.
struct RevenueCatEventScan {
    // The customers of the pass's listing, in listing order (at most 1,000).
    std::vector<QString> customers;
    // The first of them not looked up yet in this pass.
    std::size_t next = 0;
    bool listed = false;
    // The listing holds every customer of the project (it ended within its caps).
    bool listedAll = false;
    // The budget cut the listing short: the next pass lists from this page on, so that the
    // customers after the cut come next rather than a whole pass later.
    std::optional<QByteArray> resumeListingAt;

    bool isComplete() const { return listed && next >= customers.size(); }
};

// One customer's lookup that RevenueCat answered: every event it gave (none when it no longer
// knows the customer), and when it answered by its own clock (the answer's Date header, ms since
// 1970, whole seconds), which is the clock of the events' times; nothing when the answer carried
// no readable Date.
struct RevenueCatCustomerLook {
    QString customerID;
    std::vector<RevenueCatCustomerEvent> events;
    std::optional<std::int64_t> answeredAt = std::nullopt;
};

// Takes a step's answered lookups while the step goes on, about a second's worth at a time: a
// step paced by the rate budget may last many seconds, and the purchases of its first lookups
// should not wait for its last.
using RevenueCatLookHandOver = std::function<void(std::vector<RevenueCatCustomerLook>)>;

// One step of a scan: what this step's lookups found, and how far the scan has come.
struct RevenueCatEventScanStep {
    // The newest events of the step, as the feed shows them.
    RevenueCatCustomerEventFetchResult result;
    RevenueCatEventScan scan;
    // This step read a new listing: a new pass began with it.
    bool listedAfresh = false;
    // Every answered lookup of the step, with all its events, that was not handed over while the
    // step went on: what the purchase alerts decide on.
    std::vector<RevenueCatCustomerLook> looks;
};

}  // namespace vk
