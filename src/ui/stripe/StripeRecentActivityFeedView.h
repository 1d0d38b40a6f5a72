#pragma once

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace vk {
class StripeSandboxDashboardModel;
}

namespace vk::ui {

class RedrawCoalescer;

// "Recent Stripe activity": the ten newest payment and refund rows of the selected Stripe
// account, drawn as the shared compact activity rows. It only reads the model: no load, no
// refresh, no filter. While there is no row it shows the model's payment message, or that there
// is no activity yet; while rows exist the message is left to the views that own it.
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
