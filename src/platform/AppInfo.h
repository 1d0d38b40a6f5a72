#pragma once

#include <QHash>
#include <QString>

#include <optional>

namespace vk {

// The application's information list: text values fixed when the program is built. The version
// and build number always come from the project version; the four configuration values come
// from CMake cache variables and are absent when the build leaves them empty. Nothing here is
// read from the process environment.
class AppInfo {
public:
    static constexpr auto shortVersionKey = "CFBundleShortVersionString";
    static constexpr auto buildNumberKey = "CFBundleVersion";
    static constexpr auto backendUrlKey = "BACKEND_URL";
    static constexpr auto backendPublishableKeyKey = "BACKEND_PUBLISHABLE_KEY";
    static constexpr auto analyticsApiKeyKey = "ANALYTICS_API_KEY";
    static constexpr auto analyticsHostKey = "ANALYTICS_HOST";

    // The list compiled into this build.
    static const AppInfo& main();

    // An empty list (no keys at all).
    AppInfo() = default;
    // A list with exactly these values (tests, and the build's own list).
    explicit AppInfo(QHash<QString, QString> values);

    // The value under the key as stored, or nothing when the key is absent.
    std::optional<QString> value(const QString& key) const;

    // "<short version>+<build number>", each part "unknown" when absent.
    QString appVersion() const;

private:
    QHash<QString, QString> values_;
};

}  // namespace vk
