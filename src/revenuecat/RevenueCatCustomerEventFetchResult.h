#pragma once

#include <vector>

#include "revenuecat/RevenueCatCustomerEvent.h"

namespace vk {

// The recent events of one project (at most 200, newest first) and how the per-customer lookups
// went. successfulCustomerLookups + failedCustomerLookups == examinedCustomers.
struct RevenueCatCustomerEventFetchResult {
    std::vector<RevenueCatCustomerEvent> events;
    int examinedCustomers = 0;
    int successfulCustomerLookups = 0;
    int failedCustomerLookups = 0;
    // The events path itself answered 404 (every customer asked first did): RevenueCat has no
    // events to give for this project, and asking further customers would change nothing.
    bool eventsUnavailable = false;

    // The same result without the events whose environment is "Sandbox"; the counts are kept.
    RevenueCatCustomerEventFetchResult withoutSandboxEnvironment() const;

    friend bool operator==(const RevenueCatCustomerEventFetchResult&,
                           const RevenueCatCustomerEventFetchResult&) = default;
};

}  // namespace vk
