/*
 * Adds up charges and refunds in whole minor units, one bucket per local day, and converts to
 * major units only at the end, so rounding errors cannot build up.
 */
#include "reporting/StripeSalesByDay.h"

#include "stripe/StripeMoney.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <utility>

namespace vk::stripe_sales {

std::vector<DayTotal> dailyTotals(const std::vector<StripeBalanceTransaction>& transactions,
                                  const QString& currency, const QTimeZone& zone, bool byCategory) {
    struct Sum {
        std::int64_t value = 0;
        bool overflowed = false;
    };
    // Keyed by day, then by the category's raw value, so "charge" sorts before "refund".
    std::map<std::pair<QDateTime, std::string_view>, Sum> buckets;
    for (const StripeBalanceTransaction& transaction : transactions) {
        const auto category = transaction.salesCategory();
        if (transaction.currency.compare(currency, Qt::CaseInsensitive) != 0 || !category) {
            continue;
        }
        // startOfDay is used instead of 00:00 because a clock change can skip midnight in some
        // zones.
        const QDateTime day =
            QDateTime::fromSecsSinceEpoch(transaction.created, zone).date().startOfDay(zone);
        // Without byCategory both kinds share one bucket and net out: 1000 and -300 leave 700, or
        // 7.0 when the exponent is 2.
        Sum& sum = buckets[{day, byCategory ? rawValue(*category) : std::string_view()}];
        // The flag sticks: after an overflow the sum holds a wrapped value, and later amounts must
        // not make it look valid.
        if (!sum.overflowed && __builtin_add_overflow(sum.value, transaction.amount, &sum.value)) {
            sum.overflowed = true;
        }
    }
    std::vector<DayTotal> result;
    const double scale = std::pow(10.0, StripeMoney::minorUnitExponent(currency.toUpper()));
    for (const auto& [key, sum] : buckets) {
        if (sum.overflowed) {
            continue;
        }
        std::optional<StripeSalesCategory> category;
        if (byCategory) {
            category = key.second == rawValue(StripeSalesCategory::charge)
                           ? StripeSalesCategory::charge
                           : StripeSalesCategory::refund;
        }
        result.push_back({key.first, category, static_cast<double>(sum.value) / scale});
    }
    return result;
}

}  // namespace vk::stripe_sales
