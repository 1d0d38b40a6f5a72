/*
 * Maps each reporting error to one fixed sentence, chosen by the enumerator alone, so details such
 * as a status code or a project must be reported elsewhere.
 */
#include "revenuecat/RevenueCatReportingError.h"
#include "platform/StringCatalog.h"

namespace vk {

QString errorDescription(RevenueCatReportingError error) {
    // There is no default label, so compilers that check enum switches can warn when a new
    // enumerator has no case here.
    switch (error) {
        case RevenueCatReportingError::notConnected:
            return uiText("Connect RevenueCat to include its data.");
        case RevenueCatReportingError::noProjects:
            return uiText("No RevenueCat projects are available to this authorization.");
        case RevenueCatReportingError::notFound:
            return uiText("RevenueCat resource no longer exists.");
        case RevenueCatReportingError::invalidResponse:
            return uiText("RevenueCat returned data VembaKrolt couldn\u2019t read.");
        case RevenueCatReportingError::invalidRequest:
            return uiText("RevenueCat rejected a chart request.");
        case RevenueCatReportingError::unauthorized:
            return uiText("RevenueCat access expired. Reconnect RevenueCat to continue.");
        case RevenueCatReportingError::accessDenied:
            // The two adjacent literals join into a single argument; the space after "or" keeps
            // the words apart.
            return uiText(
                "RevenueCat denied access to this resource (HTTP 403). This can be a scope or "
                "project-access issue; verify the OAuth grant and selected project.");
        case RevenueCatReportingError::rateLimited:
            return uiText("RevenueCat is rate limiting requests. Try again in a moment.");
        case RevenueCatReportingError::deferred:
            return uiText("RevenueCat requests are paced to stay within its limits.");
        // Leaves the switch for the final return, which also answers a value outside the
        // enumerators, so every path returns a text.
        case RevenueCatReportingError::unavailable:
            break;
    }
    return uiText("RevenueCat data is temporarily unavailable.");
}

}  // namespace vk
