#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace vk {
class StripeSandboxDashboardModel;
}

namespace vk::ui {

class RedrawCoalescer;
class SegmentedControl;
class StripeActivityChartView;
class StripeAccountSelectorView;
class SymbolLabel;

// The Stripe side of the insights: a Metrics tab with the subscription metric cards and a Payment
// activity tab with the period comparison, the daily charges and refunds chart and the recent
// activity feed of the selected account.
class StripeInsightsSection final : public QWidget {
    Q_OBJECT
public:
    static constexpr auto identifier = "stripe.insights";

    enum class Tab { metrics, activity };

    struct Options {
        // Opens the Integrations section ("Set up Stripe").
        std::function<void()> openIntegrations;
        // Whether the Metrics tab exists; without it only the payment activity shows.
        bool showsSubscriptionMetrics = true;
        // Whether the section shows its own account selector (embeddings with a filter row of
        // their own do not).
        bool showsAccountSelector = false;
        // Builds the metric cards of the Metrics tab, once.
        std::function<QWidget*(QWidget* parent)> makeMetricCards;
    };

    StripeInsightsSection(StripeSandboxDashboardModel& model, Options options,
                          QWidget* parent = nullptr);

    Tab selectedTab() const { return selectedTab_; }
    void setSelectedTab(Tab tab);
    SegmentedControl* tabPicker() const { return tabs_; }
    // The chart of the payment activity, once made (it keeps its picked currency).
    StripeActivityChartView* chart() const { return chart_; }

private:
    void redraw();
    void redrawActivity();
    // The comparison with the previous period, or the note that All summarises accounts.
    void redrawComparison(bool periodLoaded);
    // The chart, or why there is none.
    void redrawMainContent(bool periodLoaded);
    QWidget* makeLoading();
    void clearMainContent();
    QWidget* unavailable(const QString& symbol, const QString& title, const QString& description,
                         const QString& action, std::function<void()> onAction);

    QPointer<StripeSandboxDashboardModel> model_;
    Options options_;
    Tab selectedTab_ = Tab::metrics;
    bool wasShowingAll_ = false;

    SegmentedControl* tabs_;
    QWidget* metrics_ = nullptr;
    QWidget* activity_;
    QVBoxLayout* header_;
    SymbolLabel* message_;
    QVBoxLayout* main_;
    StripeActivityChartView* chart_ = nullptr;
    QLabel* chartNote_ = nullptr;
    RedrawCoalescer* redraw_;
};

}  // namespace vk::ui
