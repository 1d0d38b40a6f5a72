#pragma once

// The dashboard window as the application makes it, with the real section pages, over a test's
// models and stores: for the tests that look at its pages.

#include "account/AccountSessionStore.h"
#include "models/revenuecat/RevenueCatReportingModel.h"
#include "models/stripe/StripeSandboxDashboardModel.h"
#include "platform/PreferenceKeys.h"
#include "platform/UserDefaults.h"
#include "ui/dashboard/DashboardSectionViews.h"
#include "ui/dashboard/MainDashboardWindowView.h"

#include "ui/stripe/StripeViewFixture.h"

#include <QLabel>
#include <QSize>

#include <functional>
#include <memory>

namespace vk::test {

// The window's collaborators: the real section pages over `stripe` and `revenueCat`, and the setup
// guide marked done in `defaults` (a plain label stands in for it).
inline ui::MainDashboardWindowView::Collaborators dashboardCollaborators(
    StripeSandboxDashboardModel& stripe, RevenueCatReportingModel& revenueCat,
    AccountSessionStore* accountStore, const std::shared_ptr<UserDefaults>& defaults) {
    defaults->set(preference::onboardingCompleted, true);
    ui::MainDashboardWindowView::Collaborators c;
    c.stripeModel = &stripe;
    c.revenueCatModel = &revenueCat;
    c.defaults = defaults;
    c.onboardingFactory = [](std::function<void()>) { return new QLabel; };
    ui::DashboardSectionServices services;
    services.stripeModel = &stripe;
    services.revenueCatModel = &revenueCat;
    services.accountStore = accountStore;
    services.defaults = defaults;
    c.sectionFactory = ui::dashboardSectionFactory(services);
    return c;
}

// That window, shown at `size` once its first events have run.
inline std::unique_ptr<ui::MainDashboardWindowView> showDashboard(
    StripeSandboxDashboardModel& stripe, RevenueCatReportingModel& revenueCat,
    AccountSessionStore* accountStore, const std::shared_ptr<UserDefaults>& defaults, QSize size) {
    auto window = std::make_unique<ui::MainDashboardWindowView>(
        dashboardCollaborators(stripe, revenueCat, accountStore, defaults));
    window->resize(size);
    window->show();
    settleEvents();
    return window;
}

}  // namespace vk::test
