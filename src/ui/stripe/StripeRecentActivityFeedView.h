#pragma once

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace vk {
class StripeSandboxDashboardModel;
}

namespace vk::ui {

class RedrawCoalescer;

// The newest balance activity of the selected Stripe account (at most ten rows): what it was,
// when, and the amount.
class StripeRecentActivityFeedView final : public QWidget {
    Q_OBJECT
public:
    static constexpr auto identifier = "stripe.recentActivity";
    static constexpr int rowLimit = 10;

    explicit StripeRecentActivityFeedView(StripeSandboxDashboardModel& model,
                                          QWidget* parent = nullptr);

private:
    void redraw();

    QPointer<StripeSandboxDashboardModel> model_;
    QVBoxLayout* rows_;
    RedrawCoalescer* redraw_;
};

}  // namespace vk::ui
