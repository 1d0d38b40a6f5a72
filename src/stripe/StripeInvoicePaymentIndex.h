#pragma once

#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "stripe/StripeBalanceTransaction.h"
#include "stripe/StripeInvoicePayment.h"

namespace vk {

// Which subscription each payment of one account belongs to, built from the account's invoice
// payments and kept across refreshes, so that a refresh reads only what is new.
//
// The index covers the invoice payments created in one unbroken span of whole seconds. A charge
// can be tied only when the span surely holds its invoice payment, if it has one: an invoice's
// payment is created when the invoice is finalised, before its charge, and its charge follows
// within the retry schedule. So a charge made at time t needs the span to reach back to
// t - `lookback`; inside that reach, a payment that is in no invoice payment belongs to no
// subscription. Anything less is left unclassified, never guessed.
class StripeInvoicePaymentIndex {
public:
    // 75 days: Stripe retries a failed subscription payment for at most two months after the
    // first attempt (the longest retry schedule it offers), and an invoice waits about an hour as
    // a draft before that attempt; two weeks more of margin costs one page at most for most
    // sellers.
    static constexpr std::int64_t lookbackSeconds = 75LL * 24 * 60 * 60;
    // Every later listing starts this much before the end of the span, for invoice payments
    // created in the last moments of the previous listing that it could not show yet.
    static constexpr std::int64_t overlapSeconds = 10LL * 60;

    // Whole seconds, both ends included: "created[gte]" and "created[lte]" of one listing.
    struct Window {
        std::int64_t from = 0;
        std::int64_t to = 0;
        friend bool operator==(const Window&, const Window&) = default;
    };

    bool isEmpty() const { return !covered_.has_value(); }
    const std::optional<Window>& covered() const { return covered_; }
    qsizetype size() const { return subscriptionByPayment_.size(); }

    // Whether any sale of the list still waits for its subscription and names a payment that
    // invoice payments could tie.
    static bool needsTies(const std::vector<StripeBalanceTransaction>& transactions);

    // The listings that bring the span to cover the sales of `transactions` and every charge
    // since `periodStart` (minus the lookback) up to `now`, in the order to read them: at most
    // one reaching further back, then at most one forward. An empty index needs one listing.
    // `now` is a time on Stripe's clock (the newest the sales show): the span never reaches
    // past what Stripe has seen, whatever this computer's clock says.
    std::vector<Window> missingWindows(const std::vector<StripeBalanceTransaction>& transactions,
                                       std::int64_t periodStart, std::int64_t now) const;

    // Adds the invoice payments listed for `window`. Refused (false, nothing changed) when the
    // window would leave a gap in the span, or when a payment cannot be read for its
    // subscription (its invoice came unexpanded).
    bool add(const std::vector<StripeInvoicePayment>& payments, Window window);

    // The transactions with every sale the index can decide classified: tied to its subscription
    // when its payment is in an invoice payment, to none when the span surely would hold it but
    // does not. Others are returned unchanged.
    std::vector<StripeBalanceTransaction> tie(
        std::vector<StripeBalanceTransaction> transactions) const;

private:
    std::optional<std::optional<QString>> lookup(
        const StripeBalanceTransaction::SourcePayment& payment) const;

    std::optional<Window> covered_;
    // Payment intent or charge id -> the subscription of its invoice (none: no subscription).
    QHash<QString, std::optional<QString>> subscriptionByPayment_;
};

}  // namespace vk
