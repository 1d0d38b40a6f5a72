#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace vk {

// Turns RevenueCat amounts (doubles in major units) into minor units and adds them to a Stripe
// total (minor units) only when both parts are known. Stateless and pure.
struct ProviderRevenueTotal {
    // The amount in minor units of `currency` (0, 2 or 3 digits), rounded half away from zero in
    // decimal: the double is taken as its shortest decimal text, so 1.005 USD is 101 cents and
    // not the 100 a binary multiplication would give. Nothing for an absent, infinite or NaN
    // amount, and nothing when the result does not fit a signed 64-bit integer.
    static std::optional<std::int64_t> revenueCatMinorUnits(std::optional<double> majorUnits,
                                                            const QString& currency);

    // Nothing while the Stripe part is unknown, or while RevenueCat is connected and its part is
    // unknown; otherwise combineNonOverlapping.
    static std::optional<std::int64_t> combineIfComplete(
        std::optional<std::int64_t> stripeMinorUnits, std::optional<double> revenueCatMajorUnits,
        bool revenueCatIsConnected, const QString& currency);

    // The Stripe total plus the converted RevenueCat total (the Stripe total alone when there is
    // no RevenueCat part); nothing when the conversion fails or the sum overflows.
    static std::optional<std::int64_t> combineNonOverlapping(
        std::int64_t stripeMinorUnits, std::optional<double> revenueCatMajorUnits,
        const QString& currency);
};

}  // namespace vk
