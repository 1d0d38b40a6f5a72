#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vk {

// An amount in one currency, in the currency's minor units (cents for USD).
class Money {
public:
    // The code must be exactly 3 characters (an ISO 4217 code such as "usd" or "EUR"); anything
    // else aborts. It is stored upper-cased, so "usd" and "USD" give equal values.
    Money(std::int64_t minorUnits, std::string_view currencyCode);

    std::int64_t minorUnits() const { return minorUnits_; }
    const std::string& currencyCode() const { return currencyCode_; }

    friend bool operator==(const Money&, const Money&) = default;

private:
    std::int64_t minorUnits_;
    std::string currencyCode_;
};

}  // namespace vk

template <>
struct std::hash<vk::Money> {
    std::size_t operator()(const vk::Money& money) const noexcept {
        const std::size_t h = std::hash<std::int64_t>{}(money.minorUnits());
        return h ^ (std::hash<std::string>{}(money.currencyCode()) + 0x9e3779b97f4a7c15ULL +
                    (h << 6) + (h >> 2));
    }
};
