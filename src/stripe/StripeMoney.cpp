#include "stripe/StripeMoney.h"

#include <unicode/currunit.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

#include <QSet>

#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "stripe/StripeJsonFields.h"

namespace vk {

namespace {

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
    const std::uint64_t magnitude = negative ? std::uint64_t{0} - static_cast<std::uint64_t>(amount)
                                             : static_cast<std::uint64_t>(amount);
    std::string digits = std::to_string(magnitude);
    if (exponent > 0) {
        const auto width = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() < width) {
            digits.insert(0, width - digits.size(), '0');
        }
        digits.insert(digits.size() - static_cast<std::size_t>(exponent), 1, '.');
    }
    if (negative) {
        digits.insert(0, 1, '-');
    }
    return digits;
}

// ICU reads only the first three units of a longer code and substitutes a placeholder currency
// for an empty one, so anything but three ASCII letters goes to the plain fallback text instead.
bool isIsoCurrencyShape(const QString& code) {
    if (code.size() != 3) {
        return false;
    }
    for (const QChar character : code) {
        if (character < QLatin1Char('A') || character > QLatin1Char('Z')) {
            return false;
        }
    }
    return true;
}

std::optional<QString> icuCurrencyText(const std::string& decimal, const QString& code,
                                       int exponent) {
    if (!isIsoCurrencyShape(code)) {
        return std::nullopt;
    }
    const std::array<char16_t, 4> isoCode{static_cast<char16_t>(code[0].unicode()),
                                          static_cast<char16_t>(code[1].unicode()),
                                          static_cast<char16_t>(code[2].unicode()), u'\0'};
    UErrorCode status = U_ZERO_ERROR;
    const icu::CurrencyUnit unit(isoCode.data(), status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    const auto formatter = icu::number::NumberFormatter::withLocale(icu::Locale("en_US"))
                               .unit(unit)
                               .precision(icu::number::Precision::fixedFraction(exponent));
    const icu::number::FormattedNumber number = formatter.formatDecimal(
        icu::StringPiece(decimal.data(), static_cast<int32_t>(decimal.size())), status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    const icu::UnicodeString text = number.toString(status);
    if (U_FAILURE(status) || text.isEmpty()) {
        return std::nullopt;
    }
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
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
    try {
        if (auto text = icuCurrencyText(decimal, code, exponent)) {
            return *text;
        }
    } catch (...) {
        // Fall through to the plain text; formatting never fails towards the caller.
    }
    // The fallback shows the same divided value as the formatted text, never the raw minor units.
    return QString::fromLatin1(decimal.data(), static_cast<qsizetype>(decimal.size())) +
           QLatin1Char(' ') + code;
}

std::expected<StripeMoney, StripeSandboxError> StripeMoney::fromJson(const nlohmann::json& object) {
    try {
        StripeMoney money;
        if (!object.is_object() || !stripejson::readInt64(object, "amount", money.amount) ||
            !stripejson::readString(object, "currency", money.currency)) {
            return std::unexpected(StripeSandboxError::invalidResponse);
        }
        return money;
    } catch (...) {
        return std::unexpected(StripeSandboxError::invalidResponse);
    }
}

nlohmann::json StripeMoney::toJson() const {
    return nlohmann::json{{"amount", amount}, {"currency", currency.toStdString()}};
}

}  // namespace vk
