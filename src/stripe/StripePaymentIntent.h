#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <expected>

#include <nlohmann/json_fwd.hpp>

#include "stripe/StripeList.h"
#include "stripe/StripeMoney.h"
#include "stripe/StripeSandboxError.h"

namespace vk {

// A payment intent; every key is required (a missing "livemode" fails the record and its page).
struct StripePaymentIntent {
    QString id;
    bool livemode = false;
    std::int64_t amount_received = 0;
    QString currency;
    QString status;            // raw; see StripePaymentStatus
    std::int64_t created = 0;  // seconds since 1970-01-01 UTC

    StripeMoney receivedMoney() const { return StripeMoney{amount_received, currency}; }
    QDateTime date() const;

    static std::expected<StripePaymentIntent, StripeSandboxError> fromJson(
        const nlohmann::json& object);

    friend bool operator==(const StripePaymentIntent&, const StripePaymentIntent&) = default;
};

using StripePaymentIntentsResponse = StripeList<StripePaymentIntent>;

}  // namespace vk
