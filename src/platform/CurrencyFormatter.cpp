/*
 * Turns amounts into currency text with ICU. Both format overloads go through formatWith, which
 * checks the code and digits, borrows a formatter from one process-wide cache and converts the ICU
 * result to a QString. The cache is the only shared state and a mutex guards it, while the
 * formatting itself runs outside that lock. An ICU error or a rejected input comes back as an
 * empty optional. The currencyDigits lookup asks ICU directly and leaves the cache alone.
 */
#include "platform/CurrencyFormatter.h"

#include <unicode/currunit.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/ucurr.h>
#include <unicode/unistr.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <tuple>

namespace vk {

namespace {

using IsoCode = std::array<char16_t, 4>;  // three upper-case letters and a terminating NUL

// Compares against plain ASCII ranges, so no locale takes part in the case change and accented or
// full-width letters are refused. For example "usd" becomes "USD", while "US1" gives nothing.
std::optional<IsoCode> isoCode(QStringView code) {
    if (code.size() != 3) {
        return std::nullopt;
    }
    // The braces zero all four units. The loop fills only the first three, so the last stays the
    // NUL that ICU needs to find the end of the code.
    IsoCode iso{};
    for (qsizetype i = 0; i < 3; ++i) {
        const char16_t unit = code[i].unicode();
        if (unit >= u'a' && unit <= u'z') {
            iso[static_cast<std::size_t>(i)] = static_cast<char16_t>(unit - u'a' + u'A');
        } else if (unit >= u'A' && unit <= u'Z') {
            iso[static_cast<std::size_t>(i)] = unit;
        } else {
            return std::nullopt;
        }
    }
    return iso;
}

using Key = std::tuple<IsoCode, int, int>;  // the code and the fraction digits (-1: the currency's)

// Formatters are immutable once made, and formatting with one is thread-safe. The cache is
// bounded: codes come from provider data, and a stream of made-up ones must not grow it forever.
class FormatterCache {
public:
    // The lock covers both lookup and creation, so two threads asking for the same key cannot both
    // build it. The caller receives shared ownership, which keeps its formatter alive even if
    // another thread empties the cache meanwhile.
    std::shared_ptr<const icu::number::LocalizedNumberFormatter> formatter(
        const IsoCode& iso, std::optional<CurrencyFormatter::FractionDigits> digits) {
        // The -1 marker cannot collide with requested digits, because formatWith refuses a
        // negative minimum and a maximum below the minimum.
        const Key key{iso, digits ? digits->minimum : -1, digits ? digits->maximum : -1};
        const std::lock_guard lock(mutex_);
        if (const auto found = made_.find(key); found != made_.end()) {
            return found->second;
        }
        UErrorCode status = U_ZERO_ERROR;
        const icu::CurrencyUnit unit(iso.data(), status);
        // A failure is not stored, so the next call for the same code tries again.
        if (U_FAILURE(status)) {
            return nullptr;
        }
        auto made = icu::number::NumberFormatter::withLocale(icu::Locale("en_US")).unit(unit);
        if (digits) {
            made = made.precision(
                icu::number::Precision::minMaxFraction(digits->minimum, digits->maximum));
        }
        // A full cache is emptied whole instead of tracking which entry is oldest: the 257th
        // distinct key leaves a map holding just that key.
        if (made_.size() >= capacity) {
            made_.clear();
        }
        auto shared =
            std::make_shared<const icu::number::LocalizedNumberFormatter>(std::move(made));
        made_.emplace(key, shared);
        return shared;
    }

private:
    static constexpr std::size_t capacity = 256;

    std::mutex mutex_;
    std::map<Key, std::shared_ptr<const icu::number::LocalizedNumberFormatter>> made_;
};

FormatterCache& cache() {
    static FormatterCache instance;
    return instance;
}

std::optional<QString> text(const icu::number::FormattedNumber& number, UErrorCode& status) {
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    const icu::UnicodeString formatted = number.toString(status);
    if (U_FAILURE(status) || formatted.isEmpty()) {
        return std::nullopt;
    }
    // Both types hold UTF-16 code units, so the cast only changes the view. QString copies the
    // given length, so the result outlives the local ICU string and needs no terminator.
    return QString(reinterpret_cast<const QChar*>(formatted.getBuffer()), formatted.length());
}

template <typename Format>
std::optional<QString> formatWith(QStringView code,
                                  std::optional<CurrencyFormatter::FractionDigits> digits,
                                  Format&& apply) {
    const std::optional<IsoCode> iso = isoCode(code);
    // Digits {0, 2} pass, while {2, 0} and {-1, 2} are refused before they can reach the cache
    // key.
    if (!iso || (digits && (digits->minimum < 0 || digits->maximum < digits->minimum))) {
        return std::nullopt;
    }
    try {
        // This local shared pointer keeps the formatter alive for the whole of apply, which runs
        // after the cache lock is released.
        const auto formatter = cache().formatter(*iso, digits);
        if (!formatter) {
            return std::nullopt;
        }
        UErrorCode status = U_ZERO_ERROR;
        const icu::number::FormattedNumber number = apply(*formatter, status);
        return text(number, status);
    } catch (const std::bad_alloc&) {
        return std::nullopt;  // formatting never fails towards the caller
    }
}

}  // namespace

std::optional<QString> CurrencyFormatter::format(std::string_view decimal, QStringView code,
                                                 std::optional<FractionDigits> digits) {
    // The length is passed along with the pointer, so the text need not end in a NUL. The piece
    // only refers to the caller's characters, which is enough because formatting finishes before
    // this call returns.
    return formatWith(code, digits, [&](const auto& formatter, UErrorCode& status) {
        return formatter.formatDecimal(
            icu::StringPiece(decimal.data(), static_cast<int32_t>(decimal.size())), status);
    });
}

void CurrencyFormatter::warmUp(QStringView code) {
    (void)format(std::string_view("1234.56"), code);
}

std::optional<QString> CurrencyFormatter::format(double amount, QStringView code,
                                                 std::optional<FractionDigits> digits) {
    // ICU would render infinity or NaN as a symbol or word, which must not appear as an amount.
    if (!std::isfinite(amount)) {
        return std::nullopt;
    }
    return formatWith(code, digits, [&](const auto& formatter, UErrorCode& status) {
        return formatter.formatDouble(amount, status);
    });
}

std::optional<int> CurrencyFormatter::currencyDigits(QStringView code) {
    const std::optional<IsoCode> iso = isoCode(code);
    if (!iso) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    const int32_t digits = ucurr_getDefaultFractionDigits(iso->data(), &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return digits;
}

}  // namespace vk
