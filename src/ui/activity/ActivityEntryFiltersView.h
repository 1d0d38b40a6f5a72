#pragma once

#include <QPointer>
#include <QWidget>

namespace vk {
class RevenueCatReportingModel;
class StripeSandboxDashboardModel;
}  // namespace vk

namespace vk::ui {

// The row above an activity list that chooses which Stripe account and which RevenueCat project
// the rows come from, under the caption "Filter by account or project". Each selector works on
// its own model, which reloads what it needs; neither offers an all-accounts or all-projects
// entry here.
class ActivityEntryFiltersView final : public QWidget {
    Q_OBJECT
public:
    static constexpr auto identifier = "activity.entryFilters";

    ActivityEntryFiltersView(StripeSandboxDashboardModel& stripeModel,
                             RevenueCatReportingModel& revenueCatModel, bool compact = false,
                             QWidget* parent = nullptr);
};

}  // namespace vk::ui
