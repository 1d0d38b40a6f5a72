/*
 * Shows the metric cards for RevenueCat alone, by setting up one RevenueCatMetricCardsView with
 * two columns and no project selector and placing it in a column without margins.
 */
#include "ui/revenuecat/RevenueCatInsightsSection.h"

#include "ui/revenuecat/RevenueCatMetricCardsView.h"

#include <QVBoxLayout>

namespace vk::ui {

RevenueCatInsightsSection::RevenueCatInsightsSection(
    RevenueCatReportingModel& model, StripeSandboxDashboardModel* stripeModel,
    std::shared_ptr<RevenueCatAccountSession> account, MetricModePreference& metricMode,
    std::function<void()> openIntegrations, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QLatin1String(identifier));
    RevenueCatMetricCardsView::Options options;
    options.account = std::move(account);
    options.stripeModel = stripeModel;
    options.openIntegrations = std::move(openIntegrations);
    options.source = RevenueCatMetricCardsView::Source::revenueCat;
    options.showsProjectSelector = false;
    options.combinedValuePlacement = CombinedValuePlacement::trailing;
    options.columns = 2;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The options are moved into the view here, so a setting has to be made above this line to
    // take effect. The view is a child of this section and is deleted with it.
    cards_ = new RevenueCatMetricCardsView(model, metricMode, std::move(options), this);
    column->addWidget(cards_);
}

}  // namespace vk::ui
