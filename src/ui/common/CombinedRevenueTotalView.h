#pragma once

#include "reporting/CombinedRevenueCardFigures.h"
#include "reporting/OverviewRevenueSource.h"

#include <QFrame>
#include <QPointer>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vk {
class RevenueCatReportingModel;
class StripeSandboxDashboardModel;
class UserDefaults;
}  // namespace vk

namespace vk::ui {

class BusyIndicator;
class FigureLabel;
class PreferenceBinding;
class RedrawCoalescer;
class SegmentedControl;
class SymbolLabel;

// The revenue card: the revenue of the chosen source (both providers together, Stripe alone or
// RevenueCat alone) for the tray period, a picker of that source, and one status line that says
// why a figure is missing or what it covers. The source is the preference
// "overview.revenueSource", which the tray figure, the popover and the overview follow as well.
// The card starts no refresh; its connect button opens the integrations.
//
// The compact form (the popover's) leaves out the explanatory footnote.
class CombinedRevenueTotalView final : public QFrame {
    Q_OBJECT
public:
    static constexpr auto identifier = "overview.combinedRevenueCard";
    static constexpr auto figureIdentifier = "overview.combinedRevenueTotal";
    static constexpr auto pickerIdentifier = "overview.revenueSource";
    static constexpr auto statusIdentifier = "overview.totalStatus";

    CombinedRevenueTotalView(StripeSandboxDashboardModel& stripeModel,
                             RevenueCatReportingModel& revenueCatModel,
                             std::shared_ptr<UserDefaults> defaults,
                             std::function<void()> openIntegrations, bool compact = false,
                             QWidget* parent = nullptr);

    OverviewRevenueSource source() const;
    // What the card shows now, from the models' current state.
    CombinedRevenueCardFigures figures() const;
    // How many times the card has rebuilt its content (once per event-loop turn at most).
    int redrawCount() const { return redrawCount_; }

private:
    // The card, top to bottom: title and figure, the source picker, the status block.
    void buildHeader(QVBoxLayout* column);
    void buildPicker(QVBoxLayout* column);
    void buildStatus(QVBoxLayout* column);
    void redraw();

    QPointer<StripeSandboxDashboardModel> stripeModel_;
    QPointer<RevenueCatReportingModel> revenueCatModel_;
    std::function<void()> openIntegrations_;
    bool compact_;
    PreferenceBinding* sourcePreference_;
    QLabel* title_;
    QLabel* subtitle_;
    FigureLabel* figure_;
    QLabel* dash_;
    BusyIndicator* progress_;
    SegmentedControl* picker_;
    SymbolLabel* status_;
    QLabel* footnote_;
    SymbolLabel* unavailable_;
    QPushButton* connectButton_;
    RedrawCoalescer* redraw_;
    int redrawCount_ = 0;
};

}  // namespace vk::ui
