/*
 * Runs decimal strings, and a few doubles, through the currency formatter and compares the exact
 * text, including the non-breaking space after a code that has no symbol. Decimals arrive as
 * strings so that large amounts keep every digit. A malformed code, or an amount that is not a
 * number, gives no text at all.
 */
#include "platform/CurrencyFormatter.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vk::test {
namespace {

using Digits = CurrencyFormatter::FractionDigits;

TEST(CurrencyFormatterTest, FormatsExactDecimalsInTheAmericanStyle) {
    struct Case {
        const char* decimal;
        const char* code;
        // Minimum and maximum fraction digits; when absent, the currency decides, as with yen,
        // which shows none.
        std::optional<Digits> digits;
        // Empty where the formatter must refuse the input.
        std::optional<std::string> text;
    };
    const std::vector<Case> cases = {
        {"1234.56", "USD", std::nullopt, "$1,234.56"},
        {"1234.56", "usd", std::nullopt, "$1,234.56"},
        {"500", "JPY", std::nullopt, "\u00A5500"},
        {"1.5", "KWD", Digits{3, 3}, "KWD\u00A01.500"},
        {"-0.05", "EUR", std::nullopt, "-\u20AC0.05"},
        // Beyond what a double holds exactly: no digit is lost.
        {"92233720368547758.07", "USD", Digits{2, 2}, "$92,233,720,368,547,758.07"},
        {"1", "US", std::nullopt, std::nullopt},
        {"1", "USDX", std::nullopt, std::nullopt},
        {"1", "", std::nullopt, std::nullopt},
        {"1", "U$D", std::nullopt, std::nullopt},
        {"not a number", "USD", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.decimal) + " " + c.code);
        const auto text =
            CurrencyFormatter::format(c.decimal, QString::fromLatin1(c.code), c.digits);
        EXPECT_EQ(text ? std::optional(text->toStdString()) : std::nullopt, c.text);
    }
    // Rounding to two digits carries into the whole part: 9.999 becomes 10.00.
    EXPECT_EQ(CurrencyFormatter::format(9.999, u"EUR", Digits{2, 2}),
              QStringLiteral("\u20AC10.00"));
    EXPECT_EQ(CurrencyFormatter::format(std::numeric_limits<double>::quiet_NaN(), u"USD"),
              std::nullopt);
    EXPECT_EQ(CurrencyFormatter::currencyDigits(u"jpy"), 0);
    EXPECT_EQ(CurrencyFormatter::currencyDigits(u"KWD"), 3);
}

}  // namespace
}  // namespace vk::test
