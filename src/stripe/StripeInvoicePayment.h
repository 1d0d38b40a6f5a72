#pragma once

#include <QString>

#include <cstdint>
#include <expected>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "stripe/StripeList.h"
#include "stripe/StripeSandboxError.h"

namespace vk {

// One payment of an invoice: the link between a payment (a payment intent, or a charge made
// without one) and the invoice it pays. Since charges stopped naming their invoice, this is the
// only way to learn which subscription a charge belongs to.
struct StripeInvoicePayment {
    QString id;
    std::optional<bool> livemode;
    std::int64_t created = 0;  // seconds since 1970-01-01 UTC
    std::optional<QString> status;
    // "payment.payment_intent" and "payment.charge", as ids whether or not they were expanded.
    std::optional<QString> paymentIntentID;
    std::optional<QString> chargeID;
    // The invoice's id, and whether it came expanded: only then does `subscriptionID` say
    // anything (none then means an invoice that belongs to no subscription).
    QString invoiceID;
    bool invoiceExpanded = false;
    std::optional<QString> subscriptionID;

    // "id", "created", "invoice" (an id or an invoice object) and "payment" (an object) are
    // required; a wrong type anywhere fails the record, and with it the page.
    static std::expected<StripeInvoicePayment, StripeSandboxError> fromJson(
        const nlohmann::json& object);

    // The subscription an expanded invoice object belongs to: the top-level "subscription" that
    // older API versions send, else "parent.subscription_details.subscription". False when either
    // is present with the wrong type; true with none for an invoice of no subscription.
    static bool invoiceSubscription(const nlohmann::json& invoice,
                                    std::optional<QString>& subscription);

    friend bool operator==(const StripeInvoicePayment&, const StripeInvoicePayment&) = default;
};

using StripeInvoicePaymentsResponse = StripeList<StripeInvoicePayment>;

}  // namespace vk
