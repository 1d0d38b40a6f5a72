/*
 * Parses provider origins and accepts or refuses them in two steps, the trust check building on
 * the usability check.
 */
#include "platform/ProviderOrigin.h"

#include <QUrl>

namespace vk {

bool isUsableProviderOrigin(const QString& origin) {
    const QUrl url(origin, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() ||
        !url.path().isEmpty() || url.hasQuery() || url.hasFragment()) {
        return false;
    }
    if (url.toString(QUrl::FullyEncoded) != origin) {
        return false;
    }
    if (url.scheme() == u"https") {
        return true;
    }
    return url.scheme() == u"http" && url.host() == u"127.0.0.1";
}

bool isTrustedProviderOrigin(const QString& origin, QLatin1StringView apiOrigin) {
    if (!isUsableProviderOrigin(origin)) {
        return false;
    }
    // On loopback any port passes, while the API origin with an explicit ":443" added no longer
    // matches.
    return origin == apiOrigin || QUrl(origin, QUrl::StrictMode).host() == u"127.0.0.1";
}

}  // namespace vk
