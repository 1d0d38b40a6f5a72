#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

// The plain readers and writers of the JSON records this application stores (cached reports, the
// widget snapshot): property names as keys, absent optionals left out, dates as seconds (with
// fraction) since 2001-01-01 00:00:00 UTC. Qt Core only, so the widget plug-in can use them.
//
// None of these throws: a value of the wrong type, or a number that the field cannot hold, is a
// failure the caller turns into its own error. A JSON null counts as a missing key.
namespace vk::storedjson {

using Json = nlohmann::json;

// The value under `key`, or nullptr when `object` lacks the key or holds null there. `object`
// must be a JSON object.
const Json* present(const Json& object, const char* key);

// Value conversions; false leaves `out` untouched.
// Integers: an integral JSON number inside the signed 64-bit range. A floating-point number is
// accepted only when it is integral and in range, since other writers may store 2 as 2.0.
bool convert(const Json& value, std::int64_t& out);
bool convert(const Json& value, double& out);  // any JSON number
bool convert(const Json& value, bool& out);
bool convert(const Json& value, QString& out);
// A number of seconds since 2001-01-01 UTC that names a representable instant.
bool convert(const Json& value, QDateTime& out);

// Writers.
Json toJson(const QString& text);
Json toJson(const QDateTime& date);

// The earliest representable date, what records hold when a stored date is missing.
QDateTime distantPast();

// A required key: present, not null and convertible.
template <typename T>
bool readRequired(const Json& object, const char* key, T& out) {
    const Json* value = present(object, key);
    return value != nullptr && convert(*value, out);
}

// An optional key: missing or null gives none; a value of the wrong type fails.
template <typename T>
bool readOptional(const Json& object, const char* key, std::optional<T>& out) {
    const Json* value = present(object, key);
    if (value == nullptr) {
        out.reset();
        return true;
    }
    T converted{};
    if (!convert(*value, converted)) {
        return false;
    }
    out = std::move(converted);
    return true;
}

// A key with a default: missing or null keeps `out` as it is; a value of the wrong type fails.
template <typename T>
bool readOr(const Json& object, const char* key, T& out) {
    const Json* value = present(object, key);
    return value == nullptr || convert(*value, out);
}

// Writes a list or a map with `encode` (element -> Json).
template <typename List, typename Encode>
Json encodeList(const List& list, Encode encode) {
    Json array = Json::array();
    for (const auto& element : list) {
        array.push_back(encode(element));
    }
    return array;
}

template <typename Map, typename Encode>
Json encodeMap(const Map& map, Encode encode) {
    Json object = Json::object();
    for (auto it = map.begin(); it != map.end(); ++it) {
        if constexpr (requires { it->first; }) {
            object[it->first.toStdString()] = encode(it->second);
        } else {
            object[it.key().toStdString()] = encode(it.value());
        }
    }
    return object;
}

}  // namespace vk::storedjson
