#include "stripe/StripeSalesSummary.h"

#include "stripe/StripeExactArithmetic.h"

namespace vk {

std::optional<std::int64_t> StripeSalesSummary::amount(
    const std::vector<StripeBalanceTransaction>& transactions, QStringView currency,
    const QSet<QString>& excludingSubscriptionIDs) {
    // Summed wide and narrowed once at the end: a run of large charges that a later refund
    // brings back into range still gives its exact total. A list holds far fewer than 2^64
    // entries, so the 128-bit sum itself cannot overflow.
    detail::Int128 total = 0;
    for (const StripeBalanceTransaction& transaction : transactions) {
        if (QStringView(transaction.currency).compare(currency, Qt::CaseInsensitive) != 0) {
            continue;
        }
        if (!transaction.salesCategory().has_value()) {
            continue;
        }
        if (transaction.subscriptionID.has_value() &&
            excludingSubscriptionIDs.contains(*transaction.subscriptionID)) {
            continue;
        }
        total += transaction.amount;
    }
    return detail::narrowed(total);
}

std::optional<std::int64_t> StripeSalesSummary::amount(
    const std::vector<StripeBalanceTransaction>& transactions, QStringView currency) {
    return amount(transactions, currency, {});
}

}  // namespace vk
