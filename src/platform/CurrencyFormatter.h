#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <string_view>

namespace vk {

// Amounts as an American English reader expects them with their currency ("$1,234.56", "¥500",
// "KWD 1.500"), whatever the desktop's locale: the one formatter of every amount the app shows.
//
// `code` is an ISO 4217 code in any letter case; anything but three ASCII letters gives nothing
// (the formatting library would otherwise read only the first three characters of a longer code
// or put a placeholder currency in place of an empty one). Made formatters are kept, so repeated
// calls for one currency are cheap. Safe to call from any thread.
class CurrencyFormatter {
public:
    struct FractionDigits {
        int minimum = 0;
        int maximum = 0;
    };

    // `decimal` is an exact decimal number as text ("-1234.5", "0.05"); it is never rounded
    // through a binary float. Without `digits` the currency's own number of fraction digits.
    static std::optional<QString> format(std::string_view decimal, QStringView code,
                                         std::optional<FractionDigits> digits = std::nullopt);
    // The same for an amount held as a double; nothing for one that is not finite.
    static std::optional<QString> format(double amount, QStringView code,
                                         std::optional<FractionDigits> digits = std::nullopt);

    // The currency's own number of fraction digits (2 for USD, 0 for JPY, 3 for KWD).
    static std::optional<int> currencyDigits(QStringView code);
    // Makes the formatter of `code` and formats with it once. The first amount formatted in the
    // process loads the formatting library's locale and currency data, a few milliseconds; a
    // caller with time to spare (waiting for the keyring, say) has that done ahead of the first
    // amount it shows.
    static void warmUp(QStringView code);
};

}  // namespace vk
