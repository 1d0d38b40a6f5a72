/*
 * Wraps an analytics pointer in a callback; null gives an empty std::function, which throws if
 * called untested, and a non-null object must outlive the callback.
 */
#include "ui/common/IntegrationChangeTracker.h"

#include "support/ProductAnalytics.h"

namespace vk::ui {

IntegrationChangeTracker productAnalyticsTracker(ProductAnalytics* analytics) {
    if (analytics == nullptr) {
        return {};
    }
    return [analytics](const QString& integration, bool connected) {
        analytics->trackIntegrationChange(integration, connected);
    };
}

}  // namespace vk::ui
