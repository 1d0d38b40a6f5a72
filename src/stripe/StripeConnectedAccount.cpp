/*
 * Converts account registry entries to and from JSON, one entry at a time and as the whole stored
 * array. Encoding passes each entry through toJson() and dumps the array as compact text; decoding
 * parses the text and passes each element through fromJson(). Text that cannot be read gives
 * nullopt, so a caller can tell a damaged registry from an empty one, which is stored as "[]".
 */
#include "stripe/StripeConnectedAccount.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>

#include "stripe/StripeJsonFields.h"

namespace vk {

nlohmann::json StripeConnectedAccount::toJson() const {
    nlohmann::json object = {
        {"id", id.toStdString()}, {"name", name.toStdString()},         {"livemode", livemode},
        {"isVisible", isVisible}, {"includedInTotal", includedInTotal},
    };
    // Leaving the key out keeps "never chosen" distinct from false; fromJson() reads a missing key
    // back as absent, so an entry survives the round trip unchanged.
    if (releaseTestKeyEnabled) {
        object["releaseTestKeyEnabled"] = *releaseTestKeyEnabled;
    }
    return object;
}

std::optional<StripeConnectedAccount> StripeConnectedAccount::fromJson(
    const nlohmann::json& object) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    StripeConnectedAccount account;
    // The chain stops at the first bad field, and the partly filled account is dropped with it.
    if (!stripejson::readString(object, "id", account.id) ||
        !stripejson::readString(object, "name", account.name) ||
        !stripejson::readBool(object, "livemode", account.livemode) ||
        !stripejson::readBool(object, "isVisible", account.isVisible) ||
        !stripejson::readBool(object, "includedInTotal", account.includedInTotal) ||
        !stripejson::readOptionalBool(object, "releaseTestKeyEnabled",
                                      account.releaseTestKeyEnabled)) {
        return std::nullopt;
    }
    return account;
}

QByteArray StripeConnectedAccount::encodeRegistry(
    const std::vector<StripeConnectedAccount>& accounts) {
    // The explicit array matters for an empty registry: a default-constructed value would dump as
    // "null", which decodeRegistry() rejects.
    nlohmann::json array = nlohmann::json::array();
    for (const StripeConnectedAccount& account : accounts) {
        array.push_back(account.toJson());
    }
    // QString::toStdString always yields valid UTF-8 (unpaired surrogates become U+FFFD), so the
    // serializer's strict UTF-8 check cannot fire; replace keeps dump() free of exceptions anyway.
    const std::string text = array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<std::vector<StripeConnectedAccount>> StripeConnectedAccount::decodeRegistry(
    QByteArrayView json) {
    try {
        const nlohmann::json array =
            nlohmann::json::parse(json.begin(), json.end(), nullptr, /*allow_exceptions=*/false);
        if (!array.is_array()) {  // also a parse failure, which yields a discarded value
            return std::nullopt;
        }
        std::vector<StripeConnectedAccount> accounts;
        accounts.reserve(array.size());
        for (const nlohmann::json& element : array) {
            std::optional<StripeConnectedAccount> account = fromJson(element);
            // No partial list is returned: if the second of three entries lacks "name", the result
            // is nullopt, not the other two.
            if (!account) {
                return std::nullopt;
            }
            accounts.push_back(std::move(*account));
        }
        return accounts;
    } catch (const std::exception&) {
        return std::nullopt;  // the readers check types first; this is only out of memory
    }
}

// A linear scan with an exact, case-sensitive match on the id; an empty registry gives false.
bool hasAccount(const std::vector<StripeConnectedAccount>& accounts, const QString& id) {
    return std::any_of(accounts.begin(), accounts.end(),
                       [&id](const StripeConnectedAccount& account) { return account.id == id; });
}

}  // namespace vk
