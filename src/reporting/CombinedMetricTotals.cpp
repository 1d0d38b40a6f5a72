/*
 * Adds a Stripe figure to a RevenueCat figure for a metric card and returns display text, or
 * nothing once an input is missing or contradictory. summedValue picks the route by card kind,
 * runs the callbacks in Sources it needs, and passes their results to formatCombinedCount for
 * counts or combinedMoney for money; revenue arrives already formatted. The overlap context must
 * be obtained before the Stripe figures, because its exclusions decide which subscriptions those
 * leave out.
 */
#include "reporting/CombinedMetricTotals.h"

#include "reporting/MetricNumberText.h"
#include "stripe/StripeMoney.h"

#include <cmath>

namespace vk::combined_metric {

namespace {

// An account may be listed with an empty set, so a non-empty map alone proves no overlap: one
// account with no identifiers gives false.
bool anyExclusion(const OverlapContext& context) {
    for (const auto& [account, ids] : context.exclusions) {
        if (!ids.isEmpty()) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<QString> formatCombinedCount(double revenueCatValue, std::int64_t stripeCount,
                                           bool allowsNegative) {
    const double total = static_cast<double>(stripeCount) + revenueCatValue;
    // 2^63 is exactly representable; the range is [-2^63, 2^63).
    constexpr double limit = 9223372036854775808.0;
    // A RevenueCat value of 12.5 plus 3 Stripe subscribers is 15.5, which truncates to 15 and is
    // refused rather than rounded. The upper bound is exclusive because 2^63 itself does not fit a
    // signed 64-bit integer.
    if (!std::isfinite(total) || std::trunc(total) != total || total < -limit || total >= limit) {
        return std::nullopt;
    }
    if (total < 0 && !allowsNegative) {
        return std::nullopt;
    }
    return metric_text::numberText(total, 0, 0, true);
}

std::optional<QString> combinedMoney(const RevenueCatOverviewMetric& revenueCat,
                                     const std::optional<QString>& revenueCatCurrency,
                                     const QMap<QString, std::int64_t>& stripeTotals) {
    // A unit of "$" does not say which dollar, so the reported currency decides, with USD as the
    // fallback; a unit such as "eur" becomes "EUR".
    const QString code =
        (revenueCat.unit == QLatin1String("$") ? revenueCatCurrency.value_or(QStringLiteral("USD"))
                                               : revenueCat.unit)
            .toUpper();
    if (code.size() != 3) {
        return std::nullopt;
    }
    std::int64_t stripeSum = 0;
    // One total in another currency voids the whole sum. With no totals the sum stays 0 and the
    // RevenueCat value stands alone.
    for (auto it = stripeTotals.constBegin(); it != stripeTotals.constEnd(); ++it) {
        if (it.key().toUpper() != code ||
            __builtin_add_overflow(stripeSum, it.value(), &stripeSum)) {
            return std::nullopt;
        }
    }
    // Summing in integers keeps the Stripe side exact up to here: 1250 with an exponent of 2
    // becomes 12.5, and a RevenueCat value of 40 makes 52.5.
    const double stripeMajor =
        static_cast<double>(stripeSum) / std::pow(10.0, StripeMoney::minorUnitExponent(code));
    const double total = revenueCat.value + stripeMajor;
    if (!std::isfinite(total)) {
        return std::nullopt;
    }
    return metric_text::currencyTextAtMost(total, code, 2);
}

std::optional<QString> summedValue(MetricCardKind kind, const Sources& sources) {
    if (kind == MetricCardKind::revenue) {
        if (!sources.hasStripeModel || !sources.combinedRevenue) {
            return std::nullopt;
        }
        return sources.combinedRevenue();
    }
    if (kind != MetricCardKind::subscribers && kind != MetricCardKind::activeTrials &&
        kind != MetricCardKind::mrr && kind != MetricCardKind::arr) {
        return std::nullopt;
    }
    if (!sources.revenueCatMetric) {
        return std::nullopt;
    }
    const RevenueCatOverviewMetric& metric = *sources.revenueCatMetric;
    const double revenueCatValue = metric.value;

    if (kind == MetricCardKind::activeTrials) {
        if (!sources.hasStripeModel || !sources.trialIdentifiers || !sources.overlapContext ||
            !sources.activeTrialCount) {
            return std::nullopt;
        }
        // Trials are matched by their own identifiers, whereas the other cards pass none and get
        // the active subscriptions.
        const auto trials = sources.trialIdentifiers();
        if (!trials) {
            return std::nullopt;
        }
        const auto context = sources.overlapContext(*trials);
        if (!context) {
            return std::nullopt;
        }
        const auto count = sources.activeTrialCount(*context);
        if (!count) {
            return std::nullopt;
        }
        return formatCombinedCount(revenueCatValue, *count, false);
    }

    // Subscribers, MRR and ARR: the Stripe subscriptions RevenueCat reports as active leave the
    // Stripe side first.
    if (!sources.overlapContext) {
        return std::nullopt;
    }
    const auto context = sources.overlapContext(std::nullopt);
    if (!context) {
        return std::nullopt;
    }
    // RevenueCat counting nothing while it reports Stripe subscriptions contradicts itself.
    if (!(revenueCatValue > 0) && anyExclusion(*context)) {
        // A NaN value ends here too, because the test asks for "not greater than zero".
        return std::nullopt;
    }
    if (!sources.hasStripeModel || !sources.recurringMetrics) {
        return std::nullopt;
    }
    const auto stripe = sources.recurringMetrics(context->exclusions);
    if (!stripe) {
        return std::nullopt;
    }
    if (kind == MetricCardKind::subscribers) {
        return formatCombinedCount(revenueCatValue, stripe->activeSubscribers, false);
    }
    return combinedMoney(metric, sources.revenueCatCurrency,
                         kind == MetricCardKind::mrr ? stripe->monthlyRecurringRevenue
                                                     : stripe->annualRecurringRevenue);
}

}  // namespace vk::combined_metric
