#include "ui/common/IntegrationChangeTracker.h"

#include "support/ProductAnalytics.h"

namespace vk::ui {

IntegrationChangeTracker productAnalyticsTracker() {
    return [](const QString& integration, bool connected) {
        if (ProductAnalytics* analytics = ProductAnalytics::shared()) {
            analytics->trackIntegrationChange(integration, connected);
        }
    };
}

}  // namespace vk::ui
