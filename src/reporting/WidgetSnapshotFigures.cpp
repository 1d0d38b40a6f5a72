/*
 * Condenses the Stripe and RevenueCat states into one widget record, through static functions that
 * keep no state between calls. snapshot() picks one currency and period, fills the record from top
 * to bottom and asks the other three functions for the parts with rules of their own. Those return
 * an empty optional when they have no figure to give, and snapshot() passes the gap on instead of
 * writing a zero. The time is corrected only after the total is set, because the correction
 * depends on both.
 */
#include "reporting/WidgetSnapshotFigures.h"

#include "platform/StoredJson.h"
#include "reporting/AllSourcesRevenueSummary.h"
#include "reporting/ProviderRevenueTotal.h"
#include "reporting/RevenueCatReportingFigures.h"
#include "reporting/StripeDashboardFigures.h"
#include "stripe/StripeBalanceTotals.h"
#include "stripe/StripeMoney.h"

namespace vk {

VembaKroltWidgetSnapshot WidgetSnapshotFigures::snapshot(const StripeDashboardState& stripe,
                                                         const RevenueCatReportingState& revenueCat,
                                                         const QDateTime& now,
                                                         const QTimeZone& zone,
                                                         const QLocale& locale) {
    const StripeReportingPeriod period = stripe.menuBarPeriod;
    // One currency serves the total, both provider amounts, the balance and the insights, so the
    // amounts in a record can be compared.
    const QString currency = AllSourcesRevenueSummary::currencyFor(stripe, revenueCat);

    VembaKroltWidgetSnapshot record;
    record.schemaVersion = VembaKroltWidgetSnapshot::currentSchemaVersion;

    // Missing and invalid dates are skipped, so 10:00, none and 10:05 give 10:05; with no usable
    // date the record gets distantPast().
    std::optional<QDateTime> latest;
    for (const std::optional<QDateTime>& date :
         {stripe.lastUpdated, revenueCat.lastUpdated, revenueCat.activitiesUpdatedAt}) {
        if (date && date->isValid() && (!latest || *date > *latest)) {
            latest = date;
        }
    }
    record.updatedAt = latest.value_or(storedjson::distantPast());
    record.period = title(period);
    record.currency = currency;
    record.totalRevenueMinorUnits = AllSourcesRevenueSummary(stripe, revenueCat).amount;
    // A total that rests on saved Stripe figures (Stripe out of reach) is as old as they are.
    if (const std::optional<QDateTime> saved = StripeDashboardFigures::savedSalesTime(stripe);
        saved && record.totalRevenueMinorUnits && *saved < record.updatedAt) {
        // This can only move the time back: a newest update of 10:05 with sales saved at 09:00 is
        // published as 09:00.
        record.updatedAt = *saved;
    }
    // Unlike the total, this keeps the Stripe sales that RevenueCat reports as well.
    record.stripeRevenueMinorUnits =
        StripeDashboardFigures::includedSalesTotal(stripe, currency, period);
    record.revenueCatRevenueMinorUnits = ProviderRevenueTotal::revenueCatMinorUnits(
        AllSourcesRevenueSummary::revenueCatPart(revenueCat, currency, period), currency);
    record.stripeBalanceMinorUnits = availableBalance(stripe, currency);
    record.latestActivity = latestSanitizedActivity(stripe, revenueCat);

    // Without metrics the insights are left as the record was built, so an unknown overlap shows
    // no recurring figures.
    if (const std::optional<StripeSubscriptionMetrics> metrics =
            duplicateAdjustedRecurringMetrics(stripe, revenueCat, now, zone)) {
        // A currency the metrics do not list is shown as zero here, unlike in the balance, where
        // it means absent.
        const auto money = [&currency](const StripeSubscriptionMetrics::CurrencyAmounts& map) {
            return StripeMoney{map.value(currency, 0), currency}.formatted();
        };
        // The cast picks QLocale's integer overload; in a US English locale 1234 subscribers read
        // "1,234".
        record.insights = {
            {QStringLiteral("Monthly recurring"), money(metrics->monthlyRecurringRevenue),
             QStringLiteral("arrow.clockwise")},
            {QStringLiteral("Annual recurring"), money(metrics->annualRecurringRevenue),
             QStringLiteral("calendar")},
            {QStringLiteral("Active subscribers"),
             locale.toString(static_cast<qlonglong>(metrics->activeSubscribers)),
             QStringLiteral("person.2")},
        };
    }
    return record;
}

std::optional<std::int64_t> WidgetSnapshotFigures::availableBalance(
    const StripeDashboardState& stripe, const QString& currency) {
    if (!stripe.balance) {
        return std::nullopt;
    }
    // A currency whose entries overflow maps to none: leaving out the entry that overflows would
    // publish a wrong balance as a real one.
    const StripeBalanceTotals totals = stripeBalanceTotals(stripe.balance->available);
    // Absence has two sources: with totals of USD 1200 and EUR mapped to none, USD gives 1200,
    // while EUR (overflow) and GBP (no entry) both give none.
    const auto found = totals.find(currency);
    return found != totals.end() ? found->second : std::nullopt;
}

std::optional<VembaKroltWidgetSnapshot::Activity> WidgetSnapshotFigures::latestSanitizedActivity(
    const StripeDashboardState& stripe, const RevenueCatReportingState& revenueCat) {
    std::optional<VembaKroltWidgetSnapshot::Activity> best;
    // Only a strictly later date replaces the best, so in a tie the first candidate stays; the
    // Stripe loop must therefore run before the RevenueCat one.
    const auto consider = [&best](VembaKroltWidgetSnapshot::Activity candidate) {
        if (!best || candidate.date > best->date) {
            best = std::move(candidate);
        }
    };
    for (const StripePaymentIntent& payment : stripe.paymentIntents) {
        if (payment.status == QLatin1String("succeeded")) {
            consider({QStringLiteral("Stripe"), payment.date(), payment.receivedMoney().formatted(),
                      QStringLiteral("Payment received")});
        }
    }
    for (const RevenueCatCustomerEvent& event : revenueCat.activities) {
        consider({QStringLiteral("RevenueCat"), event.date(), event.formattedRevenue(),
                  QStringLiteral("Subscription activity")});
    }
    return best;
}

std::optional<StripeSubscriptionMetrics> WidgetSnapshotFigures::duplicateAdjustedRecurringMetrics(
    const StripeDashboardState& stripe, const RevenueCatReportingState& revenueCat,
    const QDateTime& now, const QTimeZone& zone) {
    if (!revenueCat.isConnected) {
        return StripeDashboardFigures::recurringMetrics(stripe, {}, now, zone);
    }
    const std::optional<QSet<QString>> active =
        RevenueCatReportingFigures::activeStripeStoreSubscriptionIdentifiers(
            revenueCat, RevenueCatReportingFigures::revenueScopeProjectIDs(revenueCat));
    // No value means the active identifiers are unknown, which differs from the known empty set
    // below: going on would risk counting a subscription twice.
    if (!active) {
        return std::nullopt;
    }
    // With nothing to match, the matching step and its possible failure are skipped and the
    // metrics are computed without exclusions.
    if (active->isEmpty()) {
        return StripeDashboardFigures::recurringMetrics(stripe, {}, now, zone);
    }
    const std::optional<StripeDashboardFigures::SubscriptionExclusions> matched =
        StripeDashboardFigures::revenueCatMatchedStripeSubscriptions(stripe, *active);
    if (!matched) {
        return std::nullopt;
    }
    return StripeDashboardFigures::recurringMetrics(stripe, *matched, now, zone);
}

}  // namespace vk
