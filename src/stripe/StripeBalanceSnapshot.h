#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "stripe/StripeBalanceResponse.h"
#include "stripe/StripeSandboxError.h"

namespace vk {

// One reading of an account's balance, kept over time for the balance trend. Amounts are summed
// per upper-case currency code; a currency that was not in the reading has no key.
struct StripeBalanceSnapshot {
    using Totals = std::map<QString, std::int64_t>;  // upper-case code -> minor units

    QDateTime date;  // UTC instant of the reading; also the snapshot's identity
    bool livemode = false;
    Totals available;
    Totals pending;

    // Fails with invalidResponse when a per-currency sum leaves the 64-bit range.
    static std::expected<StripeBalanceSnapshot, StripeSandboxError> fromBalance(
        const QDateTime& date, const StripeBalanceResponse& balance);

    // Sums a list of money values per upper-cased currency; nullopt on 64-bit overflow.
    static std::optional<Totals> totals(const std::vector<StripeMoney>& money);

    // The stored amount of one bucket and currency (looked up upper-cased), or none.
    std::optional<std::int64_t> amount(StripeBalanceBucket bucket, QStringView currency) const;

    const QDateTime& id() const { return date; }

    // JSON form: {"date": seconds since 2001-01-01 UTC (double), "livemode": bool,
    // "available": {"USD": int, ...}, "pending": {...}}; all four keys required on decoding.
    static std::expected<StripeBalanceSnapshot, StripeSandboxError> fromJson(
        const nlohmann::json& object);
    nlohmann::json toJson() const;

    friend bool operator==(const StripeBalanceSnapshot&, const StripeBalanceSnapshot&) = default;
};

}  // namespace vk
