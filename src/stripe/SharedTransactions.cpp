#include "stripe/SharedTransactions.h"

#include <algorithm>
#include <limits>
#include <set>

namespace vk {

namespace {

// The refund rate's reading of a transaction: its category (the reporting category, else the
// type), letter case ignored, and the magnitude of its amount.
void addRefundSums(SharedTransactions::Summary::RefundSums& sums,
                   const StripeBalanceTransaction& transaction) {
    const QString& category =
        transaction.reporting_category ? *transaction.reporting_category : transaction.type;
    detail::Int128* sum =
        category.compare(QLatin1String("charge"), Qt::CaseInsensitive) == 0   ? &sums.charged
        : category.compare(QLatin1String("refund"), Qt::CaseInsensitive) == 0 ? &sums.refunded
                                                                              : nullptr;
    if (sum == nullptr) {
        return;
    }
    if (transaction.amount == std::numeric_limits<std::int64_t>::min()) {
        sums.unstatable = true;
        return;
    }
    *sum += transaction.amount < 0 ? -transaction.amount : transaction.amount;
}

}  // namespace

SharedTransactions::Summary SharedTransactions::Summary::of(const List& list) {
    Summary summary;
    std::set<QString> codes;
    std::map<QString, detail::Int128> sums;
    // A period's sales mostly run in one currency: a code equal to the one before needs no new
    // upper-cased and case-folded copies.
    const QString* previous = nullptr;
    detail::Int128* sum = nullptr;
    RefundSums* refunds = nullptr;
    for (const StripeBalanceTransaction& transaction : list) {
        if (previous == nullptr || transaction.currency != *previous) {
            codes.insert(transaction.currency.toUpper());
            const QString folded = transaction.currency.toCaseFolded();
            sum = &sums[folded];
            refunds = &summary.refundSums[folded];
            previous = &transaction.currency;
        }
        addRefundSums(*refunds, transaction);
        if (!transaction.salesCategory().has_value()) {
            continue;
        }
        // Summed wide, as StripeSalesSummary does: a list holds far fewer than 2^64 entries, so
        // the 128-bit sum cannot overflow, and it is narrowed once at the end.
        *sum += transaction.amount;
        if (!transaction.sourceClassificationComplete) {
            summary.hasUnclassifiedSales = true;
        }
    }
    summary.currencies.assign(codes.begin(), codes.end());
    for (const auto& [code, total] : sums) {
        summary.salesAmounts.emplace(code, detail::narrowed(total));
    }
    return summary;
}

std::optional<std::int64_t> SharedTransactions::Summary::salesAmount(QStringView currency) const {
    const auto found = salesAmounts.find(currency.toString().toCaseFolded());
    return found == salesAmounts.end() ? std::optional<std::int64_t>(0) : found->second;
}

const SharedTransactions::Summary& SharedTransactions::summary() const {
    if (!shared_) {
        static const Summary empty;
        return empty;
    }
    std::call_once(shared_->summarised,
                   [shared = shared_.get()] { shared->summary = Summary::of(shared->list); });
    return shared_->summary;
}

}  // namespace vk
