#pragma once

#include "stripe/StripeBalanceTransaction.h"

#include <cstddef>
#include <initializer_list>
#include <memory>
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
class SharedTransactions final {
public:
    using List = std::vector<StripeBalanceTransaction>;
    using const_iterator = List::const_iterator;

    SharedTransactions() = default;
    // NOLINTNEXTLINE(google-explicit-constructor): a built list is handed over by moving it in.
    SharedTransactions(List&& list) : list_(std::make_shared<const List>(std::move(list))) {}
    SharedTransactions(std::initializer_list<StripeBalanceTransaction> transactions)
        : SharedTransactions(List(transactions)) {}

    const List& list() const { return list_ ? *list_ : none(); }
    const List& operator*() const { return list(); }
    const List* operator->() const { return &list(); }

    const_iterator begin() const { return list().begin(); }
    const_iterator end() const { return list().end(); }
    std::size_t size() const { return list().size(); }
    bool empty() const { return list().empty(); }
    const StripeBalanceTransaction& operator[](std::size_t index) const { return list()[index]; }

    // Lets go of the list; whoever shares it keeps it as it is.
    void clear() { list_.reset(); }

    // Whether both hold the very same list (not whether their values are equal).
    bool sharesListWith(const SharedTransactions& other) const { return list_ == other.list_; }

private:
    static const List& none() {
        static const List nothing;
        return nothing;
    }

    std::shared_ptr<const List> list_;
};

}  // namespace vk
