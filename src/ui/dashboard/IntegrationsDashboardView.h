#pragma once

#include "ui/common/DashboardPage.h"
#include "ui/common/IntegrationChangeTracker.h"

#include <QPointer>

namespace vk {
class AccountSessionStore;
class RevenueCatReportingModel;
class StripeSandboxDashboardModel;
}  // namespace vk

namespace vk::ui {

class RevenueCatIntegrationView;
class StripeIntegrationView;

// The Integrations section: the RevenueCat connection card above the Stripe connection card,
// each the provider's own panel on a card. The page owns no state and calls no model itself.
class IntegrationsDashboardView final : public DashboardPage {
    Q_OBJECT
public:
    static constexpr auto identifier = "dashboard.integrations";

    IntegrationsDashboardView(StripeSandboxDashboardModel& model,
                              RevenueCatReportingModel& revenueCatModel,
                              AccountSessionStore& account, IntegrationChangeTracker tracker,
                              QWidget* parent = nullptr);

    RevenueCatIntegrationView* revenueCatCard() const { return revenueCat_; }
    StripeIntegrationView* stripeCard() const { return stripe_; }

private:
    RevenueCatIntegrationView* revenueCat_;
    StripeIntegrationView* stripe_;
};

}  // namespace vk::ui
