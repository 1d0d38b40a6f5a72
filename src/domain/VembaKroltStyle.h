#pragma once

#include <cstdint>

namespace vk {

// An opaque sRGB colour. Views build their toolkit colour from it (QColor::fromRgb(rgb())).
struct BrandColor {
    std::uint8_t r;
    std::uint8_t g;
    std::uint8_t b;

    // 0xRRGGBB.
    constexpr std::uint32_t rgb() const {
        return (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | std::uint32_t{b};
    }

    friend constexpr bool operator==(const BrandColor&, const BrandColor&) = default;
};

// The four brand colours every view takes its palette from, so that no view spells a colour
// value itself. Brown and gold are text colours and keep a contrast of at least 4.5:1 on both
// creams.
struct VembaKroltStyle {
    static constexpr BrandColor cream{0xFB, 0xF5, 0xE9};      // window background
    static constexpr BrandColor cardCream{0xF3, 0xE7, 0xD0};  // cards on the background
    static constexpr BrandColor brown{0x3E, 0x2A, 0x1C};      // body text
    static constexpr BrandColor gold{0x7F, 0x5F, 0x10};       // accent, also used as text

    VembaKroltStyle() = delete;
};

}  // namespace vk
