/*
 * Writes numbers as en_US text for the metric displays. Percentages and plain numbers get an ICU
 * formatter here and share toText, which turns a failure into an empty result; currency amounts go
 * to the shared CurrencyFormatter instead.
 */
#include "reporting/MetricNumberText.h"

#include "platform/CurrencyFormatter.h"
#include "stripe/StripeMoney.h"

#include <unicode/numberformatter.h>

#include <algorithm>
#include <cmath>

namespace vk::metric_text {

namespace {

std::optional<QString> toText(const icu::number::LocalizedNumberFormatter& formatter,
                              double value) {
    // ICU would write NaN and infinity as symbols, so they are turned away before formatting.
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::number::FormattedNumber number = formatter.formatDouble(value, status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    const icu::UnicodeString text = number.toString(status);
    if (U_FAILURE(status) || text.isEmpty()) {
        return std::nullopt;
    }
    // Both types hold UTF-16 code units, so the buffer can be read as QChar. The length is passed
    // because getBuffer does not promise a terminator, and QString makes its own copy before the
    // ICU string goes away.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

icu::number::LocalizedNumberFormatter enUS() {
    return icu::number::NumberFormatter::withLocale(icu::Locale("en_US"));
}

icu::number::Precision fractions(int minFraction, int maxFraction) {
    // ICU treats a maximum below the minimum as an error, so the maximum is raised: (2, 0) becomes
    // (2, 2).
    return icu::number::Precision::minMaxFraction(minFraction, qMax(minFraction, maxFraction));
}

}  // namespace

std::optional<QString> currencyText(double amount, const QString& currencyCode, int minFraction,
                                    int maxFraction) {
    // The application's one currency formatter: it checks the code and keeps the formatters it
    // makes, which matters here since every metric card asks on every redraw.
    return CurrencyFormatter::format(
        amount, currencyCode,
        CurrencyFormatter::FractionDigits{minFraction, std::max(minFraction, maxFraction)});
}

std::optional<QString> currencyTextAtMost(double amount, const QString& currencyCode,
                                          int maxFraction) {
    const int usual = StripeMoney::minorUnitExponent(currencyCode.toUpper());
    // Capping the usual count keeps the minimum within the maximum: "usd" with 0 asks for 0 to 0
    // digits, "jpy" with 2 for 0 to 2.
    return currencyText(amount, currencyCode, std::min(usual, maxFraction), maxFraction);
}

std::optional<QString> percentText(double ratio, int maxFraction) {
    try {
        // The percent unit only adds the sign, so the ratio is scaled by 10^2 first; without that,
        // 0.25 would read "0.25%" instead of "25%".
        return toText(enUS()
                          .unit(icu::MeasureUnit::getPercent())
                          .scale(icu::number::Scale::powerOfTen(2))
                          .precision(fractions(0, maxFraction)),
                      ratio);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QString> numberText(double value, int minFraction, int maxFraction, bool grouping) {
    try {
        return toText(enUS()
                          .precision(fractions(minFraction, maxFraction))
                          .grouping(grouping ? UNUM_GROUPING_AUTO : UNUM_GROUPING_OFF),
                      value);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace vk::metric_text
