/*
 * Computes subscription figures from lists of subscriptions, customers and paid invoices, then
 * combines the figures of several accounts. fromSubscriptions builds the base value,
 * includingCustomerAggregates adds customer counts, and includingLifetimeValue adds invoice
 * revenue; that order matters, because the customer step clears the lifetime fields. Money is
 * summed per currency in 128 bits and narrowed to 64 bits at the end. aggregate works on finished
 * values only and gives up on a sum it cannot state, whereas the single-account steps drop just
 * the currency concerned.
 */
#include "stripe/StripeSubscriptionMetrics.h"

#include "platform/Clock.h"
#include "stripe/StripeExactArithmetic.h"

#include <QLatin1StringView>

#include <map>

namespace vk {

namespace {

using detail::Int128;
using CurrencyAmounts = StripeSubscriptionMetrics::CurrencyAmounts;
// Per-currency sums kept wide while they are built and narrowed once, so that the order of the
// items never decides whether a figure is available.
using WideAmounts = std::map<QString, Int128>;

constexpr QLatin1StringView activeStatus{"active"};
constexpr QLatin1StringView trialingStatus{"trialing"};
constexpr QLatin1StringView canceledStatus{"canceled"};
constexpr QLatin1StringView unpaidStatus{"unpaid"};
constexpr QLatin1StringView paidStatus{"paid"};

// Stripe times are whole seconds; an instant of the calendar may carry milliseconds.
bool isAtOrAfter(std::int64_t unixSeconds, const QDateTime& instant) {
    // Widened before the multiplication, since a created or ended time comes from JSON and could
    // overflow 64 bits once scaled. The start itself counts as inside the period: with an instant
    // of 1000500 ms, second 1000 gives 1000000 and is before it, while second 1001 is after it.
    return static_cast<Int128>(unixSeconds) * 1000 >= instant.toMSecsSinceEpoch();
}

// Entries that do not fit 64 bits are left out: that currency's figure is unavailable.
CurrencyAmounts narrowedAmounts(const WideAmounts& wide, bool dropZero) {
    // With dropZero a currency whose sum is 0 gets no entry. Movement uses this to hide currencies
    // in which gains and losses cancel out; recurring and lifetime revenue keep their zeros.
    CurrencyAmounts result;
    for (const auto& [currency, value] : wide) {
        const std::optional<std::int64_t> narrow = detail::narrowed(value);
        if (!narrow.has_value() || (dropZero && *narrow == 0)) {
            continue;
        }
        result.insert(currency, *narrow);
    }
    return result;
}

// The dictionary sum of combined accounts; keys are used as they stand.
std::optional<CurrencyAmounts> summedAmounts(const std::vector<const CurrencyAmounts*>& parts) {
    // Stricter than narrowedAmounts: one currency outside 64 bits voids the whole result instead
    // of losing its own entry. Only the final sums are tested, so large parts of opposite sign may
    // still cancel out.
    WideAmounts wide;
    for (const CurrencyAmounts* part : parts) {
        for (auto it = part->cbegin(); it != part->cend(); ++it) {
            wide[it.key()] += it.value();
        }
    }
    CurrencyAmounts result;
    for (const auto& [currency, value] : wide) {
        const std::optional<std::int64_t> narrow = detail::narrowed(value);
        if (!narrow.has_value()) {
            return std::nullopt;
        }
        result.insert(currency, *narrow);
    }
    return result;
}

// On overflow the builtin still stores the wrapped value in total, so after a false return the
// total is meaningless and must not be used or added to.
bool addChecked(std::int64_t& total, std::int64_t value) {
    return !__builtin_add_overflow(total, value, &total);
}

// Distinct customers with at least one active subscription. Active subscriptions without a
// customer id add nothing.
QSet<QString> activeCustomerIDs(const std::vector<StripeSubscription>& subscriptions) {
    QSet<QString> ids;
    for (const StripeSubscription& subscription : subscriptions) {
        if (subscription.status == activeStatus && subscription.customer.has_value()) {
            ids.insert(*subscription.customer);
        }
    }
    return ids;
}

}  // namespace

// Spreads unit amount times quantity over the months that one billing interval covers. A yearly
// price of 2400 with quantity 3 is 7200 / 12 = 600, and 3000 every 3 months is 3000 / 3 = 1000. A
// missing quantity or interval count is taken as 1, while a quantity of 0 gives a real amount of
// 0. A negative unit amount keeps its sign.
std::optional<std::int64_t> StripeSubscriptionMetrics::signedMRRAmount(
    const StripeSubscription::Item& item) {
    const StripeSubscription::Item::Price& price = item.price;
    if (!price.unit_amount.has_value() || !price.recurring.has_value()) {
        return std::nullopt;
    }
    // Stripe never sends an interval count below 1; one that arrives anyway would divide by zero
    // or turn revenue negative, so such an item has no monthly amount.
    const std::int64_t intervalCount = price.recurring->interval_count.value_or(1);
    if (intervalCount < 1) {
        return std::nullopt;
    }
    // The product of two 64-bit values fits 128 bits; scaling it by 52 or 365 may not, and such an
    // item has no monthly amount. Divisions truncate toward zero, after the multiplication by 52
    // or 365, so 100 a week is 5200 / 12 = 433.
    const Int128 whole = static_cast<Int128>(*price.unit_amount) * item.quantity.value_or(1);
    // Held in 128 bits so that 12 * count below cannot overflow, whatever positive 64-bit count
    // arrives.
    const Int128 count = intervalCount;
    const QString& interval = price.recurring->interval;
    Int128 scaled = 0;
    Int128 divisor = 0;
    if (interval == QLatin1StringView("month")) {
        scaled = whole;
        divisor = count;
    } else if (interval == QLatin1StringView("year")) {
        scaled = whole;
        divisor = 12 * count;
    } else if (interval == QLatin1StringView("week")) {
        if (__builtin_mul_overflow(whole, Int128{52}, &scaled)) {
            return std::nullopt;
        }
        divisor = 12 * count;
    } else if (interval == QLatin1StringView("day")) {
        // A year is taken as 365 days: 100 a day is 36500 / 12 = 3041, and 100 every 7 days is
        // 36500 / 84 = 434.
        if (__builtin_mul_overflow(whole, Int128{365}, &scaled)) {
            return std::nullopt;
        }
        divisor = 12 * count;
    } else {
        // An unknown interval leaves the item out of the revenue sums, but its subscription is
        // still counted.
        return std::nullopt;
    }
    return detail::narrowed(scaled / divisor);
}

// Makes two passes over the list, one for active and trialing subscriptions and one for churn.
// Active, trial and churn counts, like the revenue sums, go by list entry, so a repeated id weighs
// twice there; uniqueSubscriptions gives a list without repeats.
StripeSubscriptionMetrics StripeSubscriptionMetrics::fromSubscriptions(
    const std::vector<StripeSubscription>& subscriptions, StripeReportingPeriod period,
    const QDateTime& now, const QTimeZone& zone) {
    const QDateTime start = startDate(period, now, zone);

    StripeSubscriptionMetrics metrics;
    metrics.metricsPeriod = period;

    // Signed per-currency sums of the monthly amounts of a subscription's items. An item with a
    // monthly amount of 0 still opens its currency's entry.
    const auto addItems = [](const StripeSubscription& subscription, WideAmounts& into, int sign) {
        for (const StripeSubscription::Item& item : subscription.items.data) {
            const std::optional<std::int64_t> monthly = signedMRRAmount(item);
            if (!monthly.has_value()) {
                continue;
            }
            // Upper-casing joins "usd" and "USD" in one entry. A new key starts at 0, so
            // subtracting works even for a currency that no new subscription has opened.
            into[item.price.currency.toUpper()] += sign * static_cast<Int128>(*monthly);
        }
    };

    WideAmounts recurring;
    WideAmounts movement;
    QSet<QString> activeCustomers;
    QSet<QString> newIDs;
    std::int64_t activeCount = 0;
    std::int64_t churnedCount = 0;
    std::int64_t trialCount = 0;
    for (const StripeSubscription& subscription : subscriptions) {
        if (subscription.status == activeStatus) {
            ++activeCount;
            if (subscription.customer.has_value()) {
                activeCustomers.insert(*subscription.customer);
            }
            addItems(subscription, recurring, 1);
            // Being new is tested only for subscriptions that are active now, so one that is still
            // trialing adds neither to the new ones nor to the movement.
            if (isAtOrAfter(subscription.created, start)) {
                newIDs.insert(subscription.id);
                addItems(subscription, movement, 1);
            }
        } else if (subscription.status == trialingStatus) {
            ++trialCount;
        }
    }
    // New subscriptions are added before churned ones are taken off; with wide sums the order
    // cannot matter, so one pass per list keeps it plain.
    for (const StripeSubscription& subscription : subscriptions) {
        // An end date alone is not churn: the status must also be canceled or unpaid. An end
        // before the period start is left out, as is a subscription without an end date.
        const bool ended =
            subscription.ended_at.has_value() && isAtOrAfter(*subscription.ended_at, start);
        if (ended &&
            (subscription.status == canceledStatus || subscription.status == unpaidStatus)) {
            ++churnedCount;
            addItems(subscription, movement, -1);
        }
    }

    metrics.activeSubscribers = activeCount;
    metrics.activeCustomers = activeCustomers.size();
    metrics.activeTrials = trialCount;
    metrics.newSubscriptions = newIDs.size();
    metrics.churnedSubscriptions = churnedCount;
    // The base is the active subscriptions plus those lost in the period: 2 churned and 8 active
    // give 2 / 10 = 0.2. With neither, the rate stays absent instead of dividing by zero.
    if (churnedCount + activeCount >= 1) {
        metrics.churnRate =
            static_cast<double>(churnedCount) / static_cast<double>(churnedCount + activeCount);
    }
    metrics.monthlyRecurringRevenue = narrowedAmounts(recurring, false);
    // Annual revenue is twelve times the truncated monthly figure, so 100 a week gives 433 * 12 =
    // 5196, not 5200. A currency can have a monthly entry and no annual one when only the product
    // leaves 64 bits.
    for (auto it = metrics.monthlyRecurringRevenue.cbegin();
         it != metrics.monthlyRecurringRevenue.cend(); ++it) {
        std::int64_t annual = 0;
        if (!__builtin_mul_overflow(it.value(), std::int64_t{12}, &annual)) {
            metrics.annualRecurringRevenue.insert(it.key(), annual);
        }
    }
    metrics.mrrMovement = narrowedAmounts(movement, true);
    // Can be negative: 3 new and 5 churned give -2.
    metrics.activeSubscribersMovement = metrics.newSubscriptions - metrics.churnedSubscriptions;
    return metrics;
}

// Works on a copy of this value and takes the period from metricsPeriod, so the customers are
// measured against the same kind of period as the base figures. Active customers are counted again
// from the given subscriptions and replace the earlier count.
StripeSubscriptionMetrics StripeSubscriptionMetrics::includingCustomerAggregates(
    const std::vector<StripeCustomer>& customers,
    const std::vector<StripeSubscription>& subscriptions, const Clock& clock) const {
    const QDateTime start = startDate(metricsPeriod, clock);
    QSet<QString> newCustomerIDs;
    for (const StripeCustomer& customer : customers) {
        if (isAtOrAfter(customer.created, start)) {
            newCustomerIDs.insert(customer.id);
        }
    }
    const QSet<QString> active = activeCustomerIDs(subscriptions);

    StripeSubscriptionMetrics result = *this;
    result.newCustomers = newCustomerIDs.size();
    result.activeCustomers = active.size();
    result.customerConversionRate.reset();
    // Without new customers there is nothing to divide by, so the rate stays absent and differs
    // from a real rate of 0.
    if (!newCustomerIDs.isEmpty()) {
        // intersect changes the set it is called on, hence the temporary copy; newCustomerIDs is
        // still needed whole as the divisor. With 4 new customers, 1 of them active, the rate is
        // 0.25.
        const qsizetype converted = QSet<QString>(newCustomerIDs).intersect(active).size();
        result.customerConversionRate =
            static_cast<double>(converted) / static_cast<double>(newCustomerIDs.size());
    }
    // Lifetime figures belong to the customer list they were built from, so they are cleared when
    // the customer figures change. Calling this after includingLifetimeValue would lose that
    // step's results.
    result.lifetimeRevenueByCurrency.clear();
    result.lifetimeCustomerCount.reset();
    result.lifetimePayingCustomerCountByCurrency.clear();
    return result;
}

// Two customer sets drive this step: the cohort decides which invoices count, and the cohort
// members with a subscription decide who counts as a paying subscriber.
StripeSubscriptionMetrics StripeSubscriptionMetrics::includingLifetimeValue(
    const std::vector<StripeCustomer>& customers,
    const std::vector<StripeSubscription>& subscriptions,
    const std::vector<StripePaidInvoice>& invoices) const {
    QSet<QString> cohort;
    for (const StripeCustomer& customer : customers) {
        cohort.insert(customer.id);
    }
    QSet<QString> subscribed;
    for (const StripeSubscription& subscription : subscriptions) {
        if (subscription.customer.has_value()) {
            subscribed.insert(*subscription.customer);
        }
    }

    WideAmounts revenue;
    std::map<QString, QSet<QString>> paying;
    for (const StripePaidInvoice& invoice : invoices) {
        // An invoice counts only when it is paid, has an amount above 0 and names a customer of
        // the cohort. An invoice without a customer cannot be assigned and is skipped.
        if (!invoice.status.has_value() || *invoice.status != paidStatus ||
            invoice.amount_paid <= 0 || !invoice.customer.has_value() ||
            !cohort.contains(*invoice.customer)) {
            continue;
        }
        const QString currency = invoice.currency.toUpper();
        revenue[currency] += invoice.amount_paid;
        // A set per currency, so several invoices of one customer count that customer once, while
        // each invoice adds to the revenue. A customer who pays in two currencies appears under
        // both.
        paying[currency].insert(*invoice.customer);
    }

    StripeSubscriptionMetrics result = *this;
    // A currency whose revenue leaves 64 bits has no lifetime figure at all rather than the sum
    // of the invoices that happened to fit.
    result.lifetimeRevenueByCurrency = narrowedAmounts(revenue, false);
    // This is the divisor of lifetimeValueByCurrency, so it includes customers who have paid
    // nothing.
    result.lifetimeCustomerCount = static_cast<std::int64_t>(customers.size());
    result.lifetimePayingCustomerCountByCurrency.clear();
    const QSet<QString> subscribedCohort = QSet<QString>(cohort).intersect(subscribed);
    for (const auto& [currency, customerIDs] : paying) {
        // A currency whose payers have no subscription still gets an entry, with the count 0;
        // lifetimeValuePerSubscriberByCurrency passes over it.
        result.lifetimePayingCustomerCountByCurrency.insert(
            currency, QSet<QString>(customerIDs).intersect(subscribedCohort).size());
    }
    return result;
}

StripeSubscriptionMetrics StripeSubscriptionMetrics::retainingCustomerAggregates(
    std::optional<std::int64_t> newCustomerCount, std::optional<double> conversionRate,
    std::int64_t activeCustomerCount, bool deduplicated) const {
    StripeSubscriptionMetrics result = *this;
    result.newCustomers = newCustomerCount;
    result.customerConversionRate = conversionRate;
    result.activeCustomers = activeCustomerCount;
    result.activeCustomersAreDeduplicated = deduplicated;
    return result;
}

std::optional<CurrencyAmounts> StripeSubscriptionMetrics::lifetimeValueByCurrency() const {
    // An absent count means the lifetime step has not run, and a count of 0 would be a division by
    // zero; both give no value.
    if (!lifetimeCustomerCount.has_value() || *lifetimeCustomerCount < 1) {
        return std::nullopt;
    }
    CurrencyAmounts result;
    for (auto it = lifetimeRevenueByCurrency.cbegin(); it != lifetimeRevenueByCurrency.cend();
         ++it) {
        // Exact integer rounding: revenue beyond 2^53 keeps every digit.
        if (const auto value = detail::roundedQuotient(it.value(), *lifetimeCustomerCount)) {
            // Revenue of 1000 over 3 customers gives 333, and 500 over 200 is 2.5 and becomes 3.
            result.insert(it.key(), *value);
        }
    }
    if (result.isEmpty()) {
        return std::nullopt;
    }
    return result;
}

// Unlike lifetimeValueByCurrency, the divisor changes with the currency: it is the number of
// subscribed customers who paid in that one.
std::optional<CurrencyAmounts> StripeSubscriptionMetrics::lifetimeValuePerSubscriberByCurrency()
    const {
    if (!lifetimeCustomerCount.has_value()) {
        return std::nullopt;
    }
    CurrencyAmounts result;
    for (auto it = lifetimeRevenueByCurrency.cbegin(); it != lifetimeRevenueByCurrency.cend();
         ++it) {
        // A currency without a count reads as 0 and is skipped just below, which also keeps zero
        // out of the division.
        const std::int64_t subscribers = lifetimePayingCustomerCountByCurrency.value(it.key(), 0);
        if (subscribers <= 0) {
            continue;
        }
        if (const auto value = detail::roundedQuotient(it.value(), subscribers)) {
            result.insert(it.key(), *value);
        }
    }
    if (result.isEmpty()) {
        return std::nullopt;
    }
    return result;
}

namespace {

// Recurring revenue, annual revenue and movement, each summed per currency; false when a sum
// leaves 64 bits.
bool sumAmounts(const std::vector<StripeSubscriptionMetrics>& metrics,
                StripeSubscriptionMetrics& result) {
    // Pointers avoid copying each map. They stay valid because the metrics vector is not changed
    // during this call.
    std::vector<const CurrencyAmounts*> recurring;
    std::vector<const CurrencyAmounts*> annual;
    std::vector<const CurrencyAmounts*> movement;
    for (const StripeSubscriptionMetrics& element : metrics) {
        recurring.push_back(&element.monthlyRecurringRevenue);
        annual.push_back(&element.annualRecurringRevenue);
        movement.push_back(&element.mrrMovement);
    }
    auto recurringSum = summedAmounts(recurring);
    auto annualSum = summedAmounts(annual);
    auto movementSum = summedAmounts(movement);
    // Tested before anything is assigned, so a failed sum leaves result as it was.
    if (!recurringSum || !annualSum || !movementSum) {
        return false;
    }
    result.monthlyRecurringRevenue = std::move(*recurringSum);
    result.annualRecurringRevenue = std::move(*annualSum);
    result.mrrMovement = std::move(*movementSum);
    return true;
}

// The counts come from lists and cached values; a sum that cannot be stated makes the combined
// value unavailable (false), like a dictionary sum that leaves 64 bits. Only the new-customer
// figures are lost when their sum leaves 64 bits.
bool sumCountsAndRates(const std::vector<StripeSubscriptionMetrics>& metrics,
                       StripeSubscriptionMetrics& result) {
    // Adds straight into result, whose counts must be 0 on entry. After a false return some of
    // them are already changed, so the caller has to discard result, as aggregate does.
    double churnSum = 0;
    bool everyElementHasNewCustomers = true;
    bool newCustomersFit = true;
    std::int64_t newCustomerSum = 0;
    double convertedSum = 0;
    for (const StripeSubscriptionMetrics& element : metrics) {
        if (!addChecked(result.activeSubscribers, element.activeSubscribers) ||
            !addChecked(result.activeTrials, element.activeTrials) ||
            !addChecked(result.newSubscriptions, element.newSubscriptions) ||
            !addChecked(result.churnedSubscriptions, element.churnedSubscriptions) ||
            !addChecked(result.activeSubscribersMovement, element.activeSubscribersMovement)) {
            return false;
        }
        // An account without a churn rate counts as 0 but still weighs in the mean: 0.2 and an
        // absent rate give 0.1.
        churnSum += element.churnRate.value_or(0.0);
        // One account without a new-customer count makes the combined count and conversion rate
        // absent, since a sum over the others would look complete. The loop goes on because the
        // remaining counts are still needed.
        if (!element.newCustomers.has_value()) {
            everyElementHasNewCustomers = false;
            continue;
        }
        // The flag is tested first, so nothing is added to the total once it has overflowed.
        newCustomersFit = newCustomersFit && addChecked(newCustomerSum, *element.newCustomers);
        // Recovers the number of converted customers from each rate, so that larger accounts weigh
        // more. 4 new at 0.25 and 6 new at 0.5 are 1 + 3 = 4 converted out of 10, a combined rate
        // of 0.4. An absent rate counts as none converted.
        convertedSum += static_cast<double>(*element.newCustomers) *
                        element.customerConversionRate.value_or(0.0);
    }
    // A plain mean, as each account's own rate is what its card shows.
    result.churnRate = churnSum / static_cast<double>(metrics.size());
    if (everyElementHasNewCustomers && newCustomersFit) {
        result.newCustomers = newCustomerSum;
        // A sum of 0 is kept as the count, but the conversion rate stays absent because there is
        // nothing to divide by.
        if (newCustomerSum != 0) {
            result.customerConversionRate = convertedSum / static_cast<double>(newCustomerSum);
        }
    }
    return true;
}

// Distinct customers cannot be added across accounts: only a single account keeps its customer
// count and lifetime figures.
void carryCustomerFigures(const std::vector<StripeSubscriptionMetrics>& metrics,
                          StripeSubscriptionMetrics& result) {
    if (metrics.size() != 1) {
        // The flag tells readers that the 0 means "not known" and not "no customers". The lifetime
        // fields keep their empty defaults.
        result.activeCustomersAreDeduplicated = false;
        result.activeCustomers = 0;
        return;
    }
    const StripeSubscriptionMetrics& only = metrics.front();
    result.activeCustomersAreDeduplicated = only.activeCustomersAreDeduplicated;
    // A single element can itself be a combined value; its customer count is then not distinct,
    // and the result carries 0 with the flag still false.
    result.activeCustomers = only.activeCustomersAreDeduplicated ? only.activeCustomers : 0;
    if (only.lifetimeCustomerCount.has_value()) {
        // One dictionary has distinct keys, so its sum is itself and cannot fail.
        result.lifetimeRevenueByCurrency = only.lifetimeRevenueByCurrency;
        result.lifetimeCustomerCount = only.lifetimeCustomerCount;
        result.lifetimePayingCustomerCountByCurrency = only.lifetimePayingCustomerCountByCurrency;
    }
}

}  // namespace

// All values must share the requested period, because counts over different spans cannot be added.
// The three helpers then fill one result, and a failure of either sum drops it whole, so no partly
// filled value gets out.
std::optional<StripeSubscriptionMetrics> StripeSubscriptionMetrics::aggregate(
    const std::vector<StripeSubscriptionMetrics>& metrics, StripeReportingPeriod period) {
    if (metrics.empty()) {
        return std::nullopt;
    }
    for (const StripeSubscriptionMetrics& element : metrics) {
        if (element.metricsPeriod != period) {
            return std::nullopt;
        }
    }
    // Starts from the defaults, which gives sumCountsAndRates the zero counts it adds to.
    StripeSubscriptionMetrics result;
    result.metricsPeriod = period;
    if (!sumAmounts(metrics, result) || !sumCountsAndRates(metrics, result)) {
        return std::nullopt;
    }
    carryCustomerFigures(metrics, result);
    return result;
}

// The first entry of an id wins, so when repeats differ, for example in status, the earlier one
// decides the figures.
std::vector<StripeSubscription> StripeSubscriptionMetrics::uniqueSubscriptions(
    const std::vector<StripeSubscription>& subscriptions, const QSet<QString>& excluding) {
    std::vector<StripeSubscription> result;
    QSet<QString> seen;
    for (const StripeSubscription& subscription : subscriptions) {
        if (excluding.contains(subscription.id) || seen.contains(subscription.id)) {
            continue;
        }
        seen.insert(subscription.id);
        result.push_back(subscription);
    }
    return result;
}

// Ids are distinct within one account only: the same id under two accounts counts twice. The
// exclusions are also looked up per account, so an id excluded for one still counts for another.
std::optional<std::int64_t> StripeSubscriptionMetrics::activeTrialCount(
    const QHash<QString, std::vector<StripeSubscription>>& subscriptionsByAccountID,
    const QSet<QString>& accountIDs, const QHash<QString, QSet<QString>>& excluding) {
    if (accountIDs.isEmpty()) {
        return std::nullopt;
    }
    std::int64_t total = 0;
    for (const QString& accountID : accountIDs) {
        const auto subscriptions = subscriptionsByAccountID.constFind(accountID);
        // A missing list makes the whole total absent, as a sum over the other accounts would be
        // too low. An account with an empty list is known and adds 0.
        if (subscriptions == subscriptionsByAccountID.cend()) {
            return std::nullopt;
        }
        // An account without an entry gets an empty set, so nothing is excluded for it.
        const QSet<QString> excluded = excluding.value(accountID);
        QSet<QString> trialing;
        for (const StripeSubscription& subscription : *subscriptions) {
            if (subscription.isTrialing() && !excluded.contains(subscription.id)) {
                trialing.insert(subscription.id);
            }
        }
        if (!addChecked(total, trialing.size())) {
            return std::nullopt;
        }
    }
    return total;
}

}  // namespace vk
