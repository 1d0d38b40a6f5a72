/*
 * Turns the values passed in as build macros into a keyed list of texts that the program can
 * query. main() builds that list once and shares it, while the public constructor makes separate
 * lists from given values.
 */
#include "platform/AppInfo.h"

#include <utility>

// The build passes these in; a build without them has an empty configuration.
#ifndef VK_APP_VERSION
#define VK_APP_VERSION ""
#endif
#ifndef VK_APP_BUILD_NUMBER
#define VK_APP_BUILD_NUMBER ""
#endif
#ifndef VK_BACKEND_URL
#define VK_BACKEND_URL ""
#endif
#ifndef VK_BACKEND_PUBLISHABLE_KEY
#define VK_BACKEND_PUBLISHABLE_KEY ""
#endif
#ifndef VK_ANALYTICS_API_KEY
#define VK_ANALYTICS_API_KEY ""
#endif
#ifndef VK_ANALYTICS_HOST
#define VK_ANALYTICS_HOST ""
#endif

namespace vk {

namespace {

AppInfo buildInfo() {
    // A further build value needs both a fallback definition above and a row here; without the
    // fallback, a build that does not pass it fails to compile.
    const std::pair<const char*, const char*> compiled[] = {
        {AppInfo::shortVersionKey, VK_APP_VERSION},
        {AppInfo::buildNumberKey, VK_APP_BUILD_NUMBER},
        {AppInfo::backendUrlKey, VK_BACKEND_URL},
        {AppInfo::backendPublishableKeyKey, VK_BACKEND_PUBLISHABLE_KEY},
        {AppInfo::analyticsApiKeyKey, VK_ANALYTICS_API_KEY},
        {AppInfo::analyticsHostKey, VK_ANALYTICS_HOST},
    };
    QHash<QString, QString> values;
    for (const auto& [key, value] : compiled) {
        // A value the build left empty is not part of the list.
        if (value[0] != '\0') {
            values.insert(QString::fromLatin1(key), QString::fromUtf8(value));
        }
    }
    return AppInfo(std::move(values));
}

}  // namespace

const AppInfo& AppInfo::main() {
    // Built on the first call and kept until the program ends, so the reference may be held. The
    // language makes this initialization happen once even when threads race for it.
    static const AppInfo info = buildInfo();
    return info;
}

AppInfo::AppInfo(QHash<QString, QString> values) : values_(std::move(values)) {}

std::optional<QString> AppInfo::value(const QString& key) const {
    const auto it = values_.constFind(key);
    if (it == values_.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

// With version "1.4" and no build number the result is "1.4+unknown".
QString AppInfo::appVersion() const {
    const QString unknown = QStringLiteral("unknown");
    return value(QString::fromLatin1(shortVersionKey)).value_or(unknown) + QLatin1Char('+') +
           value(QString::fromLatin1(buildNumberKey)).value_or(unknown);
}

}  // namespace vk
