/*
 * Turns an amount in minor units into display text, and reads and writes its JSON form.
 * formatted() finds the currency's exponent, places the decimal point within the integer's digits
 * and passes that text to the currency formatter. The division is done on text and not in floating
 * point, so large amounts keep their exact digits.
 */
#include "stripe/StripeMoney.h"

#include <QSet>

#include <string>

#include <nlohmann/json.hpp>

#include "platform/CurrencyFormatter.h"
#include "stripe/StripeJsonFields.h"

namespace vk {

namespace {

// Lookup is case-sensitive and the codes are upper case, so the caller must upper-case first, as
// minorUnitExponent does. The set is built once, on first use.
const QSet<QString>& zeroDecimalCurrencies() {
    static const QSet<QString> codes{
        QStringLiteral("BIF"), QStringLiteral("CLP"), QStringLiteral("DJF"), QStringLiteral("GNF"),
        QStringLiteral("JPY"), QStringLiteral("KMF"), QStringLiteral("KRW"), QStringLiteral("MGA"),
        QStringLiteral("PYG"), QStringLiteral("RWF"), QStringLiteral("UGX"), QStringLiteral("VND"),
        QStringLiteral("VUV"), QStringLiteral("XAF"), QStringLiteral("XOF"), QStringLiteral("XPF"),
    };
    return codes;
}

const QSet<QString>& threeDecimalCurrencies() {
    static const QSet<QString> codes{
        QStringLiteral("BHD"), QStringLiteral("JOD"), QStringLiteral("KWD"),
        QStringLiteral("OMR"), QStringLiteral("TND"),
    };
    return codes;
}

// The exact decimal text of amount / 10^exponent ("-12.34", "0.05", "500"), built on the
// magnitude as an unsigned number so that INT64_MIN needs no negation of a signed value.
std::string decimalText(std::int64_t amount, int exponent) {
    const bool negative = amount < 0;
    // Unsigned subtraction wraps modulo 2^64, so -1234 gives 1234 and INT64_MIN gives 2^63.
    const std::uint64_t magnitude = negative ? std::uint64_t{0} - static_cast<std::uint64_t>(amount)
                                             : static_cast<std::uint64_t>(amount);
    std::string digits = std::to_string(magnitude);
    if (exponent > 0) {
        // One digit must stand before the point: 5 with exponent 2 is padded to "005" and then
        // becomes "0.05".
        const auto width = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() < width) {
            digits.insert(0, width - digits.size(), '0');
        }
        digits.insert(digits.size() - static_cast<std::size_t>(exponent), 1, '.');
    }
    // The sign goes on last; added earlier, it would count as a digit in the padding above.
    if (negative) {
        digits.insert(0, 1, '-');
    }
    return digits;
}

}  // namespace

int StripeMoney::minorUnitExponent(QStringView code) {
    const QString upper = code.toString().toUpper();
    if (zeroDecimalCurrencies().contains(upper)) {
        return 0;
    }
    if (threeDecimalCurrencies().contains(upper)) {
        return 3;
    }
    return 2;
}

QString StripeMoney::formatted() const {
    const QString code = currency.toUpper();
    const int exponent = minorUnitExponent(code);
    const std::string decimal = decimalText(amount, exponent);
    if (auto text = CurrencyFormatter::format(decimal, code, {{exponent, exponent}})) {
        return *text;
    }
    // The fallback shows the same divided value as the formatted text, never the raw minor units.
    return QString::fromLatin1(decimal.data(), static_cast<qsizetype>(decimal.size())) +
           QLatin1Char(' ') + code;
}

std::expected<StripeMoney, StripeSandboxError> StripeMoney::fromJson(const nlohmann::json& object) {
    try {
        StripeMoney money;
        // The object check comes first because the readers require an object. The currency code is
        // not checked against a list, so an unknown one decodes and is later shown with two
        // decimals.
        if (!object.is_object() || !stripejson::readInt64(object, "amount", money.amount) ||
            !stripejson::readString(object, "currency", money.currency)) {
            return std::unexpected(StripeSandboxError::invalidResponse);
        }
        return money;
    } catch (const nlohmann::json::exception&) {
        return std::unexpected(StripeSandboxError::invalidResponse);
    }
}

nlohmann::json StripeMoney::toJson() const {
    return nlohmann::json{{"amount", amount}, {"currency", currency.toStdString()}};
}

}  // namespace vk
