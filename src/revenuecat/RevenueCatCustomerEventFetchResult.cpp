#include "revenuecat/RevenueCatCustomerEventFetchResult.h"

namespace vk {

RevenueCatCustomerEventFetchResult RevenueCatCustomerEventFetchResult::withoutSandboxEnvironment()
    const {
    RevenueCatCustomerEventFetchResult result;
    result.examinedCustomers = examinedCustomers;
    result.successfulCustomerLookups = successfulCustomerLookups;
    result.failedCustomerLookups = failedCustomerLookups;
    result.eventsUnavailable = eventsUnavailable;
    // Decoding has already capitalised the environment, so one exact comparison is enough.
    for (const RevenueCatCustomerEvent& event : events) {
        if (event.environment() != QStringLiteral("Sandbox")) {
            result.events.push_back(event);
        }
    }
    return result;
}

}  // namespace vk
