#pragma once

#include <QByteArrayView>

namespace vk {

// RevenueCat counts requests per domain: every endpoint belongs to one, and the endpoints of a
// domain share one allowance per minute for the whole developer account.
enum class RevenueCatRateLimitDomain {
    chartsAndMetrics,      // overview, revenue, charts
    customerInformation,   // customers, their subscriptions and events
    projectConfiguration,  // the project list
};

inline constexpr int revenueCatRateLimitDomainCount = 3;

// Requests a minute RevenueCat publishes for each domain.
constexpr int publishedRevenueCatRateLimit(RevenueCatRateLimitDomain domain) {
    switch (domain) {
        case RevenueCatRateLimitDomain::chartsAndMetrics:
            return 5;
        case RevenueCatRateLimitDomain::customerInformation:
            return 480;
        case RevenueCatRateLimitDomain::projectConfiguration:
            break;
    }
    return 60;
}

// The domain of a request path ("/v2/projects/..."; a query, if any, is ignored). Everything
// under a project's customers or subscriptions reads customer information; its metrics and charts
// are charts and metrics (the revenue metric, which the published description leaves out, is
// counted with its sibling, the overview); anything else is project configuration.
RevenueCatRateLimitDomain revenueCatRateLimitDomain(QByteArrayView path);

}  // namespace vk
