/*
 * Turns metric values into card and row texts, picks the RevenueCat metrics that the catalogue
 * does not cover, and computes the Stripe rates record by record. A card value is judged as money,
 * percentage or plain number by its unit, identifier and title, a row value by its unit alone. Row
 * texts fall back to a bare number when the formatter has none, while money and percentages on a
 * card then stay empty.
 */
#include "reporting/MetricValueText.h"

#include "reporting/MetricNumberText.h"
#include "reporting/SubscriptionMetricCatalogue.h"
#include "stripe/StripeMoney.h"

#include <QCollator>
#include <QLocale>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vk::metric_text {

namespace {

QString fallbackNumber(double value) {
    // Up to 15 significant digits without grouping, independent of the locale. It also covers
    // values the formatter refuses, so NaN still gets a text.
    return QString::number(value, 'g', 15);
}

double asRatio(double value) {
    // A value above 1 is taken as a percentage already, anything else as a ratio: 12.5 becomes
    // 0.125 and 0.125 stays, and both read "12.5%". Exactly 1 counts as a ratio and reads "100%".
    return value > 1 ? value / 100 : value;
}

// A number with up to two fraction digits and grouping, as the per-row values read.
QString plainNumber(double value) {
    return numberText(value, 0, 2, true).value_or(fallbackNumber(value));
}

// A value by its unit: "%" a percentage, "$" money in `dollarCurrency`, any other three-letter
// unit money in that currency, else a number followed by the unit ("#" marks a plain count).
QString valueByUnit(double value, const QString& unit, const QString& dollarCurrency) {
    if (unit == QLatin1String("%")) {
        return percentText(asRatio(value), 2).value_or(fallbackNumber(value));
    }
    // The length alone marks a unit as a currency code. If the formatter has no text for that
    // code, the bare number is shown without the unit.
    if (unit == QLatin1String("$") || unit.size() == 3) {
        const QString code = unit == QLatin1String("$") ? dollarCurrency : unit.toUpper();
        return currencyTextAtMost(value, code, 2).value_or(fallbackNumber(value));
    }
    QString text = plainNumber(value);
    // 3 with the unit "days" reads "3 days"; with "#" or no unit it reads "3".
    if (!unit.isEmpty() && unit != QLatin1String("#")) {
        text += QLatin1Char(' ') + unit;
    }
    return text;
}

}  // namespace

QString formattedMoneyTotals(const QMap<QString, std::int64_t>& totals) {
    QStringList parts;
    // QMap iterates in key order, so the currencies keep the same order from one redraw to the
    // next. An empty map gives an empty text.
    for (auto it = totals.constBegin(); it != totals.constEnd(); ++it) {
        parts.append(StripeMoney{it.value(), it.key()}.formatted());
    }
    return parts.join(QStringLiteral(" \u00B7 "));
}

std::optional<QString> formattedPercent(std::optional<double> ratio) {
    if (!ratio || !std::isfinite(*ratio)) {
        return std::nullopt;
    }
    // The ratio is taken as it is, without the guess made in asRatio, so 1.5 reads "150%".
    return percentText(*ratio, 2);
}

std::optional<QString> revenueCatCardValue(const RevenueCatOverviewMetric& metric,
                                           const QString& cardTitle,
                                           const std::optional<QString>& reportCurrency) {
    static const QSet<QString> moneyUnits{
        QStringLiteral("$"),   QStringLiteral("USD"), QStringLiteral("EUR"), QStringLiteral("GBP"),
        QStringLiteral("AUD"), QStringLiteral("CAD"), QStringLiteral("JPY"), QStringLiteral("BRL"),
        QStringLiteral("KRW"), QStringLiteral("CNY"), QStringLiteral("MXN")};
    static const QSet<QString> moneyIDs{
        QStringLiteral("mrr"), QStringLiteral("arr"), QStringLiteral("mrr_movement"),
        QStringLiteral("ltv_per_customer"), QStringLiteral("ltv_per_paying_customer")};
    static const QSet<QString> percentIDs{
        QStringLiteral("churn"), QStringLiteral("conversion_to_paying"),
        QStringLiteral("trial_conversion"), QStringLiteral("refund_rate")};
    // Money is decided before percentages, by unit or by identifier. The unit only marks the value
    // as money; the currency written is reportCurrency, or USD when there is none.
    if (moneyUnits.contains(metric.unit.toUpper()) || moneyIDs.contains(metric.id)) {
        return currencyText(metric.value, reportCurrency.value_or(QStringLiteral("USD")), 2, 2);
    }
    // The title or the identifier settles it when the unit is not "%": a refund_rate of 4.2 reads
    // "4.2%".
    if (metric.unit == QLatin1String("%") || cardTitle.contains(QLatin1Char('%')) ||
        percentIDs.contains(metric.id)) {
        return percentText(asRatio(metric.value), 2);
    }
    return plainNumber(metric.value);
}

QString additionalMetricValue(const RevenueCatOverviewMetric& metric,
                              const std::optional<QString>& reportCurrency) {
    // Trimming matters because valueByUnit compares the unit exactly; " % " would otherwise count
    // as a three-letter currency code.
    return valueByUnit(metric.value, metric.unit.trimmed(),
                       reportCurrency.value_or(QStringLiteral("USD")));
}

QString projectMetricValue(const RevenueCatOverviewMetric& metric) {
    // No report currency is at hand here, so "$" stands for USD.
    return valueByUnit(metric.value, metric.unit, QStringLiteral("USD"));
}

std::vector<RevenueCatOverviewMetric> additionalMetrics(
    const std::map<QString, RevenueCatOverviewMetric>& metrics) {
    const QStringList covered = metric_catalogue::coveredRevenueCatIDs();
    std::vector<RevenueCatOverviewMetric> result;
    for (const auto& [id, metric] : metrics) {
        // The metric's own id decides, not the key it is stored under.
        if (!covered.contains(metric.id)) {
            result.push_back(metric);
        }
    }
    QCollator collator(QLocale(QLocale::English, QLocale::UnitedStates));
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Names that compare equal, such as two differing only in case, keep the key order of the map,
    // so the rows do not swap between calls.
    std::stable_sort(result.begin(), result.end(),
                     [&](const RevenueCatOverviewMetric& a, const RevenueCatOverviewMetric& b) {
                         return collator.compare(a.name, b.name) < 0;
                     });
    return result;
}

std::optional<double> stripeRefundRate(const std::vector<StripeBalanceTransaction>& transactions,
                                       const QString& currency) {
    // Passes the address of the one list, so both overloads share the same arithmetic and no
    // transaction is copied.
    return stripeRefundRate(
        std::vector<const std::vector<StripeBalanceTransaction>*>{&transactions}, currency);
}

std::optional<double> stripeRefundRate(
    const std::vector<const std::vector<StripeBalanceTransaction>*>& lists,
    const QString& currency) {
    std::int64_t charged = 0;
    std::int64_t refunded = 0;
    for (const std::vector<StripeBalanceTransaction>* list : lists) {
        for (const StripeBalanceTransaction& transaction : *list) {
            if (transaction.currency.compare(currency, Qt::CaseInsensitive) != 0) {
                continue;
            }
            const QString category =
                transaction.reporting_category.value_or(transaction.type).toLower();
            // Points at the sum this record belongs to. Any category other than charge or refund
            // leaves it null, and the record is skipped.
            std::int64_t* sum = category == QLatin1String("charge")   ? &charged
                                : category == QLatin1String("refund") ? &refunded
                                                                      : nullptr;
            if (sum == nullptr) {
                continue;
            }
            // |INT64_MIN| does not fit: such an amount makes the rate unavailable.
            if (transaction.amount == std::numeric_limits<std::int64_t>::min()) {
                return std::nullopt;
            }
            // Magnitudes are summed because the sign may differ between charges and refunds: a
            // charge of 10000 and a refund of -2500 give 0.25.
            const std::int64_t magnitude =
                transaction.amount < 0 ? -transaction.amount : transaction.amount;
            if (__builtin_add_overflow(*sum, magnitude, sum)) {
                return std::nullopt;
            }
        }
    }
    if (charged <= 0) {
        return std::nullopt;
    }
    return static_cast<double>(refunded) / static_cast<double>(charged);
}

std::optional<double> stripeTrialConversionRate(
    const std::vector<StripeSubscription>& subscriptions, const QDateTime& start,
    const QDateTime& end) {
    // The range is compared in whole epoch seconds, like trial_end, and both ends count as inside.
    const qint64 from = start.toSecsSinceEpoch();
    const qint64 to = end.toSecsSinceEpoch();
    int resolved = 0;
    int converted = 0;
    for (const StripeSubscription& subscription : subscriptions) {
        if (!subscription.trial_end || *subscription.trial_end < from ||
            *subscription.trial_end > to) {
            continue;
        }
        ++resolved;
        // A trial that ended in the range counts as converted if the subscription is active, or if
        // it ended no earlier than the trial did. With trial_end 1000, an ended_at of 1500
        // converts and 900 does not; a subscription neither active nor ended raises only the
        // resolved count.
        if (subscription.status == QLatin1String("active") ||
            (subscription.ended_at && *subscription.ended_at >= *subscription.trial_end)) {
            ++converted;
        }
    }
    // Without a trial ending in the range there is no rate, which differs from a rate of 0. Three
    // conversions out of four give 0.75.
    if (resolved == 0) {
        return std::nullopt;
    }
    return static_cast<double>(converted) / static_cast<double>(resolved);
}

}  // namespace vk::metric_text
