#pragma once

#include "models/revenuecat/RevenueCatAccountSession.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace vk {
class RevenueCatReportingModel;
class StripeSandboxDashboardModel;
}  // namespace vk

namespace vk::ui {

class MetricModePreference;
class RevenueCatMetricCardsView;

// The insights of the RevenueCat filter: the metric cards with RevenueCat's values alone, no
// Stripe values and no combined totals. The dashboard's filter row holds the project selector.
class RevenueCatInsightsSection final : public QWidget {
    Q_OBJECT
public:
    static constexpr auto identifier = "revenueCat.insights";

    RevenueCatInsightsSection(RevenueCatReportingModel& model,
                              StripeSandboxDashboardModel* stripeModel,
                              std::shared_ptr<RevenueCatAccountSession> account,
                              MetricModePreference& metricMode,
                              std::function<void()> openIntegrations, QWidget* parent = nullptr);

    RevenueCatMetricCardsView* cards() const { return cards_; }

private:
    RevenueCatMetricCardsView* cards_;
};

}  // namespace vk::ui
