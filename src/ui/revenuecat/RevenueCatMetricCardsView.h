#pragma once

#include "models/revenuecat/RevenueCatAccountSession.h"
#include "reporting/CombinedMetricTotals.h"
#include "reporting/MetricCardFigures.h"
#include "reporting/SubscriptionMetricCatalogue.h"
#include "stripe/StripeSubscriptionMetrics.h"
#include "ui/revenuecat/RevenueCatMetricCard.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vk {
class RevenueCatReportingModel;
class StripeSandboxDashboardModel;
}  // namespace vk

namespace vk::ui {

class MetricCardGrid;
class MetricModePreference;
class RedrawCoalescer;
class RevenueCatProjectSelectorView;
class SegmentedControl;
class SymbolLabel;

// The grid of subscription-metric cards: the Stripe and the RevenueCat value of each metric side
// by side, the combined value where the two add up without counting a subscription twice, the
// further RevenueCat metrics no card covers, and what is missing and why. It owns no data but
// the shared metric-detail preference; it redraws from both models on every change.
class RevenueCatMetricCardsView final : public QWidget {
    Q_OBJECT
public:
    static constexpr auto identifier = "insights.metricCards";

    using Source = MetricCardsSource;

    // The Stripe figures of the embedding's Stripe scope.
    struct StripeInputs {
        std::optional<StripeSubscriptionMetrics> metrics;
        std::optional<QString> metricsMessage;
        std::optional<QString> revenueValue;
        bool showingAllAccounts = false;
    };
    // What the Stripe insights and the dashboard hand over: the model's current scope.
    static StripeInputs stripeInputsOf(const StripeSandboxDashboardModel& model);

    struct Options {
        // The signed-in account, handed to the RevenueCat refresh.
        std::shared_ptr<RevenueCatAccountSession> account;
        StripeSandboxDashboardModel* stripeModel = nullptr;
        std::function<void()> openIntegrations;
        Source source = Source::all;
        // Read at every redraw; absent: no Stripe figures.
        std::function<StripeInputs()> stripeInputs;
        std::optional<int> metricLimit;
        std::function<void()> viewAllInsights;
        bool showsProjectSelector = false;
        CombinedValuePlacement combinedValuePlacement = CombinedValuePlacement::trailing;
        int columns = 2;
        // Replaces the forced RevenueCat refresh (the embedding may route it elsewhere).
        std::function<void()> refresh;
        // The present; absent: the RevenueCat model's clock.
        std::function<QDateTime()> now;
    };

    // The Metrics tab of the Stripe insights: the cards fed with the Stripe model's current scope,
    // every card of the mode, no project selector, two columns.
    static std::function<QWidget*(QWidget*)> stripeInsightsCards(
        RevenueCatReportingModel& revenueCatModel, StripeSandboxDashboardModel& stripeModel,
        MetricModePreference& metricMode, std::shared_ptr<RevenueCatAccountSession> account,
        Source source, CombinedValuePlacement placement, std::function<void()> openIntegrations);

    RevenueCatMetricCardsView(RevenueCatReportingModel& revenueCatModel,
                              MetricModePreference& metricMode, Options options,
                              QWidget* parent = nullptr);

    // The texts of the view, recomputed from the models on every call.
    std::vector<SubscriptionMetric> visibleMetrics() const;
    std::vector<RevenueCatOverviewMetric> additionalRevenueCatMetrics() const;
    std::optional<QString> revenueCatValue(const SubscriptionMetric& metric) const;
    std::optional<QString> summedValue(const SubscriptionMetric& metric) const;
    std::optional<double> stripeRefundRate() const;
    std::optional<double> stripeTrialConversionRate() const;
    QString metricsTitle() const;
    QString metricsSubtitle() const;
    QString revenueCatMetricScopeSelection() const;
    // Starts a forced refresh of the RevenueCat report.
    void refreshRevenueCat();

    // The card of a metric title, while shown.
    RevenueCatMetricCard* card(const QString& title) const;

private:
    // The view, top to bottom.
    void buildHeader(QVBoxLayout* column);
    // The project selector, the no-projects note and the loading row.
    void buildStatusRows(QVBoxLayout* column);
    void buildAdditional(QVBoxLayout* column);
    void buildMessageRow(QVBoxLayout* column);
    // Why Stripe metrics are missing, the footer and when RevenueCat was updated.
    void buildFooter(QVBoxLayout* column);
    void redraw();
    void redrawMessage(bool showsRevenueCat);
    void redrawFooter();
    void redrawUpdated(bool showsRevenueCat);
    // The stored mode; a redraw reads it once and hands it on.
    MetricMode currentMode() const;
    QString metricsSubtitle(MetricMode mode) const;
    void redrawCards(MetricMode mode, const StripeInputs& stripe);
    void redrawAdditional();
    // The Stripe side the Subscribers, MRR and ARR cards share: the overlap with the
    // subscriptions RevenueCat reports as active, and the Stripe metrics without them. Worked
    // out at most once a redraw, however many cards ask.
    struct SharedStripeSide {
        std::optional<std::optional<combined_metric::OverlapContext>> activeOverlap;
        std::optional<
            std::pair<std::map<QString, QSet<QString>>, std::optional<StripeSubscriptionMetrics>>>
            recurring;
    };
    std::optional<QString> summedValue(const SubscriptionMetric& metric,
                                       SharedStripeSide& shared) const;
    combined_metric::Sources combinedSources(const SubscriptionMetric& metric,
                                             SharedStripeSide& shared) const;
    std::optional<combined_metric::OverlapContext> overlapContext(
        std::optional<QSet<QString>> storeIdentifiers) const;
    QDateTime now() const;
    // The Stripe accounts the cards read.
    metric_card::StripeScope stripeScope() const;

    QPointer<RevenueCatReportingModel> model_;
    QPointer<StripeSandboxDashboardModel> stripeModel_;
    QPointer<MetricModePreference> metricMode_;
    Options options_;
    QString lastScope_;

    QLabel* title_;
    QLabel* subtitle_;
    SegmentedControl* modePicker_;
    SymbolLabel* noProjects_;
    QWidget* loading_;
    MetricCardGrid* grid_;
    std::map<QString, RevenueCatMetricCard*> cards_;
    QWidget* additional_;
    QVBoxLayout* additionalRows_;
    QWidget* messageRow_;
    SymbolLabel* messageText_;
    QPushButton* messageButton_;
    SymbolLabel* stripeMessage_;
    QLabel* footerNote_;
    QPushButton* footerButton_;
    QLabel* updated_;
    RedrawCoalescer* redraw_;
};

}  // namespace vk::ui
