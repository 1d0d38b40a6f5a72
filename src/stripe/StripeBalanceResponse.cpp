/*
 * Converts a Stripe balance between JSON and its two lists of money, and bucket values between
 * enum and text. Decoding needs livemode and both lists, then runs StripeBalanceSnapshot::totals
 * over each list purely as a check: the sums are dropped and the entries stay separate. One
 * unreadable entry refuses the whole balance.
 */
#include "stripe/StripeBalanceResponse.h"

#include <nlohmann/json.hpp>

#include "stripe/StripeBalanceSnapshot.h"
#include "stripe/StripeJsonFields.h"

namespace vk {

namespace {

// A missing key fails, while an empty array succeeds with no entries. On failure out may already
// hold the entries read before the bad one, so the caller has to discard it.
bool readMoneyList(const nlohmann::json& object, const char* key, std::vector<StripeMoney>& out) {
    const nlohmann::json* list = stripejson::member(object, key);
    if (list == nullptr || !list->is_array()) {
        return false;
    }
    out.reserve(list->size());
    for (const nlohmann::json& element : *list) {
        auto money = StripeMoney::fromJson(element);
        if (!money) {
            return false;
        }
        out.push_back(std::move(*money));
    }
    return true;
}

nlohmann::json moneyListJson(const std::vector<StripeMoney>& money) {
    // Starts as an array so that an empty list is written as [] and not as null, which
    // readMoneyList refuses.
    nlohmann::json list = nlohmann::json::array();
    for (const StripeMoney& value : money) {
        list.push_back(value.toJson());
    }
    return list;
}

}  // namespace

std::string_view toString(StripeBalanceBucket bucket) {
    // Every value other than available comes out as pending, so a further bucket would need its
    // own case here.
    return bucket == StripeBalanceBucket::available ? "available" : "pending";
}

// Matches exactly the lower-case text that toString writes; "Available" gives none.
std::optional<StripeBalanceBucket> stripeBalanceBucketFromString(std::string_view text) {
    if (text == "available") {
        return StripeBalanceBucket::available;
    }
    if (text == "pending") {
        return StripeBalanceBucket::pending;
    }
    return std::nullopt;
}

std::expected<StripeBalanceResponse, StripeSandboxError> StripeBalanceResponse::fromJson(
    const nlohmann::json& object) {
    const auto invalid = std::unexpected(StripeSandboxError::invalidResponse);
    try {
        StripeBalanceResponse balance;
        if (!object.is_object() || !stripejson::readBool(object, "livemode", balance.livemode) ||
            !readMoneyList(object, "available", balance.available) ||
            !readMoneyList(object, "pending", balance.pending)) {
            return invalid;
        }
        // A balance whose per-currency sum does not fit in 64 bits cannot be shown or recorded;
        // refusing it here keeps every decoded balance convertible into a snapshot.
        if (!StripeBalanceSnapshot::totals(balance.available) ||
            !StripeBalanceSnapshot::totals(balance.pending)) {
            return invalid;
        }
        return balance;
    } catch (const nlohmann::json::exception&) {
        return invalid;
    }
}

nlohmann::json StripeBalanceResponse::toJson() const {
    return nlohmann::json{{"livemode", livemode},
                          {"available", moneyListJson(available)},
                          {"pending", moneyListJson(pending)}};
}

}  // namespace vk
