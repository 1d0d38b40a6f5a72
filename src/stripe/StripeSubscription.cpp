/*
 * Turns one Stripe subscription object from JSON into a StripeSubscription and derives dates and
 * store ids from it. fromJson reads the top-level fields itself and passes the item list down
 * through decodeItems, decodeItem, decodePrice and decodeRecurring, one helper per nesting level.
 * Each helper reports bad input by returning false, and the first false ends the whole decode, so
 * a caller gets a complete subscription or an error.
 */
#include "stripe/StripeSubscription.h"

#include <nlohmann/json.hpp>

#include "stripe/StripeJsonFields.h"

namespace vk {

namespace {

using stripejson::member;
using stripejson::readInt64;
using stripejson::readOptionalInt64;
using stripejson::readOptionalString;
using stripejson::readString;

using Item = StripeSubscription::Item;
using Price = Item::Price;
using Recurring = Price::Recurring;

// Absent and null both succeed with an empty result, which is how a price that does not recur is
// stored. The interval text is not checked here; signedMRRAmount gives no amount for one it does
// not know.
bool decodeRecurring(const nlohmann::json* value, std::optional<Recurring>& out) {
    if (value == nullptr || value->is_null()) {
        out.reset();
        return true;
    }
    Recurring recurring;
    if (!value->is_object() || !readString(*value, "interval", recurring.interval) ||
        !readOptionalInt64(*value, "interval_count", recurring.interval_count)) {
        return false;
    }
    out = std::move(recurring);
    return true;
}

// Unlike its recurring part, the price itself is required. The pointer test has to stay first,
// since the later operands dereference it.
bool decodePrice(const nlohmann::json* value, Price& out) {
    return value != nullptr && value->is_object() &&
           readOptionalInt64(*value, "unit_amount", out.unit_amount) &&
           readString(*value, "currency", out.currency) &&
           decodeRecurring(member(*value, "recurring"), out.recurring);
}

bool decodeItem(const nlohmann::json& value, Item& out) {
    return value.is_object() && readOptionalString(value, "id", out.id) &&
           decodePrice(member(value, "price"), out.price) &&
           readOptionalInt64(value, "quantity", out.quantity);
}

// An empty data array is valid and gives no items. After a failure, out may hold the items decoded
// so far, so the caller must drop it, as fromJson does.
bool decodeItems(const nlohmann::json* value, StripeSubscription::Items& out) {
    if (value == nullptr || !value->is_object()) {
        return false;
    }
    const nlohmann::json* data = member(*value, "data");
    if (data == nullptr || !data->is_array()) {
        return false;
    }
    out.data.reserve(data->size());
    for (const nlohmann::json& element : *data) {
        Item item;
        if (!decodeItem(element, item)) {
            return false;
        }
        out.data.push_back(std::move(item));
    }
    return true;
}

}  // namespace

QDateTime StripeSubscription::date() const {
    return stripejson::unixDate(created);
}

std::optional<QDateTime> StripeSubscription::endedDate() const {
    if (!ended_at) {
        return std::nullopt;
    }
    return stripejson::unixDate(*ended_at);
}

// The set holds at least the subscription's own id, and an item id seen twice is kept once.
QSet<QString> StripeSubscription::revenueCatStoreIdentifiers() const {
    QSet<QString> identifiers{id};
    for (const Item& item : items.data) {
        if (item.id) {
            identifiers.insert(*item.id);
        }
    }
    return identifiers;
}

std::expected<StripeSubscription, StripeSandboxError> StripeSubscription::fromJson(
    const nlohmann::json& object) {
    const auto invalid = std::unexpected(StripeSandboxError::invalidResponse);
    // Exceptions of the JSON library end in the same error as a wrong field, so callers have one
    // decoding failure to handle.
    try {
        StripeSubscription subscription;
        if (!object.is_object() || !readString(object, "id", subscription.id) ||
            !readOptionalString(object, "customer", subscription.customer) ||
            !stripejson::readBool(object, "livemode", subscription.livemode) ||
            !readString(object, "status", subscription.status) ||
            !readInt64(object, "created", subscription.created) ||
            !readOptionalInt64(object, "trial_start", subscription.trial_start) ||
            !readOptionalInt64(object, "trial_end", subscription.trial_end) ||
            !readOptionalInt64(object, "canceled_at", subscription.canceled_at) ||
            !readOptionalInt64(object, "ended_at", subscription.ended_at) ||
            !decodeItems(member(object, "items"), subscription.items)) {
            return invalid;
        }
        return subscription;
    } catch (const nlohmann::json::exception&) {
        return invalid;
    }
}

}  // namespace vk
