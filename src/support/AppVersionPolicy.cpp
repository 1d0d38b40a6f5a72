/*
 * Reads and writes the version policy as JSON and answers whether an installed version is outdated
 * and whether a link may be opened. The version questions rest on components(), which parses the
 * text, and isOlder(), which compares the numbers; the link questions rest on strict URL parsing
 * plus scheme and host checks. A version that cannot be read never counts as older, so bad version
 * text cannot by itself demand an update. Failures are reported through return values, with JSON
 * library exceptions turned into error codes.
 */
#include "support/AppVersionPolicy.h"

#include <QStringList>

#include <string>

#include <nlohmann/json.hpp>

namespace vk {

namespace {

// Shared by fromJson() and toJson(), so that a written policy can be read back; renaming one makes
// stored copies lose that field.
constexpr auto latestVersionKey = "latest_version";
constexpr auto minimumSupportedVersionKey = "minimum_supported_version";
constexpr auto downloadURLKey = "download_url";
constexpr auto updateMessageKey = "update_message";

// The value must already be known to be a string, as get_ref throws for other types.
QString toQString(const nlohmann::json& string) {
    const auto& text = string.get_ref<const std::string&>();
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toUtf8(const QString& text) {
    return text.toUtf8().toStdString();
}

// The text as a URL when it parses strictly (the text as given, surrounding spaces included).
std::optional<QUrl> strictUrl(const QString& text) {
    QUrl url(text, QUrl::StrictMode);
    // A relative URL is one without a scheme, so "downloads/app" is refused here even though it
    // parses.
    if (!url.isValid() || url.isRelative()) {
        return std::nullopt;
    }
    return url;
}

// A link the application may use at all: it parses, its scheme is https in any letter case
// (QUrl lower-cases the scheme it parses) and it names a host.
bool isUsableLink(const QString& text) {
    if (text.trimmed().isEmpty()) {
        return false;
    }
    const auto url = strictUrl(text);
    return url && url->scheme() == QLatin1String("https") && !url->host().isEmpty();
}

// The scheme as written: QUrl folds its case, so the exact check reads the original text.
bool schemeIsExactlyHttps(const QString& text) {
    return text.startsWith(QLatin1String("https:"), Qt::CaseSensitive);
}

}  // namespace

std::optional<std::array<std::int64_t, 4>> AppVersionPolicy::components(const QString& version) {
    // Empty pieces are kept, so "", "1..2", ".1" and "1." all fail below.
    const QStringList pieces = version.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (pieces.isEmpty() || pieces.size() > 4) {
        return std::nullopt;
    }
    std::array<std::int64_t, 4> numbers{0, 0, 0, 0};
    for (qsizetype index = 0; index < pieces.size(); ++index) {
        const QString& piece = pieces[index];
        if (piece.isEmpty()) {
            return std::nullopt;
        }
        for (const QChar character : piece) {
            // Checked by hand because toLongLong() would also accept a sign or surrounding spaces,
            // as in "+1".
            if (character < QLatin1Char('0') || character > QLatin1Char('9')) {
                return std::nullopt;
            }
        }
        // Only ASCII digits remain; a value beyond 64 bits makes the conversion fail.
        bool ok = false;
        const qlonglong value = piece.toLongLong(&ok, 10);
        if (!ok) {
            return std::nullopt;
        }
        numbers[static_cast<std::size_t>(index)] = value;
    }
    return numbers;
}

// Compares as numbers from the left, and the first difference decides: "1.9" is older than "1.10"
// because 9 < 10, although plain text order says otherwise. False can also mean that either side
// was unreadable, so it does not prove that left is up to date.
bool AppVersionPolicy::isOlder(const QString& left, const QString& right) {
    const auto lhs = components(left);
    const auto rhs = components(right);
    if (!lhs || !rhs) {
        return false;
    }
    for (std::size_t position = 0; position < 4; ++position) {
        if ((*lhs)[position] != (*rhs)[position]) {
            return (*lhs)[position] < (*rhs)[position];
        }
    }
    return false;
}

// Uses the same parser as the comparison, so a policy that fails here could never make
// requiresUpdate() return true.
bool AppVersionPolicy::hasValidMinimumVersion() const {
    return components(minimumSupportedVersion).has_value();
}

bool AppVersionPolicy::requiresUpdate(const QString& installedVersion) const {
    return isOlder(installedVersion, minimumSupportedVersion);
}

bool AppVersionPolicy::hasNewerVersion(const QString& installedVersion) const {
    // The second test matters when the minimum is above the latest version: with 2.0 installed,
    // latest 2.0 and minimum 2.1, the answer is still true.
    return isOlder(installedVersion, latestVersion) || requiresUpdate(installedVersion);
}

// An outdated version alone is not enough: without a usable link this stays false, so the user is
// not blocked with nowhere to get the update.
bool AppVersionPolicy::shouldEnforceUpdate(const QString& installedVersion) const {
    // Decoding keeps only usable links; checking again keeps a hand-built record honest.
    return requiresUpdate(installedVersion) && downloadURL && isUsableLink(*downloadURL);
}

bool AppVersionPolicy::hasExactHttpsDownloadURL() const {
    return downloadURL && isUsableLink(*downloadURL) && schemeIsExactlyHttps(*downloadURL);
}

// Checks only that the link parses strictly and has a scheme; https and the host are left to the
// other link checks.
std::optional<QUrl> AppVersionPolicy::downloadUrl() const {
    if (!downloadURL) {
        return std::nullopt;
    }
    return strictUrl(*downloadURL);
}

std::optional<QUrl> AppVersionPolicy::openableUpdateLink(const QString& text) {
    if (!schemeIsExactlyHttps(text) || !isUsableLink(text)) {
        return std::nullopt;
    }
    return strictUrl(text);
}

std::expected<AppVersionPolicy, AppVersionPolicyCodingError> AppVersionPolicy::fromJson(
    const QByteArray& json) {
    try {
        // With exceptions switched off, malformed input comes back as a discarded value, which the
        // next test rejects together with valid JSON that is not an object, such as a list.
        const auto document = nlohmann::json::parse(json.constBegin(), json.constEnd(), nullptr,
                                                    /*allow_exceptions=*/false);
        if (document.is_discarded() || !document.is_object()) {
            return std::unexpected(AppVersionPolicyCodingError::invalidJson);
        }

        AppVersionPolicy policy;
        const auto latest = document.find(latestVersionKey);
        const auto minimum = document.find(minimumSupportedVersionKey);
        // Each end() test must precede the type test, since an end iterator cannot be
        // dereferenced. Only the type is checked: "abc" is accepted as a version here, and
        // hasValidMinimumVersion() is what exposes it.
        if (latest == document.end() || !latest->is_string() || minimum == document.end() ||
            !minimum->is_string()) {
            return std::unexpected(AppVersionPolicyCodingError::missingField);
        }
        policy.latestVersion = toQString(*latest);
        policy.minimumSupportedVersion = toQString(*minimum);

        // A missing link and a null one mean the same, no link, but a link of another type such as
        // a number fails the whole policy.
        if (const auto link = document.find(downloadURLKey);
            link != document.end() && !link->is_null()) {
            if (!link->is_string()) {
                return std::unexpected(AppVersionPolicyCodingError::invalidJson);
            }
            // An unusable link is dropped without failing the policy: the versions still count.
            QString text = toQString(*link);
            if (isUsableLink(text)) {
                policy.downloadURL = std::move(text);
            }
        }

        if (const auto message = document.find(updateMessageKey);
            message != document.end() && !message->is_null()) {
            if (!message->is_string()) {
                return std::unexpected(AppVersionPolicyCodingError::invalidJson);
            }
            // Kept exactly as received, so an empty or blank message still counts as present.
            policy.updateMessage = toQString(*message);
        }
        return policy;
    } catch (const nlohmann::json::exception&) {
        return std::unexpected(AppVersionPolicyCodingError::invalidJson);
    }
}

std::expected<QByteArray, AppVersionPolicyCodingError> AppVersionPolicy::toJson() const {
    try {
        nlohmann::json object = nlohmann::json::object();
        object[latestVersionKey] = toUtf8(latestVersion);
        object[minimumSupportedVersionKey] = toUtf8(minimumSupportedVersion);
        // Absent optional values are left out rather than written as null; fromJson() reads either
        // form as absent.
        if (downloadURL) {
            object[downloadURLKey] = toUtf8(*downloadURL);
        }
        if (updateMessage) {
            object[updateMessageKey] = toUtf8(*updateMessage);
        }
        // dump() throws on text that is not valid UTF-8, which the handler below reports as
        // encodingFailed.
        return QByteArray::fromStdString(object.dump());
    } catch (const nlohmann::json::exception&) {
        return std::unexpected(AppVersionPolicyCodingError::encodingFailed);
    }
}

}  // namespace vk
