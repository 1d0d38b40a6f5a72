#pragma once

#include "domain/Money.h"
#include "domain/PeriodChange.h"

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vk {

// The change of a figure between a period and its comparison period.
struct RevenueChange {
    std::optional<Money> absolute;  // current minus previous, in the current currency
    PeriodChange percentage;

    friend bool operator==(const RevenueChange&, const RevenueChange&) = default;
};

// A currency whose amounts add up beyond the signed 64-bit range of minor units.
struct RevenueSumError {
    std::string currencyCode;

    friend bool operator==(const RevenueSumError&, const RevenueSumError&) = default;
};

// Change and totals of amounts. Never converts between currencies and never adds amounts of
// different currencies.
class RevenueMath {
public:
    RevenueMath() = default;

    // (nothing, unavailable) when either side is absent, the comparison period is incomplete,
    // the currencies differ, or the difference does not fit in 64 bits. Otherwise the absolute
    // difference and: the percentage difference ÷ previous × 100 (divided first, in decimal,
    // not rounded) when previous is not zero; noChange when both are zero; newFigure when only
    // previous is.
    RevenueChange change(const std::optional<Money>& current, const std::optional<Money>& previous,
                         bool comparisonIsComplete) const;

    // One total per currency, sorted by currency code; a currency that adds up to zero is kept.
    // When a currency's total does not fit in 64 bits the whole sum fails with that currency:
    // a list missing one currency would read as a smaller total.
    std::expected<std::vector<Money>, RevenueSumError> sum(std::span<const Money> amounts) const;
};

}  // namespace vk
