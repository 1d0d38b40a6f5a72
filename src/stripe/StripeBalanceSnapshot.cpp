/*
 * Reduces a balance to one sum per currency and bucket, and stores and reloads that reading as
 * JSON. fromBalance() runs totals() on both lists, amount() looks up one sum, and toJson() and
 * fromJson() carry the maps as JSON objects keyed by currency code. The upper-case keys made by
 * totals() are what amount() relies on. StripeBalanceResponse::fromJson calls totals() too, to
 * refuse a balance that could not be turned into a snapshot.
 */
#include "stripe/StripeBalanceSnapshot.h"

#include <nlohmann/json.hpp>

#include "platform/Clock.h"
#include "stripe/StripeJsonFields.h"

namespace vk {

namespace {

bool readTotals(const nlohmann::json& object, const char* key, StripeBalanceSnapshot::Totals& out) {
    const nlohmann::json* totals = stripejson::member(object, key);
    if (totals == nullptr || !totals->is_object()) {
        return false;
    }
    for (const auto& [code, value] : totals->items()) {
        std::int64_t amount = 0;
        if (!stripejson::asInt64(value, amount)) {
            return false;
        }
        // The code is kept as stored, not upper-cased again, and amount() finds only upper-case
        // keys.
        out.insert_or_assign(QString::fromStdString(code), amount);
    }
    return true;
}

nlohmann::json totalsJson(const StripeBalanceSnapshot::Totals& totals) {
    // Starts as an object so that empty totals are written as {} and not as null, which readTotals
    // refuses.
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [code, amount] : totals) {
        object[code.toStdString()] = amount;
    }
    return object;
}

}  // namespace

std::optional<StripeBalanceSnapshot::Totals> StripeBalanceSnapshot::totals(
    const std::vector<StripeMoney>& money) {
    Totals sums;
    for (const StripeMoney& value : money) {
        // A new code starts at 0, and spellings that differ only in case share one entry: 500 in
        // "usd" and 250 in "USD" give 750 under "USD".
        std::int64_t& sum = sums[value.currency.toUpper()];
        // On overflow the wrapped value has already been written into the entry, so the whole map
        // is given up.
        if (__builtin_add_overflow(sum, value.amount, &sum)) {
            return std::nullopt;
        }
    }
    return sums;
}

std::expected<StripeBalanceSnapshot, StripeSandboxError> StripeBalanceSnapshot::fromBalance(
    const QDateTime& date, const StripeBalanceResponse& balance) {
    std::optional<Totals> available = totals(balance.available);
    std::optional<Totals> pending = totals(balance.pending);
    if (!available || !pending) {
        // A balance decoded from JSON has passed this same check; one filled in by hand may still
        // fail here.
        return std::unexpected(StripeSandboxError::invalidResponse);
    }
    return StripeBalanceSnapshot{date, balance.livemode, std::move(*available),
                                 std::move(*pending)};
}

std::optional<std::int64_t> StripeBalanceSnapshot::amount(StripeBalanceBucket bucket,
                                                          QStringView currency) const {
    const Totals& totals = bucket == StripeBalanceBucket::available ? available : pending;
    const auto found = totals.find(currency.toString().toUpper());
    if (found == totals.end()) {
        // None means that the reading had no such currency, which differs from a stored sum of 0.
        return std::nullopt;
    }
    return found->second;
}

std::expected<StripeBalanceSnapshot, StripeSandboxError> StripeBalanceSnapshot::fromJson(
    const nlohmann::json& object) {
    const auto invalid = std::unexpected(StripeSandboxError::invalidResponse);
    try {
        if (!object.is_object()) {
            return invalid;
        }
        const nlohmann::json* date = stripejson::member(object, "date");
        if (date == nullptr || !date->is_number()) {
            return invalid;
        }
        StripeBalanceSnapshot snapshot;
        // Whole and fractional numbers are both accepted; the validity check that follows refuses
        // a number that gives no usable date.
        snapshot.date = fromReferenceSeconds(date->get<double>());
        if (!snapshot.date.isValid() ||
            !stripejson::readBool(object, "livemode", snapshot.livemode) ||
            !readTotals(object, "available", snapshot.available) ||
            !readTotals(object, "pending", snapshot.pending)) {
            return invalid;
        }
        return snapshot;
    } catch (const nlohmann::json::exception&) {
        return invalid;
    }
}

nlohmann::json StripeBalanceSnapshot::toJson() const {
    return nlohmann::json{{"date", toReferenceSeconds(date)},
                          {"livemode", livemode},
                          {"available", totalsJson(available)},
                          {"pending", totalsJson(pending)}};
}

}  // namespace vk
