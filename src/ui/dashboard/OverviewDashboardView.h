#pragma once

#include "models/revenuecat/RevenueCatAccountSession.h"
#include "reporting/OverviewRevenueSource.h"
#include "stripe/StripeBalanceResponse.h"
#include "stripe/StripeReportingPeriod.h"
#include "ui/common/DashboardPage.h"

#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vk {
class PurchaseSoundNotifier;
class RevenueCatReportingModel;
class StripeSandboxDashboardModel;
class UserDefaults;
}  // namespace vk

namespace vk::ui {

class CombinedRevenueTotalView;
class MetricModePreference;
class OverviewActivityCard;
class PreferenceBinding;
class RedrawCoalescer;
class SymbolLabel;

// The dashboard's first section: the heading with the purchase-alert switch and the reporting
// period, a filter row that follows the revenue source, the revenue card, one content panel
// chosen from the source and the state of both providers (metric cards, the Stripe balance with
// its trends and the payment insight, a loading indicator, or a screen that leads to the
// integrations), and the recent-activity card. It holds no state but the shared revenue source.
//
// Choosing All (and connecting or removing an account or project while All is chosen) widens
// both providers to their all-accounts and all-projects scope.
class OverviewDashboardView final : public DashboardPage {
    Q_OBJECT
public:
    static constexpr auto identifier = "dashboard.overview";

    struct Actions {
        std::function<void()> showActivity;
        std::function<void()> showInsights;
        std::function<void()> openIntegrations;
    };

    // `notifier` may be null (no purchase-alert switch then, as on the UI-test surface).
    OverviewDashboardView(StripeSandboxDashboardModel& model,
                          RevenueCatReportingModel& revenueCatModel,
                          std::shared_ptr<RevenueCatAccountSession> account,
                          std::shared_ptr<UserDefaults> defaults, MetricModePreference& metricMode,
                          PurchaseSoundNotifier* notifier, Actions actions,
                          QWidget* parent = nullptr);

    OverviewRevenueSource source() const;
    // Which row of the content panel shows (1 to 9, in the order the rows are tried); 0 until
    // the panel is made, on the event-loop turn after the page.
    int contentRow() const { return contentRow_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Title, purchase alerts, period and refresh; then the filter row.
    void buildHeading(PurchaseSoundNotifier* notifier, QWidget* host);
    QComboBox* makePeriodPicker(QWidget* host);
    // Remembers what the panel was drawn for and redraws on every change.
    void observe();
    void redraw();
    void redrawFilterRow(OverviewRevenueSource chosen);
    void redrawPanel(OverviewRevenueSource chosen);
    // Everything but the metric cards goes; the cards stay while their variant does.
    void clearPanel(int row, OverviewRevenueSource chosen);
    void fillPanel(int row, OverviewRevenueSource chosen);
    // The metric cards where the panel has them, or their empty place while the page opens.
    void addMetricCards(QWidget* host);
    // The opening's step after the panel: the cards into their place.
    void placeMetricCards();
    QWidget* makePanelGuidance(int row, QWidget* host);
    QWidget* makeAllModeNote(OverviewRevenueSource chosen, QWidget* host);
    void addAccountPanel(QWidget* host);
    QWidget* makePanelLoading(QWidget* host);
    void applyOverviewScope();
    int chooseRow(OverviewRevenueSource chosen) const;
    QString panelSignature(int row, OverviewRevenueSource chosen) const;
    QWidget* makeMetricCards(int variantRow, OverviewRevenueSource chosen);
    QWidget* makeAccountHeading();
    QWidget* makeBalanceCard();
    QWidget* balanceColumn(const QString& title, const std::vector<StripeMoney>& values,
                           StripeBalanceBucket bucket, QWidget* parent);
    QWidget* makeBalanceFootnote();
    void refreshStripe();
    void buildActivityCard();

    QPointer<StripeSandboxDashboardModel> model_;
    QPointer<RevenueCatReportingModel> revenueCatModel_;
    std::shared_ptr<RevenueCatAccountSession> account_;
    std::shared_ptr<UserDefaults> defaults_;
    QPointer<MetricModePreference> metricMode_;
    Actions actions_;
    PreferenceBinding* sourcePreference_;

    QComboBox* periodPicker_;
    QPushButton* refreshButton_;
    QVBoxLayout* filterRow_;
    std::optional<OverviewRevenueSource> filterSource_;
    CombinedRevenueTotalView* card_;
    SymbolLabel* revenueCatNote_;
    QVBoxLayout* panel_;
    QWidget* metricCards_ = nullptr;
    QString metricCardsKey_;
    // False until the opening's step after the panel: until then the panel keeps the cards' place
    // empty (cardsSlot_) for the row and source it was drawn for.
    bool cardsMayBeMade_ = false;
    QPointer<QWidget> cardsSlot_;
    std::pair<int, OverviewRevenueSource> pendingCards_{0, OverviewRevenueSource::all};
    QString panelSignature_;
    // Made on the first event-loop turn after the page, with the panel, into its slot.
    OverviewActivityCard* activityCard_ = nullptr;
    QVBoxLayout* activitySlot_ = nullptr;
    // Whether the content panel is drawn yet (from the first event-loop turn after the page).
    bool panelBuilt_ = false;
    // The "Updated … ago" text of the Stripe account heading, while the panel shows one.
    QPointer<QLabel> updatedLabel_;
    int contentRow_ = 0;

    // What the change handlers compare with.
    QString lastSourceText_;
    QStringList lastAccountIDs_;
    QStringList lastProjectIDs_;
    StripeReportingPeriod lastPeriod_ = StripeReportingPeriod::thisMonth;
    RedrawCoalescer* redraw_;
};

}  // namespace vk::ui
