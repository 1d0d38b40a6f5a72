#pragma once

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <optional>
#include <vector>

#include "stripe/StripeCustomer.h"
#include "stripe/StripePaidInvoice.h"
#include "stripe/StripeReportingPeriod.h"
#include "stripe/StripeSubscription.h"

namespace vk {

class Clock;

// The subscription figures of one account, or of several combined, for one reporting period.
//
// An immutable value in use: every operation returns a new value and leaves its input alone.
// Aggregate initialisation in field order builds it field by field (the cache's way back).
// Amounts are minor units keyed by upper-case currency code and are never added across
// currencies. Rates are fractions between 0 and 1.
//
// Figures that would leave the signed 64-bit range are left out rather than wrapped or cut short:
// a currency whose recurring revenue, annual revenue, movement or lifetime revenue cannot be
// stated has no entry in that dictionary.
struct StripeSubscriptionMetrics {
    using CurrencyAmounts = QMap<QString, std::int64_t>;

    CurrencyAmounts monthlyRecurringRevenue;
    CurrencyAmounts annualRecurringRevenue;  // 12 x monthlyRecurringRevenue
    std::int64_t activeSubscribers = 0;      // status "active"
    std::int64_t activeTrials = 0;           // status "trialing"
    std::int64_t newSubscriptions = 0;       // distinct active ones created in the period
    std::int64_t churnedSubscriptions = 0;   // canceled or unpaid, ended in the period
    std::int64_t activeSubscribersMovement = 0;
    CurrencyAmounts mrrMovement;  // new less churned; entries of 0 removed when built
    std::optional<double> churnRate;
    std::optional<std::int64_t> newCustomers;  // absent until customer aggregates are in
    std::int64_t activeCustomers = 0;
    // Whether activeCustomers counts each customer once. Counts of several accounts cannot be
    // added without counting a customer of two accounts twice, so a combined value says so.
    bool activeCustomersAreDeduplicated = true;
    std::optional<double> customerConversionRate;
    CurrencyAmounts lifetimeRevenueByCurrency;          // empty until lifetime value is in
    std::optional<std::int64_t> lifetimeCustomerCount;  // absent until lifetime value is in
    QMap<QString, std::int64_t> lifetimePayingCustomerCountByCurrency;
    StripeReportingPeriod metricsPeriod = StripeReportingPeriod::thisMonth;

    // Step 1: the figures of a complete subscription list (every status), in list order.
    static StripeSubscriptionMetrics fromSubscriptions(
        const std::vector<StripeSubscription>& subscriptions, StripeReportingPeriod period,
        const QDateTime& now, const QTimeZone& zone);

    // Step 2: new customers, active customers and their conversion. The period start is taken
    // from the clock at the time of the call, not from the instant step 1 was built with.
    // Resets the lifetime figures.
    StripeSubscriptionMetrics includingCustomerAggregates(
        const std::vector<StripeCustomer>& customers,
        const std::vector<StripeSubscription>& subscriptions, const Clock& clock) const;

    // Step 3: paid invoice revenue of the given customers (the period's new ones) per currency,
    // and per currency the number of paying customers that have a subscription of any status.
    StripeSubscriptionMetrics includingLifetimeValue(
        const std::vector<StripeCustomer>& customers,
        const std::vector<StripeSubscription>& subscriptions,
        const std::vector<StripePaidInvoice>& invoices) const;

    // A copy in which exactly these four fields are replaced.
    StripeSubscriptionMetrics retainingCustomerAggregates(
        std::optional<std::int64_t> newCustomers, std::optional<double> customerConversionRate,
        std::int64_t activeCustomers, bool activeCustomersAreDeduplicated) const;

    // Lifetime revenue per customer of the cohort, rounded halves away from zero. Absent without
    // a cohort of at least one customer or without any revenue.
    std::optional<CurrencyAmounts> lifetimeValueByCurrency() const;
    // Lifetime revenue per paying subscriber, only for currencies with such subscribers.
    std::optional<CurrencyAmounts> lifetimeValuePerSubscriberByCurrency() const;

    // Combines the values of several accounts of one period. Absent for an empty list, a value of
    // another period, or a sum that leaves the signed 64-bit range.
    static std::optional<StripeSubscriptionMetrics> aggregate(
        const std::vector<StripeSubscriptionMetrics>& metrics, StripeReportingPeriod period);

    // The list without the excluded ids and without later repeats of an id, in input order.
    static std::vector<StripeSubscription> uniqueSubscriptions(
        const std::vector<StripeSubscription>& subscriptions, const QSet<QString>& excluding);

    // Distinct trialing subscriptions over the given accounts, less each account's exclusions.
    // Absent when no account is given or one of them has no subscription list.
    static std::optional<std::int64_t> activeTrialCount(
        const QHash<QString, std::vector<StripeSubscription>>& subscriptionsByAccountID,
        const QSet<QString>& accountIDs, const QHash<QString, QSet<QString>>& excluding);

    // All seventeen fields; a rate that is not a number equals nothing.
    friend bool operator==(const StripeSubscriptionMetrics&,
                           const StripeSubscriptionMetrics&) = default;

private:
    // The monthly amount of one item, or none when it has no amount, is not recurring, has an
    // unknown interval or an interval count below 1, or its monthly amount leaves 64 bits.
    static std::optional<std::int64_t> signedMRRAmount(const StripeSubscription::Item& item);
};

}  // namespace vk
