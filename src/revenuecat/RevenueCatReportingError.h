#pragma once

#include <QString>

namespace vk {

// Everything that can go wrong when reading from the RevenueCat REST API, in a fixed order. The
// client itself raises only the cases from `notFound` on; `notConnected` and `noProjects` belong
// to the reporting model. Each case carries one fixed text that the model shows as it stands,
// except `deferred`, which callers handle as a request not yet made rather than as a failure.
enum class RevenueCatReportingError {
    notConnected,
    noProjects,
    notFound,
    invalidResponse,
    invalidRequest,
    unauthorized,
    accessDenied,
    rateLimited,
    unavailable,
    // Not sent: the request's slot of the rate budget would come after the time its caller
    // allowed. Nothing failed; the caller keeps what it had and asks again later.
    deferred,
};

// The user-facing text of a case. It never includes anything from the request (no token, no
// identifier), so it is safe to show and to log.
QString errorDescription(RevenueCatReportingError error);

}  // namespace vk
