#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <expected>

#include <nlohmann/json_fwd.hpp>

#include "stripe/StripeSandboxError.h"

namespace vk {

// An amount in the minor units of its currency (cents, yen, fils). The currency is kept exactly as
// received; every use upper-cases it. Equality is exact, so 100 "usd" != 100 "USD".
struct StripeMoney {
    std::int64_t amount = 0;
    QString currency;

    // Number of minor-unit digits of a currency code: 0, 3 or 2 (every unknown code).
    static int minorUnitExponent(QStringView code);
    static int minorUnitExponent(const QString& code) {
        return minorUnitExponent(QStringView(code));
    }

    // The en_US currency text with exactly as many decimals as the currency has ("$1,234.56",
    // "¥500", "KWD 1.500"). Never fails: without a usable formatter it reads "12.34 USD".
    QString formatted() const;

    // {"amount": integer, "currency": string}; both keys required.
    static std::expected<StripeMoney, StripeSandboxError> fromJson(const nlohmann::json& object);
    nlohmann::json toJson() const;

    friend bool operator==(const StripeMoney&, const StripeMoney&) = default;
};

}  // namespace vk
