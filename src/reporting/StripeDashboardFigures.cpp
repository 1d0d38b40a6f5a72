/*
 * Turns a const snapshot of the Stripe model's state into currencies, sales totals, status texts
 * and subscription metrics, keeping nothing between calls. Sales figures follow one path: pick the
 * accounts in scope, pick the source (the loaded sales lists, or the saved summaries while those
 * lists are not in), choose a currency, sum, then format. The two scopes, all included accounts
 * and the selected account, carry separate loaded-period markers, and a figure has to be checked
 * against the marker of its own scope. Subscription metrics take a parallel path over the
 * per-account subscription lists. A missing or failed input ends either path with an empty
 * optional, which callers pass on instead of putting a zero in its place.
 */
#include "reporting/StripeDashboardFigures.h"

#include "platform/StringCatalog.h"
#include "stripe/StripeMoney.h"
#include "stripe/StripeSalesSummary.h"

#include <QLocale>

#include <algorithm>

namespace vk {

namespace {

// QSet iterates in no defined order, so the codes are sorted to give the same list on each call.
// chooseCurrency relies on that when it falls back to the first code: EUR and CHF come out as CHF,
// EUR.
std::vector<QString> sortedCurrencies(const QSet<QString>& codes) {
    std::vector<QString> list(codes.begin(), codes.end());
    std::sort(list.begin(), list.end());
    return list;
}

// Each list's codes are worked out once and kept beside it (SharedTransactions::summary), so
// this costs a few codes per list however many sales the lists hold.
void addCurrencies(QSet<QString>& codes, const SharedTransactions& list) {
    for (const QString& code : list.summary().currencies) {
        codes.insert(code);
    }
}

bool contains(const std::vector<QString>& list, const QString& code) {
    return std::find(list.begin(), list.end(), code) != list.end();
}

// The preferred code when loaded, else USD when loaded, else the first loaded code.
std::optional<QString> chooseCurrency(const std::vector<QString>& loaded,
                                      const QString& preferred) {
    // The loaded codes are upper case and the comparison is exact, so a preference stored as "eur"
    // has to be raised to "EUR" before it can match.
    const QString upper = preferred.toUpper();
    if (contains(loaded, upper)) {
        return upper;
    }
    const QString usd = QStringLiteral("USD");
    if (contains(loaded, usd)) {
        return usd;
    }
    // With CHF and EUR loaded in sorted order and GBP preferred, neither earlier test matches and
    // CHF is returned. An empty list gives no currency, and the callers decide whether that means
    // no text or a fallback code.
    if (!loaded.empty()) {
        return loaded.front();
    }
    return std::nullopt;
}

QString formattedTotal(std::int64_t amount, const QString& currency) {
    return StripeMoney{amount, currency}.formatted();
}

using SavedSalesFigures = StripeDashboardState::SavedSalesFigures;

// The saved report's figures while they stand in for its sales of `period`: those lists (whose
// period is `loaded`) are not in yet.
const SavedSalesFigures* standingIn(const StripeDashboardState& state,
                                    const std::optional<StripeReportingPeriod>& loaded,
                                    StripeReportingPeriod period) {
    // An empty `loaded` compares unequal to any period, so the saved figures also stand in before
    // anything has loaded. With saved figures for today and a tray period of today, they are used
    // until `loaded` becomes today, and from then on the lists win.
    if (!state.savedSalesFigures || state.savedSalesFigures->period != period || loaded == period) {
        return nullptr;
    }
    // The pointer refers into `state`, so it must not be kept beyond the snapshot it came from.
    return &*state.savedSalesFigures;
}

// The selected account's entry: the restored report shows an account it holds no sales of with
// an empty list, whose summary this is too.
const SharedTransactions::Summary& selectedSummary(const StripeDashboardState& state,
                                                   const SavedSalesFigures& saved) {
    // Static because the function returns a reference: an ordinary local would be gone by the time
    // the caller reads it.
    static const SharedTransactions::Summary none;
    if (!state.selectedAccountID) {
        return none;
    }
    const auto entry = saved.summaries.find(*state.selectedAccountID);
    // Both branches are const lvalues of the same type, so the conditional yields a reference to
    // the stored entry. If one became a temporary, the result would dangle.
    return entry != saved.summaries.end() ? entry->second : none;
}

}  // namespace

// Both conditions must hold: the account's own flag and the mode policy. The totals, the included
// currencies and the all-accounts metrics take their accounts from here, so a change to this
// filter moves all of them together.
std::vector<StripeConnectedAccount> StripeDashboardFigures::includedReportingAccounts(
    const StripeDashboardState& state) {
    std::vector<StripeConnectedAccount> included;
    for (const StripeConnectedAccount& account : state.connectedAccounts) {
        if (account.includedInTotal && state.modePolicy.canUse(account)) {
            included.push_back(account);
        }
    }
    return included;
}

// Visibility is independent of inclusion in totals: a hidden account with includedInTotal set
// still counts in the sums.
std::vector<StripeConnectedAccount> StripeDashboardFigures::visibleAccounts(
    const StripeDashboardState& state) {
    std::vector<StripeConnectedAccount> visible;
    std::copy_if(state.connectedAccounts.begin(), state.connectedAccounts.end(),
                 std::back_inserter(visible),
                 [](const StripeConnectedAccount& account) { return account.isVisible; });
    return visible;
}

// An id that no longer matches a connected account gives nothing, the same as no selection.
// selectedAccountSalesTotal uses this to refuse a stale selection.
std::optional<StripeConnectedAccount> StripeDashboardFigures::selectedAccount(
    const StripeDashboardState& state) {
    if (!state.selectedAccountID) {
        return std::nullopt;
    }
    for (const StripeConnectedAccount& account : state.connectedAccounts) {
        if (account.id == *state.selectedAccountID) {
            return account;
        }
    }
    return std::nullopt;
}

std::vector<QString> StripeDashboardFigures::includedLiveReportingCurrencies(
    const StripeDashboardState& state) {
    QSet<QString> codes;
    // The codes come from one source, saved or loaded, without mixing the two. An included account
    // with no entry in that source adds no codes here; it is includedSalesTotal that treats the
    // gap as a reason to withhold the sum.
    if (const SavedSalesFigures* saved =
            standingIn(state, state.includedSalesLoadedPeriod, state.menuBarPeriod)) {
        for (const StripeConnectedAccount& account : includedReportingAccounts(state)) {
            if (const auto entry = saved->summaries.find(account.id);
                entry != saved->summaries.end()) {
                codes.unite(QSet<QString>(entry->second.currencies.begin(),
                                          entry->second.currencies.end()));
            }
        }
        return sortedCurrencies(codes);
    }
    for (const StripeConnectedAccount& account : includedReportingAccounts(state)) {
        const auto entry = state.reportingTransactionsByAccount.find(account.id);
        if (entry != state.reportingTransactionsByAccount.end()) {
            addCurrencies(codes, entry->second);
        }
    }
    return sortedCurrencies(codes);
}

std::vector<QString> StripeDashboardFigures::selectedAccountReportingCurrencies(
    const StripeDashboardState& state) {
    // This scope is checked against loadedReportingPeriod, not includedSalesLoadedPeriod: the
    // selected account's list and the included accounts' lists can be loaded for different
    // periods.
    if (const SavedSalesFigures* saved =
            standingIn(state, state.loadedReportingPeriod, state.menuBarPeriod)) {
        return selectedSummary(state, *saved).currencies;
    }
    return state.reportingTransactions.summary().currencies;
}

std::optional<QString> StripeDashboardFigures::selectedIncludedLiveCurrency(
    const StripeDashboardState& state) {
    return chooseCurrency(includedLiveReportingCurrencies(state), state.menuBarCurrency);
}

QString StripeDashboardFigures::selectedMenuBarCurrency(const StripeDashboardState& state) {
    return chooseCurrency(includedLiveReportingCurrencies(state), state.menuBarCurrency)
        .value_or(state.menuBarCurrency.toUpper());
}

std::optional<QString> StripeDashboardFigures::selectedAccountReportingCurrency(
    const StripeDashboardState& state) {
    // When all accounts are shown, the currency has to come from the included accounts' sales,
    // since the selected account may not hold the code the total is shown in.
    if (state.isShowingAllAccounts) {
        return selectedIncludedLiveCurrency(state);
    }
    return chooseCurrency(selectedAccountReportingCurrencies(state), state.menuBarCurrency);
}

// Works in two passes. The first makes sure that no included account has failed or lacks figures,
// the second adds the amounts. The second pass looks entries up with at(), which throws on a
// missing key, so the first pass must stay ahead of it and test the same source.
std::optional<std::int64_t> StripeDashboardFigures::includedSalesTotal(
    const StripeDashboardState& state, const QString& currency, StripeReportingPeriod period,
    const std::optional<SubscriptionExclusions>& excluding) {
    const SavedSalesFigures* saved = standingIn(state, state.includedSalesLoadedPeriod, period);
    // The sum needs either lists loaded for exactly this period or saved figures standing in for
    // it. Lists of another period would give a plausible but wrong number.
    if (state.includedSalesLoadedPeriod != period && saved == nullptr) {
        return std::nullopt;
    }
    const std::vector<StripeConnectedAccount> included = includedReportingAccounts(state);
    // No included account is a known zero, not a missing figure. Callers that want to show nothing
    // in that case test for it themselves, as menuBarDisplayText does.
    if (included.empty()) {
        return 0;
    }
    for (const StripeConnectedAccount& account : included) {
        const bool held = saved != nullptr
                              ? saved->summaries.contains(account.id)
                              : state.reportingTransactionsByAccount.contains(account.id);
        // A recorded failure outweighs figures still held for the account, whether loaded or
        // saved. One such account withholds the whole sum.
        if (state.accountSalesFailures.contains(account.id) || !held) {
            return std::nullopt;
        }
    }
    std::int64_t total = 0;
    const QSet<QString> none;
    for (const StripeConnectedAccount& account : included) {
        // Points at the caller's set, or at the shared empty one, to avoid copying ids for each
        // account. An account missing from `excluding` is treated like one with an empty set.
        const QSet<QString>* excluded = &none;
        if (excluding) {
            if (const auto entry = excluding->find(account.id); entry != excluding->end()) {
                excluded = &entry->second;
            }
        }
        // Leaving subscriptions out takes the sales themselves: the saved figures cannot.
        if (saved != nullptr && !excluded->isEmpty()) {
            return std::nullopt;
        }
        // A null `sales` marks the saved source for the statements below. The dereference in the
        // exclusion branch is sound because saved figures combined with a non-empty exclusion have
        // already returned.
        const SharedTransactions* sales =
            saved != nullptr ? nullptr : &state.reportingTransactionsByAccount.at(account.id);
        const SharedTransactions::Summary& summary =
            sales != nullptr ? sales->summary() : saved->summaries.at(account.id);
        // A sale whose subscription is unknown cannot be told apart from an excluded one.
        if (!excluded->isEmpty() && summary.hasUnclassifiedSales) {
            return std::nullopt;
        }
        // With nothing to leave out, the list's kept total stands for a scan of its sales.
        const std::optional<std::int64_t> amount =
            excluded->isEmpty() ? summary.salesAmount(currency)
                                : StripeSalesSummary::amount(**sales, currency, *excluded);
        // The builtin stores the sum in `total` and returns true when it does not fit. Amounts of
        // 1200 and 800 leave 2000; adding 1 to the largest 64-bit value returns nothing, so the
        // wrapped number does not get out. The test of `amount` must come first, as it guards the
        // dereference.
        if (!amount || __builtin_add_overflow(total, *amount, &total)) {
            return std::nullopt;
        }
    }
    return total;
}

std::optional<std::int64_t> StripeDashboardFigures::selectedAccountSalesTotal(
    const StripeDashboardState& state, const QString& currency, StripeReportingPeriod period) {
    if (state.isShowingAllAccounts) {
        return includedSalesTotal(state, currency, period);
    }
    // state.reportingTransactions is read below without an account id, so without this check a
    // missing or stale selection would still produce a total.
    if (!selectedAccount(state)) {
        return std::nullopt;
    }
    // For an account the saved report has no entry for, the amount is asked of the empty summary.
    // includedSalesTotal differs here: it withholds its sum when an included account has no saved
    // entry.
    if (state.loadedReportingPeriod != period) {
        const SavedSalesFigures* saved = standingIn(state, state.loadedReportingPeriod, period);
        return saved != nullptr ? selectedSummary(state, *saved).salesAmount(currency)
                                : std::nullopt;
    }
    return state.reportingTransactions.summary().salesAmount(currency);
}

// Requires the included lists to be loaded for the tray period, so savedSalesFigures does not
// reach this text: standingIn yields nothing once the two periods agree. The test for included
// accounts keeps the zero that includedSalesTotal gives for an empty scope from being shown.
std::optional<QString> StripeDashboardFigures::menuBarDisplayText(
    const StripeDashboardState& state) {
    if (!state.isConnected || includedReportingAccounts(state).empty() ||
        state.includedSalesLoadedPeriod != state.menuBarPeriod) {
        return std::nullopt;
    }
    // There is no fallback to the tray currency here: included accounts without a loaded currency
    // give no text.
    const std::optional<QString> currency = selectedIncludedLiveCurrency(state);
    if (!currency) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> total =
        includedSalesTotal(state, *currency, state.menuBarPeriod);
    if (!total) {
        return std::nullopt;
    }
    return formattedTotal(*total, *currency);
}

QString StripeDashboardFigures::savedDataText() {
    return uiText("Showing saved Stripe data. Refreshing when the network is available.");
}

QString StripeDashboardFigures::savedDataText(StripeSandboxError cause) {
    if (cause == StripeSandboxError::rateLimited) {
        return uiText(
            "Showing saved Stripe data. Stripe is busy right now; the figures will refresh "
            "shortly.");
    }
    if (cause == StripeSandboxError::unavailable) {
        return uiText(
            "Showing saved Stripe data. Stripe is unavailable right now; the figures will refresh "
            "when it is back.");
    }
    // Causes other than the two above share the general line about the network.
    return savedDataText();
}

QString StripeDashboardFigures::savedPartialDataText() {
    return uiText(
        "Showing saved Stripe data; some values may be incomplete until refresh succeeds.");
}

// The time has two sources. While neither scope has the tray period loaded, it comes from
// savedSalesFigures for that period; once one has, it is the state's lastUpdated, and that counts
// as a saved time only while showingSavedReport is set. For example, figures for today saved at
// 09:00 give 09:00 until one scope loads today, and after a fresh load nothing.
std::optional<QDateTime> StripeDashboardFigures::savedSalesTime(const StripeDashboardState& state) {
    const bool periodShown = state.includedSalesLoadedPeriod == state.menuBarPeriod ||
                             state.loadedReportingPeriod == state.menuBarPeriod;
    if (!periodShown && state.savedSalesFigures &&
        state.savedSalesFigures->period == state.menuBarPeriod &&
        state.savedSalesFigures->lastUpdated.isValid()) {
        return state.savedSalesFigures->lastUpdated;
    }
    if (!state.showingSavedReport || !periodShown || !state.lastUpdated ||
        !state.lastUpdated->isValid()) {
        return std::nullopt;
    }
    return state.lastUpdated;
}

std::optional<QString> StripeDashboardFigures::savedSalesTimeText(
    const StripeDashboardState& state) {
    const std::optional<QDateTime> readAt = savedSalesTime(state);
    if (!readAt) {
        return std::nullopt;
    }
    // The time is converted to the local zone before formatting, as the stored value may be in
    // another one, and is written in the default locale's short form.
    return uiText("Figures from %1.")
        .arg(QLocale().toString(readAt->toLocalTime(), QLocale::ShortFormat));
}

// The time decides whether there is a note at all: without a saved time the cause is not looked
// at.
std::optional<QString> StripeDashboardFigures::savedDataNote(const StripeDashboardState& state) {
    const std::optional<QString> time = savedSalesTimeText(state);
    if (!time) {
        return std::nullopt;
    }
    return savedDataText(state.savedDataCause) + QLatin1Char(' ') + *time;
}

std::optional<QString> StripeDashboardFigures::statusLine(const StripeDashboardState& state) {
    const std::optional<QString> time = savedSalesTimeText(state);
    if (!time) {
        return state.message;
    }
    // The time stands alone when the model has no message, so the line does not begin with a stray
    // space.
    return state.message ? *state.message + QLatin1Char(' ') + *time : *time;
}

// Compares the starts of the two windows in `zone`, not the time elapsed. For the period today, a
// read at 23:50 no longer covers 00:10 the next day, though 20 minutes passed, while a read at
// 08:00 still covers 20:00.
bool StripeDashboardFigures::sameWindow(StripeReportingPeriod period, const QDateTime& readAt,
                                        const QDateTime& now, const QTimeZone& zone) {
    // A time ahead of now (the clock was set back) cannot vouch for the window either.
    return readAt.isValid() && readAt <= now &&
           startDate(period, readAt, zone) == startDate(period, now, zone);
}

std::optional<QString> StripeDashboardFigures::selectedAccountReportingDisplayText(
    const StripeDashboardState& state) {
    if (state.isShowingAllAccounts) {
        if (state.includedSalesLoadedPeriod != state.menuBarPeriod) {
            return std::nullopt;
        }
        // Unlike the tray text, this falls back to the upper-cased tray currency. With no included
        // accounts and a tray currency of "eur", the total is zero and is shown as zero in EUR.
        const QString currency =
            selectedIncludedLiveCurrency(state).value_or(state.menuBarCurrency.toUpper());
        const std::optional<std::int64_t> total =
            includedSalesTotal(state, currency, state.menuBarPeriod);
        if (!total) {
            return std::nullopt;
        }
        return formattedTotal(*total, currency);
    }
    // As in the all-accounts branch, figures from savedSalesFigures are not shown here: the
    // scope's own list must be loaded for the tray period.
    if (state.loadedReportingPeriod != state.menuBarPeriod) {
        return std::nullopt;
    }
    const std::optional<QString> currency = selectedAccountReportingCurrency(state);
    if (!currency) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> total =
        selectedAccountSalesTotal(state, *currency, state.menuBarPeriod);
    if (!total) {
        return std::nullopt;
    }
    return formattedTotal(*total, *currency);
}

// Collects the raw subscriptions of the scope and computes the metrics from that one list. In the
// all-accounts scope a single included account without a list, or with a failed lookup, withholds
// the result, because the remaining accounts would understate it.
std::optional<StripeSubscriptionMetrics> StripeDashboardFigures::recurringMetrics(
    const StripeDashboardState& state, const SubscriptionExclusions& excluding,
    const QDateTime& now, const QTimeZone& zone) {
    const auto exclusionsOf = [&excluding](const QString& accountID) {
        const auto entry = excluding.find(accountID);
        return entry != excluding.end() ? entry->second : QSet<QString>();
    };
    StripeDashboardState::Subscriptions subscriptions;
    if (state.isShowingAllAccounts) {
        const std::vector<StripeConnectedAccount> included = includedReportingAccounts(state);
        if (included.empty()) {
            return std::nullopt;
        }
        for (const StripeConnectedAccount& account : included) {
            const auto entry = state.subscriptionsByAccountID.find(account.id);
            if (state.subscriptionLookupFailuresByAccountID.contains(account.id) ||
                entry == state.subscriptionsByAccountID.end()) {
                return std::nullopt;
            }
            const QSet<QString> excluded = exclusionsOf(account.id);
            for (const StripeSubscription& subscription : entry->second) {
                // Exclusions are applied while the account is still known, since the ids are given
                // per account. After pooling, an id excluded for one account could also remove a
                // subscription listed under another.
                if (!excluded.contains(subscription.id)) {
                    subscriptions.push_back(subscription);
                }
            }
        }
        // Duplicates are removed after pooling, so that a subscription listed under two connected
        // accounts counts once. The exclusion set is empty because the loop has already applied
        // it.
        subscriptions = StripeSubscriptionMetrics::uniqueSubscriptions(subscriptions, {});
    } else {
        if (!state.selectedAccountID) {
            return std::nullopt;
        }
        const auto entry = state.subscriptionsByAccountID.find(*state.selectedAccountID);
        // A failed lookup wins over a list still held from before, so an outdated list is not
        // taken for the current one.
        if (state.subscriptionLookupFailuresByAccountID.contains(*state.selectedAccountID) ||
            entry == state.subscriptionsByAccountID.end()) {
            return std::nullopt;
        }
        subscriptions = StripeSubscriptionMetrics::uniqueSubscriptions(
            entry->second, exclusionsOf(*state.selectedAccountID));
    }
    return StripeSubscriptionMetrics::fromSubscriptions(subscriptions, state.menuBarPeriod, now,
                                                        zone);
}

// For all accounts the result joins two computations: customer figures aggregated from per-account
// metrics, and recurring figures recomputed by recurringMetrics from the pooled subscriptions,
// where duplicates across accounts can be removed.
std::optional<StripeSubscriptionMetrics> StripeDashboardFigures::metricsForCurrentScope(
    const StripeDashboardState& state, const QDateTime& now, const QTimeZone& zone) {
    if (!state.isShowingAllAccounts) {
        return state.subscriptionMetrics;
    }
    const std::vector<StripeConnectedAccount> included = includedReportingAccounts(state);
    if (included.empty()) {
        return std::nullopt;
    }
    for (const StripeConnectedAccount& account : included) {
        // An account passes with either stored metrics or a usable subscription list. This is a
        // first gate: recurringMetrics below still asks for a list from each included account, so
        // two accounts with stored metrics alone end with nothing.
        const bool stored = state.subscriptionMetricsByAccountID.contains(account.id);
        const bool listed = state.subscriptionsByAccountID.contains(account.id) &&
                            !state.subscriptionLookupFailuresByAccountID.contains(account.id);
        if (!stored && !listed) {
            return std::nullopt;
        }
    }
    // A sole account with stored metrics and no list is answered directly. Going on would lose its
    // metrics, because recurringMetrics returns nothing without the list.
    if (included.size() == 1) {
        const QString& only = included.front().id;
        const auto stored = state.subscriptionMetricsByAccountID.find(only);
        if (stored != state.subscriptionMetricsByAccountID.end() &&
            !state.subscriptionsByAccountID.contains(only)) {
            return stored->second;
        }
    }
    std::vector<StripeSubscriptionMetrics> perAccount;
    for (const StripeConnectedAccount& account : included) {
        // Stored metrics take precedence over computing them from the list, so an account that has
        // both contributes its stored ones to the aggregate.
        if (const auto stored = state.subscriptionMetricsByAccountID.find(account.id);
            stored != state.subscriptionMetricsByAccountID.end()) {
            perAccount.push_back(stored->second);
        } else if (const auto listed = state.subscriptionsByAccountID.find(account.id);
                   listed != state.subscriptionsByAccountID.end()) {
            perAccount.push_back(StripeSubscriptionMetrics::fromSubscriptions(
                listed->second, state.menuBarPeriod, now, zone));
        }
    }
    const std::optional<StripeSubscriptionMetrics> aggregate =
        StripeSubscriptionMetrics::aggregate(perAccount, state.menuBarPeriod);
    if (!aggregate) {
        return std::nullopt;
    }
    const std::optional<StripeSubscriptionMetrics> recurring =
        recurringMetrics(state, {}, now, zone);
    if (!recurring) {
        return std::nullopt;
    }
    // New customers and the conversion rate are carried over for one account and passed as absent
    // for two or more. The active customer count comes from the aggregate in both cases, with the
    // flag that tells whether it is deduplicated.
    const bool single = included.size() == 1;
    return recurring->retainingCustomerAggregates(
        single ? aggregate->newCustomers : std::nullopt,
        single ? aggregate->customerConversionRate : std::nullopt, aggregate->activeCustomers,
        aggregate->activeCustomersAreDeduplicated);
}

std::optional<StripeDashboardFigures::SubscriptionExclusions>
StripeDashboardFigures::revenueCatMatchedStripeSubscriptions(
    const StripeDashboardState& state, const QSet<QString>& storeIdentifiers,
    const std::optional<QSet<QString>>& accountIDs) {
    std::vector<StripeConnectedAccount> accounts;
    // An explicit id set selects among all connected accounts, whatever their inclusion flag or
    // the mode policy. An empty set, or one matching no account, returns nothing further down and
    // does not fall back to the included accounts.
    if (accountIDs) {
        for (const StripeConnectedAccount& account : state.connectedAccounts) {
            if (accountIDs->contains(account.id)) {
                accounts.push_back(account);
            }
        }
    } else {
        accounts = includedReportingAccounts(state);
    }
    if (accounts.empty()) {
        return std::nullopt;
    }
    // Item ids matter only if an identifier to match is itself one, which the "si_" prefix tells.
    // Without such an identifier, items lacking an id do no harm.
    const bool needsItemIDs =
        std::any_of(storeIdentifiers.begin(), storeIdentifiers.end(),
                    [](const QString& id) { return id.startsWith(QLatin1String("si_")); });
    std::map<QString, QSet<QString>> matched;
    for (const StripeConnectedAccount& account : accounts) {
        const auto entry = state.subscriptionsByAccountID.find(account.id);
        if (state.subscriptionLookupFailuresByAccountID.contains(account.id) ||
            entry == state.subscriptionsByAccountID.end()) {
            return std::nullopt;
        }
        QSet<QString> ids;
        for (const StripeSubscription& subscription : entry->second) {
            // An item without an id might be the very one that is looked for, so the whole answer
            // is withheld: a missed match would leave that subscription out of the exclusions
            // unnoticed.
            if (needsItemIDs &&
                std::any_of(subscription.items.data.begin(), subscription.items.data.end(),
                            [](const StripeSubscription::Item& item) { return !item.id; })) {
                return std::nullopt;
            }
            // One identifier in common is enough. The subscription's own id is recorded even when
            // the match came through another identifier, because the exclusions are compared with
            // subscription ids.
            if (subscription.revenueCatStoreIdentifiers().intersects(storeIdentifiers)) {
                ids.insert(subscription.id);
            }
        }
        // An account with no match still gets an entry with an empty set, and the sales total
        // treats that the same as no entry.
        matched[account.id] = ids;
    }
    return matched;
}

// Looks for the condition under which includedSalesTotal refuses to apply exclusions to loaded
// lists: a non-empty exclusion set together with unclassified sales. Accounts with nothing to
// exclude, no loaded list or a failed load are passed over, as their sales are not held back for
// this reason. If several accounts qualify, the first in the order of includedReportingAccounts is
// named.
std::optional<QString> StripeDashboardFigures::includedSalesTieUnavailableText(
    const StripeDashboardState& state, const SubscriptionExclusions& excluding) {
    for (const StripeConnectedAccount& account : includedReportingAccounts(state)) {
        const auto excluded = excluding.find(account.id);
        const auto sales = state.reportingTransactionsByAccount.find(account.id);
        if (excluded == excluding.end() || excluded->second.isEmpty() ||
            sales == state.reportingTransactionsByAccount.end() ||
            state.accountSalesFailures.contains(account.id)) {
            continue;
        }
        if (!sales->second.summary().hasUnclassifiedSales) {
            continue;
        }
        // A recorded failure explains why the match is missing; without one the text suggests a
        // refresh, so the sentence does not end without a reason.
        const auto failure = state.salesTieFailures.find(account.id);
        const QString reason = failure != state.salesTieFailures.end()
                                   ? failure->second
                                   : uiText("Refresh Stripe to try again.");
        return uiText("The combined total is unavailable: the Stripe sales of ") + account.name +
               uiText(" couldn\u2019t be matched to their subscriptions. ") + reason;
    }
    return std::nullopt;
}

}  // namespace vk
