#include "revenuecat/RevenueCatReportingError.h"

namespace vk {

QString errorDescription(RevenueCatReportingError error) {
    switch (error) {
        case RevenueCatReportingError::notConnected:
            return QStringLiteral("Connect RevenueCat to include its data.");
        case RevenueCatReportingError::noProjects:
            return QStringLiteral("No RevenueCat projects are available to this authorization.");
        case RevenueCatReportingError::notFound:
            return QStringLiteral("RevenueCat resource no longer exists.");
        case RevenueCatReportingError::invalidResponse:
            return QStringLiteral("RevenueCat returned data VembaKrolt couldn\u2019t read.");
        case RevenueCatReportingError::invalidRequest:
            return QStringLiteral("RevenueCat rejected a chart request.");
        case RevenueCatReportingError::unauthorized:
            return QStringLiteral("RevenueCat access expired. Reconnect RevenueCat to continue.");
        case RevenueCatReportingError::accessDenied:
            return QStringLiteral(
                "RevenueCat denied access to this resource (HTTP 403). This can be a scope or "
                "project-access issue; verify the OAuth grant and selected project.");
        case RevenueCatReportingError::rateLimited:
            return QStringLiteral("RevenueCat is rate limiting requests. Try again in a moment.");
        case RevenueCatReportingError::deferred:
            return QStringLiteral("RevenueCat requests are paced to stay within its limits.");
        case RevenueCatReportingError::unavailable:
            break;
    }
    return QStringLiteral("RevenueCat data is temporarily unavailable.");
}

}  // namespace vk
