#pragma once

// Readers shared by the RevenueCat record decoders. They never throw: a member of the wrong type
// makes the reader report failure, and the record that asked fails with it.

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <expected>
#include <optional>

#include <nlohmann/json.hpp>

#include "revenuecat/RevenueCatReportingError.h"

namespace vk::revenuecat {

// The body parsed as JSON text, or nothing when it is not JSON.
std::optional<nlohmann::json> parseJson(QByteArrayView body);

// The member, or nullptr when it is absent or null.
const nlohmann::json* member(const nlohmann::json& object, const char* key);

// Required members: present, not null and of the stated type.
bool readString(const nlohmann::json& object, const char* key, QString& out);
bool readNumber(const nlohmann::json& object, const char* key, double& out);
bool readInteger(const nlohmann::json& object, const char* key, std::int64_t& out);

// Optional members: absent or null leaves `out` empty; present of another type fails.
bool readOptionalString(const nlohmann::json& object, const char* key, std::optional<QString>& out);
bool readOptionalNumber(const nlohmann::json& object, const char* key, std::optional<double>& out);
bool readOptionalBool(const nlohmann::json& object, const char* key, std::optional<bool>& out);

// A JSON number as a finite double. A number too large for a double has no value.
std::optional<double> numberValue(const nlohmann::json& value);
// A JSON number that is a whole number within the signed 64-bit range.
std::optional<std::int64_t> integerValue(const nlohmann::json& value);
QString stringValue(const nlohmann::json& value);

// Identifiers that go into request paths, and metric identifiers: 1 to 255 UTF-8 bytes, each an
// ASCII letter, an ASCII digit, "_" or "-".
bool isValidIdentifier(QStringView identifier);

// First character of every word upper case, the rest lower case; words are separated by
// spaces, tabs and line ends ("SANDBOX" and "sandbox" give "Sandbox").
QString capitalized(QStringView text);

// Decodes a whole answer with T::fromJson. A body that is not JSON, or that breaks the record,
// gives `invalidResponse`.
template <typename T>
std::expected<T, RevenueCatReportingError> decodeBody(QByteArrayView body) {
    const std::optional<nlohmann::json> parsed = parseJson(body);
    if (!parsed) {
        return std::unexpected(RevenueCatReportingError::invalidResponse);
    }
    try {
        return T::fromJson(*parsed);
    } catch (const nlohmann::json::exception&) {
        return std::unexpected(RevenueCatReportingError::invalidResponse);
    }
}

}  // namespace vk::revenuecat
