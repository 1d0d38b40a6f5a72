/*
 * Shows a short merged list of Stripe payments and RevenueCat events, or a loading, message or
 * setup block when there are no rows. The constructor builds the fixed header and filters;
 * redraw() empties and refills only the content block, from what rows() reads out of the two
 * models at that moment. Model signals and a new provider choice request a redraw through the
 * coalescer, while showing the section and pressing refresh ask the popover to load data.
 */
#include "ui/popover/PopoverActivitySection.h"

#include "models/revenuecat/RevenueCatReportingModel.h"
#include "models/stripe/StripeSandboxDashboardModel.h"
#include "platform/StringCatalog.h"
#include "reporting/ActivityFeedRows.h"
#include "ui/activity/ActivityEntryFiltersView.h"
#include "ui/common/BusyIndicator.h"
#include "ui/common/CompactActivityRow.h"
#include "ui/common/RedrawCoalescer.h"
#include "ui/common/Theme.h"
#include "ui/common/WrappingRow.h"
#include "ui/popover/MenuBarPopoverView.h"
#include "ui/popover/PopoverStyle.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace vk::ui {

using theme::TextStyle;

PopoverActivitySection::PopoverActivitySection(MenuBarPopoverView& popover, QWidget* parent)
    : QWidget(parent), popover_(popover) {
    setObjectName(QStringLiteral("popover.activity"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout* column = nullptr;
    QScrollArea* area =
        popover::scrollColumn(QStringLiteral("popover.activity.scroll"), 14, &column, this);
    outer->addWidget(area);
    QWidget* inner = area->widget();

    WrappingRow* header = popover::headerRow();
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    titles->addWidget(popover::sectionTitle(uiText("Activity"), inner));
    titles->addWidget(popover::subtitle(uiText("Recent payments and subscription events."), inner));
    header->addLayout(titles, 1);
    refresh_ = popover::symbolButton(QStringLiteral("arrow.clockwise"), uiText("Refresh"),
                                     uiText("Refresh payments"), inner);
    refresh_->setObjectName(QStringLiteral("popover.activity.refresh"));
    connect(refresh_, &QToolButton::clicked, this, [this] { refresh(); });
    header->addWidget(refresh_);
    column->addLayout(header);

    filter_ = new QComboBox(inner);
    filter_->setObjectName(QStringLiteral("popover.activity.providerFilter"));
    filter_->setAccessibleName(uiText("Filter activity by source"));
    filter_->setFont(theme::font(TextStyle::callout));
    filter_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    for (const ActivityProviderFilter filter : allActivityProviderFilters) {
        filter_->addItem(title(filter));
    }
    // Index and enum value stand for the same filter here and in redraw(), so
    // allActivityProviderFilters has to list the filters in the order of their enum values.
    filter_->setCurrentIndex(static_cast<int>(popover_.activityProviderFilter()));
    // activated comes from a choice by the user, not from setCurrentIndex(), so the index that
    // redraw() sets does not come back here. The lambda reads redraw_ when it runs, by which time
    // the constructor has set it.
    connect(filter_, &QComboBox::activated, this, [this](int index) {
        popover_.setActivityProviderFilter(allActivityProviderFilters.at(index));
        redraw_->request();
    });
    column->addWidget(filter_, 0, Qt::AlignLeft);

    column->addWidget(new ActivityEntryFiltersView(popover_.stripeModel(),
                                                   popover_.revenueCatModel(), true, inner));

    auto* block = new QWidget(inner);
    block->setObjectName(QStringLiteral("popover.activity.content"));
    content_ = new QVBoxLayout(block);
    content_->setContentsMargins(0, 0, 0, 0);
    content_->setSpacing(8);
    column->addWidget(block, 1);

    // The scope is recorded before the first redraw(), which therefore sees no move and does not
    // force a reload merely because the section was built.
    RevenueCatReportingModel& revenueCat = popover_.revenueCatModel();
    observedAllProjects_ = revenueCat.isShowingAllProjects();
    observedIncluded_ = revenueCat.includedProjectIDs();
    redraw_ = new RedrawCoalescer([this] { redraw(); }, this);
    connect(&popover_.stripeModel(), &StripeSandboxDashboardModel::changed, redraw_,
            &RedrawCoalescer::request);
    connect(&revenueCat, &RevenueCatReportingModel::changed, redraw_, &RedrawCoalescer::request);
    redraw();
}

void PopoverActivitySection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Passes false, where a moved scope and the refresh button pass true to reload at once.
    popover_.refreshRevenueCatActivities(false, PurchaseRefreshOrigin::automatic);
}

// Collects a provider's rows only if the filter includes it; an excluded one takes part in the
// merge as an empty vector. Nothing is cached, so each call reflects the models and the filter as
// they are now.
std::vector<UnifiedActivity> PopoverActivitySection::rows() const {
    const StripeSandboxDashboardModel& stripe = popover_.stripeModel();
    const RevenueCatReportingModel& revenueCat = popover_.revenueCatModel();
    const ActivityProviderFilter filter = popover_.activityProviderFilter();
    std::vector<UnifiedActivity> stripeRows;
    if (includesStripe(filter)) {
        const QString accountName = ActivityFeedRows::stripeEntryName(stripe.state());
        for (const StripePaymentIntent& payment : stripe.paymentIntents()) {
            stripeRows.push_back(UnifiedActivity::payment(payment, accountName));
        }
    }
    std::vector<UnifiedActivity> revenueCatRows;
    if (includesRevenueCat(filter)) {
        revenueCatRows = ActivityFeedRows::revenueCat(revenueCat.state());
    }
    std::vector<UnifiedActivity> rows =
        UnifiedActivity::merged(std::move(stripeRows), revenueCatRows);
    // Cut after the merge and not per provider, so the limit applies to the combined order: of 7
    // merged rows the first 5 stay, while 3 are left as they are.
    if (rows.size() > rowLimit) {
        rows.resize(rowLimit);
    }
    return rows;
}

void PopoverActivitySection::redraw() {
    StripeSandboxDashboardModel& stripe = popover_.stripeModel();
    RevenueCatReportingModel& revenueCat = popover_.revenueCatModel();

    // A change of the RevenueCat scope reloads its events at once, within the minute as well.
    const bool allMoved = std::exchange(observedAllProjects_, revenueCat.isShowingAllProjects()) !=
                          revenueCat.isShowingAllProjects();
    // exchange() stores the current value and returns the previous one: an observed {a} against a
    // model at {a, b} counts as moved once, and the next redraw compares {a, b} with itself. Both
    // comparisons run before the test below; inside the || itself, the second would be skipped
    // whenever the first is true, and its old value would set off another reload later.
    const bool includedMoved = std::exchange(observedIncluded_, revenueCat.includedProjectIDs()) !=
                               revenueCat.includedProjectIDs();
    if (allMoved || includedMoved) {
        popover_.refreshRevenueCatActivities(true, PurchaseRefreshOrigin::automatic);
    }

    const bool anyConnected = stripe.isConnected() || revenueCat.isConnected();
    const bool loading = stripe.isLoading() || revenueCat.activitiesLoading();
    refresh_->setEnabled(anyConnected && !loading);
    filter_->setCurrentIndex(static_cast<int>(popover_.activityProviderFilter()));

    // takeAt() gives up ownership of the item, so it is deleted here. The item does not own its
    // widget, which goes through deleteLater() and so outlives any handler of its own that is
    // still running.
    while (QLayoutItem* item = content_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->deleteLater();
        }
        delete item;
    }
    QWidget* parent = content_->parentWidget();
    const std::vector<UnifiedActivity> shown = rows();
    // Rows win over the other states, so a reload with rows on screen keeps the list and only
    // disables the refresh button. The spinner needs an empty list, the message an idle connected
    // source, with RevenueCat's text ahead of Stripe's; the setup prompt is what remains when
    // nothing is connected or loading.
    if (!shown.empty()) {
        content_->addWidget(activityList(shown));
        QPushButton* open = popover::borderlessButton(uiText("Open full activity"), parent);
        open->setObjectName(QStringLiteral("popover.activity.openFull"));
        connect(open, &QPushButton::clicked, this,
                [this] { popover_.openDashboard(QStringLiteral("activity")); });
        content_->addWidget(open, 0, Qt::AlignLeft);
    } else if (loading) {
        auto* row = new QWidget(parent);
        row->setObjectName(QStringLiteral("popover.activity.loading"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new BusyIndicator(14, theme::gold(), row));
        layout->addWidget(theme::makeLabel(uiText("Loading activity\u2026"), TextStyle::subheadline,
                                           theme::secondaryText(), row));
        layout->addStretch(1);
        content_->addWidget(row);
    } else if (anyConnected) {
        // The providers' messages are shown as they come.
        QLabel* text = popover::subtitle(
            revenueCat.activitiesMessage().value_or(
                stripe.paymentsMessage().value_or(uiText("No recent activity yet."))),
            parent);
        text->setObjectName(QStringLiteral("popover.activity.message"));
        content_->addWidget(text);
    } else {
        // The callback is handed to another widget, so it holds a guarded pointer that turns null
        // once the popover is destroyed.
        QPointer<MenuBarPopoverView> view = &popover_;
        content_->addWidget(popover_.emptyState(
            uiText("Connect a source to see activity."), uiText("Set up a source"),
            [view] {
                if (view) {
                    view->setSelectedSection(MenuBarSection::sources);
                }
            },
            parent));
    }
}

// Builds a new card for the given rows, owned by the content block; the caller places it in the
// layout.
QFrame* PopoverActivitySection::activityList(const std::vector<UnifiedActivity>& shown) {
    auto* list = new QFrame(content_->parentWidget());
    list->setObjectName(QStringLiteral("popover.activity.rows"));
    // The object name contains dots, which a style sheet selector would read as the start of a
    // class name, so each is escaped with a backslash.
    theme::setStyleSheet(list, [=] {
        return QStringLiteral(
                   "QFrame#popover\\.activity\\.rows { background: %1; border-radius: 10px; }")
            .arg(theme::css(theme::cardCream()));
    });
    auto* rowsLayout = new QVBoxLayout(list);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(0);
    // Dividers go by position, so rows that share an id keep theirs.
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const UnifiedActivity& row = shown[i];
        auto* view = new CompactActivityRow(row, list);
        view->setProperty("activityID", row.id);
        rowsLayout->addWidget(view);
        // Three rows get two dividers, after i = 0 and i = 1; at i = 2 the test is 3 < 3 and no
        // line follows the last row.
        if (i + 1 < shown.size()) {
            auto* line = theme::makeDivider(list);
            line->setObjectName(QStringLiteral("popover.activity.divider"));
            rowsLayout->addWidget(line);
        }
    }
    return list;
}

// Awaits the Stripe refresh, if Stripe is connected, before starting the RevenueCat one. The view
// is a parameter because a coroutine keeps its parameters in its own frame; a capture would live
// in the temporary lambda, which is gone after this statement while the coroutine may still be
// suspended.
void PopoverActivitySection::refresh() {
    [](QPointer<MenuBarPopoverView> view) -> QCoro::Task<> {
        if (!view) {
            co_return;
        }
        if (view->stripeModel().isConnected()) {
            co_await view->refreshStripe(PurchaseRefreshOrigin::manual);
            // The popover can be destroyed during the wait, so the pointer is tested again before
            // its next use.
            if (!view) {
                co_return;
            }
        }
        co_await view->refreshRevenueCatActivities(true, PurchaseRefreshOrigin::manual);
    }(&popover_);
}

}  // namespace vk::ui
