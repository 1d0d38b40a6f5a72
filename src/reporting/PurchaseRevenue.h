#pragma once

#include "reporting/DecimalAmount.h"

#include <QString>

#include <optional>

namespace vk {

// One purchase found new by the purchase notifier.
struct PurchaseRevenue {
    // Stripe: the payment intent's id. RevenueCat: the event's transaction id, else its id.
    QString id;
    QString source;                       // "Stripe" or "RevenueCat"
    QString sourceID;                     // the Stripe account or RevenueCat project it came from
    std::optional<DecimalAmount> amount;  // major units; nothing when the source gives none
    std::optional<QString> currency;      // Stripe: upper-cased; RevenueCat: as the event gives it

    friend bool operator==(const PurchaseRevenue&, const PurchaseRevenue&) = default;
};

}  // namespace vk
