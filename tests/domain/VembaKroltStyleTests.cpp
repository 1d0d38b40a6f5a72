/*
 * Guards the legibility of the brand colours by computing contrast from their channel values, and
 * checks how a colour packs into one number. Changing a colour constant can therefore fail a test
 * here without any other code changing.
 */
#include "domain/VembaKroltStyle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace vk::test {
namespace {

// Relative luminance and contrast ratio as the web accessibility guidelines define them.
double channel(std::uint8_t value) {
    const double c = value / 255.0;
    // Undoes the sRGB encoding: very dark values follow a straight line, the rest a power curve.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const BrandColor& color) {
    return 0.2126 * channel(color.r) + 0.7152 * channel(color.g) + 0.0722 * channel(color.b);
}

double contrast(const BrandColor& a, const BrandColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    // Putting the lighter colour on top makes the argument order irrelevant. The result runs from
    // 1 for equal colours to 21 for black on white, (1 + 0.05) / 0.05.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(VembaKroltStyleTest, TextColoursAreReadableOnBothCreams) {
    struct Case {
        const char* name;
        BrandColor text;
        BrandColor background;
    };
    const Case cases[] = {
        {"brown on cream", VembaKroltStyle::brown, VembaKroltStyle::cream},
        {"gold on cream", VembaKroltStyle::gold, VembaKroltStyle::cream},
        {"brown on card cream", VembaKroltStyle::brown, VembaKroltStyle::cardCream},
        {"gold on card cream", VembaKroltStyle::gold, VembaKroltStyle::cardCream},
    };
    for (const Case& c : cases) {
        // 4.5 is the guidelines' AA minimum for text of normal size.
        EXPECT_GE(contrast(c.text, c.background), 4.5) << c.name;
    }
}

TEST(VembaKroltStyleTest, RgbPacksChannelsAsRrggbb) {
    // Also proves that rgb() can be evaluated at compile time.
    static_assert(BrandColor{0x12, 0x34, 0x56}.rgb() == 0x123456u);
    EXPECT_EQ((BrandColor{0xFF, 0x00, 0x80}.rgb()), 0xFF0080u);
}

}  // namespace
}  // namespace vk::test
