#pragma once

#include <QSet>
#include <QString>

#include <cstddef>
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
    // The listed customers looked up at least once by this scan, in this pass or the one before.
    QSet<QString> lookedUp;

    bool isComplete() const { return listed && next >= customers.size(); }
};

// One step of a scan: what this step's lookups found, and how far the scan has come.
struct RevenueCatEventScanStep {
    RevenueCatCustomerEventFetchResult result;
    RevenueCatEventScan scan;
    // This step read a new listing: a new pass began with it.
    bool listedAfresh = false;
    // The events of this step that came from customers the scan looked up for the first time.
    QSet<QString> firstLookEventIDs;
};

}  // namespace vk
