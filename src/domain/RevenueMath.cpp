#include "domain/RevenueMath.h"

#include <cstdint>
#include <limits>
#include <map>
#include <utility>

namespace vk {

RevenueChange RevenueMath::change(const std::optional<Money>& current,
                                  const std::optional<Money>& previous,
                                  bool comparisonIsComplete) const {
    RevenueChange unavailable{std::nullopt, PeriodChange::unavailable()};
    if (!current || !comparisonIsComplete || !previous ||
        current->currencyCode() != previous->currencyCode()) {
        return unavailable;
    }
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(current->minorUnits(), previous->minorUnits(), &difference)) {
        return unavailable;
    }
    Money absolute{difference, current->currencyCode()};
    if (previous->minorUnits() != 0) {
        // Divide first, then multiply by 100, and round nothing: 100 / 300 stays 33.333… to
        // the decimal type's full precision. The sign follows the formula, so a negative
        // previous figure reverses it.
        Decimal percent = Decimal{difference} / Decimal{previous->minorUnits()};
        percent *= 100;
        return RevenueChange{std::move(absolute), PeriodChange::percentage(std::move(percent))};
    }
    return RevenueChange{std::move(absolute), current->minorUnits() == 0
                                                  ? PeriodChange::noChange()
                                                  : PeriodChange::newFigure()};
}

std::expected<std::vector<Money>, RevenueSumError> RevenueMath::sum(
    std::span<const Money> amounts) const {
    // Totals run in 128 bits, so only the final total of a currency has to fit in 64: a list
    // such as (max, 1, -1) adds up whatever its order. The map keeps the codes in ascending order.
    __extension__ typedef __int128 Wide;
    std::map<std::string, Wide> totals;
    for (const Money& amount : amounts) {
        Wide& total = totals[amount.currencyCode()];
        if (__builtin_add_overflow(total, Wide{amount.minorUnits()}, &total)) {
            return std::unexpected(RevenueSumError{amount.currencyCode()});
        }
    }
    std::vector<Money> result;
    result.reserve(totals.size());
    for (const auto& [code, total] : totals) {
        if (total < std::numeric_limits<std::int64_t>::min() ||
            total > std::numeric_limits<std::int64_t>::max()) {
            return std::unexpected(RevenueSumError{code});
        }
        result.emplace_back(static_cast<std::int64_t>(total), code);
    }
    return result;
}

}  // namespace vk
