#include "revenuecat/RevenueCatCurrencyText.h"

#include <QLocale>

#include <algorithm>
#include <array>
#include <cmath>

#if defined(VK_REVENUECAT_WITH_ICU)
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/ucurr.h>
#include <unicode/unistr.h>
#endif

namespace vk::revenuecat {

namespace {

#if defined(VK_REVENUECAT_WITH_ICU)
std::optional<QString> icuCurrencyText(double amount, const QString& code) {
    // ICU takes a three-letter code; anything else has no currency style.
    if (code.size() != 3) {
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
    // The currency's own digits, capped at two: yen keep none, dinars are cut to two.
    const int32_t currencyDigits = ucurr_getDefaultFractionDigits(isoCode.data(), &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    const int32_t minimum = std::clamp<int32_t>(currencyDigits, 0, 2);
    const auto formatter = icu::number::NumberFormatter::withLocale(icu::Locale("en_US"))
                               .unit(unit)
                               .precision(icu::number::Precision::minMaxFraction(minimum, 2));
    const icu::number::FormattedNumber number = formatter.formatDouble(amount, status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    const icu::UnicodeString text = number.toString(status);
    if (U_FAILURE(status) || text.isEmpty()) {
        return std::nullopt;
    }
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}
#endif

}  // namespace

std::optional<QString> currencyText(double amount, const QString& currencyCode) {
    if (!std::isfinite(amount) || currencyCode.isEmpty()) {
        return std::nullopt;
    }
#if defined(VK_REVENUECAT_WITH_ICU)
    try {
        return icuCurrencyText(amount, currencyCode);
    } catch (...) {
        return std::nullopt;  // formatting never fails towards the caller
    }
#else
    // Built without ICU: the amount in en_US digits followed by the code ("9.99 USD").
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(amount, 'f', 2) +
           QLatin1Char(' ') + currencyCode;
#endif
}

}  // namespace vk::revenuecat
