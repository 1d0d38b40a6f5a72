/*
 * Ties sales to subscriptions through a map of payment ids and one covered span of seconds.
 * missingWindows() names the listings to read, add() takes in their results, and tie() then
 * classifies what it can. The listings must be added in the order given, since add() refuses one
 * that does not meet the span. The map and the span grow together in add(), which is what lets
 * tie() read a missing id as "no subscription".
 */
#include "stripe/StripeInvoicePaymentIndex.h"

#include <algorithm>
#include <limits>

namespace vk {

namespace {

// Callers dereference sourcePayment once this returns true, so the last condition must stay.
bool waitsForTie(const StripeBalanceTransaction& transaction) {
    return transaction.salesCategory().has_value() && !transaction.sourceClassificationComplete &&
           transaction.sourcePayment.has_value();
}

}  // namespace

bool StripeInvoicePaymentIndex::needsTies(
    const std::vector<StripeBalanceTransaction>& transactions) {
    return std::any_of(transactions.begin(), transactions.end(), waitsForTie);
}

std::vector<StripeInvoicePaymentIndex::Window> StripeInvoicePaymentIndex::missingWindows(
    const std::vector<StripeBalanceTransaction>& transactions, std::int64_t periodStart,
    std::int64_t now) const {
    // A refund may be of a charge made long before the period.
    std::int64_t earliest = periodStart;
    for (const StripeBalanceTransaction& transaction : transactions) {
        if (waitsForTie(transaction)) {
            earliest = std::min(earliest, transaction.sourcePayment->chargeCreated);
        }
    }
    std::int64_t from = 0;
    // Clamped to 0 because add() refuses a negative start. With the lookback of 6,480,000 seconds,
    // an earliest time of 10,000,000 gives 3,520,000, and 1,000,000 gives 0.
    if (__builtin_sub_overflow(earliest, lookbackSeconds, &from) || from < 0) {
        from = 0;
    }
    if (!covered_) {
        // The max keeps the window from ending before it starts when `now` lies before `from`.
        return {Window{from, std::max(from, now)}};
    }
    std::vector<Window> windows;
    // Ends one second before the span, so the two touch: a span from 1000 and a `from` of 400 give
    // 400 to 999.
    if (from < covered_->from) {
        windows.push_back(Window{from, covered_->from - 1});
    }
    // A span ending at 50,000 and a `now` of 60,000 give 49,400 to 60,000. The max keeps the
    // overlap inside a span shorter than ten minutes.
    if (now >= covered_->to) {
        windows.push_back(Window{std::max(covered_->from, covered_->to - overlapSeconds), now});
    }
    return windows;
}

bool StripeInvoicePaymentIndex::add(const std::vector<StripeInvoicePayment>& payments,
                                    Window window) {
    // These limits also keep the `- 1` and `+ 1` on the span's ends below from overflowing.
    if (window.from < 0 || window.to < window.from ||
        window.to == std::numeric_limits<std::int64_t>::max()) {
        return false;
    }
    // The span stays one piece: the window must touch or overlap it.
    if (covered_ && (window.to < covered_->from - 1 || window.from > covered_->to + 1)) {
        return false;
    }
    // The last check before anything is stored, so a refusal leaves map and span untouched.
    if (std::any_of(payments.begin(), payments.end(),
                    [](const StripeInvoicePayment& payment) { return !payment.invoiceExpanded; })) {
        return false;
    }
    // insert() replaces an existing entry, so a payment listed again in the overlap takes its
    // newest subscription and is not held twice.
    for (const StripeInvoicePayment& payment : payments) {
        if (payment.paymentIntentID) {
            subscriptionByPayment_.insert(*payment.paymentIntentID, payment.subscriptionID);
        }
        if (payment.chargeID) {
            subscriptionByPayment_.insert(*payment.chargeID, payment.subscriptionID);
        }
    }
    covered_ =
        covered_ ? Window{std::min(covered_->from, window.from), std::max(covered_->to, window.to)}
                 : window;
    return true;
}

// The outer optional is empty when the payment is not listed; an empty inner one means it is
// listed, with an invoice of no subscription.
std::optional<std::optional<QString>> StripeInvoicePaymentIndex::lookup(
    const StripeBalanceTransaction::SourcePayment& payment) const {
    if (payment.paymentIntentID) {
        if (const auto found = subscriptionByPayment_.constFind(*payment.paymentIntentID);
            found != subscriptionByPayment_.cend()) {
            return *found;
        }
    }
    if (const auto found = subscriptionByPayment_.constFind(payment.chargeID);
        found != subscriptionByPayment_.cend()) {
        return *found;
    }
    return std::nullopt;
}

std::vector<StripeBalanceTransaction> StripeInvoicePaymentIndex::tie(
    std::vector<StripeBalanceTransaction> transactions) const {
    if (!covered_) {
        return transactions;
    }
    for (StripeBalanceTransaction& transaction : transactions) {
        if (!waitsForTie(transaction)) {
            continue;
        }
        const StripeBalanceTransaction::SourcePayment& payment = *transaction.sourcePayment;
        if (const auto subscription = lookup(payment)) {
            transaction.subscriptionID = *subscription;
            transaction.sourceClassificationComplete = true;
            continue;
        }
        // Not listed: no subscription, provided the span reaches back far enough for this charge
        // and forward past it.
        std::int64_t reach = 0;
        const bool reachable =
            !__builtin_sub_overflow(payment.chargeCreated, lookbackSeconds, &reach);
        // The same clamp to 0 as in missingWindows(), so a very early charge can be decided by a
        // span that starts at 0. A charge made at 10,000,000 needs a span from 3,520,000 or
        // earlier to 10,000,000 or later.
        if (reachable && std::max<std::int64_t>(reach, 0) >= covered_->from &&
            payment.chargeCreated <= covered_->to) {
            transaction.subscriptionID.reset();
            transaction.sourceClassificationComplete = true;
        }
    }
    return transactions;
}

}  // namespace vk
