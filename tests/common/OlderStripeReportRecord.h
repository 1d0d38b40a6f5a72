#pragma once

#include <nlohmann/json.hpp>

namespace vk::test {

// A saved Stripe report as an older version wrote it: its one sale still carries the
// subscription identifier ("sub_1Secret") that today's records no longer keep.
inline nlohmann::json olderStripeReportRecord() {
    return {{"schemaVersion", 1},
            {"reportingPeriod", "today"},
            {"transactions",
             {{{"id", "txn_1"},
               {"amount", 999},
               {"net", 940},
               {"currency", "usd"},
               {"type", "charge"},
               {"created", 1767225600},
               {"subscriptionID", "sub_1Secret"},
               {"sourceClassificationComplete", true}}}}};
}

}  // namespace vk::test
