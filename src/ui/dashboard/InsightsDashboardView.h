#pragma once

#include "models/revenuecat/RevenueCatAccountSession.h"
#include "reporting/InsightsProviderFilter.h"
#include "stripe/StripeReportingPeriod.h"
#include "ui/common/DashboardPage.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QHBoxLayout;
class QPushButton;

namespace vk {
class RevenueCatReportingModel;
class StripeSandboxDashboardModel;
class UserDefaults;
}  // namespace vk

namespace vk::ui {

class WrappingRow;

class InsightsSourcePicker;
class MetricModePreference;
class PreferenceBinding;
class RedrawCoalescer;

// The dashboard's Insights section: the provider choice (shared with the popover and the setup
// guide), the reporting period and a refresh button; the account and project selectors of the
// chosen providers; then the RevenueCat insights or the Stripe insights (with RevenueCat's values
// beside them for All Sources). Changing the choice swaps the selectors and the content without
// loading anything; a new period, and the refresh button, reload Stripe and then RevenueCat.
class InsightsDashboardView final : public DashboardPage {
    Q_OBJECT
public:
    static constexpr auto identifier = "dashboard.insights";

    InsightsDashboardView(StripeSandboxDashboardModel& model,
                          RevenueCatReportingModel& revenueCatModel,
                          std::shared_ptr<RevenueCatAccountSession> account,
                          std::shared_ptr<UserDefaults> defaults, MetricModePreference& metricMode,
                          std::function<void()> openIntegrations, QWidget* parent = nullptr);

    InsightsProviderFilter providerSelection() const;
    InsightsSourcePicker* sourcePicker() const { return picker_; }

private:
    void redraw();
    void rebuildForSelection(InsightsProviderFilter selection);
    void refreshSection();

    QPointer<StripeSandboxDashboardModel> model_;
    QPointer<RevenueCatReportingModel> revenueCatModel_;
    std::shared_ptr<RevenueCatAccountSession> account_;
    QPointer<MetricModePreference> metricMode_;
    std::function<void()> openIntegrations_;
    PreferenceBinding* selection_;

    InsightsSourcePicker* picker_;
    QComboBox* periodPicker_;
    QPushButton* refreshButton_;
    WrappingRow* selectors_;
    QWidget* content_ = nullptr;
    std::optional<InsightsProviderFilter> builtSelection_;
    StripeReportingPeriod lastPeriod_ = StripeReportingPeriod::thisMonth;
    RedrawCoalescer* redraw_;
};

}  // namespace vk::ui
