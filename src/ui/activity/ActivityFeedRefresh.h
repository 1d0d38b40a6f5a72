#pragma once

#include "models/revenuecat/RevenueCatAccountSession.h"
#include "reporting/PurchaseRefreshOrigin.h"

#include <QPointer>

#include <memory>

namespace vk {
class RevenueCatReportingModel;
class StripeSandboxDashboardModel;
}  // namespace vk

namespace vk::ui {

// Loads what the activity views list: Stripe's payments first (when `includeStripe` and Stripe is
// connected), then RevenueCat's events. It runs on after the view that asked is gone: the models
// own what it loads.
void refreshActivityFeed(QPointer<StripeSandboxDashboardModel> stripe,
                         QPointer<RevenueCatReportingModel> revenueCat,
                         std::shared_ptr<RevenueCatAccountSession> account, bool force,
                         PurchaseRefreshOrigin origin, bool includeStripe);

}  // namespace vk::ui
