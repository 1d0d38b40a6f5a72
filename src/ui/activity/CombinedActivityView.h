#pragma once

#include "models/revenuecat/RevenueCatAccountSession.h"
#include "reporting/ActivityProviderFilter.h"
#include "reporting/PurchaseRefreshOrigin.h"
#include "reporting/RevenueCatReportingState.h"
#include "reporting/UnifiedActivity.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QVBoxLayout;

namespace vk {
class RevenueCatReportingModel;
class StripeSandboxDashboardModel;
}  // namespace vk

namespace vk::ui {

class RedrawCoalescer;
class SymbolLabel;

// The dashboard's Activity section: one table of the selected Stripe account's recent payments
// and refunds and the RevenueCat events of the included projects, newest first, with a provider
// filter, the account and project selectors, loading, empty and status texts, a refresh button
// and a button that pages in older Stripe payments. It holds no data: every row is made from the
// two models on each redraw. Changing the filter loads nothing.
//
// It loads the feed (without force) when first shown, reloads the RevenueCat events (forced,
// automatic) when RevenueCat's all-projects mode or included projects change, and reloads both
// (forced, manual) from its refresh buttons.
class CombinedActivityView final : public QWidget {
    Q_OBJECT
public:
    static constexpr auto identifier = "dashboard.activity";

    CombinedActivityView(StripeSandboxDashboardModel& stripeModel,
                         RevenueCatReportingModel& revenueCatModel,
                         std::shared_ptr<RevenueCatAccountSession> account,
                         QWidget* parent = nullptr);

    ActivityProviderFilter filter() const { return filter_; }
    void setFilter(ActivityProviderFilter filter);
    // The rows the table shows for the current filter.
    std::vector<UnifiedActivity> rows() const;
    QString emptyTitle() const;
    QString emptyMessage() const;
    QTableWidget* table() const { return table_; }
    int redrawCount() const { return redrawCount_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The page, top to bottom.
    void buildHeader(QVBoxLayout* column);
    void buildFilter(QVBoxLayout* column);
    void buildLoading();
    void buildTable();
    void buildEmptyState();
    // Older Stripe payments, RevenueCat's status and the customers note.
    void buildFooter(QVBoxLayout* column);
    void redraw();
    void fillTable(const std::vector<UnifiedActivity>& rows);
    void refresh(bool force, PurchaseRefreshOrigin origin);

    QPointer<StripeSandboxDashboardModel> stripeModel_;
    QPointer<RevenueCatReportingModel> revenueCatModel_;
    std::shared_ptr<RevenueCatAccountSession> account_;
    ActivityProviderFilter filter_ = ActivityProviderFilter::all;
    bool appeared_ = false;
    // What the project-scope reloads compare with.
    bool showingAllProjects_ = false;
    RevenueCatReportingState::IDSet includedProjectIDs_;

    QPushButton* refreshButton_;
    QComboBox* filterPicker_;
    QStackedWidget* content_;
    QWidget* loading_;
    QTableWidget* table_;
    QWidget* empty_;
    QLabel* emptyTitle_;
    QLabel* emptyMessage_;
    QPushButton* emptyRefresh_;
    QWidget* loadMoreRow_;
    QPushButton* loadMore_;
    SymbolLabel* revenueCatStatus_;
    QLabel* customersNote_;
    RedrawCoalescer* redraw_;
    int redrawCount_ = 0;
};

}  // namespace vk::ui
