/*
 * Builds the panel of subscription metric cards and keeps it in step with a RevenueCat model, an
 * optional Stripe model and the detail mode. The constructor lays out the fixed widgets from top
 * to bottom; changes in the models or the mode, and the passing of time, then ask redraw_ for a
 * redraw, and redraw() fills those widgets from the current state. For a metric, the inputs of
 * both providers are gathered here and handed to helpers in metric_card, metric_catalogue and
 * combined_metric, which work out the figures. Cards are kept by title between redraws and
 * refilled.
 */
#include "ui/revenuecat/RevenueCatMetricCardsView.h"

#include "ui/revenuecat/MetricCardGrid.h"

#include "platform/StringCatalog.h"

#include "models/revenuecat/RevenueCatReportingModel.h"
#include "models/stripe/StripeSandboxDashboardModel.h"
#include "platform/Clock.h"
#include "reporting/AllSourcesRevenueSummary.h"
#include "reporting/MetricCardFigures.h"
#include "reporting/MetricNumberText.h"
#include "reporting/MetricValueText.h"
#include "reporting/RevenueCatConnectionStatus.h"
#include "ui/common/AgeingTextRefresher.h"
#include "ui/common/BusyIndicator.h"
#include "ui/common/FigureLabel.h"
#include "ui/common/Icons.h"
#include "ui/common/RedrawCoalescer.h"
#include "ui/common/RevenueCatProjectSelectorView.h"
#include "ui/common/SegmentedControl.h"
#include "ui/common/SymbolLabel.h"
#include "ui/common/Theme.h"
#include "ui/common/WrappingRow.h"
#include "ui/revenuecat/MetricModePreference.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vk::ui {

using theme::TextStyle;

namespace {

// Shows one unit, rounded down: 59 seconds give "59 sec", 125 give "2 min", 7199 give "1 hr" and
// 172800 give "2 days". A time later than now counts as 0 seconds, so clocks that disagree cannot
// produce a negative age.
QString relativeAge(const QDateTime& then, const QDateTime& now) {
    const qint64 seconds = std::max<qint64>(0, then.secsTo(now));
    if (seconds < 60) {
        return uiText("%1 sec").arg(seconds);
    }
    if (seconds < 3600) {
        return uiText("%1 min").arg(seconds / 60);
    }
    if (seconds < 86400) {
        return uiText("%1 hr").arg(seconds / 3600);
    }
    const qint64 days = seconds / 86400;
    return uiText("%1 %2").arg(days).arg(days == 1 ? uiText("day") : uiText("days"));
}

QString metricsTitleFor(MetricMode mode) {
    return mode == MetricMode::advanced ? uiText("Advanced metrics")
                                        : uiText("Subscription metrics");
}

}  // namespace

// Message and figures are read in one go, so they belong to the same account scope. The revenue
// text comes from a different model call for all accounts than for one selected account. The
// values are positional and must follow the order StripeInputs expects.
RevenueCatMetricCardsView::StripeInputs RevenueCatMetricCardsView::stripeInputsOf(
    const StripeSandboxDashboardModel& model) {
    const bool all = model.isShowingAllAccounts();
    return StripeInputs{
        model.metricsForCurrentScope(), model.subscriptionMetricsMessage(),
        all ? model.menuBarDisplayText() : model.selectedAccountReportingDisplayText(), all};
}

// Returns a factory, not a widget: nothing is built until the caller runs it with a parent. The
// arguments are captured by value and the models through QPointer, because the factory may run
// after a model is gone; it then returns nullptr, which the caller has to expect.
std::function<QWidget*(QWidget*)> RevenueCatMetricCardsView::stripeInsightsCards(
    RevenueCatReportingModel& revenueCatModel, StripeSandboxDashboardModel& stripeModel,
    MetricModePreference& metricMode, std::shared_ptr<RevenueCatAccountSession> account,
    Source source, CombinedValuePlacement placement, std::function<void()> openIntegrations) {
    QPointer<RevenueCatReportingModel> revenueCat(&revenueCatModel);
    QPointer<StripeSandboxDashboardModel> stripe(&stripeModel);
    QPointer<MetricModePreference> mode(&metricMode);
    return [=](QWidget* parent) -> QWidget* {
        if (!revenueCat || !stripe || !mode) {
            return nullptr;
        }
        Options options;
        options.account = account;
        options.stripeModel = stripe;
        options.openIntegrations = openIntegrations;
        options.source = source;
        // The view calls this at each redraw, so it checks the Stripe model anew instead of
        // relying on the check made when the view was built. Once that model is gone, the redraw
        // works with empty inputs.
        options.stripeInputs = [stripe] {
            return stripe ? stripeInputsOf(*stripe) : StripeInputs{};
        };
        options.showsProjectSelector = false;
        options.combinedValuePlacement = placement;
        options.columns = 2;
        return new RevenueCatMetricCardsView(*revenueCat, *mode, std::move(options), parent);
    };
}

RevenueCatMetricCardsView::RevenueCatMetricCardsView(RevenueCatReportingModel& revenueCatModel,
                                                     MetricModePreference& metricMode,
                                                     Options options, QWidget* parent)
    : QWidget(parent),
      model_(&revenueCatModel),
      stripeModel_(options.stripeModel),
      metricMode_(&metricMode),
      options_(std::move(options)) {
    setObjectName(QLatin1String(identifier));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    // The build functions append to the same column, so their call order is the order on screen.
    // They must all have run before redraw(), which uses the widgets they create without checking
    // for null.
    buildHeader(column);

    buildStatusRows(column);

    // 5. The cards.
    // Two cards side by side while each keeps room for a whole figure beside its title.
    grid_ = new MetricCardGrid(options_.columns, theme::scaled(260));
    grid_->setSpacing(14);
    column->addLayout(grid_);

    buildAdditional(column);

    buildMessageRow(column);

    buildFooter(column);

    // Noting the scope before the first redraw makes that redraw see no change, so building the
    // view does not by itself ask RevenueCat for figures.
    lastScope_ = revenueCatMetricScopeSelection();
    // Has to exist before the refresher and the connections below, which all send their requests
    // to it.
    redraw_ = new RedrawCoalescer([this] { redraw(); }, this);
    // "RevenueCat updated … ago" ages without any model change.
    new AgeingTextRefresher(this, [this] { redraw_->request(); });
    connect(&revenueCatModel, &RevenueCatReportingModel::changed, redraw_,
            &RedrawCoalescer::request);
    if (stripeModel_) {
        connect(stripeModel_, &StripeSandboxDashboardModel::changed, redraw_,
                &RedrawCoalescer::request);
    }
    connect(&metricMode, &MetricModePreference::changed, redraw_, &RedrawCoalescer::request);
    // Called directly and not through redraw_, so that the texts and cards are in place when the
    // constructor returns.
    redraw();
}

void RevenueCatMetricCardsView::buildHeader(QVBoxLayout* column) {
    // 1. Header.
    // The detail switch goes under the titles where both do not fit side by side.
    auto* header = new WrappingRow();
    header->setAlignment(Qt::AlignRight);
    header->setHorizontalSpacing(16);
    header->setVerticalSpacing(10);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(4);
    title_ = theme::makeLabel(QString(), TextStyle::title3, theme::brown(), this, QFont::DemiBold);
    title_->setObjectName(QStringLiteral("insights.metricsTitle"));
    title_->setWordWrap(true);
    subtitle_ = theme::makeLabel(QString(), TextStyle::subheadline, theme::secondaryText(), this);
    subtitle_->setWordWrap(true);
    titles->addWidget(title_);
    titles->addWidget(subtitle_);
    header->addLayout(titles, 1);
    modePicker_ = new SegmentedControl({uiText("Essentials"), uiText("Advanced")}, this);
    modePicker_->setObjectName(QStringLiteral("insights.metricMode"));
    modePicker_->setAccessibleName(uiText("Metric detail"));
    // The segments are matched by number: 0 is Essentials and 1 is Advanced, here and in redraw(),
    // so a new or moved segment needs a change in both places. The handler just stores the mode;
    // titles and cards follow through the changed signal of the preference.
    connect(modePicker_, &SegmentedControl::currentIndexChanged, this, [this](int index) {
        if (metricMode_) {
            metricMode_->setMode(index == 1 ? MetricMode::advanced : MetricMode::simple);
        }
    });
    header->addWidget(modePicker_, 0, Qt::AlignVCenter);
    column->addLayout(header);
}

void RevenueCatMetricCardsView::buildStatusRows(QVBoxLayout* column) {
    // 2. The project selector.
    if (options_.showsProjectSelector && options_.source != Source::stripe) {
        // Decided once, at construction. Other options, such as the footer actions, are read again
        // when they are needed.
        column->addWidget(new RevenueCatProjectSelectorView(*model_, true, false, this));
    }

    // 3. No project to show.
    noProjects_ = new SymbolLabel(
        QStringLiteral("eye.slash"),
        uiText("No RevenueCat projects are selected to show. Choose projects in Integrations."),
        TextStyle::subheadline, theme::secondaryText(), this);
    noProjects_->setObjectName(QStringLiteral("insights.noRevenueCatProjects"));
    noProjects_->setWordWrap(true);
    column->addWidget(noProjects_);

    // 4. Loading.
    loading_ = new QWidget(this);
    loading_->setObjectName(QStringLiteral("insights.revenueCatLoading"));
    auto* loadingRow = new QHBoxLayout(loading_);
    loadingRow->setContentsMargins(0, 0, 0, 0);
    loadingRow->addWidget(new BusyIndicator(14, theme::gold(), loading_));
    loadingRow->addWidget(theme::makeLabel(uiText("Loading RevenueCat metrics\u2026"),
                                           TextStyle::footnote, theme::secondaryText(), loading_));
    loadingRow->addStretch(1);
    column->addWidget(loading_);
}

void RevenueCatMetricCardsView::buildAdditional(QVBoxLayout* column) {
    // 6. Further RevenueCat metrics.
    additional_ = new QFrame(this);
    additional_->setObjectName(QStringLiteral("insights.moreRevenueCatMetrics"));
    // QLabel derives from QFrame, so a plain QFrame rule would also paint the labels inside with
    // the background and rounded corners. The selector therefore names this one object, and its
    // text must stay equal to the object name set above.
    theme::setStyleSheet(additional_, [=] {
        return QStringLiteral(
                   "QFrame[objectName=\"insights.moreRevenueCatMetrics\"] { background-color: %1; "
                   "border-radius: 12px; }")
            .arg(theme::css(theme::cardCream()));
    });
    auto* additional = new QVBoxLayout(additional_);
    additional->setContentsMargins(16, 16, 16, 16);
    additional->setSpacing(10);
    additional->addWidget(theme::makeLabel(uiText("More RevenueCat metrics"), TextStyle::headline,
                                           theme::brown(), additional_));
    additionalRows_ = new QVBoxLayout();
    additionalRows_->setSpacing(0);
    additional->addLayout(additionalRows_);
    column->addWidget(additional_);
}

void RevenueCatMetricCardsView::buildMessageRow(QVBoxLayout* column) {
    // 7. The RevenueCat message, or the note that no metrics came.
    messageRow_ = new QWidget(this);
    messageRow_->setObjectName(QStringLiteral("insights.revenueCatMessage"));
    auto* messageLine = new QHBoxLayout(messageRow_);
    messageLine->setContentsMargins(0, 0, 0, 0);
    messageLine->setSpacing(10);
    messageText_ = new SymbolLabel(QStringLiteral("exclamationmark.triangle"), QString(),
                                   TextStyle::footnote, theme::secondaryText(), messageRow_);
    messageText_->setWordWrap(true);
    messageLine->addWidget(messageText_, 1);
    messageLine->addSpacing(8);
    messageButton_ = new QPushButton(messageRow_);
    messageButton_->setObjectName(QStringLiteral("insights.revenueCatRetry"));
    theme::styleSecondaryButton(messageButton_);
    // One button serves both states of the row: "Try again" after a message and "Refresh" when no
    // metrics came. Both lead to the same refresh, so redrawMessage() changes just the text and
    // whether it can be pressed.
    connect(messageButton_, &QPushButton::clicked, this,
            &RevenueCatMetricCardsView::refreshRevenueCat);
    messageLine->addWidget(messageButton_);
    column->addWidget(messageRow_);
}

void RevenueCatMetricCardsView::buildFooter(QVBoxLayout* column) {
    // 8. Why Stripe metrics are missing.
    stripeMessage_ = new SymbolLabel(QStringLiteral("exclamationmark.triangle"), QString(),
                                     TextStyle::footnote, theme::secondaryText(), this);
    stripeMessage_->setObjectName(QStringLiteral("insights.stripeMetricsMessage"));
    stripeMessage_->setWordWrap(true);
    column->addWidget(stripeMessage_);

    // 9. Footer.
    auto* footer = new QFrame(this);
    footer->setObjectName(QStringLiteral("insights.metricsFooter"));
    theme::setStyleSheet(footer, [=] {
        return QStringLiteral(
                   "QFrame[objectName=\"insights.metricsFooter\"] { background-color: %1; "
                   "border-radius: 12px; }")
            .arg(theme::css(theme::cardCream()));
    });
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(14, 14, 14, 14);
    footerRow->setSpacing(10);
    auto* info = new QLabel(footer);
    icons::setSymbol(info, QStringLiteral("info.circle"), 15, theme::gold());
    footerRow->addWidget(info, 0, Qt::AlignTop);
    footerNote_ = theme::makeLabel(QString(), TextStyle::footnote, theme::secondaryText(), footer);
    footerNote_->setWordWrap(true);
    footerRow->addWidget(footerNote_, 1);
    footerRow->addSpacing(8);
    footerButton_ = new QPushButton(footer);
    footerButton_->setObjectName(QStringLiteral("insights.manageSources"));
    theme::styleLinkButton(footerButton_);
    footerButton_->setFont(theme::font(TextStyle::footnote, QFont::Medium));
    // The insights action wins when both actions are set. redrawFooter() picks the button text by
    // the same test, so the two must change together or the text would promise something else than
    // the click does. With neither action set, a click does nothing.
    connect(footerButton_, &QPushButton::clicked, this, [this] {
        if (options_.viewAllInsights) {
            options_.viewAllInsights();
        } else if (options_.openIntegrations) {
            options_.openIntegrations();
        }
    });
    footerRow->addWidget(footerButton_);
    column->addWidget(footer);

    // 10. When RevenueCat was updated.
    updated_ = theme::makeLabel(QString(), TextStyle::caption, theme::secondaryText(), this);
    updated_->setObjectName(QStringLiteral("insights.revenueCatUpdated"));
    // It names the project, whose name may be long.
    updated_->setWordWrap(true);
    column->addWidget(updated_);
    // Takes up spare height, so that the rows stay together at the top when the view is taller
    // than its content.
    column->addStretch(1);
}

// A time source given in the options comes first, then the model's clock, then the system time in
// UTC. Ages, refreshes and the trial window all take their time from here, so replacing the source
// shifts them together.
QDateTime RevenueCatMetricCardsView::now() const {
    if (options_.now) {
        return options_.now();
    }
    if (model_ && model_->clock()) {
        return model_->clock()->now();
    }
    return QDateTime::currentDateTimeUtc();
}

// Without a preference object the view falls back to the simple mode.
MetricMode RevenueCatMetricCardsView::currentMode() const {
    return metricMode_ ? metricMode_->mode() : MetricMode::simple;
}

// Makes the same catalogue call as redrawCards(), with the same limit, so the list matches the
// cards once a redraw has caught up with the mode.
std::vector<SubscriptionMetric> RevenueCatMetricCardsView::visibleMetrics() const {
    return metric_catalogue::visibleMetrics(currentMode(), options_.metricLimit);
}

QString RevenueCatMetricCardsView::metricsTitle() const {
    return metricsTitleFor(currentMode());
}

QString RevenueCatMetricCardsView::metricsSubtitle() const {
    return metricsSubtitle(currentMode());
}

// The source matters in the simple mode alone; the advanced subtitle is the same for all of them.
QString RevenueCatMetricCardsView::metricsSubtitle(MetricMode mode) const {
    if (mode == MetricMode::advanced) {
        return uiText("Deeper subscription performance");
    }
    switch (options_.source) {
        case Source::revenueCat:
            return uiText("From RevenueCat");
        case Source::stripe:
            return uiText("From Stripe");
        case Source::all:
            break;
    }
    return uiText("Stripe + RevenueCat");
}

// A key to compare, not a text to show. With project p1 selected it is "false|p1", and "true|p1"
// once all projects are shown; with nothing selected it ends at the bar. The selected project is
// part of the key even while all are shown, so changing it then counts as a new scope too. The
// empty string stands for a missing model and cannot equal a real key, which contains the bar.
QString RevenueCatMetricCardsView::revenueCatMetricScopeSelection() const {
    if (!model_) {
        return QString();
    }
    return (model_->isShowingAllProjects() ? QStringLiteral("true") : QStringLiteral("false")) +
           QLatin1Char('|') + model_->selectedProjectID().value_or(QString());
}

// A refresh function in the options replaces the model's own refresh completely, so it has to load
// whatever the cards need. Otherwise the model is asked again with the period and currency it
// already reports in.
void RevenueCatMetricCardsView::refreshRevenueCat() {
    if (options_.refresh) {
        options_.refresh();
        return;
    }
    if (model_) {
        model_->refresh(options_.account, model_->reportingPeriod(), model_->reportingCurrency(),
                        true, now());
    }
}

std::vector<RevenueCatOverviewMetric> RevenueCatMetricCardsView::additionalRevenueCatMetrics()
    const {
    if (!model_ || model_->isShowingAllProjects() ||
        RevenueCatConnectionStatus(model_->state()).withholdsFigures()) {
        return {};
    }
    // A project can still be selected after it has been taken out of the visible ones. The rows
    // are then left out, as they are when nothing is selected.
    const auto& selected = model_->selectedProjectID();
    if (!selected || !model_->visibleProjectIDs().contains(*selected)) {
        return {};
    }
    return metric_text::additionalMetrics(model_->metrics());
}

// Collects what the model knows for the current scope and leaves the choice of the text to
// metric_card::revenueCatValue. Inputs without a figure stay at their defaults.
std::optional<QString> RevenueCatMetricCardsView::revenueCatValue(
    const SubscriptionMetric& metric) const {
    if (!model_) {
        return std::nullopt;
    }
    const RevenueCatReportingModel& m = *model_;
    metric_card::RevenueCatCardInputs inputs;
    inputs.withheld = RevenueCatConnectionStatus(m.state()).withholdsFigures();
    inputs.showingAllProjects = m.isShowingAllProjects();
    const auto& selected = m.selectedProjectID();
    inputs.selectedProjectVisible = selected && m.visibleProjectIDs().contains(*selected);
    inputs.metricCurrency = m.currency();
    // Revenue has a path of its own because it carries its own currency: a total converted for all
    // projects comes in the reporting currency, while one project's revenue brings the currency it
    // was loaded in. That single value is passed on only if it is current for the reporting period
    // and currency, so after a switch from one currency to another the old amount is held back
    // until the new one has loaded.
    if (metric.kind == MetricCardKind::revenue) {
        if (inputs.showingAllProjects) {
            inputs.revenue = m.includedRevenueTotal(m.reportingCurrency(), m.reportingPeriod());
            inputs.revenueCurrency = m.reportingCurrency();
        } else if (m.isRevenueCurrent(m.reportingPeriod(), m.reportingCurrency()) && m.revenue()) {
            inputs.revenue = m.revenue()->value;
            inputs.revenueCurrency = m.revenue()->currency;
        }
    } else {
        inputs.metric = inputs.showingAllProjects ? m.aggregateIncludedMetric(metric.revenueCatIDs)
                                                  : m.metricValue(metric.revenueCatIDs);
    }
    return metric_card::revenueCatValue(metric, inputs);
}

// Shared by the refund rate, the trial conversion and the overlap check, so that these three agree
// on the accounts they cover. Without a Stripe model the scope stays at its defaults.
metric_card::StripeScope RevenueCatMetricCardsView::stripeScope() const {
    metric_card::StripeScope scope;
    if (!stripeModel_) {
        return scope;
    }
    scope.allAccounts = stripeModel_->isShowingAllAccounts();
    scope.selectedAccountID = stripeModel_->selectedAccountID();
    for (const StripeConnectedAccount& account : stripeModel_->includedReportingAccounts()) {
        scope.includedAccountIDs.push_back(account.id);
    }
    return scope;
}

std::optional<double> RevenueCatMetricCardsView::stripeRefundRate() const {
    if (!stripeModel_) {
        return std::nullopt;
    }
    const StripeSandboxDashboardModel& s = *stripeModel_;
    metric_card::StripeRefundInputs inputs;
    inputs.scope = stripeScope();
    const bool all = inputs.scope.allAccounts;
    inputs.wantedPeriod = s.menuBarPeriod();
    // Sales for all included accounts and for one account are loaded separately, so the loaded
    // period and the currency must come from the same side as the scope. Mixing them would set one
    // side's transactions against the other side's period.
    inputs.loadedPeriod = all ? s.includedSalesLoadedPeriod() : s.loadedReportingPeriod();
    inputs.currency = all ? s.selectedIncludedLiveCurrency() : s.selectedAccountReportingCurrency();
    // These are pointers into the model, not copies. They serve the call below and must not be
    // kept, since a later change of the model may replace the data.
    inputs.selectedTransactions = &s.state().reportingTransactions;
    inputs.transactionsByAccount = &s.reportingTransactionsByAccount();
    return metric_card::stripeRefundRate(inputs);
}

std::optional<double> RevenueCatMetricCardsView::stripeTrialConversionRate() const {
    if (!stripeModel_) {
        return std::nullopt;
    }
    const StripeSandboxDashboardModel& s = *stripeModel_;
    // Read once, so that the start and the end of the window come from the same instant. Two
    // readings around midnight could put them on different days.
    const QDateTime present = now();
    const QTimeZone zone =
        model_ && model_->clock() ? model_->clock()->timeZone() : QTimeZone::systemTimeZone();
    return metric_card::stripeTrialConversionRate(
        stripeScope(), s.subscriptionsByAccountID(), s.subscriptionLookupFailuresByAccountID(),
        startDate(s.menuBarPeriod(), present, zone), present);
}

// An argument without a value means "use the active Stripe store subscriptions of the projects in
// the revenue scope". An empty set is a real answer and is used as it is, so the two must not be
// confused. The result is empty if either model is missing or the scope yields no accounts to
// compare.
std::optional<combined_metric::OverlapContext> RevenueCatMetricCardsView::overlapContext(
    std::optional<QSet<QString>> storeIdentifiers) const {
    if (!stripeModel_ || !model_) {
        return std::nullopt;
    }
    const metric_card::StripeScope scope = stripeScope();
    if (!metric_card::overlapAccountIDs(scope)) {
        return std::nullopt;
    }
    if (!storeIdentifiers) {
        storeIdentifiers =
            model_->activeStripeStoreSubscriptionIdentifiers(model_->revenueScopeProjectIDs());
    }
    // The context keeps this callback and may be used after this function has returned, so it
    // holds the model through a QPointer and answers with no value once the model is gone.
    QPointer<StripeSandboxDashboardModel> stripe = stripeModel_;
    return metric_card::overlapContext(
        scope, storeIdentifiers, [stripe](const QSet<QString>& ids, const QSet<QString>& accounts) {
            return stripe ? stripe->revenueCatMatchedStripeSubscriptions(ids, accounts)
                          : std::nullopt;
        });
}

// Most of the sources are callbacks, so the dearer lookups run only if the metric needs them. They
// hold this view and the shared argument by reference: the returned object must be used while both
// still exist and must not be stored.
combined_metric::Sources RevenueCatMetricCardsView::combinedSources(
    const SubscriptionMetric& metric, SharedStripeSide& shared) const {
    combined_metric::Sources sources;
    if (!model_) {
        return sources;
    }
    // Without a usable grant nothing of RevenueCat's is added in (the Revenue card's combined
    // value is the combined total, which leaves RevenueCat out by itself).
    if (!RevenueCatConnectionStatus(model_->state()).withholdsFigures()) {
        sources.revenueCatMetric = model_->isShowingAllProjects()
                                       ? model_->aggregateIncludedMetric(metric.revenueCatIDs)
                                       : model_->metricValue(metric.revenueCatIDs);
    }
    sources.revenueCatCurrency = model_->currency();
    sources.hasStripeModel = stripeModel_ != nullptr;
    sources.overlapContext = [this, &shared](std::optional<QSet<QString>> ids) {
        if (ids) {
            return overlapContext(std::move(ids));
        }
        // The outer optional tells whether the lookup has run, the inner one what it found. A
        // lookup that found nothing is therefore remembered as well and is not repeated for the
        // next card.
        if (!shared.activeOverlap) {
            shared.activeOverlap = overlapContext(std::nullopt);
        }
        return *shared.activeOverlap;
    };
    sources.recurringMetrics = [this, &shared](const std::map<QString, QSet<QString>>& excluding) {
        // Remembers the last result together with the exclusions it was made for. Two cards in a
        // row with equal exclusions cost one calculation; a different set replaces the stored one,
        // so the order A, B, A costs three.
        if (!shared.recurring || shared.recurring->first != excluding) {
            shared.recurring.emplace(excluding, stripeModel_
                                                    ? stripeModel_->recurringMetrics(excluding)
                                                    : std::optional<StripeSubscriptionMetrics>());
        }
        return shared.recurring->second;
    };
    sources.trialIdentifiers = [this] {
        return model_->trialStripeStoreSubscriptionIdentifiers(model_->revenueScopeProjectIDs());
    };
    sources.activeTrialCount =
        [this](const combined_metric::OverlapContext& context) -> std::optional<std::int64_t> {
        // No value, not zero: a count of 0 would say that Stripe was asked and has no trials.
        if (!stripeModel_) {
            return std::nullopt;
        }
        return metric_card::activeTrialCount(stripeModel_->subscriptionsByAccountID(), context);
    };
    // The Revenue card's combined value is the combined total of both providers (its currency,
    // the Stripe menu-bar period, the included accounts), not the scope of the card's own values.
    sources.combinedRevenue = [this]() -> std::optional<QString> {
        if (!stripeModel_ || !model_) {
            return std::nullopt;
        }
        return AllSourcesRevenueSummary(stripeModel_->state(), model_->state()).formatted();
    };
    return sources;
}

// For a single figure outside a redraw. Its shared results end with the call, so nothing out of
// date can reach a later one.
std::optional<QString> RevenueCatMetricCardsView::summedValue(
    const SubscriptionMetric& metric) const {
    SharedStripeSide shared;
    return summedValue(metric, shared);
}

std::optional<QString> RevenueCatMetricCardsView::summedValue(const SubscriptionMetric& metric,
                                                              SharedStripeSide& shared) const {
    // A combined value makes sense only where both providers are shown, so for a single source the
    // lookups are not even set up.
    if (options_.source != Source::all) {
        return std::nullopt;
    }
    return combined_metric::summedValue(metric.kind, combinedSources(metric, shared));
}

// Returns nullptr for a metric that the current mode or limit leaves out. The view keeps the card
// and may delete it at a later redraw, so callers should ask again instead of holding the pointer.
RevenueCatMetricCard* RevenueCatMetricCardsView::card(const QString& title) const {
    const auto found = cards_.find(title);
    return found == cards_.end() ? nullptr : found->second;
}

void RevenueCatMetricCardsView::redraw() {
    if (!model_) {
        return;
    }
    // A new project scope asks for its figures once; a redraw of the same scope asks nothing.
    const QString scope = revenueCatMetricScopeSelection();
    if (scope != lastScope_) {
        // Stored before the refresh starts: a redraw set off by that refresh then finds the scope
        // unchanged and does not ask again. Going from "false|p1" to "false|p2" thus leads to one
        // refresh.
        lastScope_ = scope;
        refreshRevenueCat();
    }
    const RevenueCatReportingModel& m = *model_;
    const bool showsRevenueCat = options_.source != Source::stripe;
    const bool showsStripe = options_.source != Source::revenueCat;
    // Read once per redraw, so that the cards and the Stripe message below them describe the same
    // state.
    const StripeInputs stripe = options_.stripeInputs ? options_.stripeInputs() : StripeInputs{};

    const MetricMode mode = currentMode();

    title_->setText(metricsTitleFor(mode));
    subtitle_->setText(metricsSubtitle(mode));
    modePicker_->setCurrentIndex(mode == MetricMode::advanced ? 1 : 0);
    noProjects_->setVisible(showsRevenueCat && m.visibleProjects().empty());
    // Shown while there are no metrics yet. A refresh over existing figures leaves them in place
    // without this row.
    loading_->setVisible(showsRevenueCat && m.isLoading() && m.metrics().empty());
    redrawCards(mode, stripe);
    redrawAdditional();

    redrawMessage(showsRevenueCat);

    stripeMessage_->setVisible(showsStripe && stripe.metricsMessage.has_value());
    stripeMessage_->setText(stripe.metricsMessage.value_or(QString()));

    redrawFooter();

    redrawUpdated(showsRevenueCat);
}

// The order of the tests matters. A message from the model wins, even if metrics are present; the
// note about missing metrics needs a finished load on a working connection, or it would flash up
// during the first load. Both states use the same widgets, so each sets symbol, text and button
// completely.
void RevenueCatMetricCardsView::redrawMessage(bool showsRevenueCat) {
    const RevenueCatReportingModel& m = *model_;
    if (showsRevenueCat && m.message()) {
        messageRow_->show();
        messageText_->setSymbol(QStringLiteral("exclamationmark.triangle"), theme::secondaryText());
        messageText_->setText(*m.message());
        messageButton_->setText(uiText("Try again"));
        messageButton_->setEnabled(!m.isLoading());
    } else if (showsRevenueCat && m.isConnected() && !m.isLoading() && m.metrics().empty()) {
        messageRow_->show();
        messageText_->setSymbol(QStringLiteral("info.circle"), theme::secondaryText());
        messageText_->setText(
            m.isShowingAllProjects()
                ? uiText("No included RevenueCat project revenue is available for this period.")
                : uiText("RevenueCat returned no overview metrics for this project."));
        messageButton_->setText(uiText("Refresh"));
        messageButton_->setEnabled(true);
    } else {
        messageRow_->hide();
    }
}

void RevenueCatMetricCardsView::redrawFooter() {
    switch (options_.source) {
        case Source::revenueCat:
            footerNote_->setText(
                uiText("RevenueCat values are returned by its metrics API; "
                       "unavailable metrics aren\u2019t estimated."));
            break;
        case Source::stripe:
            footerNote_->setText(
                uiText("Stripe values come from your current read-only subscription data."));
            break;
        case Source::all:
            footerNote_->setText(
                uiText("Provider values are shown separately. Combined totals "
                       "appear when the metrics use compatible additive units."));
            break;
    }
    footerButton_->setText(options_.viewAllInsights ? uiText("View all insights")
                                                    : uiText("Manage sources"));
}

void RevenueCatMetricCardsView::redrawUpdated(bool showsRevenueCat) {
    const RevenueCatReportingModel& m = *model_;
    if (showsRevenueCat && m.lastUpdated() &&
        !RevenueCatConnectionStatus(m.state()).withholdsFigures()) {
        // The general name "project" remains if the selected project is not in the list, for
        // example because none is selected.
        QString scopeName = uiText("included projects");
        if (!m.isShowingAllProjects()) {
            scopeName = uiText("project");
            for (const RevenueCatProject& project : m.projects()) {
                if (project.id == m.selectedProjectID()) {
                    scopeName = project.name;
                }
            }
        }
        // Age and name go in through a single arg() call. With two calls in a row, a project name
        // containing "%1" would be taken for a place to fill in.
        updated_->setText(uiText("RevenueCat updated %1 ago \u00B7 %2")
                              .arg(relativeAge(*m.lastUpdated(), now()), scopeName));
        updated_->show();
    } else {
        updated_->hide();
    }
}

void RevenueCatMetricCardsView::redrawCards(MetricMode mode, const StripeInputs& stripe) {
    const RevenueCatReportingModel& m = *model_;
    const std::vector<SubscriptionMetric> metrics =
        metric_catalogue::visibleMetrics(mode, options_.metricLimit);
    // Worked out once for the whole pass, since these figures depend on the accounts and the
    // period and not on the single metric.
    StripeMetricFigures figures{stripe.metrics, stripe.revenueValue, stripeRefundRate(),
                                stripeTrialConversionRate()};
    // Lives exactly as long as this pass. The cards share the overlap and recurring lookups
    // through it, and the next redraw starts afresh, so changed models are not answered from old
    // results.
    SharedStripeSide shared;
    // Without a usable grant every card tells the one reason, not what its last load said.
    const RevenueCatConnectionStatus connection(m.state());
    std::map<QString, RevenueCatMetricCard*> kept;
    // Deletes the layout items, not the cards, which remain children of this view. Emptying the
    // grid first lets the loop below add them again in catalogue order, which can differ after a
    // change of mode.
    while (grid_->count() > 0) {
        delete grid_->takeAt(0);
    }
    for (const SubscriptionMetric& metric : metrics) {
        RevenueCatMetricCard::Content content;
        content.metric = metric;
        content.stripeValue = metric_catalogue::stripeValue(metric, figures);
        content.stripeUnavailable = metric.stripeUnavailable;
        content.revenueCatValue = revenueCatValue(metric);
        if (connection.withholdsFigures()) {
            content.revenueCatUnavailable = connection.reason();
        } else {
            // The Revenue card gets no overview metric, because its figure comes from the separate
            // revenue path in revenueCatValue().
            if (metric.kind != MetricCardKind::revenue) {
                content.revenueCatMetric = m.metricValue(metric.revenueCatIDs);
            }
            content.revenueCatSupportCodes = m.includedMetricFailureCodes(metric.revenueCatIDs);
            if (m.isShowingAllProjects()) {
                content.revenueCatProjectValues =
                    m.includedProjectMetricValues(metric.revenueCatIDs);
            }
            // A failure of this very metric explains more than the model's general message, so the
            // latter just fills in when there is none.
            content.revenueCatUnavailable = m.includedMetricFailureMessage(metric.revenueCatIDs);
            if (!content.revenueCatUnavailable) {
                content.revenueCatUnavailable = m.message();
            }
        }
        content.summedValue = summedValue(metric, shared);
        content.combinedValuePlacement = options_.combinedValuePlacement;
        content.showsBothProviders = options_.source == Source::all;
        content.showsStripe = options_.source != Source::revenueCat;
        content.showsRevenueCat = options_.source != Source::stripe;

        RevenueCatMetricCard* card = nullptr;
        // The title is the key, so titles must differ within one pass. Reusing the card keeps its
        // copied mark and the keyboard focus, which a new widget would lose.
        if (const auto found = cards_.find(metric.title); found != cards_.end()) {
            card = found->second;
            card->setContent(std::move(content));
        } else {
            card = new RevenueCatMetricCard(std::move(content), this);
        }
        kept[metric.title] = card;
        grid_->addWidget(card);
        // A card made before the view is shown comes up with it, laid out once at its real
        // width; shown now, it would be polished and laid out at a size it never has.
        if (isVisible()) {
            card->show();
        }
    }
    for (const auto& [title, card] : cards_) {
        if (!kept.contains(title)) {
            // deleteLater() takes effect once control is back in the event loop. Hiding the card
            // at once keeps it from staying on screen at its old place until then.
            card->hide();
            card->deleteLater();
        }
    }
    // Must come after the loop above, which still needs both maps to tell the dropped cards from
    // the kept ones.
    cards_ = std::move(kept);
}

void RevenueCatMetricCardsView::redrawAdditional() {
    // Unlike the cards, these rows hold no state and are built anew each time. takeAt() hands over
    // the item, so it is deleted here; dividers are widgets in the same layout and go the same way
    // as the rows. The loop ends when takeAt() returns null for the empty layout.
    while (QLayoutItem* item = additionalRows_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const std::vector<RevenueCatOverviewMetric> rows = options_.source == Source::stripe
                                                           ? std::vector<RevenueCatOverviewMetric>()
                                                           : additionalRevenueCatMetrics();
    // Hides the whole panel including its heading, so no empty box is left when there are no rows.
    additional_->setVisible(!rows.empty());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const RevenueCatOverviewMetric& metric = rows[i];
        auto* row = new QWidget(additional_);
        row->setObjectName(QStringLiteral("insights.moreMetric.") + metric.id);
        auto* column = new QVBoxLayout(row);
        column->setContentsMargins(0, 4, 0, 4);
        column->setSpacing(2);
        auto* line = new QHBoxLayout();
        line->setSpacing(12);
        QLabel* name = theme::makeLabel(metric.name, TextStyle::body, theme::secondaryText(), row);
        name->setWordWrap(true);
        line->addWidget(name, 1);
        line->addSpacing(8);
        auto* value =
            makeFigureLabel(metric_text::additionalMetricValue(metric, model_->currency()),
                            TextStyle::body, theme::brown(), row, QFont::DemiBold);
        value->setObjectName(QStringLiteral("insights.moreMetric.value"));
        line->addWidget(value);
        column->addLayout(line);
        if (metric.isIncomplete) {
            column->addWidget(theme::makeLabel(uiText("Incomplete period"), TextStyle::caption,
                                               theme::secondaryText(), row));
        }
        additionalRows_->addWidget(row);
        // Dividers stand between rows, not after the last one: three rows get two dividers and a
        // single row gets none.
        if (i + 1 < rows.size()) {
            auto* divider = theme::makeDivider(additional_);
            additionalRows_->addWidget(divider);
        }
    }
}

}  // namespace vk::ui
