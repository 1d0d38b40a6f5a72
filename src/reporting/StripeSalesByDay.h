#pragma once

#include "stripe/StripeBalanceTransaction.h"
#include "stripe/StripeSalesCategory.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <optional>
#include <vector>

namespace vk::stripe_sales {

// One local day's sales (charges and refunds) in one currency, in major units.
struct DayTotal {
    QDateTime day;  // start of the local day
    // The category when the totals are kept apart by category; none when they are summed.
    std::optional<StripeSalesCategory> category;
    double amount = 0;  // refunds are negative

    friend bool operator==(const DayTotal&, const DayTotal&) = default;
};

// The sales of `currency` (any letter case) per local day of `zone`, days ascending and, with
// `byCategory`, each day's charges before its refunds. Other transactions are ignored; a total
// that does not fit in 64 bits is left out rather than shown wrong.
std::vector<DayTotal> dailyTotals(const std::vector<StripeBalanceTransaction>& transactions,
                                  const QString& currency, const QTimeZone& zone, bool byCategory);

}  // namespace vk::stripe_sales
