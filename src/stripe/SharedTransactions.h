#pragma once

#include "stripe/StripeBalanceTransaction.h"
#include "stripe/StripeExactArithmetic.h"

#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vk {

// A list of balance transactions that everyone who only reads it shares. A list is built once
// and then moved in; it never changes afterwards (a change builds a new list and moves that in).
// Copying one copies a pointer, so a save on the keychain worker or a second field that shows
// the same sales takes an account's whole period without copying its values, and a reader on
// another thread never sees the list change under it.
//
// Only a list that is given up (an rvalue) turns into one implicitly: a copy of the values has
// to be written out (`SharedTransactions(List(values))`), so it cannot slip in unseen.
//
// Since a list never changes, what the figures read from all of its sales (its currencies, its
// sales total in each, whether any sale is not yet tied to its subscription) is worked out once,
// on the first reading, and kept beside it: a redraw that asks for them several times scans the
// sales once per list, not once per question.
class SharedTransactions final {
public:
    using List = std::vector<StripeBalanceTransaction>;
    using const_iterator = List::const_iterator;

    // What the figures read from every sale of a list.
    struct Summary {
        // The upper-cased codes of its transactions, sorted, each once.
        std::vector<QString> currencies;
        // Per currency (case-folded), the sum StripeSalesSummary::amount gives with nothing
        // excluded; absent when that sum leaves the 64-bit range.
        std::map<QString, std::optional<std::int64_t>> salesAmounts;
        // Whether a sale (a charge or a refund) has a source whose subscription is not known.
        bool hasUnclassifiedSales = false;
        // Per currency (case-folded), the magnitudes of the charges and of the refunds, summed
        // wide; `unstatable` when an amount has no 64-bit magnitude.
        struct RefundSums {
            detail::Int128 charged = 0;
            detail::Int128 refunded = 0;
            bool unstatable = false;
        };
        std::map<QString, RefundSums> refundSums;

        static Summary of(const List& list);
        // The sales total in `currency` (letter case ignored); 0 when the list has none in it.
        std::optional<std::int64_t> salesAmount(QStringView currency) const;
    };

    SharedTransactions() = default;
    // NOLINTNEXTLINE(google-explicit-constructor): a built list is handed over by moving it in.
    SharedTransactions(List&& list) : shared_(std::make_shared<const Shared>(std::move(list))) {}
    SharedTransactions(std::initializer_list<StripeBalanceTransaction> transactions)
        : SharedTransactions(List(transactions)) {}

    const List& list() const { return shared_ ? shared_->list : none(); }
    const List& operator*() const { return list(); }
    const List* operator->() const { return &list(); }

    const_iterator begin() const { return list().begin(); }
    const_iterator end() const { return list().end(); }
    std::size_t size() const { return list().size(); }
    bool empty() const { return list().empty(); }
    const StripeBalanceTransaction& operator[](std::size_t index) const { return list()[index]; }

    // The list's summary, worked out on the first call (from any thread) and kept.
    const Summary& summary() const;

    // Lets go of the list; whoever shares it keeps it as it is.
    void clear() { shared_.reset(); }

    // Whether both hold the very same list (not whether their values are equal).
    bool sharesListWith(const SharedTransactions& other) const { return shared_ == other.shared_; }

private:
    struct Shared {
        explicit Shared(List&& values) : list(std::move(values)) {}
        const List list;
        mutable std::once_flag summarised;
        mutable Summary summary;
    };

    static const List& none() {
        static const List nothing;
        return nothing;
    }

    std::shared_ptr<const Shared> shared_;
};

}  // namespace vk
