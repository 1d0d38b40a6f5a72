#pragma once

#include "models/revenuecat/RevenueCatAccountSession.h"
#include "reporting/PurchaseRefreshOrigin.h"
#include "reporting/RevenueCatReportingState.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vk {
class RevenueCatReportingModel;
class StripeSandboxDashboardModel;
}  // namespace vk

namespace vk::ui {

class RedrawCoalescer;
class SymbolLabel;

// "Recent activity" on the overview: the five newest rows of both providers' activity, with a
// refresh button and a button to the full Activity section. It keeps its feed fresh itself: it
// loads both providers when it comes on screen (Stripe only when nothing is loaded or loading),
// and reloads the RevenueCat events whenever the set of counted projects changes.
class OverviewActivityCard final : public QWidget {
    Q_OBJECT
public:
    static constexpr auto identifier = "overview.recentActivity";
    static constexpr int rowLimit = 5;

    OverviewActivityCard(StripeSandboxDashboardModel& stripeModel,
                         RevenueCatReportingModel& revenueCatModel,
                         std::shared_ptr<RevenueCatAccountSession> account,
                         std::function<void()> showActivity, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void redraw();
    void refreshOnAppearance();
    void refreshActivity(bool force, PurchaseRefreshOrigin origin, bool includeStripe);

    QPointer<StripeSandboxDashboardModel> stripeModel_;
    QPointer<RevenueCatReportingModel> revenueCatModel_;
    std::shared_ptr<RevenueCatAccountSession> account_;
    std::function<void()> showActivity_;
    bool showingAllProjects_ = false;
    RevenueCatReportingState::IDSet includedProjectIDs_;

    QPushButton* refreshButton_;
    QVBoxLayout* body_;
    SymbolLabel* warning_;
    RedrawCoalescer* redraw_;
};

}  // namespace vk::ui
