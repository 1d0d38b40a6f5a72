/*
 * Reads and writes single JSON values for stored records. The convert() overloads check the JSON
 * type first and assign only at the end, which lets the readRequired, readOptional and readOr
 * templates report failure without half-written fields. Dates pass through the double conversion.
 */
#include "platform/StoredJson.h"

#include <cmath>
#include <limits>

#include "platform/Clock.h"

namespace vk::storedjson {

// The pointer leads into `object`, so it is good only while that object lives unchanged.
const Json* present(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

bool convert(const Json& value, std::int64_t& out) {
    // Must come before the integer test, which is also true for unsigned numbers:
    // 9223372036854775808 would otherwise slip past the range check.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return false;
        }
        out = static_cast<std::int64_t>(number);
        return true;
    }
    if (value.is_number_integer()) {
        out = value.get<std::int64_t>();
        return true;
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // 2^63 is exactly representable; every integral double in [-2^63, 2^63) fits.
        constexpr double limit = 9223372036854775808.0;
        // 2.0 gives 2 and 2.5 fails. The bounds differ because -2^63 fits and 2^63 does not;
        // casting an out-of-range double would be undefined.
        if (!std::isfinite(number) || number != std::trunc(number) || number < -limit ||
            number >= limit) {
            return false;
        }
        out = static_cast<std::int64_t>(number);
        return true;
    }
    return false;
}

bool convert(const Json& value, double& out) {
    if (!value.is_number()) {
        return false;
    }
    out = value.get<double>();
    return true;
}

bool convert(const Json& value, bool& out) {
    if (!value.is_boolean()) {
        return false;
    }
    out = value.get<bool>();
    return true;
}

bool convert(const Json& value, QString& out) {
    if (!value.is_string()) {
        return false;
    }
    // Passing the size keeps text after an embedded NUL.
    const auto& text = value.get_ref<const Json::string_t&>();
    out = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    return true;
}

bool convert(const Json& value, QDateTime& out) {
    double seconds = 0;
    if (!convert(value, seconds)) {
        return false;
    }
    QDateTime date = fromReferenceSeconds(seconds);
    if (!date.isValid()) {
        return false;
    }
    out = std::move(date);
    return true;
}

Json toJson(const QString& text) {
    return Json(text.toStdString());
}

Json toJson(const QDateTime& date) {
    return Json(toReferenceSeconds(date));
}

QDateTime distantPast() {
    return fromReferenceSeconds(distantPastReferenceSeconds);
}

}  // namespace vk::storedjson
