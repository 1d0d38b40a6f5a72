#include "revenuecat/RevenueCatCurrencyText.h"

#include "platform/CurrencyFormatter.h"

#include <algorithm>

namespace vk::revenuecat {

std::optional<QString> currencyText(double amount, const QString& currencyCode) {
    // The currency's own digits, capped at two: yen keep none, dinars are cut to two.
    const std::optional<int> digits = CurrencyFormatter::currencyDigits(currencyCode);
    if (!digits) {
        return std::nullopt;
    }
    const int minimum = std::clamp(*digits, 0, 2);
    return CurrencyFormatter::format(amount, currencyCode, {{minimum, 2}});
}

}  // namespace vk::revenuecat
