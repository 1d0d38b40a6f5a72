#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>

namespace vk {

// Why a policy could not be read or written.
enum class AppVersionPolicyCodingError {
    invalidJson,    // not JSON, not an object, or a field of the wrong type
    missingField,   // "latest_version" or "minimum_supported_version" is absent or not text
    encodingFailed  // the record could not be turned into JSON
};

// The version policy the hosted backend publishes: the newest release and the oldest one that may
// still run, with an optional download link and message. Two policies are equal when all four
// fields are equal.
//
// Versions are dotted runs of one to four decimal numbers ("2", "1.4.2", "1.4.0.1"), compared
// numerically position by position with missing positions read as 0. Any other text is not a
// version and never takes part in a comparison: it can neither require nor announce an update.
struct AppVersionPolicy {
    QString latestVersion;            // "latest_version"
    QString minimumSupportedVersion;  // "minimum_supported_version"
    // "download_url": the link exactly as the backend sent it. Only a link that parses, whose
    // scheme is https in any letter case and that names a host is ever kept.
    std::optional<QString> downloadURL;
    std::optional<QString> updateMessage;  // "update_message", exactly as received

    bool hasValidMinimumVersion() const;
    // The minimum and the installed version are both valid and the installed one is older.
    bool requiresUpdate(const QString& installedVersion) const;
    // Installed is older than the latest (both valid), or an update is required.
    bool hasNewerVersion(const QString& installedVersion) const;
    // An update is required and there is a usable https link to get it from.
    bool shouldEnforceUpdate(const QString& installedVersion) const;

    // True when the download link's scheme is written exactly "https" (lower case). Only such a
    // link is announced in an update notification or offered as a download button.
    bool hasExactHttpsDownloadURL() const;
    // The download link as a URL, when there is one.
    std::optional<QUrl> downloadUrl() const;

    // Reads a policy from the backend's answer or from the cache. Never throws.
    static std::expected<AppVersionPolicy, AppVersionPolicyCodingError> fromJson(
        const QByteArray& json);
    // The policy as JSON with the same keys; the optional keys are left out when empty.
    std::expected<QByteArray, AppVersionPolicyCodingError> toJson() const;

    // A version's four numbers, or none when the text is not a version.
    static std::optional<std::array<std::int64_t, 4>> components(const QString& version);
    // True when both are valid versions and `left` is older than `right`.
    static bool isOlder(const QString& left, const QString& right);

    // The link an update notification may open, read back from the notification's user info:
    // only text whose scheme is exactly "https" and that names a host qualifies. Anything else
    // gives none, and the notification opens nothing.
    static std::optional<QUrl> openableUpdateLink(const QString& text);

    friend bool operator==(const AppVersionPolicy&, const AppVersionPolicy&) = default;
};

}  // namespace vk
