/*
 * Reads typed fields out of JSON for the Stripe records, plus two helpers for dates and titles.
 * The readers find a key through member() and check its JSON type before converting, so a wrong
 * type is a false return and not an exception. Required readers also fail on a missing or null
 * key, while optional ones reset the output and succeed. On false the output keeps its former
 * value.
 */
#include "stripe/StripeJsonFields.h"

#include <QTimeZone>

#include <limits>

namespace vk::stripejson {

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    // The pointer leads into `object` and is good only while that lives unchanged. On a value that
    // is not an object, find() gives end(), so it reads as having no such key.
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

QString toQString(const nlohmann::json& string) {
    // get_ref() throws when the value is not a string, so callers must check is_string() first.
    const auto& text = string.get_ref<const nlohmann::json::string_t&>();
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool asInt64(const nlohmann::json& value, std::int64_t& out) {
    // The unsigned test must come first, because is_number_integer() is true for unsigned values
    // too and the plain conversion would wrap large ones. 9223372036854775808, one above the
    // maximum, is refused here.
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return false;
        }
        out = static_cast<std::int64_t>(unsignedValue);
        return true;
    }
    if (value.is_number_integer()) {
        out = value.get<std::int64_t>();
        return true;
    }
    // Floating-point numbers are refused even when whole, so 5.0 does not pass for 5.
    return false;
}

bool readString(const nlohmann::json& object, const char* key, QString& out) {
    const nlohmann::json* value = member(object, key);
    if (value == nullptr || !value->is_string()) {
        return false;
    }
    out = toQString(*value);
    return true;
}

bool readOptionalString(const nlohmann::json& object, const char* key,
                        std::optional<QString>& out) {
    const nlohmann::json* value = member(object, key);
    if (value == nullptr || value->is_null()) {
        out.reset();
        return true;
    }
    if (!value->is_string()) {
        return false;
    }
    out = toQString(*value);
    return true;
}

bool readInt64(const nlohmann::json& object, const char* key, std::int64_t& out) {
    const nlohmann::json* value = member(object, key);
    return value != nullptr && asInt64(*value, out);
}

bool readOptionalInt64(const nlohmann::json& object, const char* key,
                       std::optional<std::int64_t>& out) {
    const nlohmann::json* value = member(object, key);
    if (value == nullptr || value->is_null()) {
        out.reset();
        return true;
    }
    // Read into a local first, because asInt64() needs a plain integer and `out` must stay as it
    // was on failure.
    std::int64_t number = 0;
    if (!asInt64(*value, number)) {
        return false;
    }
    out = number;
    return true;
}

bool readBool(const nlohmann::json& object, const char* key, bool& out) {
    const nlohmann::json* value = member(object, key);
    if (value == nullptr || !value->is_boolean()) {
        return false;
    }
    out = value->get<bool>();
    return true;
}

bool readOptionalBool(const nlohmann::json& object, const char* key, std::optional<bool>& out) {
    const nlohmann::json* value = member(object, key);
    if (value == nullptr || value->is_null()) {
        out.reset();
        return true;
    }
    if (!value->is_boolean()) {
        return false;
    }
    out = value->get<bool>();
    return true;
}

QDateTime unixDate(std::int64_t seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc());
}

// Capitalises each word and lower-cases the rest of it, with underscores taken as spaces:
// "past_due" becomes "Past Due", and "ACH_debit" becomes "Ach Debit".
QString wordsTitle(QStringView raw) {
    QString spaced = raw.toString();
    spaced.replace(QLatin1Char('_'), QLatin1Char(' '));
    QString title;
    title.reserve(spaced.size());
    qsizetype index = 0;
    while (index < spaced.size()) {
        // Separators are copied one by one, so a doubled underscore stays two spaces.
        if (spaced.at(index).isSpace()) {
            title.append(spaced.at(index));
            ++index;
            continue;
        }
        // The word is the range from `index` up to but not including `end`, and it holds at least
        // one character, so the loop always advances.
        qsizetype end = index;
        while (end < spaced.size() && !spaced.at(end).isSpace()) {
            ++end;
        }
        // The first letter may be a surrogate pair; take the whole code point.
        const qsizetype firstLength = spaced.at(index).isHighSurrogate() && index + 1 < end ? 2 : 1;
        // The title is built by appending, since a change of case may alter the length: "ß"
        // becomes "SS".
        title.append(QStringView(spaced).mid(index, firstLength).toString().toUpper());
        title.append(QStringView(spaced)
                         .mid(index + firstLength, end - index - firstLength)
                         .toString()
                         .toLower());
        index = end;
    }
    return title;
}

}  // namespace vk::stripejson
