/*
 * Turns a bundle of services into a function that makes one new page per call for the section
 * asked for. Each call checks the services it needs, finds or makes the window's shared metric
 * preference, and gives the page callbacks that lead back to the window. A null result means that
 * the page could not be made.
 */
#include "ui/dashboard/DashboardSectionViews.h"

#include "models/revenuecat/RevenueCatReportingModel.h"
#include "models/stripe/StripeSandboxDashboardModel.h"
#include "ui/activity/CombinedActivityView.h"
#include "ui/dashboard/AccountDashboardView.h"
#include "ui/dashboard/InsightsDashboardView.h"
#include "ui/dashboard/IntegrationsDashboardView.h"
#include "ui/dashboard/OverviewDashboardView.h"
#include "ui/revenuecat/MetricModePreference.h"

#include <QPointer>

namespace vk::ui {

// The returned function holds its own copy of the services. The shared pointers keep their objects
// alive with it, but the models, the account store and the notifier are raw pointers and must
// outlive it.
MainDashboardWindowView::SectionFactory dashboardSectionFactory(DashboardSectionServices services) {
    return [services](DashboardSection section, MainDashboardWindowView& window) -> QWidget* {
        // Both models are required for every section, even the account page, which uses neither.
        if (services.stripeModel == nullptr || services.revenueCatModel == nullptr) {
            return nullptr;
        }
        StripeSandboxDashboardModel& stripe = *services.stripeModel;
        RevenueCatReportingModel& revenueCat = *services.revenueCatModel;
        // The metric detail preference: one per window, shared by every page's cards.
        auto* metricMode = window.findChild<MetricModePreference*>();
        // The first page made creates the preference as a child of the window; later calls find
        // that child, and it goes when the window goes.
        if (metricMode == nullptr) {
            metricMode = new MetricModePreference(services.defaults, &window);
        }
        // Page callbacks hold this guarded pointer, so one that runs after the window is gone does
        // nothing.
        QPointer<MainDashboardWindowView> target(&window);
        // Made where the window shows them, so that placing them restyles nothing.
        QWidget* host = window.sectionHost();
        // Binds a section to a callback: showing(DashboardSection::activity) switches nothing by
        // itself, only when the page calls the result.
        const auto showing = [target](DashboardSection shown) {
            return [target, shown] {
                if (target) {
                    target->showSection(shown);
                }
            };
        };
        switch (section) {
            case DashboardSection::overview: {
                OverviewDashboardView::Actions actions;
                actions.showActivity = showing(DashboardSection::activity);
                actions.showInsights = showing(DashboardSection::insights);
                actions.openIntegrations = showing(DashboardSection::integrations);
                return new OverviewDashboardView(
                    stripe, revenueCat, services.account, services.defaults, *metricMode,
                    services.purchaseNotifier, std::move(actions), host);
            }
            case DashboardSection::activity:
                return new CombinedActivityView(stripe, revenueCat, services.account, host);
            case DashboardSection::insights:
                return new InsightsDashboardView(stripe, revenueCat, services.account,
                                                 services.defaults, *metricMode,
                                                 showing(DashboardSection::integrations), host);
            case DashboardSection::integrations:
                // The account store is needed only here and on the account page; without it the
                // other three sections still open.
                if (services.accountStore == nullptr) {
                    return nullptr;
                }
                return new IntegrationsDashboardView(stripe, revenueCat, *services.accountStore,
                                                     services.integrationTracker, host);
            case DashboardSection::account: {
                if (services.accountStore == nullptr) {
                    return nullptr;
                }
                // A copy taken as the page is made, so replacing the window's callback later does
                // not change this page's.
                std::function<void()> openSettings = window.collaborators().openSettings;
                return new AccountDashboardView(
                    *services.accountStore, std::move(openSettings),
                    [target] {
                        if (target) {
                            target->runSetupAgain();
                        }
                    },
                    host);
            }
        }
        // Reached only by a value that none of the cases names.
        return nullptr;
    };
}

}  // namespace vk::ui
