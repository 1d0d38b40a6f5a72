// Figures derived from the model's state on every read. A figure is absent whenever one of its
// inputs is missing, failed, cannot be classified safely or would overflow: never partial.
#include "models/stripe/StripeSandboxDashboardModel.h"

#include "stripe/StripeMoney.h"
#include "stripe/StripeSalesSummary.h"

#include <algorithm>

namespace vk {

namespace {

// A QSet has no stable order, so the codes are sorted to make the "first loaded code" fallback in
// chooseCurrency repeatable: USD, EUR and GBP come out as EUR, GBP, USD, and EUR is the fallback.
std::vector<QString> sortedCurrencies(const QSet<QString>& codes) {
    std::vector<QString> list(codes.begin(), codes.end());
    std::sort(list.begin(), list.end());
    return list;
}

void addCurrencies(QSet<QString>& codes, const std::vector<StripeBalanceTransaction>& list) {
    for (const StripeBalanceTransaction& transaction : list) {
        // Upper case makes "usd" and "USD" one entry and lets the codes match the upper-cased
        // preference in chooseCurrency.
        codes.insert(transaction.currency.toUpper());
    }
}

bool contains(const std::vector<QString>& list, const QString& code) {
    return std::find(list.begin(), list.end(), code) != list.end();
}

// The preferred code when loaded, else USD when loaded, else the first loaded code.
std::optional<QString> chooseCurrency(const std::vector<QString>& loaded,
                                      const QString& preferred) {
    // With EUR and USD loaded, a preference of "gbp" gives USD; with only EUR and JPY loaded it
    // gives EUR.
    const QString upper = preferred.toUpper();
    if (contains(loaded, upper)) {
        return upper;
    }
    const QString usd = QStringLiteral("USD");
    if (contains(loaded, usd)) {
        return usd;
    }
    if (!loaded.empty()) {
        return loaded.front();
    }
    return std::nullopt;
}

QString formattedTotal(std::int64_t amount, const QString& currency) {
    return StripeMoney{amount, currency}.formatted();
}

}  // namespace

// Both the account's own flag and the mode policy must allow it. The combined totals, the currency
// list and the choice of sales written to the saved record all build on this list, so a change
// here moves all of them together.
std::vector<StripeConnectedAccount> StripeSandboxDashboardModel::includedReportingAccounts() const {
    std::vector<StripeConnectedAccount> included;
    for (const StripeConnectedAccount& account : connectedAccounts_) {
        if (account.includedInTotal && modePolicy_.canUse(account)) {
            included.push_back(account);
        }
    }
    return included;
}

std::vector<StripeConnectedAccount> StripeSandboxDashboardModel::visibleAccounts() const {
    std::vector<StripeConnectedAccount> visible;
    std::copy_if(connectedAccounts_.begin(), connectedAccounts_.end(), std::back_inserter(visible),
                 [](const StripeConnectedAccount& account) { return account.isVisible; });
    return visible;
}

// Returns a copy. A selected id that is no longer among the connected accounts gives the same
// empty result as no selection, so callers need one test for both.
std::optional<StripeConnectedAccount> StripeSandboxDashboardModel::selectedAccount() const {
    if (!selectedAccountID_) {
        return std::nullopt;
    }
    for (const StripeConnectedAccount& account : connectedAccounts_) {
        if (account.id == *selectedAccountID_) {
            return account;
        }
    }
    return std::nullopt;
}

std::vector<QString> StripeSandboxDashboardModel::includedLiveReportingCurrencies() const {
    QSet<QString> codes;
    for (const StripeConnectedAccount& account : includedReportingAccounts()) {
        const auto entry = reportingTransactionsByAccount_.find(account.id);
        // An account without stored sales is skipped here and does not make the list absent;
        // includedSalesTotal is where a missing account withholds the figure.
        if (entry != reportingTransactionsByAccount_.end()) {
            addCurrencies(codes, entry->second);
        }
    }
    return sortedCurrencies(codes);
}

std::vector<QString> StripeSandboxDashboardModel::selectedAccountReportingCurrencies() const {
    QSet<QString> codes;
    addCurrencies(codes, reportingTransactions_);
    return sortedCurrencies(codes);
}

std::optional<QString> StripeSandboxDashboardModel::selectedIncludedLiveCurrency() const {
    return chooseCurrency(includedLiveReportingCurrencies(), menuBarCurrency_);
}

// Unlike the optional variants this one has a code to return in every case: with nothing loaded it
// is the upper-cased preference, whether or not any sale uses it.
QString StripeSandboxDashboardModel::selectedMenuBarCurrency() const {
    return chooseCurrency(reportingCurrencies(), menuBarCurrency_)
        .value_or(menuBarCurrency_.toUpper());
}

std::optional<QString> StripeSandboxDashboardModel::selectedAccountReportingCurrency() const {
    if (isShowingAllAccounts_) {
        return selectedIncludedLiveCurrency();
    }
    return chooseCurrency(selectedAccountReportingCurrencies(), menuBarCurrency_);
}

// Adds up one currency over the included accounts, after checking that each of them can
// contribute. An absent exclusion map and a map without an entry for the account both mean that
// nothing is excluded.
std::optional<std::int64_t> StripeSandboxDashboardModel::includedSalesTotal(
    const QString& currency, StripeReportingPeriod period,
    const std::optional<SubscriptionExclusions>& excluding) const {
    // The sales map does not say which period its entries cover; this field does. Without the
    // test, a period just chosen would show the sums of the previous one.
    if (includedSalesLoadedPeriod_ != period) {
        return std::nullopt;
    }
    const std::vector<StripeConnectedAccount> included = includedReportingAccounts();
    // No included account is a true zero and not a missing figure. menuBarDisplayText tests for
    // this case itself, because it shows no text then.
    if (included.empty()) {
        return 0;
    }
    // All accounts are checked before any is added, so two accounts with 500 and 700 beside a
    // third that failed give no total instead of 1200. It also guarantees that the at() lookup
    // below finds its entry.
    for (const StripeConnectedAccount& account : included) {
        if (accountSalesFailures_.contains(account.id) ||
            !reportingTransactionsByAccount_.contains(account.id)) {
            return std::nullopt;
        }
    }
    std::int64_t total = 0;
    // Declared outside the loop so that the pointer taken below stays valid and the sets need not
    // be copied.
    const QSet<QString> none;
    for (const StripeConnectedAccount& account : included) {
        const Transactions& sales = reportingTransactionsByAccount_.at(account.id);
        const QSet<QString>* excluded = &none;
        if (excluding) {
            if (const auto entry = excluding->find(account.id); entry != excluding->end()) {
                excluded = &entry->second;
            }
        }
        // A sale whose subscription is unknown cannot be told apart from an excluded one.
        if (!excluded->isEmpty() &&
            std::any_of(sales.begin(), sales.end(), [](const StripeBalanceTransaction& t) {
                return t.salesCategory().has_value() && !t.sourceClassificationComplete;
            })) {
            return std::nullopt;
        }
        const std::optional<std::int64_t> amount =
            StripeSalesSummary::amount(sales, currency, *excluded);
        // The builtin stores the wrapped sum in total even when it overflows, so the function must
        // return at once. Without overflow, 500 followed by a refund-heavy account at -200 leaves
        // 300.
        if (!amount || __builtin_add_overflow(total, *amount, &total)) {
            return std::nullopt;
        }
    }
    return total;
}

std::optional<std::int64_t> StripeSandboxDashboardModel::selectedAccountSalesTotal(
    const QString& currency, StripeReportingPeriod period) const {
    if (isShowingAllAccounts_) {
        return includedSalesTotal(currency, period);
    }
    // The selected account has its own period field because its sales arrive before those of the
    // other included accounts: a run can have this figure ready while the combined one is still
    // absent.
    if (!selectedAccount() || loadedReportingPeriod_ != period) {
        return std::nullopt;
    }
    return StripeSalesSummary::amount(reportingTransactions_, currency, QSet<QString>());
}

// Explains one cause of an absent combined total: sales not tied to a subscription in an account
// that has exclusions. It repeats the test in includedSalesTotal, and the two must stay alike or a
// missing total would have no explanation. Only the first such account is named.
std::optional<QString> StripeSandboxDashboardModel::includedSalesTieUnavailableText(
    const SubscriptionExclusions& excluding) const {
    for (const StripeConnectedAccount& account : includedReportingAccounts()) {
        const auto excluded = excluding.find(account.id);
        const auto sales = reportingTransactionsByAccount_.find(account.id);
        // Without exclusions, untied sales do no harm to the total. With missing or failed sales
        // the total is absent for another reason, which this text would misstate.
        if (excluded == excluding.end() || excluded->second.isEmpty() ||
            sales == reportingTransactionsByAccount_.end() ||
            accountSalesFailures_.contains(account.id)) {
            continue;
        }
        if (std::none_of(sales->second.begin(), sales->second.end(),
                         [](const StripeBalanceTransaction& t) {
                             return t.salesCategory().has_value() &&
                                    !t.sourceClassificationComplete;
                         })) {
            continue;
        }
        // The reason recorded when the tie failed is preferred; the general advice covers untied
        // sales with no recorded failure.
        const auto failure = salesTieFailures_.find(account.id);
        const QString reason = failure != salesTieFailures_.end()
                                   ? failure->second
                                   : QStringLiteral("Refresh Stripe to try again.");
        return QStringLiteral("The combined total is unavailable: the Stripe sales of ") +
               account.name +
               QStringLiteral(" couldn\u2019t be matched to their subscriptions. ") + reason;
    }
    return std::nullopt;
}

std::optional<QString> StripeSandboxDashboardModel::menuBarDisplayText() const {
    if (!isConnected_ || includedReportingAccounts().empty() ||
        includedSalesLoadedPeriod_ != menuBarPeriod_) {
        return std::nullopt;
    }
    // There is no fallback to the preferred code here: when no included account has a sale in any
    // currency, the result is no text, not a zero.
    const std::optional<QString> currency = selectedIncludedLiveCurrency();
    if (!currency) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> total = includedSalesTotal(*currency, menuBarPeriod_);
    if (!total) {
        return std::nullopt;
    }
    return formattedTotal(*total, *currency);
}

std::optional<QString> StripeSandboxDashboardModel::selectedAccountReportingDisplayText() const {
    if (isShowingAllAccounts_) {
        if (includedSalesLoadedPeriod_ != menuBarPeriod_) {
            return std::nullopt;
        }
        // The preference stands in when no code is loaded. With no included account and a
        // preference of "eur", this formats a zero in EUR where menuBarDisplayText returns
        // nothing.
        const QString currency =
            selectedIncludedLiveCurrency().value_or(menuBarCurrency_.toUpper());
        const std::optional<std::int64_t> total = includedSalesTotal(currency, menuBarPeriod_);
        if (!total) {
            return std::nullopt;
        }
        return formattedTotal(*total, currency);
    }
    if (loadedReportingPeriod_ != menuBarPeriod_) {
        return std::nullopt;
    }
    // For a single account the code must come from its loaded sales, so an account with an empty
    // sales list has no text even though its period is loaded.
    const std::optional<QString> currency = selectedAccountReportingCurrency();
    if (!currency) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> total = selectedAccountSalesTotal(*currency, menuBarPeriod_);
    if (!total) {
        return std::nullopt;
    }
    return formattedTotal(*total, *currency);
}

// Computes from the subscription lists and not from the stored metrics, because exclusions can
// only be applied to single subscriptions. The result therefore lacks the customer figures, which
// metricsForCurrentScope adds back.
std::optional<StripeSubscriptionMetrics> StripeSandboxDashboardModel::recurringMetrics(
    const SubscriptionExclusions& excluding) const {
    const auto exclusionsOf = [&excluding](const QString& accountID) {
        const auto entry = excluding.find(accountID);
        return entry != excluding.end() ? entry->second : QSet<QString>();
    };
    Subscriptions subscriptions;
    if (isShowingAllAccounts_) {
        const std::vector<StripeConnectedAccount> included = includedReportingAccounts();
        if (included.empty()) {
            return std::nullopt;
        }
        for (const StripeConnectedAccount& account : included) {
            const auto entry = subscriptionsByAccountID_.find(account.id);
            // One failed or unlisted account withholds the whole result, since a sum over the rest
            // would look complete. The test also guards the use of entry below.
            if (subscriptionLookupFailuresByAccountID_.contains(account.id) ||
                entry == subscriptionsByAccountID_.end()) {
                return std::nullopt;
            }
            // Exclusions are keyed by account, so they are applied before the lists are merged;
            // afterwards a subscription no longer shows which account it came from. That is why
            // the merged list is passed on with an empty exclusion set.
            const QSet<QString> excluded = exclusionsOf(account.id);
            for (const StripeSubscription& subscription : entry->second) {
                if (!excluded.contains(subscription.id)) {
                    subscriptions.push_back(subscription);
                }
            }
        }
        subscriptions = StripeSubscriptionMetrics::uniqueSubscriptions(subscriptions, {});
    } else {
        if (!selectedAccountID_) {
            return std::nullopt;
        }
        const auto entry = subscriptionsByAccountID_.find(*selectedAccountID_);
        if (subscriptionLookupFailuresByAccountID_.contains(*selectedAccountID_) ||
            entry == subscriptionsByAccountID_.end()) {
            return std::nullopt;
        }
        subscriptions = StripeSubscriptionMetrics::uniqueSubscriptions(
            entry->second, exclusionsOf(*selectedAccountID_));
    }
    return StripeSubscriptionMetrics::fromSubscriptions(subscriptions, menuBarPeriod_, now(),
                                                        zone());
}

// The All-accounts result joins two sources: customer figures from the per-account metrics, and
// everything recurring from the subscription lists through recurringMetrics.
std::optional<StripeSubscriptionMetrics> StripeSandboxDashboardModel::metricsForCurrentScope()
    const {
    if (!isShowingAllAccounts_) {
        return subscriptionMetrics_;
    }
    const std::vector<StripeConnectedAccount> included = includedReportingAccounts();
    if (included.empty()) {
        return std::nullopt;
    }
    for (const StripeConnectedAccount& account : included) {
        // Either source is enough at this point, because restoring a saved record fills the
        // metrics but not the subscription lists.
        const bool stored = subscriptionMetricsByAccountID_.contains(account.id);
        const bool listed = subscriptionsByAccountID_.contains(account.id) &&
                            !subscriptionLookupFailuresByAccountID_.contains(account.id);
        if (!stored && !listed) {
            return std::nullopt;
        }
    }
    // Right after a restore a lone account has metrics but no list, and recurringMetrics would
    // return nothing, so its stored metrics are returned as they are. Several accounts cannot take
    // this path and wait for their lists.
    if (included.size() == 1) {
        const QString& only = included.front().id;
        const auto stored = subscriptionMetricsByAccountID_.find(only);
        if (stored != subscriptionMetricsByAccountID_.end() &&
            !subscriptionsByAccountID_.contains(only)) {
            return stored->second;
        }
    }
    std::vector<StripeSubscriptionMetrics> perAccount;
    for (const StripeConnectedAccount& account : included) {
        // Stored metrics come first because a run adds customer and invoice figures to them; those
        // rebuilt from the list alone do not have these.
        if (const auto stored = subscriptionMetricsByAccountID_.find(account.id);
            stored != subscriptionMetricsByAccountID_.end()) {
            perAccount.push_back(stored->second);
        } else if (const auto listed = subscriptionsByAccountID_.find(account.id);
                   listed != subscriptionsByAccountID_.end()) {
            perAccount.push_back(StripeSubscriptionMetrics::fromSubscriptions(
                listed->second, menuBarPeriod_, now(), zone()));
        }
    }
    const std::optional<StripeSubscriptionMetrics> aggregate =
        StripeSubscriptionMetrics::aggregate(perAccount, menuBarPeriod_);
    if (!aggregate) {
        return std::nullopt;
    }
    // This needs a list for every included account, so it can still be absent after the aggregate
    // succeeded, for example when two accounts have only restored metrics.
    const std::optional<StripeSubscriptionMetrics> recurring = recurringMetrics({});
    if (!recurring) {
        return std::nullopt;
    }
    // New customers and the conversion rate pass through only for a single account: 3 and 4 new
    // customers in two accounts give no figure rather than 7. Active customers are kept along with
    // the flag that says whether they are deduplicated.
    const bool single = included.size() == 1;
    return recurring->retainingCustomerAggregates(
        single ? aggregate->newCustomers : std::nullopt,
        single ? aggregate->customerConversionRate : std::nullopt, aggregate->activeCustomers,
        aggregate->activeCustomersAreDeduplicated);
}

// An absent result means the match could not be decided, while an empty set under an account means
// it was checked and nothing matched. Callers must keep the two apart.
std::optional<std::map<QString, QSet<QString>>>
StripeSandboxDashboardModel::revenueCatMatchedStripeSubscriptions(
    const QSet<QString>& storeIdentifiers, const std::optional<QSet<QString>>& accountIDs) const {
    std::vector<StripeConnectedAccount> accounts;
    if (accountIDs) {
        // Accounts asked for by id need not be included in the total. Ids that are not connected
        // are dropped, and if none remains the result is absent.
        for (const StripeConnectedAccount& account : connectedAccounts_) {
            if (accountIDs->contains(account.id)) {
                accounts.push_back(account);
            }
        }
    } else {
        accounts = includedReportingAccounts();
    }
    if (accounts.empty()) {
        return std::nullopt;
    }
    // Stripe's subscription item ids start with "si_". Only when one of these is sought does an
    // item without an id matter.
    const bool needsItemIDs =
        std::any_of(storeIdentifiers.begin(), storeIdentifiers.end(),
                    [](const QString& id) { return id.startsWith(QLatin1String("si_")); });
    std::map<QString, QSet<QString>> matched;
    for (const StripeConnectedAccount& account : accounts) {
        const auto entry = subscriptionsByAccountID_.find(account.id);
        if (subscriptionLookupFailuresByAccountID_.contains(account.id) ||
            entry == subscriptionsByAccountID_.end()) {
            return std::nullopt;
        }
        QSet<QString> ids;
        for (const StripeSubscription& subscription : entry->second) {
            // An item without an id might be the one sought, so leaving its subscription out would
            // be a guess. The whole answer is withheld, including accounts already matched.
            if (needsItemIDs &&
                std::any_of(subscription.items.data.begin(), subscription.items.data.end(),
                            [](const StripeSubscription::Item& item) { return !item.id; })) {
                return std::nullopt;
            }
            if (subscription.revenueCatStoreIdentifiers().intersects(storeIdentifiers)) {
                ids.insert(subscription.id);
            }
        }
        // Stored even when no id matched, so every account that was checked has an entry.
        matched[account.id] = ids;
    }
    return matched;
}

}  // namespace vk
