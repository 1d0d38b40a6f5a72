#pragma once

#include <QString>
#include "platform/StringCatalog.h"

#include <array>
#include <string_view>

namespace vk {

// The balance transactions that count as sales.
enum class StripeSalesCategory {
    charge,
    refund,
};

inline constexpr std::array<StripeSalesCategory, 2> allStripeSalesCategories{
    StripeSalesCategory::charge, StripeSalesCategory::refund};

// Raw text: "charge" or "refund".
inline constexpr std::string_view rawValue(StripeSalesCategory category) {
    return category == StripeSalesCategory::charge ? "charge" : "refund";
}

// Display title: "Charges" or "Refunds".
inline QString title(StripeSalesCategory category) {
    return category == StripeSalesCategory::charge ? uiText("Charges") : uiText("Refunds");
}

}  // namespace vk
