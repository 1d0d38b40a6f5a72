/*
 * Pins down how a Stripe amount, an integer count of minor units with a currency code, turns into
 * text and JSON. The exponent tests come first because the exponent decides how many digits follow
 * the decimal point in both the localised text and the plain fallback. Amounts at both ends of the
 * 64-bit range guard against rounding and sign overflow. The tests share no mutable state, so
 * their order does not matter.
 */
#include "stripe/StripeMoney.h"

#include "stripe/StripeFixtures.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vk::test {
namespace {

TEST(StripeMoneyTest, MinorUnitExponentFollowsTheCurrencySetsInAnyCase) {
    for (const char* code : {"BIF", "CLP", "DJF", "GNF", "JPY", "KMF", "KRW", "MGA", "PYG", "RWF",
                             "UGX", "VND", "VUV", "XAF", "XOF", "XPF", "jpy", "Jpy"}) {
        EXPECT_EQ(StripeMoney::minorUnitExponent(QString::fromLatin1(code)), 0) << code;
    }
    for (const char* code : {"BHD", "JOD", "KWD", "OMR", "TND", "kwd"}) {
        EXPECT_EQ(StripeMoney::minorUnitExponent(QString::fromLatin1(code)), 3) << code;
    }
    // Unlisted codes get 2, and the whole text has to match: " jpy" and "JPYY" are not taken for
    // JPY.
    for (const char* code : {"usd", "EUR", "xyz", "", " jpy", "JPYY"}) {
        EXPECT_EQ(StripeMoney::minorUnitExponent(QString::fromLatin1(code)), 2) << code;
    }
}

struct FormatCase {
    std::int64_t amount;
    const char* currency;
    const char16_t* expected;
};

TEST(StripeMoneyTest, FormattedIsTheEnUsCurrencyTextWithTheCurrencysDecimals) {
    // The exponent moves the point: 123456 usd reads 1,234.56, but 1500 kwd reads 1.500. Where the
    // code stands in for a symbol, a no-break space (U+00A0) follows it, so an ordinary space
    // would fail.
    const FormatCase cases[] = {
        {123456, "usd", u"$1,234.56"},
        {123456, "USD", u"$1,234.56"},
        {5, "usd", u"$0.05"},
        {-250, "usd", u"-$2.50"},
        {0, "usd", u"$0.00"},
        {500, "jpy", u"¥500"},
        {123456789, "JPY", u"¥123,456,789"},
        {1500, "kwd", u"KWD\u00a01.500"},
        {1000, "bhd", u"BHD\u00a01.000"},
        {-1, "kwd", u"-KWD\u00a00.001"},
        {123456, "cad", u"CA$1,234.56"},
        {100, "eur", u"€1.00"},
        {199, "gbp", u"£1.99"},
        {250, "xyz", u"XYZ\u00a02.50"},
        // Beyond 2^53: every digit survives, nothing passes through a double.
        {kMax, "usd", u"$92,233,720,368,547,758.07"},
        {kMin, "usd", u"-$92,233,720,368,547,758.08"},
        {kMax, "jpy", u"¥9,223,372,036,854,775,807"},
    };
    for (const FormatCase& c : cases) {
        const StripeMoney money{c.amount, QString::fromLatin1(c.currency)};
        EXPECT_EQ(money.formatted(), QString::fromUtf16(c.expected))
            << c.amount << " " << c.currency;
    }
}

// These codes are too short, too long or hold a non-letter. kMin has no positive counterpart in 64
// bits, so its sign cannot be removed by plain negation.
TEST(StripeMoneyTest, CodesTheFormatterCannotUseFallBackToTheDividedAmountAndTheCode) {
    // The plain text must show the same value as the formatted one: 1234 cents read "12.34",
    // never the raw minor units.
    const FormatCase cases[] = {
        {1234, "us", u"12.34 US"},
        {1234, "", u"12.34 "},
        {-5, "us1", u"-0.05 US1"},
        {1234, "usdx", u"12.34 USDX"},
        {kMin, "u$d", u"-92233720368547758.08 U$D"},
        {kMax, "usd ", u"92233720368547758.07 USD "},
    };
    for (const FormatCase& c : cases) {
        const StripeMoney money{c.amount, QString::fromLatin1(c.currency)};
        EXPECT_EQ(money.formatted(), QString::fromUtf16(c.expected))
            << c.amount << " '" << c.currency << "'";
    }
}

TEST(StripeMoneyTest, EqualityIsExactOnTheCurrencyText) {
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((StripeMoney{100, "usd"}), (StripeMoney{100, "usd"}));
    EXPECT_NE((StripeMoney{100, "usd"}), (StripeMoney{100, "USD"}));
    EXPECT_NE((StripeMoney{100, "usd"}), (StripeMoney{101, "usd"}));
}

TEST(StripeMoneyTest, JsonRoundTripsAndRequiresBothTypedKeys) {
    const StripeMoney money{-42, "eur"};
    const nlohmann::json encoded = money.toJson();
    EXPECT_EQ(encoded, nlohmann::json::parse(R"({"amount": -42, "currency": "eur"})"));
    EXPECT_EQ(StripeMoney::fromJson(encoded), money);

    // Amounts must be JSON integers that fit a signed 64-bit value. 9223372036854775808 is one
    // past the maximum, and a plain conversion would turn it negative.
    for (const char* bad : {
             R"({"amount": 100})",
             R"({"currency": "usd"})",
             R"({"amount": "100", "currency": "usd"})",
             R"({"amount": 1.5, "currency": "usd"})",
             R"({"amount": null, "currency": "usd"})",
             R"({"amount": 100, "currency": null})",
             R"({"amount": 100, "currency": 840})",
             R"({"amount": 9223372036854775808, "currency": "usd"})",
             R"([100, "usd"])",
         }) {
        const auto decoded = StripeMoney::fromJson(nlohmann::json::parse(bad));
        ASSERT_FALSE(decoded.has_value()) << bad;
        EXPECT_EQ(decoded.error(), StripeSandboxError::invalidResponse);
    }
}

}  // namespace
}  // namespace vk::test
