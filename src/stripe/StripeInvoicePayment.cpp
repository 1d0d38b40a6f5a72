/*
 * Reads one invoice payment from JSON and collects the ids it links: a payment intent or charge on
 * one side, an invoice and its subscription on the other. fromJson() reads the plain fields, then
 * "payment", then "invoice", and a failure at any step makes the whole record an invalidResponse.
 * The subscription is looked up only when the invoice came as an object, and invoiceExpanded
 * records which form it had.
 */
#include "stripe/StripeInvoicePayment.h"

#include <nlohmann/json.hpp>

#include "stripe/StripeJsonFields.h"

namespace vk {

namespace {

using stripejson::member;

// An expandable reference: an id, or an object that carries one. Absent and null give none.
bool readReference(const nlohmann::json& object, const char* key, std::optional<QString>& out) {
    // A plain "abc" and an object {"id": "abc"} both give "abc". A number, or an object without a
    // string id, returns false and leaves `out` as it was.
    const nlohmann::json* value = member(object, key);
    if (value == nullptr || value->is_null()) {
        out.reset();
        return true;
    }
    if (value->is_string()) {
        out = stripejson::toQString(*value);
        return true;
    }
    QString id;
    if (!value->is_object() || !stripejson::readString(*value, "id", id)) {
        return false;
    }
    out = id;
    return true;
}

}  // namespace

bool StripeInvoicePayment::invoiceSubscription(const nlohmann::json& invoice,
                                               std::optional<QString>& subscription) {
    if (!invoice.is_object() ||
        !stripejson::readOptionalString(invoice, "subscription", subscription)) {
        return false;
    }
    // An id under the top-level key wins, and the parent is then not looked at, so its shape
    // cannot fail the record.
    if (subscription) {
        return true;
    }
    // Newer API versions leave the top-level key null and name the subscription under the
    // invoice's parent. A malformed parent fails rather than claiming "no subscription".
    const nlohmann::json* parent = member(invoice, "parent");
    // `subscription` was reset by the read above, so returning true here reports an invoice of no
    // subscription.
    if (parent == nullptr || parent->is_null()) {
        return true;
    }
    if (!parent->is_object()) {
        return false;
    }
    const nlohmann::json* details = member(*parent, "subscription_details");
    if (details == nullptr || details->is_null()) {
        return true;
    }
    return details->is_object() &&
           stripejson::readOptionalString(*details, "subscription", subscription);
}

std::expected<StripeInvoicePayment, StripeSandboxError> StripeInvoicePayment::fromJson(
    const nlohmann::json& object) {
    const auto invalid = std::unexpected(StripeSandboxError::invalidResponse);
    try {
        StripeInvoicePayment payment;
        if (!object.is_object() || !stripejson::readString(object, "id", payment.id) ||
            !stripejson::readOptionalBool(object, "livemode", payment.livemode) ||
            !stripejson::readInt64(object, "created", payment.created) ||
            !stripejson::readOptionalString(object, "status", payment.status)) {
            return invalid;
        }
        const nlohmann::json* paid = member(object, "payment");
        // The "payment" object must be there, but either reference in it may be missing or null,
        // even both.
        if (paid == nullptr || !paid->is_object() ||
            !readReference(*paid, "payment_intent", payment.paymentIntentID) ||
            !readReference(*paid, "charge", payment.chargeID)) {
            return invalid;
        }
        const nlohmann::json* invoice = member(object, "invoice");
        if (invoice == nullptr) {
            return invalid;
        }
        // With a bare id, invoiceExpanded stays false, so the empty subscriptionID is not mistaken
        // for "no subscription". StripeInvoicePaymentIndex::add() refuses a batch holding such a
        // payment.
        if (invoice->is_string()) {
            payment.invoiceID = stripejson::toQString(*invoice);
            return payment;
        }
        if (!invoice->is_object() || !stripejson::readString(*invoice, "id", payment.invoiceID) ||
            !invoiceSubscription(*invoice, payment.subscriptionID)) {
            return invalid;
        }
        payment.invoiceExpanded = true;
        return payment;
    } catch (...) {
        // Whatever is thrown, running out of memory included, is reported as an invalid response.
        return invalid;
    }
}

}  // namespace vk
