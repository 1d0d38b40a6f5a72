#pragma once

#include <QString>

#include <cstdint>
#include <expected>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "storage/ReportingArchiveError.h"
#include "stripe/StripeBalanceTransaction.h"

namespace vk {

// The stored form of one balance transaction in a cached Stripe report. It deliberately keeps no
// subscription identifier: a saved report must not tie a transaction to a customer's
// subscription, and re-encoding a record drops any identifier an older version stored.
struct CachedStripeTransaction {
    QString id;
    std::optional<bool> livemode;
    std::int64_t amount = 0;  // minor units; negative for refunds and other debits
    std::int64_t net = 0;
    QString currency;
    QString type;
    std::optional<QString> reportingCategory;
    std::int64_t created = 0;  // seconds since 1970-01-01 UTC
    std::optional<QString> sourceID;
    bool sourceClassificationComplete = false;

    // Copies the ten stored values; the subscription identifier is dropped, and a sale that had
    // one is stored as not classified.
    static CachedStripeTransaction from(const StripeBalanceTransaction& transaction);
    // The same ten values, no subscription identifier.
    StripeBalanceTransaction model() const;

    // Every key but the three optionals is required; unknown keys are ignored. An older record's
    // subscription identifier is dropped with the sale's classification.
    static std::expected<CachedStripeTransaction, ReportingArchiveError> fromJson(
        const nlohmann::json& object);
    nlohmann::json toJson() const;

    friend bool operator==(const CachedStripeTransaction&,
                           const CachedStripeTransaction&) = default;
};

}  // namespace vk
