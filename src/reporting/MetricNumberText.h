#pragma once

#include <QString>

#include <optional>

namespace vk::metric_text {

// Number texts of the metric cards, the charts' axis labels and the combined totals, all in the
// en_US conventions the rest of the application's money texts use. Each gives nothing when the
// value is not finite or the formatter has no text for it.

// `amount` in major units as currency of `currencyCode` (compared upper-cased), with between
// `minFraction` and `maxFraction` fraction digits: (1700, "usd", 0, 2) gives "$1,700".
std::optional<QString> currencyText(double amount, const QString& currencyCode, int minFraction,
                                    int maxFraction);

// The currency's usual number of fraction digits, but no more than `maxFraction`: (1700, "usd",
// 2) gives "$1,700.00", (1500, "jpy", 2) gives "¥1,500" and (1500.5, "jpy", 2) "¥1,500.5".
std::optional<QString> currencyTextAtMost(double amount, const QString& currencyCode,
                                          int maxFraction);

// A ratio as a percentage with at most `maxFraction` fraction digits: 0.125 gives "12.5%".
std::optional<QString> percentText(double ratio, int maxFraction = 2);

// A plain number with between `minFraction` and `maxFraction` fraction digits, with or without
// digit grouping: (3.14159, 0, 2, false) gives "3.14".
std::optional<QString> numberText(double value, int minFraction, int maxFraction, bool grouping);

}  // namespace vk::metric_text
