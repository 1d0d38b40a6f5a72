#pragma once

#include <QString>

namespace vk {

// Everything that can go wrong when reading from the RevenueCat REST API, in a fixed order. The
// client itself raises only the cases from `notFound` on; `notConnected` and `noProjects` belong
// to the reporting model. Each case carries one fixed text that the model shows as it stands.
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
};

// The user-facing text of a case. It never includes anything from the request (no token, no
// identifier), so it is safe to show and to log.
QString errorDescription(RevenueCatReportingError error);

}  // namespace vk
