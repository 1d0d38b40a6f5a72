/*
 * Sorts a request path into its rate limit domain by the whole segment after the project
 * identifier, with project configuration for whatever it does not recognise.
 */
#include "revenuecat/RevenueCatRateLimitDomain.h"

namespace vk {

RevenueCatRateLimitDomain revenueCatRateLimitDomain(QByteArrayView path) {
    const qsizetype query = path.indexOf('?');
    if (query >= 0) {
        path = path.first(query);
    }
    constexpr QByteArrayView projects = "/v2/projects/";
    // The project list itself, "/v2/projects", has no closing slash and ends here.
    if (!path.startsWith(projects)) {
        return RevenueCatRateLimitDomain::projectConfiguration;
    }
    // The segment after the project identifier names the resource.
    QByteArrayView rest = path.sliced(projects.size());
    const qsizetype slash = rest.indexOf('/');
    if (slash < 0) {
        return RevenueCatRateLimitDomain::projectConfiguration;
    }
    // For "/v2/projects/p1/metrics/overview", "p1/metrics/overview" becomes "metrics/overview",
    // and the next slash cuts it to "metrics".
    rest = rest.sliced(slash + 1);
    const qsizetype end = rest.indexOf('/');
    const QByteArrayView resource = end < 0 ? rest : rest.first(end);
    if (resource == "customers" || resource == "subscriptions" || resource == "purchases") {
        return RevenueCatRateLimitDomain::customerInformation;
    }
    if (resource == "metrics" || resource == "charts") {
        return RevenueCatRateLimitDomain::chartsAndMetrics;
    }
    return RevenueCatRateLimitDomain::projectConfiguration;
}

}  // namespace vk
