#pragma once

#include <QString>

#include <functional>

namespace vk {
class ProductAnalytics;
}  // namespace vk

namespace vk::ui {

// Reports that a provider was connected or disconnected ("stripe" or "revenuecat"). The
// connection screens call it only when the provider's connected state flipped across the
// operation they awaited.
using IntegrationChangeTracker = std::function<void(const QString& integration, bool connected)>;

// Sends "integration_connected" / "integration_disconnected" through `analytics`; none (a
// UI-test launch) reports nothing.
IntegrationChangeTracker productAnalyticsTracker(ProductAnalytics* analytics);

}  // namespace vk::ui
