#pragma once

#include <QSet>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <vector>

#include "stripe/StripeBalanceTransaction.h"

namespace vk {

// The sales of a list of balance transactions: charges less refunds, gross (before Stripe's
// fees), in one currency.
struct StripeSalesSummary {
    StripeSalesSummary() = delete;

    // Adds the `amount` of every transaction in `currency` (letter case ignored) whose sales
    // category is charge or refund and whose subscription, if any, is not in
    // `excludingSubscriptionIDs`. Refunds are negative, so they come off. No matching transaction
    // gives 0. Absent when the sum leaves the signed 64-bit range: a total that cannot be stated
    // is unavailable, never a partial or wrapped figure.
    static std::optional<std::int64_t> amount(
        const std::vector<StripeBalanceTransaction>& transactions, QStringView currency,
        const QSet<QString>& excludingSubscriptionIDs);
    static std::optional<std::int64_t> amount(
        const std::vector<StripeBalanceTransaction>& transactions, QStringView currency);
};

}  // namespace vk
