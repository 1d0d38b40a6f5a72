/*
 * Lays out the Stripe insights and keeps them in step with the dashboard model. The constructor
 * builds the lasting frame: tab picker, metric cards, message line and activity feed. Model
 * changes reach redraw() through redraw_, while a tab change calls it directly; it settles which
 * tab is visible and then has redrawActivity() refill the header and the main area. Those two
 * areas are emptied and rebuilt on each pass, except for the chart and its note, which are hidden
 * and reused.
 */
#include "ui/stripe/StripeInsightsSection.h"

#include "platform/StringCatalog.h"

#include "models/stripe/StripeSandboxDashboardModel.h"
#include "ui/common/BusyIndicator.h"
#include "ui/common/Icons.h"
#include "ui/common/RedrawCoalescer.h"
#include "ui/common/SegmentedControl.h"
#include "ui/common/StripeAccountSelectorView.h"
#include "ui/common/SymbolLabel.h"
#include "ui/common/Theme.h"
#include "ui/stripe/StripeActivityChartView.h"
#include "ui/stripe/StripeActivityInsightView.h"
#include "ui/stripe/StripeRecentActivityFeedView.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vk::ui {

using theme::TextStyle;

namespace {

// Empties a layout. takeAt() hands over the item, which has to be deleted here, but the widget
// still belongs to its parent and needs separate treatment. The kept widgets are only hidden and
// stay children of their parent, ready to be added again.
void clear(QVBoxLayout* layout, QWidget* keep = nullptr, QWidget* keepToo = nullptr) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        QWidget* widget = item->widget();
        if (widget != nullptr && widget != keep && widget != keepToo) {
            // Deletion waits for the event loop, because a redraw may run while a signal from one
            // of these widgets is still being handled. Hiding first keeps the old widget from
            // showing until then.
            widget->hide();
            widget->deleteLater();
        } else if (widget != nullptr) {
            widget->hide();
        }
        delete item;
    }
}

}  // namespace

StripeInsightsSection::StripeInsightsSection(StripeSandboxDashboardModel& model, Options options,
                                             QWidget* parent)
    : QWidget(parent), model_(&model), options_(std::move(options)) {
    setObjectName(QLatin1String(identifier));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    if (options_.showsAccountSelector) {
        column->addWidget(new StripeAccountSelectorView(model, false, true, this));
    }
    tabs_ = new SegmentedControl({uiText("Metrics"), uiText("Payment activity")}, this);
    tabs_->setObjectName(QStringLiteral("stripe.insights.tab"));
    tabs_->setAccessibleName(uiText("Insights view"));
    // Index 1 is the second title given to the picker, the payment activity; other indexes fall
    // back to the metrics.
    connect(tabs_, &SegmentedControl::currentIndexChanged, this,
            [this](int index) { setSelectedTab(index == 1 ? Tab::activity : Tab::metrics); });
    column->addWidget(tabs_, 0, Qt::AlignLeft);

    // An unset factory, or one that returns null, leaves metrics_ null, which redraw() checks
    // before using it.
    if (options_.showsSubscriptionMetrics && options_.makeMetricCards) {
        metrics_ = options_.makeMetricCards(this);
        if (metrics_ != nullptr) {
            column->addWidget(metrics_);
        }
    }

    activity_ = new QWidget(this);
    activity_->setObjectName(QStringLiteral("stripe.insights.activity"));
    auto* activity = new QVBoxLayout(activity_);
    activity->setContentsMargins(0, 0, 0, 0);
    activity->setSpacing(14);
    // header_ and main_ are layouts of their own so that clear() can empty them without touching
    // the message line between them or the feed below.
    header_ = new QVBoxLayout();
    activity->addLayout(header_);
    message_ = new SymbolLabel(QStringLiteral("exclamationmark.triangle"), QString(),
                               TextStyle::footnote, theme::secondaryText(), activity_);
    message_->setObjectName(QStringLiteral("stripe.insights.reportingMessage"));
    message_->setWordWrap(true);
    activity->addWidget(message_);
    main_ = new QVBoxLayout();
    main_->setSpacing(8);
    activity->addLayout(main_);
    activity->addWidget(new StripeRecentActivityFeedView(model, activity_));
    column->addWidget(activity_);
    column->addStretch(1);

    // Set before the first redraw(), so that a model already showing all accounts does not count
    // as a switch of mode.
    wasShowingAll_ = model.isShowingAllAccounts();
    redraw_ = new RedrawCoalescer([this] { redraw(); }, this);
    connect(&model, &StripeSandboxDashboardModel::changed, redraw_, &RedrawCoalescer::request);
    // Called directly rather than through redraw_, so the section has its content when the
    // constructor returns.
    redraw();
}

void StripeInsightsSection::setSelectedTab(Tab tab) {
    // Stored before the redraw, which reads it to set both the picker and the visible tab. A call
    // from code therefore moves the picker too.
    selectedTab_ = tab;
    redraw();
}

void StripeInsightsSection::redraw() {
    // The guarded pointer turns null once the model is destroyed. redrawActivity() and its helpers
    // dereference it unchecked and depend on this test.
    if (!model_) {
        return;
    }
    const bool showingAll = model_->isShowingAllAccounts();
    // Turning the All-accounts mode on hides the tab picker, so the Metrics tab takes over.
    if (showingAll && !wasShowingAll_) {
        selectedTab_ = Tab::metrics;
    }
    wasShowingAll_ = showingAll;

    const bool hasMetrics = options_.showsSubscriptionMetrics;
    tabs_->setVisible(hasMetrics && !showingAll);
    tabs_->setCurrentIndex(selectedTab_ == Tab::activity ? 1 : 0);
    // Without subscription metrics the activity shows whatever selectedTab_ holds, and the picker
    // stays hidden.
    const bool showsActivity = !hasMetrics || selectedTab_ == Tab::activity;
    if (metrics_ != nullptr) {
        metrics_->setVisible(!showsActivity);
    }
    activity_->setVisible(showsActivity);
    // Runs even while the activity is hidden, so its content is current when the tab is opened.
    redrawActivity();
}

// Builds a panel of symbol, title and description, parented to activity_ but not yet in a layout;
// the caller adds it to main_, and the next clearMainContent() disposes of it. An empty action
// leaves out the button, and onAction is then ignored.
QWidget* StripeInsightsSection::unavailable(const QString& symbol, const QString& title,
                                            const QString& description, const QString& action,
                                            std::function<void()> onAction) {
    auto* panel = new QWidget(activity_);
    panel->setObjectName(QStringLiteral("stripe.insights.unavailable"));
    panel->setMinimumHeight(210);
    auto* column = new QVBoxLayout(panel);
    column->setSpacing(8);
    column->addStretch(1);
    auto* image = new QLabel(panel);
    icons::setSymbol(image, symbol, 34, theme::secondaryText());
    column->addWidget(image, 0, Qt::AlignHCenter);
    auto* heading = theme::makeLabel(title, TextStyle::headline, theme::brown(), panel);
    heading->setObjectName(QStringLiteral("stripe.insights.unavailable.title"));
    column->addWidget(heading, 0, Qt::AlignHCenter);
    auto* text =
        theme::makeLabel(description, TextStyle::subheadline, theme::secondaryText(), panel);
    text->setObjectName(QStringLiteral("stripe.insights.unavailable.description"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignHCenter);
    column->addWidget(text);
    if (!action.isEmpty()) {
        auto* button = new QPushButton(action, panel);
        button->setObjectName(QStringLiteral("stripe.insights.unavailable.action"));
        theme::stylePrimaryButton(button, 34);
        connect(button, &QPushButton::clicked, this, std::move(onAction));
        column->addWidget(button, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
    return panel;
}

void StripeInsightsSection::clearMainContent() {
    // Before the first chart both pointers are null, and clear() then keeps nothing.
    clear(main_, chart_, chartNote_);
}

// Fills the header with the note, the comparison or, when one account is selected and its period
// is not loaded, nothing.
void StripeInsightsSection::redrawComparison(bool periodLoaded) {
    StripeSandboxDashboardModel& model = *model_;
    const StripeReportingPeriod period = model.menuBarPeriod();
    // 1. The comparison, or the note that All summarises accounts.
    clear(header_);
    if (model.isShowingAllAccounts()) {
        const QString text =
            model.modePolicy().showsTestData
                ? uiText(
                      "All summarizes included Live and Debug Test account data. Select one "
                      "account to view its payment activity.")
                : uiText(
                      "All summarizes included Live account revenue. Select one account to view "
                      "its payment activity.");
        auto* note = new SymbolLabel(QStringLiteral("info.circle"), text, TextStyle::footnote,
                                     theme::secondaryText(), activity_);
        note->setObjectName(QStringLiteral("stripe.insights.allAccountsNote"));
        note->setWordWrap(true);
        header_->addWidget(note);
    } else if (periodLoaded) {
        // The view takes its figures at construction, hence a new one on each redraw. Comparison
        // figures count as available only if they were loaded for the period now selected;
        // otherwise the change would be measured against another period's window.
        header_->addWidget(new StripeActivityInsightView(
            model.reportingTransactions(), model.reportingComparisonTransactions(),
            model.loadedReportingComparisonPeriod() == period, period,
            model.selectedMenuBarCurrency(), activity_));
    }
}

// The order of the cases matters. A missing connection comes before everything else, and loading
// is considered only while the selected period is not loaded, so refreshing a period already on
// screen leaves its chart in place.
void StripeInsightsSection::redrawMainContent(bool periodLoaded) {
    StripeSandboxDashboardModel& model = *model_;
    const StripeReportingPeriod period = model.menuBarPeriod();
    const std::optional<QString>& reportingMessage = model.reportingMessage();
    // 3. The main content.
    clearMainContent();
    const auto& transactions = model.reportingTransactions();
    // Transactions without a sales category do not count, so a period holding nothing else gets
    // the panel for no activity.
    const bool hasSales = std::any_of(
        transactions.begin(), transactions.end(),
        [](const StripeBalanceTransaction& t) { return t.salesCategory().has_value(); });
    if (!model.isConnected()) {
        main_->addWidget(
            unavailable(QStringLiteral("creditcard"), uiText("Stripe isn\u2019t connected"),
                        uiText("Connect Stripe to see sales and refunds for this period."),
                        uiText("Set up Stripe"), [this] {
                            // The callback is optional, and calling an empty std::function would
                            // throw.
                            if (options_.openIntegrations) {
                                options_.openIntegrations();
                            }
                        }));
    } else if (!periodLoaded && model.isLoading()) {
        main_->addWidget(makeLoading());
    } else if (!periodLoaded) {
        main_->addWidget(unavailable(
            QStringLiteral("exclamationmark.triangle"), uiText("Insights unavailable"),
            reportingMessage.value_or(uiText("Refresh to load Stripe data for this period.")),
            uiText("Try again"), [this] {
                // The model may be gone by the time the button is clicked.
                if (model_) {
                    model_->refresh(PurchaseRefreshOrigin::manual);
                }
            }));
    } else if (hasSales) {
        // The chart is made when sales first appear and outlives later redraws; new transactions
        // and the period go in through setTransactions(), so what the user picked in it is not
        // lost.
        if (chart_ == nullptr) {
            chart_ = new StripeActivityChartView(transactions, period, activity_);
            chartNote_ =
                theme::makeLabel(uiText("Histogram shows charges and refunds before Stripe "
                                        "fees. Currencies are kept separate."),
                                 TextStyle::footnote, theme::secondaryText(), activity_);
            chartNote_->setWordWrap(true);
        } else {
            chart_->setTransactions(transactions, period);
        }
        main_->addWidget(chart_);
        main_->addWidget(chartNote_);
        // clearMainContent() hid both widgets, and adding them to the layout again does not undo
        // an explicit hide().
        chart_->show();
        chartNote_->show();
    } else {
        main_->addWidget(unavailable(
            QStringLiteral("chart.bar.xaxis"), uiText("No payment activity in this period"),
            uiText("Stripe returned no charges or refunds for the selected period."), QString(),
            {}));
    }
}

// Like the unavailable panel, this one is made afresh and goes away with the next
// clearMainContent().
QWidget* StripeInsightsSection::makeLoading() {
    auto* loading = new QWidget(activity_);
    loading->setObjectName(QStringLiteral("stripe.insights.loading"));
    loading->setMinimumHeight(180);
    auto* column = new QVBoxLayout(loading);
    column->addStretch(1);
    column->addWidget(new BusyIndicator(20, theme::gold(), loading), 0, Qt::AlignHCenter);
    column->addWidget(theme::makeLabel(uiText("Loading Stripe payment activity\u2026"),
                                       TextStyle::subheadline, theme::secondaryText(), loading),
                      0, Qt::AlignHCenter);
    column->addStretch(1);
    return loading;
}

void StripeInsightsSection::redrawActivity() {
    StripeSandboxDashboardModel& model = *model_;
    const StripeReportingPeriod period = model.menuBarPeriod();
    // Compares the period the data was loaded for with the one selected. Right after the user
    // picks another period the two differ, so the old figures are not shown under the new choice.
    const bool periodLoaded = model.loadedReportingPeriod() == period;

    redrawComparison(periodLoaded);

    // The sales load's failure.
    const std::optional<QString>& reportingMessage = model.reportingMessage();
    // Independent of the main content: a message can stand above a chart that is still showing
    // loaded data.
    message_->setVisible(reportingMessage.has_value());
    message_->setText(reportingMessage.value_or(QString()));

    redrawMainContent(periodLoaded);
}

}  // namespace vk::ui
