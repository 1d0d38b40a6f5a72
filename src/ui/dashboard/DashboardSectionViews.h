#pragma once

#include "ui/common/IntegrationChangeTracker.h"
#include "ui/dashboard/MainDashboardWindowView.h"

#include <memory>

namespace vk {
class AccountSessionStore;
class PurchaseSoundNotifier;
class RevenueCatAccountSession;
class RevenueCatReportingModel;
class StripeSandboxDashboardModel;
class UserDefaults;
}  // namespace vk

namespace vk::ui {

// What the dashboard's section pages are made from.
struct DashboardSectionServices {
    StripeSandboxDashboardModel* stripeModel = nullptr;
    RevenueCatReportingModel* revenueCatModel = nullptr;
    std::shared_ptr<RevenueCatAccountSession> account;
    AccountSessionStore* accountStore = nullptr;
    // The store of the shared choices (the UI-test suite on the UI-test surface).
    std::shared_ptr<UserDefaults> defaults;
    // None: the overview shows no purchase-alert switch.
    PurchaseSoundNotifier* purchaseNotifier = nullptr;
    // Reports the providers connected or disconnected on the integrations page.
    IntegrationChangeTracker integrationTracker;
};

// The pages of the five sections, each made when the window shows it: the overview, the
// activity table, the insights, the integrations and the account. Their navigation goes through
// the window (a section switch writes the stored section).
MainDashboardWindowView::SectionFactory dashboardSectionFactory(DashboardSectionServices services);

}  // namespace vk::ui
