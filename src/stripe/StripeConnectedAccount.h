#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vk {

// One entry of the Stripe account registry. It holds no secret: the account's restricted key lives
// only in its keychain item, named after `id`.
struct StripeConnectedAccount {
    // This system's own identifier of the account (an upper-case UUID for the entries it creates),
    // not Stripe's account id. Fixed once the entry exists.
    QString id;
    QString name;
    // Connected with a live key (true) or a test key (false).
    bool livemode = false;
    // Offered in the account selector and the per-account views.
    bool isVisible = true;
    // Counted in the combined totals.
    bool includedInTotal = true;
    // A test key accepted by a release build because the user asked for it explicitly; absent for
    // entries that predate that choice.
    std::optional<bool> releaseTestKeyEnabled;

    // {"id", "name", "livemode", "isVisible", "includedInTotal"[, "releaseTestKeyEnabled"]}: the
    // first five are required with their JSON types; the last is written only when present and
    // may be missing or null when read. Other keys are ignored.
    nlohmann::json toJson() const;
    static std::optional<StripeConnectedAccount> fromJson(const nlohmann::json& object);

    // The stored registry: a compact JSON array of entries in registry order. Decoding fails as a
    // whole when the text is not such an array or any entry is malformed.
    static QByteArray encodeRegistry(const std::vector<StripeConnectedAccount>& accounts);
    static std::optional<std::vector<StripeConnectedAccount>> decodeRegistry(QByteArrayView json);

    friend bool operator==(const StripeConnectedAccount&, const StripeConnectedAccount&) = default;
};

// Whether the registry holds an account with this id.
bool hasAccount(const std::vector<StripeConnectedAccount>& accounts, const QString& id);

}  // namespace vk
