/*
 * Works out card figures from what the caller hands in and keeps no state between calls. The
 * Stripe rates first resolve the scope to its accounts and give nothing when one of them lacks its
 * data, since a figure over some of the accounts would pass for the whole. For the combined
 * values, overlapContext joins the accounts with the subscriptions to leave out, and
 * activeTrialCount counts under that context. The RevenueCat text is chosen by card kind after the
 * checks on what may be shown.
 */
#include "reporting/MetricCardFigures.h"

#include "reporting/MetricNumberText.h"
#include "reporting/MetricValueText.h"
#include "reporting/RevenueCatMetricAggregation.h"
#include "stripe/StripeSubscriptionMetrics.h"

#include <QHash>

namespace vk::metric_card {

std::optional<double> stripeRefundRate(const StripeRefundInputs& inputs) {
    // Transactions of another period would give a plausible but wrong rate, so a mismatch gives
    // nothing; so does a loadedPeriod that is not set.
    if (inputs.loadedPeriod != inputs.wantedPeriod || !inputs.currency) {
        return std::nullopt;
    }
    // Each list's charge and refund sums are kept beside it: a redraw reads a few numbers per
    // list instead of every sale.
    std::vector<const SharedTransactions*> lists;
    if (!inputs.scope.allAccounts) {
        if (inputs.selectedTransactions == nullptr) {
            return std::nullopt;
        }
        lists.push_back(inputs.selectedTransactions);
    } else {
        if (inputs.scope.includedAccountIDs.empty() || inputs.transactionsByAccount == nullptr) {
            return std::nullopt;
        }
        for (const QString& account : inputs.scope.includedAccountIDs) {
            const auto found = inputs.transactionsByAccount->find(account);
            if (found == inputs.transactionsByAccount->end()) {
                return std::nullopt;
            }
            lists.push_back(&found->second);
        }
    }
    // The lookup uses the case-folded code, so "USD" and "usd" read the same entry.
    const QString folded = inputs.currency->toCaseFolded();
    // The totals stay wide until every list is added, so the 64-bit limit is applied to the final
    // totals and not along the way.
    detail::Int128 charged = 0;
    detail::Int128 refunded = 0;
    for (const SharedTransactions* list : lists) {
        const auto& sums = list->summary().refundSums;
        const auto found = sums.find(folded);
        // A list without this currency adds nothing to either sum and does not void the rate,
        // unlike a missing list above.
        if (found == sums.end()) {
            continue;
        }
        // One list marked unstatable for the currency voids the whole rate, not just that list's
        // share.
        if (found->second.unstatable) {
            return std::nullopt;
        }
        charged += found->second.charged;
        refunded += found->second.refunded;
    }
    // Either sum beyond 64 bits makes the rate unavailable, as the sale-by-sale reading does.
    const std::optional<std::int64_t> charges = detail::narrowed(charged);
    const std::optional<std::int64_t> refunds = detail::narrowed(refunded);
    // Without charges there is nothing to divide by. Charges of 10000 and refunds of 500 give
    // 0.05.
    if (!charges || !refunds || *charges <= 0) {
        return std::nullopt;
    }
    return static_cast<double>(*refunds) / static_cast<double>(*charges);
}

std::optional<double> stripeTrialConversionRate(
    const StripeScope& scope,
    const std::map<QString, std::vector<StripeSubscription>>& subscriptionsByAccount,
    const std::set<QString>& lookupFailures, const QDateTime& start, const QDateTime& now) {
    std::vector<StripeSubscription> subscriptions;
    if (scope.allAccounts) {
        if (scope.includedAccountIDs.empty()) {
            return std::nullopt;
        }
        for (const QString& account : scope.includedAccountIDs) {
            const auto found = subscriptionsByAccount.find(account);
            // A list still held for an account named in lookupFailures is not used either; the
            // whole figure is dropped.
            if (found == subscriptionsByAccount.end() || lookupFailures.contains(account)) {
                return std::nullopt;
            }
            subscriptions.insert(subscriptions.end(), found->second.begin(), found->second.end());
        }
    } else {
        if (!scope.selectedAccountID) {
            return std::nullopt;
        }
        const auto found = subscriptionsByAccount.find(*scope.selectedAccountID);
        if (found == subscriptionsByAccount.end()) {
            return std::nullopt;
        }
        subscriptions = found->second;
    }
    // An empty list is passed on like any other and gives no rate there, because no trial ended in
    // the range.
    return metric_text::stripeTrialConversionRate(subscriptions, start, now);
}

std::optional<QSet<QString>> overlapAccountIDs(const StripeScope& scope) {
    QSet<QString> accountIDs;
    if (scope.allAccounts) {
        for (const QString& account : scope.includedAccountIDs) {
            accountIDs.insert(account);
        }
    } else if (scope.selectedAccountID) {
        accountIDs.insert(*scope.selectedAccountID);
    }
    if (accountIDs.isEmpty()) {
        return std::nullopt;
    }
    return accountIDs;
}

std::optional<combined_metric::OverlapContext> overlapContext(
    const StripeScope& scope, const std::optional<QSet<QString>>& storeIdentifiers,
    const MatchedSubscriptions& matched) {
    const auto accountIDs = overlapAccountIDs(scope);
    // An empty std::function tests false, so a caller without a matcher gets no context; calling
    // it would throw.
    if (!accountIDs || !storeIdentifiers || !matched) {
        return std::nullopt;
    }
    auto exclusions = matched(*storeIdentifiers, *accountIDs);
    // No answer means the overlap is unknown. An empty map is an answer, a known overlap of
    // nothing, and still yields a context.
    if (!exclusions) {
        return std::nullopt;
    }
    return combined_metric::OverlapContext{*accountIDs, std::move(*exclusions)};
}

std::optional<std::int64_t> activeTrialCount(
    const std::map<QString, std::vector<StripeSubscription>>& subscriptionsByAccount,
    const combined_metric::OverlapContext& context) {
    // Both maps are copied into the QHash form that StripeSubscriptionMetrics takes. Every account
    // is copied, and context.accountIDs goes along to say which ones count.
    QHash<QString, std::vector<StripeSubscription>> subscriptions;
    for (const auto& [account, list] : subscriptionsByAccount) {
        subscriptions.insert(account, list);
    }
    QHash<QString, QSet<QString>> excluding;
    for (const auto& [account, ids] : context.exclusions) {
        excluding.insert(account, ids);
    }
    return StripeSubscriptionMetrics::activeTrialCount(subscriptions, context.accountIDs,
                                                       excluding);
}

std::optional<QString> revenueCatValue(const SubscriptionMetric& metric,
                                       const RevenueCatCardInputs& inputs) {
    const bool revenue = metric.kind == MetricCardKind::revenue;
    // Checked before the cards part ways, so the Revenue card is withheld as well. The visibility
    // of the selected project matters only when a single project is shown.
    if (inputs.withheld || (!inputs.showingAllProjects && !inputs.selectedProjectVisible)) {
        return std::nullopt;
    }
    // Revenue returns before the additivity check below, since its total over the projects arrives
    // already worked out.
    if (revenue) {
        if (!inputs.revenue) {
            return std::nullopt;
        }
        return metric_text::currencyTextAtMost(*inputs.revenue, inputs.revenueCurrency.toUpper(),
                                               2);
    }
    // A rate or an average of several projects is no sum of their values.
    if (inputs.showingAllProjects &&
        !RevenueCatMetricAggregation::isAdditive(metric.revenueCatIDs)) {
        return std::nullopt;
    }
    if (!inputs.metric) {
        return std::nullopt;
    }
    return metric_text::revenueCatCardValue(*inputs.metric, metric.title, inputs.metricCurrency);
}

}  // namespace vk::metric_card
