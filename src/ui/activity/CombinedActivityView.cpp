/*
 * Shows payments and subscription events from two models in one table, with a provider filter and
 * texts for loading and empty states. The constructor builds the widgets once. After that a change
 * in either model, or of the filter, asks the shared coalescer for a redraw, which reads the
 * models again and picks the page to show. Loads start from the first show, the refresh buttons, a
 * changed project scope or the button for older payments, and their results come back through the
 * models' changed signals. The build steps must run before the first redraw, because it uses their
 * widgets without checking them.
 */
#include "ui/activity/CombinedActivityView.h"

#include "platform/StringCatalog.h"

#include "models/revenuecat/RevenueCatReportingModel.h"
#include "models/stripe/StripeSandboxDashboardModel.h"
#include "reporting/ActivityFeedRows.h"
#include "ui/activity/ActivityEntryFiltersView.h"
#include "ui/activity/ActivityFeedRefresh.h"
#include "ui/common/ActivityMarks.h"
#include "ui/common/ActivityOutcomeMark.h"
#include "ui/common/BusyIndicator.h"
#include "ui/common/DashboardPage.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/Icons.h"
#include "ui/common/RedrawCoalescer.h"
#include "ui/common/SymbolLabel.h"
#include "ui/common/Theme.h"
#include "ui/common/WrappingRow.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <QCoroTask>

namespace vk::ui {

using theme::TextStyle;

namespace {

// The values are the table's section numbers, so their order must match the header labels and the
// column count of 4 in buildTable().
enum Column { activityColumn, dateColumn, sourceColumn, amountColumn };

// The Activity cell: logo, mark, the title over its detail; read as one element.
QWidget* activityCell(const UnifiedActivity& row, QWidget* parent) {
    auto* cell = new QWidget(parent);
    cell->setObjectName(QStringLiteral("activity.cell"));
    // The logo and the mark are images, so the provider and the outcome are spoken as words here.
    // Empty parts are left out to avoid doubled commas: a row without outcome title and detail
    // reads as just "provider, title".
    QStringList spoken{row.providerName(), row.title};
    if (!title(row.outcome).isEmpty()) {
        spoken << title(row.outcome);
    }
    if (!row.detail.isEmpty()) {
        spoken << row.detail;
    }
    cell->setAccessibleName(spoken.join(QStringLiteral(", ")));
    auto* line = new QHBoxLayout(cell);
    line->setContentsMargins(8, 4, 8, 4);
    line->setSpacing(9);
    addActivityMarks(line, row.provider, row.outcome, cell);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* titleLabel = new ElidedLabel(row.title, cell);
    titleLabel->setFont(theme::font(TextStyle::body));
    // The ignored width hint keeps a long title from demanding its full width, so the label
    // shrinks with the column and elides.
    titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    texts->addWidget(titleLabel);
    if (!row.detail.isEmpty()) {
        auto* detail = new ElidedLabel(row.detail, cell);
        detail->setFont(theme::font(TextStyle::caption));
        detail->setTextColor(theme::secondaryText());
        detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        texts->addWidget(detail);
    }
    line->addLayout(texts, 1);
    return cell;
}

// Makes a cell that can be neither selected nor edited but is not greyed out, since enabled is its
// only flag. The item has no owner until the caller hands it to the table with setItem().
QTableWidgetItem* textItem(const QString& text, const QColor& color, const QFont& font,
                           Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter) {
    auto* item = new QTableWidgetItem(text);
    item->setForeground(color);
    item->setFont(font);
    item->setTextAlignment(alignment);
    item->setFlags(Qt::ItemIsEnabled);
    // A text cut short by its column (a long account name) keeps its whole text at hand.
    item->setToolTip(text);
    return item;
}

}  // namespace

// Both models are held through QPointer, which turns null when a model is destroyed; that is why
// the methods used later test them first. The account session is shared.
CombinedActivityView::CombinedActivityView(StripeSandboxDashboardModel& stripeModel,
                                           RevenueCatReportingModel& revenueCatModel,
                                           std::shared_ptr<RevenueCatAccountSession> account,
                                           QWidget* parent)
    : QWidget(parent),
      stripeModel_(&stripeModel),
      revenueCatModel_(&revenueCatModel),
      account_(std::move(account)) {
    setObjectName(QLatin1String(identifier));
    theme::applyWindowBackground(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(18);

    buildHeader(column);

    buildFilter(column);

    // 3. Account and project.
    column->addWidget(new ActivityEntryFiltersView(stripeModel, revenueCatModel, false, this));

    // 4. Loading, table or empty state.
    content_ = new QStackedWidget(this);
    // The three pages are created as children of content_, so the stack has to exist before these
    // calls.
    buildLoading();
    buildTable();
    buildEmptyState();
    column->addWidget(content_, 1);

    buildFooter(column);

    // The starting project scope is recorded here, so that redraw() has something to compare a
    // later change with.
    showingAllProjects_ = revenueCatModel.isShowingAllProjects();
    includedProjectIDs_ = revenueCatModel.includedProjectIDs();
    // Both models and setFilter() go through this one object instead of calling redraw() directly.
    redraw_ = new RedrawCoalescer([this] { redraw(); }, this);
    connect(&stripeModel, &StripeSandboxDashboardModel::changed, redraw_,
            &RedrawCoalescer::request);
    connect(&revenueCatModel, &RevenueCatReportingModel::changed, redraw_,
            &RedrawCoalescer::request);
    // Drawn directly, so the page has its content before any model reports a change. It cannot
    // start a load, as appeared_ is still false.
    redraw();
}

void CombinedActivityView::buildHeader(QVBoxLayout* column) {
    // 1. Heading and refresh.
    // The button goes under the heading where it does not fit beside it.
    auto* header = new WrappingRow();
    header->setAlignment(Qt::AlignRight);
    header->setHorizontalSpacing(12);
    header->setVerticalSpacing(10);
    header->addWidget(
        page::makeHeading(
            uiText("Activity"),
            uiText("Recent payments and subscription events from your connected sources."), 5,
            this),
        1);
    refreshButton_ = new QPushButton(uiText("Refresh"), this);
    refreshButton_->setObjectName(QStringLiteral("activity.refresh"));
    theme::styleSecondaryButton(refreshButton_);
    icons::setSymbol(refreshButton_, QStringLiteral("arrow.clockwise"), 14, theme::brown());
    connect(refreshButton_, &QPushButton::clicked, this,
            [this] { refresh(true, PurchaseRefreshOrigin::manual); });
    header->addWidget(refreshButton_, 0, Qt::AlignVCenter);
    column->addLayout(header);
}

void CombinedActivityView::buildFilter(QVBoxLayout* column) {
    // 2. The provider filter.
    auto* filterRow = new QHBoxLayout();
    filterPicker_ = new QComboBox(this);
    theme::setIdentifier(filterPicker_, QStringLiteral("activity.providerFilter"),
                         uiText("Filter activity by source"));
    // Each entry carries the filter's raw value as its data, and both the handler below and
    // redraw() go by that value, so the order of the entries and their translated titles can
    // change freely.
    for (ActivityProviderFilter filter : allActivityProviderFilters) {
        filterPicker_->addItem(title(filter), rawValue(filter));
    }
    // The activated signal is sent only for a choice by the user. When redraw() sets the index
    // from code, this handler does not run, so the two cannot call each other in a loop.
    connect(filterPicker_, &QComboBox::activated, this, [this](int index) {
        // A raw value that matches no filter falls back to showing all providers.
        setFilter(activityProviderFilterFromRawValue(filterPicker_->itemData(index).toString())
                      .value_or(ActivityProviderFilter::all));
    });
    filterRow->addWidget(filterPicker_);
    filterRow->addStretch(1);
    column->addLayout(filterRow);
}

void CombinedActivityView::buildLoading() {
    loading_ = new QWidget(content_);
    loading_->setObjectName(QStringLiteral("activity.loading"));
    {
        auto* box = new QVBoxLayout(loading_);
        box->addStretch(1);
        box->addWidget(new BusyIndicator(24, theme::secondaryText(), loading_), 0,
                       Qt::AlignHCenter);
        auto* text = theme::makeLabel(uiText("Loading RevenueCat events\u2026"),
                                      TextStyle::subheadline, theme::secondaryText(), loading_);
        box->addWidget(text, 0, Qt::AlignHCenter);
        box->addStretch(1);
    }
    content_->addWidget(loading_);
}

void CombinedActivityView::buildTable() {
    table_ = new QTableWidget(0, 4, content_);
    table_->setObjectName(QStringLiteral("activity.table"));
    table_->setAccessibleName(uiText("Activity"));
    table_->setHorizontalHeaderLabels(
        {uiText("Activity"), uiText("Date"), uiText("Source"), uiText("Amount")});
    table_->setAlternatingRowColors(true);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setFocusPolicy(Qt::NoFocus);
    table_->setShowGrid(false);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideRight);
    table_->verticalHeader()->hide();
    // The row height is preset and not measured from the cells, so rows with and without a detail
    // line are equally tall.
    table_->verticalHeader()->setDefaultSectionSize(theme::scaled(46));
    table_->horizontalHeader()->setHighlightSections(false);
    table_->horizontalHeader()->setMinimumSectionSize(90);
    table_->horizontalHeader()->setSectionResizeMode(activityColumn, QHeaderView::Stretch);
    // Dates and amounts are never shortened: a cut amount reads as a different one. Their
    // columns take their widest cell; the activity and source texts give way.
    table_->horizontalHeader()->setSectionResizeMode(dateColumn, QHeaderView::ResizeToContents);
    // The user can drag this column; it starts at 150 pixels, and the minimum section size of 90
    // set above limits how narrow it gets.
    table_->horizontalHeader()->setSectionResizeMode(sourceColumn, QHeaderView::Interactive);
    table_->horizontalHeader()->setSectionResizeMode(amountColumn, QHeaderView::ResizeToContents);
    table_->setColumnWidth(dateColumn, 140);
    table_->setColumnWidth(sourceColumn, 150);
    table_->setColumnWidth(amountColumn, 140);
    table_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // This comes to 480 pixels, below which a layout will not squeeze the table.
    table_->setMinimumWidth(190 + 100 + 90 + 100);
    {
        QPalette palette = table_->palette();
        // The two row backgrounds come from the palette: Base for one row and AlternateBase for
        // the next, as alternating colours are on. The style sheet below sets only the border and
        // the header.
        palette.setColor(QPalette::Base, theme::cardCream());
        palette.setColor(QPalette::AlternateBase, theme::cream());
        palette.setColor(QPalette::Text, theme::brown());
        table_->setPalette(palette);
        // The sheet is given as a function that looks up the colours whenever it is called. %1
        // occurs twice, so one colour serves both the table's border and the line under the
        // header.
        theme::setStyleSheet(table_, [=] {
            return QStringLiteral(
                       "QTableWidget { border: 1px solid %1; border-radius: 10px; }"
                       "QHeaderView::section { background-color: %2; color: %3; border: none; "
                       "border-bottom: 1px solid %1; padding: 6px 8px; }")
                .arg(theme::css(theme::color(VembaKroltStyle::brown, 0.12)),
                     theme::css(theme::cardCream()), theme::css(theme::secondaryText()));
        });
    }
    content_->addWidget(table_);
}

void CombinedActivityView::buildEmptyState() {
    empty_ = new QWidget(content_);
    empty_->setObjectName(QStringLiteral("activity.empty"));
    {
        auto* box = new QVBoxLayout(empty_);
        box->setSpacing(8);
        box->addStretch(1);
        auto* image = new QLabel(empty_);
        icons::setSymbol(image, QStringLiteral("list.bullet.rectangle"), 40,
                         theme::secondaryText());
        box->addWidget(image, 0, Qt::AlignHCenter);
        // Title and message start blank; redraw() fills them each time it chooses this page, since
        // they depend on the filter and on which sources are connected.
        emptyTitle_ =
            theme::makeLabel(QString(), TextStyle::title3, theme::brown(), empty_, QFont::DemiBold);
        emptyTitle_->setObjectName(QStringLiteral("activity.empty.title"));
        box->addWidget(emptyTitle_, 0, Qt::AlignHCenter);
        emptyMessage_ =
            theme::makeLabel(QString(), TextStyle::subheadline, theme::secondaryText(), empty_);
        emptyMessage_->setObjectName(QStringLiteral("activity.empty.message"));
        emptyMessage_->setWordWrap(true);
        emptyMessage_->setAlignment(Qt::AlignHCenter);
        // Added without an alignment so that the label gets the full width to wrap in; the label
        // centres its own text.
        box->addWidget(emptyMessage_);
        emptyRefresh_ = new QPushButton(uiText("Refresh"), empty_);
        emptyRefresh_->setObjectName(QStringLiteral("activity.empty.refresh"));
        theme::styleSecondaryButton(emptyRefresh_);
        connect(emptyRefresh_, &QPushButton::clicked, this,
                [this] { refresh(true, PurchaseRefreshOrigin::manual); });
        box->addWidget(emptyRefresh_, 0, Qt::AlignHCenter);
        box->addStretch(1);
    }
    content_->addWidget(empty_);
}

void CombinedActivityView::buildFooter(QVBoxLayout* column) {
    // 5. Older Stripe payments.
    loadMoreRow_ = new QWidget(this);
    {
        auto* row = new QHBoxLayout(loadMoreRow_);
        row->setContentsMargins(0, 0, 0, 0);
        row->addStretch(1);
        loadMore_ = new QPushButton(uiText("Load more Stripe payments"), loadMoreRow_);
        loadMore_->setObjectName(QStringLiteral("activity.loadMore"));
        theme::styleSecondaryButton(loadMore_);
        connect(loadMore_, &QPushButton::clicked, this, [this] {
            // The page does not wait for the load. A QCoro task starts at once and runs on after
            // its handle is dropped, so the page hears of the result only through the model's
            // changed signal.
            if (stripeModel_) {
                QCoro::Task<> load = stripeModel_->loadMorePayments();
                (void)load;
            }
        });
        row->addWidget(loadMore_);
    }
    column->addWidget(loadMoreRow_);

    // 6. RevenueCat's status.
    revenueCatStatus_ = new SymbolLabel(QStringLiteral("exclamationmark.triangle"), QString(),
                                        TextStyle::footnote, theme::secondaryText(), this);
    revenueCatStatus_->setObjectName(QStringLiteral("activity.revenueCatStatus"));
    revenueCatStatus_->setWordWrap(true);
    column->addWidget(revenueCatStatus_);
    // This note and the status above it exclude each other: redraw() shows the note only while
    // there is no status message.
    customersNote_ = theme::makeLabel(
        uiText("RevenueCat events are fetched for up to 1,000 customers per refresh; customer "
               "identifiers are not shown."),
        TextStyle::caption, theme::secondaryText(), this);
    customersNote_->setObjectName(QStringLiteral("activity.customersNote"));
    customersNote_->setWordWrap(true);
    column->addWidget(customersNote_);
}

// rows(), emptyTitle() and emptyMessage() follow the new filter at once, while the widgets follow
// with the requested redraw.
void CombinedActivityView::setFilter(ActivityProviderFilter filter) {
    filter_ = filter;
    redraw_->request();
}

// Merges anew on every call and keeps nothing, so callers get their own copy. If either model is
// gone the result is empty, even for a filter that needs only the other one.
std::vector<UnifiedActivity> CombinedActivityView::rows() const {
    if (!stripeModel_ || !revenueCatModel_) {
        return {};
    }
    return ActivityFeedRows::merged(stripeModel_->state(), revenueCatModel_->state(), filter_);
}

QString CombinedActivityView::emptyTitle() const {
    switch (filter_) {
        case ActivityProviderFilter::stripe:
            return uiText("No Stripe payments");
        case ActivityProviderFilter::revenueCat:
            return uiText("No RevenueCat events");
        case ActivityProviderFilter::all:
            break;
    }
    return uiText("No activity yet");
}

// A hint to connect appears only when no source covered by the filter is connected. With the
// filter on all, one connected source is enough to get the last text instead. A destroyed model
// counts as not connected.
QString CombinedActivityView::emptyMessage() const {
    const bool stripeConnected = stripeModel_ && stripeModel_->isConnected();
    const bool revenueCatConnected = revenueCatModel_ && revenueCatModel_->isConnected();
    if (filter_ == ActivityProviderFilter::stripe && !stripeConnected) {
        return uiText("Connect Stripe to see payment activity.");
    }
    if (filter_ == ActivityProviderFilter::revenueCat && !revenueCatConnected) {
        return uiText("Connect RevenueCat to see subscription events.");
    }
    if (filter_ == ActivityProviderFilter::all && !stripeConnected && !revenueCatConnected) {
        return uiText("Connect Stripe or RevenueCat to see activity.");
    }
    return uiText("Neither connected source returned activity for this account yet.");
}

// Qt sends a show event each time the page becomes visible again, so the flag limits this load to
// the first one. Setting it also lets redraw() react to changes of the project scope from then on.
void CombinedActivityView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!appeared_) {
        appeared_ = true;
        refresh(false, PurchaseRefreshOrigin::automatic);
    }
}

// Every reload of the feed from this page passes through here. Nothing is returned, so callers
// must not expect new rows when it comes back.
void CombinedActivityView::refresh(bool force, PurchaseRefreshOrigin origin) {
    refreshActivityFeed(stripeModel_, revenueCatModel_, account_, force, origin, true);
}

// Brings every changeable widget in line with the models and the filter. If a model has been
// destroyed, the last picture stays and the pass is not counted.
void CombinedActivityView::redraw() {
    if (!stripeModel_ || !revenueCatModel_) {
        return;
    }
    ++redrawCount_;
    StripeSandboxDashboardModel& stripe = *stripeModel_;
    RevenueCatReportingModel& revenueCat = *revenueCatModel_;

    // A change of RevenueCat's project scope reloads its events, once per change.
    if (appeared_ && (revenueCat.isShowingAllProjects() != showingAllProjects_ ||
                      revenueCat.includedProjectIDs() != includedProjectIDs_)) {
        // The new scope is stored before the reload, so a redraw caused by that reload finds no
        // difference. If the included projects go from {A} to {A, B}, this pass reloads; the next
        // compares {A, B} with itself and does not. Before the first show, the other branch only
        // records the scope, because showEvent() will load anyway.
        showingAllProjects_ = revenueCat.isShowingAllProjects();
        includedProjectIDs_ = revenueCat.includedProjectIDs();
        refresh(true, PurchaseRefreshOrigin::automatic);
    } else {
        showingAllProjects_ = revenueCat.isShowingAllProjects();
        includedProjectIDs_ = revenueCat.includedProjectIDs();
    }

    refreshButton_->setEnabled(!stripe.isLoading() && !revenueCat.activitiesLoading());
    // Keeps the picker right when setFilter() was called from code and not by the picker itself.
    filterPicker_->setCurrentIndex(filterPicker_->findData(rawValue(filter_)));

    const std::vector<UnifiedActivity> shown = rows();
    // The loading page is only for a RevenueCat load with no events at hand yet. It is tested
    // before the rows, so with the filter on all it also covers Stripe payments that are already
    // there. A reload with events present keeps the table in view.
    const bool loading = revenueCat.activitiesLoading() && revenueCat.activities().empty() &&
                         filter_ != ActivityProviderFilter::stripe;
    if (loading) {
        content_->setCurrentWidget(loading_);
    } else if (!shown.empty()) {
        fillTable(shown);
        content_->setCurrentWidget(table_);
    } else {
        emptyTitle_->setText(emptyTitle());
        emptyMessage_->setText(emptyMessage());
        // With no source connected there is nothing to refresh, so only the hint to connect
        // remains.
        emptyRefresh_->setVisible(stripe.isConnected() || revenueCat.isConnected());
        content_->setCurrentWidget(empty_);
    }

    // Decided apart from the page chosen above, so older payments can be asked for even while the
    // empty page is showing.
    loadMoreRow_->setVisible(filter_ != ActivityProviderFilter::revenueCat &&
                             stripe.paymentHasMore());
    loadMore_->setEnabled(!stripe.isLoading());

    const bool showsRevenueCat = filter_ != ActivityProviderFilter::stripe;
    const std::optional<QString>& message = revenueCat.activitiesMessage();
    // With a message, the status shows and the note does not; without one, the note shows if there
    // are events; with neither, both stay hidden. The Stripe filter hides both in every case.
    revenueCatStatus_->setVisible(showsRevenueCat && message.has_value());
    revenueCatStatus_->setText(message.value_or(QString()));
    revenueCatStatus_->setAccessibleName(message.value_or(QString()));
    customersNote_->setVisible(showsRevenueCat && !message && !revenueCat.activities().empty());
}

void CombinedActivityView::fillTable(const std::vector<UnifiedActivity>& rows) {
    // The table is rebuilt in full on each call. clearContents() drops the old cells but keeps the
    // header labels, and the table takes ownership of each widget and item set below.
    table_->clearContents();
    table_->setRowCount(static_cast<int>(rows.size()));
    const QLocale locale;
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const UnifiedActivity& row = rows[static_cast<std::size_t>(i)];
        table_->setCellWidget(i, activityColumn, activityCell(row, table_));
        table_->setItem(
            i, dateColumn,
            textItem(locale.toString(row.date.toLocalTime().date(), QStringLiteral("MMM d, yyyy")),
                     theme::brown(), theme::font(TextStyle::body)));
        table_->setItem(
            i, sourceColumn,
            textItem(row.sourceLabel(), theme::secondaryText(), theme::font(TextStyle::body)));
        // A row without an amount gets a dash. Either text has the colour that the outcome's mark
        // uses, so the two agree.
        auto* amount =
            textItem(row.amount.value_or(QStringLiteral("\u2014")),
                     ActivityOutcomeMark::colorOf(row.outcome), theme::font(TextStyle::body));
        table_->setItem(i, amountColumn, amount);
    }
}

}  // namespace vk::ui
