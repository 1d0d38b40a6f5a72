/*
 * Holds the two fixed tables of metric cards and turns a card plus the Stripe figures into the
 * card's value text. Each table is built on its first use and then handed out by reference, while
 * visibleMetrics gives its caller a copy to cut down. stripeValue looks at nothing but a card's
 * kind, so the tables and its switches belong together: a new card needs an entry here and a case
 * there, or its Stripe value stays empty.
 */
#include "reporting/SubscriptionMetricCatalogue.h"

#include "platform/StringCatalog.h"
#include "reporting/MetricValueText.h"

namespace vk {

// Must spell the modes as metricModeFromStored reads them; if the two drift apart, a stored
// advanced choice comes back as simple.
QString rawValue(MetricMode mode) {
    return mode == MetricMode::advanced ? QStringLiteral("advanced") : QStringLiteral("simple");
}

// The match is exact and case-sensitive, so "Advanced" and an empty string both give simple.
MetricMode metricModeFromStored(const QString& stored) {
    return stored == QLatin1String("advanced") ? MetricMode::advanced : MetricMode::simple;
}

namespace metric_catalogue {

namespace {

using Kind = MetricCardKind;
using Tint = MetricTint;

// Each id is read as Latin-1, so the literals in the tables should stay plain ASCII. Their order
// is kept, because it is the order of preference.
QStringList ids(std::initializer_list<const char*> list) {
    QStringList result;
    for (const char* id : list) {
        result.append(QLatin1String(id));
    }
    return result;
}

std::optional<QString> none() {
    return std::nullopt;
}

}  // namespace

// The static is initialised once, even with several threads calling, and the reference stays valid
// until the program ends. The titles and details keep the text uiText returned on that first call.
// The order of the entries matters too: visibleMetrics keeps the front of the list, so moving a
// card changes what a limited grid shows.
const std::vector<SubscriptionMetric>& simpleMetrics() {
    static const std::vector<SubscriptionMetric> metrics{
        {Kind::mrr, uiText("MRR"), QStringLiteral("chart.line.uptrend.xyaxis"), Tint::blue,
         uiText("Monthly recurring revenue"), none(), ids({"mrr", "monthly_recurring_revenue"})},
        {Kind::revenue, uiText("Revenue"), QStringLiteral("dollarsign.circle.fill"), Tint::green,
         uiText("Gross revenue for the selected period"), none(), ids({"revenue"})},
        {Kind::arr, uiText("ARR"), QStringLiteral("chart.bar.fill"), Tint::purple,
         uiText("Annual recurring revenue"), none(), ids({"arr", "annual_recurring_revenue"})},
        {Kind::subscribers, uiText("Subscribers"), QStringLiteral("person.2.fill"), Tint::pink,
         uiText("Active paid subscriptions"), none(),
         ids({"actives", "active_subscriptions", "active_subscribers"})},
        {Kind::activeTrials, uiText("Active Trials"), QStringLiteral("clock.fill"), Tint::orange,
         uiText("Trials currently active"), none(), ids({"active_trials", "trials"})},
        {Kind::customers, uiText("Customers"), QStringLiteral("person.crop.circle.fill"),
         Tint::cyan,
         uiText("New customers during the selected period. Stripe and RevenueCat do not "
                "share a reliable customer identity for deduplication, so provider "
                "values stay separate."),
         uiText("Stripe did not return customer data for this period."),
         ids({"customers_new", "new_customers"})},
        {Kind::activeCustomers, uiText("Active Customers"), QStringLiteral("person.3.fill"),
         Tint::blue,
         uiText("Provider counts are shown separately because RevenueCat and Stripe do "
                "not expose a shared customer identity for reliable deduplication. "
                "Stripe counts across multiple accounts stay unavailable because "
                "customer IDs are account-scoped."),
         uiText("Stripe cannot verify unique active customers across multiple "
                "accounts."),
         ids({"customers_active", "active_customers"})},
        {Kind::activesMovement, uiText("Actives Movement"), QStringLiteral("arrow.up.arrow.down"),
         Tint::teal,
         uiText("RevenueCat reports period-over-period movement. Stripe\u2019s value is "
                "an estimate from subscriptions created and ended during the period, so "
                "the two are shown separately."),
         none(), ids({"actives_movement"})},
        {Kind::newPaidSubs, uiText("New Paid Subs"), QStringLiteral("person.badge.plus"),
         Tint::teal,
         uiText("RevenueCat counts trial conversions, resubscriptions, and product "
                "changes; Stripe\u2019s available subscription snapshot cannot identify "
                "all of those events, so provider values stay separate."),
         none(), ids({"actives_new"})},
        {Kind::churn, uiText("Churn"), QStringLiteral("arrow.uturn.down"), Tint::red,
         uiText("Subscription churn rate (Stripe: churned \u00F7 active and churned)"), none(),
         ids({"churn"})},
        {Kind::conversion, uiText("Conversion %"), QStringLiteral("percent"), Tint::pink,
         uiText("New Stripe customers with an active paid subscription \u00F7 new "
                "customers"),
         uiText("No new customers in this period."), ids({"conversion_to_paying"})},
        {Kind::mrrMovement, uiText("MRR Movement"), QStringLiteral("chart.xyaxis.line"), Tint::blue,
         uiText("RevenueCat reports its period-over-period MRR changes. Stripe\u2019s "
                "value is an estimate from subscriptions started and ended, so it may "
                "miss trial conversions, product changes, and price changes; provider "
                "values stay separate."),
         none(), ids({"mrr_movement"})},
    };
    return metrics;
}

const std::vector<SubscriptionMetric>& advancedMetrics() {
    static const std::vector<SubscriptionMetric> metrics{
        {Kind::ltv, uiText("LTV"), QStringLiteral("person.crop.circle.badge.dollar"), Tint::green,
         uiText("Cohort lifetime value: paid Stripe invoice amounts since customer "
                "creation \u00F7 customers created in the selected period. Gross before "
                "refunds."),
         uiText("No complete Stripe customer and paid-invoice cohort is available for "
                "this period."),
         ids({"ltv_per_customer"})},
        {Kind::ltvPerSubscriber, uiText("LTV per Subscriber"),
         QStringLiteral("person.text.rectangle"), Tint::green,
         uiText("Paid Stripe invoice amounts since cohort customer creation \u00F7 "
                "cohort customers with a Stripe subscription and a paid invoice. Gross "
                "before refunds."),
         uiText("No paying Stripe subscriber cohort is available for this period."),
         ids({"ltv_per_paying_customer"})},
        {Kind::trialConversion, uiText("Trial Conversion"),
         QStringLiteral("arrow.left.arrow.right"), Tint::purple,
         uiText("Stripe subscriptions whose trial ended in this period and subsequently "
                "reached paid status \u00F7 resolved trials"),
         uiText("No resolved Stripe trials ended in this period."),
         ids({"trial_conversion_rate", "trial_conversion"})},
        {Kind::refundRate, uiText("Refund Rate"), QStringLiteral("arrow.uturn.backward.circle"),
         Tint::orange, uiText("Refunded amount \u00F7 charged amount, in the selected currency"),
         uiText("No Stripe charges in the selected currency for this period."),
         ids({"refund_rate"})},
    };
    return metrics;
}

// Works on a copy, so cutting the list never touches the shared table.
std::vector<SubscriptionMetric> visibleMetrics(MetricMode mode, std::optional<int> limit) {
    std::vector<SubscriptionMetric> result =
        mode == MetricMode::advanced ? advancedMetrics() : simpleMetrics();
    // A limit only ever shortens the list. Of the twelve simple cards, a limit of 4 keeps MRR to
    // Subscribers and 0 keeps none, while 20 changes nothing. A negative limit is ignored and does
    // not count as 0, so -1 also gives all twelve.
    if (limit && *limit >= 0 && static_cast<std::size_t>(*limit) < result.size()) {
        result.resize(static_cast<std::size_t>(*limit));
    }
    return result;
}

QStringList coveredRevenueCatIDs() {
    QStringList result;
    // Pointers are listed because an initializer_list cannot hold references; they stay valid as
    // both tables are static. Simple cards come first, and an id that stood on two cards would
    // appear twice.
    for (const auto* list : {&simpleMetrics(), &advancedMetrics()}) {
        for (const SubscriptionMetric& metric : *list) {
            result.append(metric.revenueCatIDs);
        }
    }
    return result;
}

// Works in two passes: first the cards whose figures stand outside `metrics`, then those that need
// it. An empty result means there is no value to show, which is different from a count of "0".
std::optional<QString> stripeValue(const SubscriptionMetric& metric,
                                   const StripeMetricFigures& figures) {
    using metric_text::formattedMoneyTotals;
    using metric_text::formattedPercent;
    // Writes plain digits without group separators, whatever the locale: 12500 becomes "12500".
    const auto count = [](std::int64_t value) { return QString::number(value); };
    // These three must be answered before the check on `metrics` below. Otherwise a known revenue
    // text or refund rate would vanish whenever the subscription metrics are absent.
    switch (metric.kind) {
        case Kind::revenue:
            return figures.revenueValue;
        case Kind::trialConversion:
            return formattedPercent(figures.trialConversionRate);
        case Kind::refundRate:
            return formattedPercent(figures.refundRate);
        default:
            break;
    }
    // Every card from here on reads the metrics, so without them none has a value.
    if (!figures.metrics) {
        return std::nullopt;
    }
    const StripeSubscriptionMetrics& m = *figures.metrics;
    switch (metric.kind) {
        case Kind::mrr:
            return formattedMoneyTotals(m.monthlyRecurringRevenue);
        case Kind::arr:
            return formattedMoneyTotals(m.annualRecurringRevenue);
        case Kind::subscribers:
            return count(m.activeSubscribers);
        case Kind::activeTrials:
            return count(m.activeTrials);
        case Kind::customers:
            // An unknown number of new customers stays empty, so that it is not mistaken for a
            // true zero.
            if (!m.newCustomers) {
                return std::nullopt;
            }
            return count(*m.newCustomers);
        case Kind::activeCustomers:
            // Customer ids are scoped to an account, so a count that was not deduplicated could
            // include one person twice. It is withheld, and the card's stripeUnavailable sentence
            // covers the gap.
            if (!m.activeCustomersAreDeduplicated) {
                return std::nullopt;
            }
            return count(m.activeCustomers);
        case Kind::activesMovement:
            // A loss is written with its minus sign, but a gain gets no plus: -3 gives "-3" and 3
            // gives "3".
            return count(m.activeSubscribersMovement);
        case Kind::newPaidSubs:
            return count(m.newSubscriptions);
        case Kind::churn:
            return formattedPercent(m.churnRate);
        case Kind::conversion:
            return formattedPercent(m.customerConversionRate);
        case Kind::mrrMovement:
            return formattedMoneyTotals(m.mrrMovement);
        // The lifetime values may be missing even when the metrics are there. Wrapping the text in
        // std::optional gives both arms of the conditional a common type.
        case Kind::ltv: {
            const auto values = m.lifetimeValueByCurrency();
            return values ? std::optional(formattedMoneyTotals(*values)) : std::nullopt;
        }
        case Kind::ltvPerSubscriber: {
            const auto values = m.lifetimeValuePerSubscriberByCurrency();
            return values ? std::optional(formattedMoneyTotals(*values)) : std::nullopt;
        }
        // Each current kind is handled in one of the two switches, so only a kind added later
        // without a case would land here. Because of this default, the compiler may not warn about
        // it.
        default:
            break;
    }
    return std::nullopt;
}

}  // namespace metric_catalogue
}  // namespace vk
