#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <expected>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "stripe/StripeList.h"
#include "stripe/StripeSalesCategory.h"
#include "stripe/StripeSandboxError.h"

namespace vk {

// One movement of an account's balance. The three source fields come from the (possibly
// expanded) "source" object: which subscription a charge or refund belongs to, and whether
// Stripe returned enough of the source to answer that at all. Decoded only; aggregate
// initialisation in field order is the memberwise constructor.
struct StripeBalanceTransaction {
    // The charge behind a charge or refund source, as far as an invoice payment can name it:
    // charges no longer name their invoice, so their subscription is found through the invoice
    // payment of their payment intent (or, for a charge made without one, of the charge itself).
    struct SourcePayment {
        QString chargeID;
        std::optional<QString> paymentIntentID;
        std::int64_t chargeCreated = 0;  // seconds since 1970-01-01 UTC

        friend bool operator==(const SourcePayment&, const SourcePayment&) = default;
    };

    QString id;
    std::optional<bool> livemode;
    std::int64_t amount = 0;
    std::int64_t net = 0;
    QString currency;
    QString type;
    std::optional<QString> reporting_category;
    std::int64_t created = 0;  // seconds since 1970-01-01 UTC
    std::optional<QString> sourceID;
    std::optional<QString> subscriptionID;
    bool sourceClassificationComplete = false;
    // Present when the source is a charge, or a refund with its charge expanded, that carries
    // its creation time. Not part of the cached report.
    std::optional<SourcePayment> sourcePayment = std::nullopt;

    // charge or refund by reporting category (else type), compared lower-cased; none otherwise.
    std::optional<StripeSalesCategory> salesCategory() const;
    // The reporting category as received, else the type in words ("payment_refund" ->
    // "Payment Refund").
    QString category() const;
    QDateTime date() const;

    // Fails only on the eight plain fields; nothing inside "source" fails a transaction.
    static std::expected<StripeBalanceTransaction, StripeSandboxError> fromJson(
        const nlohmann::json& object);

    friend bool operator==(const StripeBalanceTransaction&,
                           const StripeBalanceTransaction&) = default;
};

using StripeBalanceTransactionsResponse = StripeList<StripeBalanceTransaction>;

}  // namespace vk
