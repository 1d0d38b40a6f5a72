#pragma once

#include <QString>

#include <cstdint>
#include <expected>

#include <nlohmann/json_fwd.hpp>

#include "storage/ReportingArchiveError.h"
#include "stripe/StripePaymentIntent.h"

namespace vk {

// The stored form of one payment intent in a cached Stripe report.
struct CachedStripePayment {
    QString id;
    bool livemode = false;
    std::int64_t amountReceived = 0;  // minor units
    QString currency;
    QString status;            // Stripe's raw status text
    std::int64_t created = 0;  // seconds since 1970-01-01 UTC

    static CachedStripePayment from(const StripePaymentIntent& payment);
    StripePaymentIntent model() const;

    // All six keys are required; unknown keys are ignored.
    static std::expected<CachedStripePayment, ReportingArchiveError> fromJson(
        const nlohmann::json& object);
    nlohmann::json toJson() const;

    friend bool operator==(const CachedStripePayment&, const CachedStripePayment&) = default;
};

}  // namespace vk
