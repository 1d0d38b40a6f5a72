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

    // The same result without the events whose environment is "Sandbox"; the counts are kept.
    RevenueCatCustomerEventFetchResult withoutSandboxEnvironment() const;

    friend bool operator==(const RevenueCatCustomerEventFetchResult&,
                           const RevenueCatCustomerEventFetchResult&) = default;
};

}  // namespace vk
