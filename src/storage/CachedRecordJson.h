#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/StoredJson.h"
#include "storage/ReportingArchiveError.h"

// Readers and writers shared by the records this application stores as JSON (the cached reports
// and the widget snapshot). The stored form is the one the platform's JSON coder writes with
// default settings: property names as keys, absent optionals left out, dates as seconds (with
// fraction) since 2001-01-01 00:00:00 UTC.
//
// None of these throws: a value of the wrong type, or a number that the field cannot hold, is a
// failure the caller turns into its own error. A JSON null counts as a missing key.
namespace vk::cachedjson {

using Json = nlohmann::json;
using storedjson::convert;
using storedjson::distantPast;
using storedjson::encodeList;
using storedjson::encodeMap;
using storedjson::present;
using storedjson::readOptional;
using storedjson::readOr;
using storedjson::readRequired;
using storedjson::toJson;
template <typename T>
using Result = std::expected<T, ReportingArchiveError>;

// The failure of one key of one record; the detail names both (never a value).
ReportingArchiveError invalid(const char* record, const char* key);
// A failure inside a nested value, prefixed with the key that held it.
ReportingArchiveError nested(const char* record, const char* key,
                             const ReportingArchiveError& inner);

// A JSON array decoded element by element with `decode` (value -> Result<T>); the first failing
// element fails the list.
template <typename T, typename Decode>
Result<std::vector<T>> decodeList(const Json& value, Decode decode) {
    if (!value.is_array()) {
        return std::unexpected(ReportingArchiveError::decodingFailed(QStringLiteral("not a list")));
    }
    std::vector<T> list;
    list.reserve(value.size());
    for (const Json& element : value) {
        Result<T> decoded = decode(element);
        if (!decoded) {
            return std::unexpected(decoded.error());
        }
        list.push_back(std::move(*decoded));
    }
    return list;
}

// A JSON object decoded as a map from its text keys, each value with `decode`.
template <typename T, typename Decode>
Result<std::map<QString, T>> decodeMap(const Json& value, Decode decode) {
    if (!value.is_object()) {
        return std::unexpected(ReportingArchiveError::decodingFailed(QStringLiteral("not a map")));
    }
    std::map<QString, T> map;
    for (const auto& [key, element] : value.items()) {
        Result<T> decoded = decode(element);
        if (!decoded) {
            return std::unexpected(decoded.error());
        }
        map.insert_or_assign(QString::fromStdString(key), std::move(*decoded));
    }
    return map;
}

// A JSON value of a plain type (integer, text) through `convert`.
template <typename T>
Result<T> decodeValue(const Json& value) {
    T out{};
    if (!convert(value, out)) {
        return std::unexpected(ReportingArchiveError::decodingFailed(QStringLiteral("wrong type")));
    }
    return out;
}

// A key holding a list (or a map) with a default: missing or null keeps `out`; anything else must
// decode, and a failure names the record and the key.
template <typename T, typename Decode>
Result<void> readListOr(const Json& object, const char* record, const char* key, Decode decode,
                        std::vector<T>& out) {
    const Json* value = present(object, key);
    if (value == nullptr) {
        return {};
    }
    Result<std::vector<T>> list = decodeList<T>(*value, decode);
    if (!list) {
        return std::unexpected(nested(record, key, list.error()));
    }
    out = std::move(*list);
    return {};
}

template <typename T, typename Decode>
Result<void> readMapOr(const Json& object, const char* record, const char* key, Decode decode,
                       std::map<QString, T>& out) {
    const Json* value = present(object, key);
    if (value == nullptr) {
        return {};
    }
    Result<std::map<QString, T>> map = decodeMap<T>(*value, decode);
    if (!map) {
        return std::unexpected(nested(record, key, map.error()));
    }
    out = std::move(*map);
    return {};
}

// Reads the schema version of a cached report: missing, null, 1 and 2 are accepted; any other
// integer is unsupportedVersion carrying it; a value that is not an integer fails to decode.
Result<void> checkCachedReportVersion(const Json& object, const char* record);

}  // namespace vk::cachedjson
