#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

// Field readers shared by the Stripe record decoders. Each answers false on a failure instead of
// throwing, so the tolerant "source" walk of balance transactions costs no exceptions. "Required"
// readers fail on an absent key, a null or a wrong type; "optional" readers accept absent and null
// as none and fail only on a wrong type.
namespace vk::stripejson {

// The value under `key`, or nullptr when `object` has no such key. `object` must be an object.
const nlohmann::json* member(const nlohmann::json& object, const char* key);

QString toQString(const nlohmann::json& string);

bool readString(const nlohmann::json& object, const char* key, QString& out);
bool readOptionalString(const nlohmann::json& object, const char* key, std::optional<QString>& out);
bool readInt64(const nlohmann::json& object, const char* key, std::int64_t& out);
bool readOptionalInt64(const nlohmann::json& object, const char* key,
                       std::optional<std::int64_t>& out);
bool readBool(const nlohmann::json& object, const char* key, bool& out);
bool readOptionalBool(const nlohmann::json& object, const char* key, std::optional<bool>& out);

// An integral JSON number that fits a signed 64-bit integer (floats and larger values fail).
bool asInt64(const nlohmann::json& value, std::int64_t& out);

// Seconds since 1970-01-01 UTC as a UTC instant.
QDateTime unixDate(std::int64_t seconds);

// A machine word as a label: every "_" becomes a space, then each space-delimited word gets an
// upper-case first letter and lower-case others ("payment_refund" -> "Payment Refund").
QString wordsTitle(QStringView raw);

}  // namespace vk::stripejson
