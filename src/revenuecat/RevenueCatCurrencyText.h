#pragma once

#include <QString>

#include <optional>

namespace vk::revenuecat {

// `amount` (major units) in the en_US currency style of `currencyCode`, with at most two fraction
// digits: 9.99 in USD gives "$9.99", 1200 in JPY "¥1,200". Nothing when the amount is not finite
// or the code is no three-letter currency code.
std::optional<QString> currencyText(double amount, const QString& currencyCode);

}  // namespace vk::revenuecat
