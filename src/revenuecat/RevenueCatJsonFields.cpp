/*
 * Parses answer bodies and reads typed members out of them for the record decoders. The readers
 * look a key up through member, which folds null into absent, then test the type and convert the
 * value. The required and optional families differ in what a missing member means: failure for the
 * first, an empty result for the second. Nothing is kept between calls, and the text helpers at
 * the end work without JSON.
 */
#include "revenuecat/RevenueCatJsonFields.h"

#include <cmath>
#include <limits>

namespace vk::revenuecat {

std::optional<nlohmann::json> parseJson(QByteArrayView body) {
    // The last argument turns exceptions off, so malformed text comes back as a discarded value
    // instead of a throw.
    nlohmann::json parsed = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (parsed.is_discarded()) {
        return std::nullopt;
    }
    return parsed;
}

// The pointer leads into the given object, so it must not outlive that object or a change to it.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

// The value must be a string: get_ref throws on another type, so the callers test is_string first.
QString stringValue(const nlohmann::json& value) {
    return QString::fromStdString(value.get_ref<const std::string&>());
}

std::optional<double> numberValue(const nlohmann::json& value) {
    if (!value.is_number()) {
        return std::nullopt;
    }
    const double number = value.get<double>();
    if (!std::isfinite(number)) {
        return std::nullopt;
    }
    return number;
}

std::optional<std::int64_t> integerValue(const nlohmann::json& value) {
    // is_number_integer is also true for unsigned values, so they are excluded here and
    // range-checked below; 9223372036854775808 would not fit.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_float()) {
        // A number written with a fraction or an exponent still counts when it is whole and
        // fits; the range test comes before the conversion, which would be undefined outside.
        const double number = value.get<double>();
        // The bounds are uneven because -2^63 fits a signed 64-bit integer and 2^63 does not. 1e3
        // gives 1000; 1.5 gives nothing.
        if (!std::isfinite(number) || std::trunc(number) != number || number < -0x1p63 ||
            number >= 0x1p63) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

// On failure out keeps its earlier value, as in the other required readers, so callers must check
// the result.
bool readString(const nlohmann::json& object, const char* key, QString& out) {
    const nlohmann::json* value = member(object, key);
    if (value == nullptr || !value->is_string()) {
        return false;
    }
    out = stringValue(*value);
    return true;
}

bool readNumber(const nlohmann::json& object, const char* key, double& out) {
    const nlohmann::json* value = member(object, key);
    if (value == nullptr) {
        return false;
    }
    const std::optional<double> number = numberValue(*value);
    if (!number) {
        return false;
    }
    out = *number;
    return true;
}

bool readInteger(const nlohmann::json& object, const char* key, std::int64_t& out) {
    const nlohmann::json* value = member(object, key);
    if (value == nullptr) {
        return false;
    }
    const std::optional<std::int64_t> integer = integerValue(*value);
    if (!integer) {
        return false;
    }
    out = *integer;
    return true;
}

bool readOptionalString(const nlohmann::json& object, const char* key,
                        std::optional<QString>& out) {
    // Cleared first, so that neither a missing member nor a failure leaves an earlier value
    // behind.
    out.reset();
    const nlohmann::json* value = member(object, key);
    if (value == nullptr) {
        return true;
    }
    if (!value->is_string()) {
        return false;
    }
    out = stringValue(*value);
    return true;
}

bool readOptionalNumber(const nlohmann::json& object, const char* key, std::optional<double>& out) {
    out.reset();
    const nlohmann::json* value = member(object, key);
    if (value == nullptr) {
        return true;
    }
    out = numberValue(*value);
    // The member is present here, so an empty result means a wrong type or a number that is not
    // finite, and the read fails.
    return out.has_value();
}

bool readOptionalBool(const nlohmann::json& object, const char* key, std::optional<bool>& out) {
    out.reset();
    const nlohmann::json* value = member(object, key);
    if (value == nullptr) {
        return true;
    }
    if (!value->is_boolean()) {
        return false;
    }
    out = value->get<bool>();
    return true;
}

// Since "/", "?", "%" and "." are refused, an accepted identifier cannot change the structure of a
// path it is put into.
bool isValidIdentifier(QStringView identifier) {
    // Every accepted character is one UTF-8 byte, so the length in UTF-16 units is the length
    // in bytes whenever all characters pass.
    if (identifier.isEmpty() || identifier.size() > 255) {
        return false;
    }
    for (const QChar character : identifier) {
        const char16_t c = character.unicode();
        const bool accepted = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                              (c >= u'0' && c <= u'9') || c == u'_' || c == u'-';
        if (!accepted) {
            return false;
        }
    }
    return true;
}

QString capitalized(QStringView text) {
    QString result;
    result.reserve(text.size());
    bool atWordStart = true;
    qsizetype index = 0;
    while (index < text.size()) {
        // One code point at a time, so that a character outside the BMP is cased whole.
        const qsizetype length = (text[index].isHighSurrogate() && index + 1 < text.size() &&
                                  text[index + 1].isLowSurrogate())
                                     ? 2
                                     : 1;
        const QStringView character = text.sliced(index, length);
        const char16_t unit = text[index].unicode();
        // Only these characters start a new word, and they are copied as they are: "PROMO code"
        // gives "Promo Code", but "in_app" gives "In_app".
        if (unit == u' ' || unit == u'\t' || unit == u'\n' || unit == u'\r' || unit == 0x0B ||
            unit == 0x0C || unit == 0x85 || unit == 0x2028 || unit == 0x2029) {
            result += character;
            atWordStart = true;
        } else if (atWordStart) {
            // Any other character uses up the word start, even one without case: "3DAY" becomes
            // "3day".
            result += character.toString().toUpper();
            atWordStart = false;
        } else {
            result += character.toString().toLower();
        }
        // Steps over both halves of a surrogate pair, so the next round never begins in the middle
        // of a character.
        index += length;
    }
    return result;
}

}  // namespace vk::revenuecat
