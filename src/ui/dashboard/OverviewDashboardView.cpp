#include "ui/dashboard/OverviewDashboardView.h"

#include "platform/StringCatalog.h"

#include "models/revenuecat/RevenueCatReportingModel.h"
#include "models/stripe/StripeSandboxDashboardModel.h"
#include "stripe/StripeBalanceTotals.h"
#include "stripe/StripeMoney.h"
#include "ui/common/AgeingTextRefresher.h"
#include "ui/common/BusyIndicator.h"
#include "ui/common/CombinedRevenueTotalView.h"
#include "ui/common/FigureLabel.h"
#include "ui/common/OpeningSteps.h"
#include "ui/common/PreferenceBinding.h"
#include "ui/common/RedrawCoalescer.h"
#include "ui/common/RevenueCatProjectSelectorView.h"
#include "ui/common/StripeAccountSelectorView.h"
#include "ui/common/SymbolLabel.h"
#include "ui/common/Theme.h"
#include "ui/common/WrappingRow.h"
#include "ui/dashboard/OverviewActivityCard.h"
#include "ui/revenuecat/MetricModePreference.h"
#include "ui/revenuecat/RevenueCatMetricCardsView.h"
#include "ui/stripe/StripeActivityInsightView.h"
#include "ui/stripe/StripeBalanceTrendView.h"
#include "ui/support/PurchaseSoundButton.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <QCoroTask>

namespace vk::ui {

using theme::TextStyle;

namespace {

QStringList accountIDs(const StripeSandboxDashboardModel& model) {
    QStringList ids;
    for (const StripeConnectedAccount& account : model.connectedAccounts()) {
        ids << account.id;
    }
    return ids;
}

QStringList projectIDs(const RevenueCatReportingModel& model) {
    QStringList ids;
    for (const RevenueCatProject& project : model.projects()) {
        ids << project.id;
    }
    return ids;
}

// "Updated 5 minutes ago", in the platform's relative manner.
QString relativeUpdate(const QDateTime& date, const QDateTime& now) {
    const qint64 seconds = std::max<qint64>(0, date.secsTo(now));
    const auto count = [](qint64 value, const char* one, const char* many) {
        return QString::number(value) + QLatin1Char(' ') + QLatin1String(value == 1 ? one : many);
    };
    QString amount;
    if (seconds < 60) {
        amount = count(seconds, "second", "seconds");
    } else if (seconds < 3600) {
        amount = count(seconds / 60, "minute", "minutes");
    } else if (seconds < 86400) {
        amount = count(seconds / 3600, "hour", "hours");
    } else {
        amount = count(seconds / 86400, "day", "days");
    }
    return uiText("Updated %1 ago").arg(amount);
}

SymbolLabel* footnoteLabel(const QString& symbol, const QString& text, const QString& name,
                           QWidget* parent) {
    auto* label =
        new SymbolLabel(symbol, text, TextStyle::footnote, theme::secondaryText(), parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setAccessibleName(text);
    return label;
}

}  // namespace

OverviewDashboardView::OverviewDashboardView(StripeSandboxDashboardModel& model,
                                             RevenueCatReportingModel& revenueCatModel,
                                             std::shared_ptr<RevenueCatAccountSession> account,
                                             std::shared_ptr<UserDefaults> defaults,
                                             MetricModePreference& metricMode,
                                             PurchaseSoundNotifier* notifier, Actions actions,
                                             QWidget* parent)
    : DashboardPage(QLatin1String(identifier), 980, 24, parent),
      model_(&model),
      revenueCatModel_(&revenueCatModel),
      account_(std::move(account)),
      defaults_(defaults),
      metricMode_(&metricMode),
      actions_(std::move(actions)) {
    QWidget* host = columnWidget();
    sourcePreference_ = new PreferenceBinding(defaults, preference::overviewRevenueSource, this);

    buildHeading(notifier, host);

    // 2. The revenue card, and the note of the RevenueCat source.
    card_ = new CombinedRevenueTotalView(model, revenueCatModel, defaults,
                                         actions_.openIntegrations, false, host);
    column()->addWidget(card_);
    revenueCatNote_ = footnoteLabel(
        QStringLiteral("info.circle"),
        uiText("RevenueCat reports subscription revenue and metrics. Pending and available payout "
               "balances are provided by Stripe, so they aren\u2019t available for RevenueCat."),
        QStringLiteral("overview.revenueCatNote"), host);
    column()->addWidget(revenueCatNote_);

    // 3. The content panel.
    panel_ = new QVBoxLayout();
    panel_->setContentsMargins(0, 0, 0, 0);
    panel_->setSpacing(24);
    column()->addLayout(panel_);

    // 4. Recent activity, in a slot of its own.
    activitySlot_ = new QVBoxLayout();
    activitySlot_->setContentsMargins(0, 0, 0, 0);
    column()->addLayout(activitySlot_);
    column()->addStretch(1);

    observe();
    redraw();
    // The page opens in steps that each fit a frame: the heading and the revenue card now, the
    // content panel and the recent activity on the next turn of the event loop, and the panel's
    // metric cards (the costliest part) on the one after, so the window is up and drawing before
    // the rest is made.
    afterDueTimers(this, [this] {
        panelBuilt_ = true;
        redraw();
        buildActivityCard();
        afterDueTimers(this, [this] { placeMetricCards(); });
    });
}

void OverviewDashboardView::buildActivityCard() {
    if (activityCard_ != nullptr || !model_ || !revenueCatModel_) {
        return;
    }
    activityCard_ = new OverviewActivityCard(*model_, *revenueCatModel_, account_,
                                             actions_.showActivity, columnWidget());
    activitySlot_->addWidget(activityCard_);
    redraw();
}

QComboBox* OverviewDashboardView::makePeriodPicker(QWidget* host) {
    periodPicker_ = new QComboBox(host);
    theme::setIdentifier(periodPicker_, QStringLiteral("overview.reportingPeriod"),
                         uiText("Reporting period"));
    periodPicker_->setToolTip(uiText("Choose the reporting period for totals and insights"));
    for (StripeReportingPeriod period : allStripeReportingPeriods) {
        periodPicker_->addItem(title(period), rawValue(period));
    }
    periodPicker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(periodPicker_, &QComboBox::activated, this, [this](int index) {
        const auto period =
            stripeReportingPeriodFromRawValue(periodPicker_->itemData(index).toString());
        if (model_ && period) {
            model_->setMenuBarPeriod(*period);
        }
    });
    return periodPicker_;
}

void OverviewDashboardView::buildHeading(PurchaseSoundNotifier* notifier, QWidget* host) {
    // 1. Heading: title, purchase alerts, period, refresh; then the filter row. Where the controls
    // do not fit beside the title, they go to a row of their own under it.
    auto* heading = new QVBoxLayout();
    heading->setSpacing(12);
    auto* first = new WrappingRow();
    first->setAlignment(Qt::AlignRight);
    first->setHorizontalSpacing(12);
    first->setVerticalSpacing(10);
    first->addWidget(
        page::makeHeading(uiText("Overview"),
                          uiText("A clear view of your connected reporting sources."), 6, host),
        1);
    // The controls move together.
    auto* controls = new QWidget(host);
    auto* controlRow = new QHBoxLayout(controls);
    controlRow->setContentsMargins(0, 0, 0, 0);
    controlRow->setSpacing(12);
    if (notifier != nullptr) {
        controlRow->addWidget(new PurchaseSoundButton(*notifier, defaults_, controls), 0,
                              Qt::AlignTop);
    }
    controlRow->addWidget(makePeriodPicker(controls), 0, Qt::AlignTop);
    refreshButton_ = new QPushButton(uiText("Refresh"), controls);
    refreshButton_->setObjectName(QStringLiteral("overview.refresh"));
    refreshButton_->setToolTip(uiText("Refresh Stripe"));
    theme::styleSecondaryButton(refreshButton_);
    connect(refreshButton_, &QPushButton::clicked, this, [this] { refreshStripe(); });
    controlRow->addWidget(refreshButton_, 0, Qt::AlignTop);
    first->addWidget(controls);
    heading->addLayout(first);
    filterRow_ = new QVBoxLayout();
    filterRow_->setContentsMargins(0, 0, 0, 0);
    heading->addLayout(filterRow_);
    column()->addLayout(heading);
}

void OverviewDashboardView::observe() {
    lastSourceText_ = sourcePreference_->value();
    lastAccountIDs_ = accountIDs(*model_);
    lastProjectIDs_ = projectIDs(*revenueCatModel_);
    lastPeriod_ = model_->menuBarPeriod();
    redraw_ = new RedrawCoalescer([this] { redraw(); }, this);
    // The panel is rebuilt only when what it shows changes; its age text changes on its own.
    new AgeingTextRefresher(this, [this] {
        if (updatedLabel_ && model_ && model_->lastUpdated()) {
            updatedLabel_->setText(
                relativeUpdate(*model_->lastUpdated(), QDateTime::currentDateTimeUtc()));
        }
    });
    connect(model_.data(), &StripeSandboxDashboardModel::changed, redraw_,
            &RedrawCoalescer::request);
    connect(revenueCatModel_.data(), &RevenueCatReportingModel::changed, redraw_,
            &RedrawCoalescer::request);
    connect(sourcePreference_, &PreferenceBinding::changed, redraw_, &RedrawCoalescer::request);
}

OverviewRevenueSource OverviewDashboardView::source() const {
    return overviewRevenueSourceFromStored(sourcePreference_->value());
}

void OverviewDashboardView::showEvent(QShowEvent* event) {
    DashboardPage::showEvent(event);
    // A step of its own, behind the opening's due steps: widening the scope restores the cached
    // report and starts a refresh, which the frame that first shows the page need not wait for.
    if (!event->spontaneous()) {
        afterDueTimers(this, [this] { applyOverviewScope(); });
    }
}

void OverviewDashboardView::applyOverviewScope() {
    if (!model_ || !revenueCatModel_ || source() != OverviewRevenueSource::all) {
        return;
    }
    model_->selectAllAccounts();
    revenueCatModel_->selectAllProjects();
}

void OverviewDashboardView::refreshStripe() {
    auto run = [](QPointer<StripeSandboxDashboardModel> model) -> QCoro::Task<> {
        if (model) {
            co_await model->refresh(PurchaseRefreshOrigin::manual);
        }
    };
    QCoro::Task<> task = run(model_);
    (void)task;
}

int OverviewDashboardView::chooseRow(OverviewRevenueSource chosen) const {
    const StripeSandboxDashboardModel& model = *model_;
    const bool stripeConnected = model.isConnected();
    const bool revenueCatConnected = revenueCatModel_->isConnected();
    if (chosen == OverviewRevenueSource::revenueCat) {
        return revenueCatConnected ? 1 : 2;
    }
    if (chosen == OverviewRevenueSource::stripe && !stripeConnected) {
        return 3;
    }
    if (model.isShowingAllAccounts()) {
        return 4;
    }
    if (stripeConnected && model.balance()) {
        return 5;
    }
    if (!stripeConnected) {
        return revenueCatConnected ? 7 : 6;
    }
    return model.isLoading() ? 8 : 9;
}

void OverviewDashboardView::redraw() {
    if (!model_ || !revenueCatModel_) {
        return;
    }
    StripeSandboxDashboardModel& model = *model_;

    // Change handlers: the source, the accounts and projects widen the scope; a new period
    // reloads Stripe.
    // The stored source is read once here and handed down to the parts drawn below.
    const QString sourceText = sourcePreference_->value();
    const OverviewRevenueSource chosen = overviewRevenueSourceFromStored(sourceText);
    const QStringList accounts = accountIDs(model);
    const QStringList projects = projectIDs(*revenueCatModel_);
    const bool scopeInputsChanged =
        sourceText != lastSourceText_ || accounts != lastAccountIDs_ || projects != lastProjectIDs_;
    lastSourceText_ = sourceText;
    lastAccountIDs_ = accounts;
    lastProjectIDs_ = projects;
    if (scopeInputsChanged) {
        applyOverviewScope();
    }
    if (model.menuBarPeriod() != lastPeriod_) {
        lastPeriod_ = model.menuBarPeriod();
        if (model.isConnected()) {
            refreshStripe();
        }
    }

    periodPicker_->setCurrentIndex(periodPicker_->findData(rawValue(model.menuBarPeriod())));
    periodPicker_->setEnabled(!model.isLoading());
    refreshButton_->setEnabled(model.isConnected() && !model.isLoading());
    redrawFilterRow(chosen);
    revenueCatNote_->setVisible(chosen == OverviewRevenueSource::revenueCat);
    if (panelBuilt_) {
        redrawPanel(chosen);
    }
    if (activityCard_ != nullptr) {
        activityCard_->setVisible(model.isConnected() || revenueCatModel_->isConnected());
    }
}

void OverviewDashboardView::redrawFilterRow(OverviewRevenueSource chosen) {
    if (filterSource_ == chosen) {
        return;
    }
    filterSource_ = chosen;
    page::clear(filterRow_);
    QWidget* host = columnWidget();
    auto* row = new QWidget(host);
    row->setObjectName(QStringLiteral("overview.filterRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addStretch(1);
    switch (chosen) {
        case OverviewRevenueSource::stripe:
            line->addWidget(new StripeAccountSelectorView(*model_, false, true, row));
            break;
        case OverviewRevenueSource::revenueCat:
            line->addWidget(new RevenueCatProjectSelectorView(*revenueCatModel_, true, false, row));
            break;
        case OverviewRevenueSource::all: {
            auto* label =
                new SymbolLabel(QStringLiteral("square.stack.3d.up"), uiText("All included"),
                                TextStyle::subheadline, theme::secondaryText(), row);
            label->setObjectName(QStringLiteral("overview.allIncluded"));
            line->addWidget(label);
            break;
        }
    }
    filterRow_->addWidget(row);
}

QWidget* OverviewDashboardView::makeMetricCards(int row, OverviewRevenueSource chosen) {
    RevenueCatMetricCardsView::Options options;
    options.account = account_;
    options.openIntegrations = actions_.openIntegrations;
    options.metricLimit = 5;
    options.viewAllInsights = actions_.showInsights;
    options.showsProjectSelector = false;
    options.combinedValuePlacement = CombinedValuePlacement::trailing;
    if (row == 1) {
        options.source = MetricCardsSource::revenueCat;
    } else {
        // Row 7 (RevenueCat alone connected) still shows both providers' cards: their combined
        // values need the Stripe model, whose part is simply empty.
        options.source = row == 7 ? MetricCardsSource::all : metricCardsSource(chosen);
        options.stripeModel = model_.data();
        QPointer<StripeSandboxDashboardModel> model = model_;
        const bool allAccountsRow = row == 4;
        QPointer<PreferenceBinding> preference = sourcePreference_;
        options.stripeInputs = [model, allAccountsRow, preference] {
            if (!model) {
                return RevenueCatMetricCardsView::StripeInputs{};
            }
            const bool stripeSource =
                preference && overviewRevenueSourceFromStored(preference->value()) ==
                                  OverviewRevenueSource::stripe;
            return RevenueCatMetricCardsView::StripeInputs{
                model->metricsForCurrentScope(), model->subscriptionMetricsMessage(),
                stripeSource ? model->selectedAccountReportingDisplayText()
                             : model->menuBarDisplayText(),
                allAccountsRow || model->isShowingAllAccounts()};
        };
    }
    auto* cards = new RevenueCatMetricCardsView(*revenueCatModel_, *metricMode_, std::move(options),
                                                columnWidget());
    return cards;
}

QString OverviewDashboardView::panelSignature(int row, OverviewRevenueSource chosen) const {
    // What the panel's own widgets show (the metric cards redraw themselves): while none of it
    // changes the panel stays as it is, so a model change elsewhere makes nothing flicker.
    const StripeSandboxDashboardModel& model = *model_;
    QStringList parts{QString::number(row), rawValue(chosen)};
    if (row == 5) {
        const StripeBalanceResponse balance = model.balance().value_or(StripeBalanceResponse{});
        parts << QString::number(balance.livemode);
        for (const auto* bucket : {&balance.available, &balance.pending}) {
            for (const StripeMoney& money : *bucket) {
                parts << money.currency + QString::number(money.amount);
            }
            parts << QStringLiteral("|");
        }
        parts << (model.lastUpdated() ? model.lastUpdated()->toString(Qt::ISODate) : QString())
              << QString::number(model.balanceHistory().size()) << rawValue(model.menuBarPeriod())
              << (model.loadedReportingPeriod() ? rawValue(*model.loadedReportingPeriod())
                                                : QString())
              << (model.loadedReportingComparisonPeriod()
                      ? rawValue(*model.loadedReportingComparisonPeriod())
                      : QString())
              << QString::number(model.reportingTransactions().size())
              << QString::number(model.reportingComparisonTransactions().size())
              << model.selectedAccountReportingCurrency().value_or(QString());
    }
    if (row == 4) {
        parts << QString::number(model.modePolicy().showsTestData);
    }
    if (row == 5 || row == 9) {
        parts << model.message().value_or(QString());
    }
    return parts.join(QChar(0x1F));
}

void OverviewDashboardView::redrawPanel(OverviewRevenueSource chosen) {
    const int row = chooseRow(chosen);
    contentRow_ = row;
    const QString signature = panelSignature(row, chosen);
    if (signature == panelSignature_) {
        return;
    }
    panelSignature_ = signature;
    clearPanel(row, chosen);
    fillPanel(row, chosen);
    // Shown now rather than on the next turn of the event loop, so the panel never draws empty.
    for (int i = 0; i < panel_->count(); ++i) {
        if (QWidget* widget = panel_->itemAt(i)->widget()) {
            widget->show();
        }
    }
}

void OverviewDashboardView::clearPanel(int row, OverviewRevenueSource chosen) {
    const bool hasCards = row == 1 || row == 4 || row == 5 || row == 7 || row == 9;
    const QString key =
        hasCards ? QStringLiteral("%1|%2").arg(row == 1 || row == 7 ? row : 0).arg(rawValue(chosen))
                 : QString();

    // Everything but the metric cards is made afresh; the cards stay while their variant does.
    while (QLayoutItem* item = panel_->takeAt(0)) {
        QWidget* widget = item->widget();
        if (widget != nullptr && widget != metricCards_) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    if (key != metricCardsKey_ && metricCards_ != nullptr) {
        metricCards_->hide();
        metricCards_->deleteLater();
        metricCards_ = nullptr;
    }
    metricCardsKey_ = key;
    if (hasCards && metricCards_ == nullptr && cardsMayBeMade_) {
        metricCards_ = makeMetricCards(row, chosen);
    }
    pendingCards_ = {row, chosen};
}

void OverviewDashboardView::addMetricCards(QWidget* host) {
    if (metricCards_ != nullptr) {
        panel_->addWidget(metricCards_);
        return;
    }
    // While the page opens: the cards' place, filled on the next turn.
    cardsSlot_ = new QWidget(host);
    cardsSlot_->setObjectName(QStringLiteral("overview.metricCardsSlot"));
    panel_->addWidget(cardsSlot_);
}

void OverviewDashboardView::placeMetricCards() {
    cardsMayBeMade_ = true;
    if (!cardsSlot_ || metricCards_ != nullptr) {
        return;
    }
    // Made for the row and source the panel was drawn for; a change since then has its redraw
    // coming, which compares with these as with any other cards.
    metricCards_ = makeMetricCards(pendingCards_.first, pendingCards_.second);
    QWidget* slot = cardsSlot_;
    delete panel_->replaceWidget(slot, metricCards_);
    // Shown at the width the slot had, the cards are laid out once at the width they keep: a new
    // widget's own size would lay every card out first at a width they never have.
    metricCards_->setGeometry(slot->geometry());
    slot->hide();
    slot->deleteLater();
    metricCards_->show();
}

void OverviewDashboardView::fillPanel(int row, OverviewRevenueSource chosen) {
    QWidget* host = columnWidget();
    switch (row) {
        case 1:
        case 7:
            addMetricCards(host);
            break;
        case 2:
        case 3:
        case 6:
            panel_->addWidget(makePanelGuidance(row, host));
            break;
        case 4:
            addMetricCards(host);
            panel_->addWidget(makeAllModeNote(chosen, host));
            break;
        case 5:
            addAccountPanel(host);
            break;
        case 8:
            panel_->addWidget(makePanelLoading(host));
            break;
        default: {
            QPointer<OverviewDashboardView> self(this);
            panel_->addWidget(page::makeGuidance(
                QStringLiteral("overview.guidance.unavailable"),
                QStringLiteral("exclamationmark.triangle"), uiText("Stripe data unavailable"),
                model_->message().value_or(
                    uiText("Refresh to try loading your Stripe account again.")),
                uiText("Try again"),
                [self] {
                    if (self) {
                        self->refreshStripe();
                    }
                },
                300, host));
            addMetricCards(host);
            break;
        }
    }
}

QWidget* OverviewDashboardView::makePanelGuidance(int row, QWidget* host) {
    const auto guidance = [this, host](const QString& name, const QString& symbol,
                                       const QString& title, const QString& description,
                                       const QString& action, int minimumHeight) {
        return page::makeGuidance(name, symbol, title, description, action,
                                  actions_.openIntegrations, minimumHeight, host);
    };
    switch (row) {
        case 2:
            return guidance(
                QStringLiteral("overview.guidance.revenueCat"), QStringLiteral("chart.bar.xaxis"),
                uiText("RevenueCat isn\u2019t connected"),
                uiText("Connect RevenueCat to show its revenue and subscription metrics."),
                uiText("Connect RevenueCat"), 0);
        case 3:
            return guidance(QStringLiteral("overview.guidance.stripe"),
                            QStringLiteral("creditcard"), uiText("Stripe isn\u2019t connected"),
                            uiText("Connect Stripe to show its revenue and subscription metrics."),
                            uiText("Connect Stripe"), 0);
        default:
            return guidance(
                QStringLiteral("overview.guidance.ready"), QStringLiteral("chart.bar.xaxis"),
                uiText("Your dashboard is ready"),
                uiText("Connect a reporting source to see provider-returned data here. VembaKrolt "
                       "won\u2019t fill the dashboard with sample totals."),
                uiText("Connect a source"), 300);
    }
}

QWidget* OverviewDashboardView::makeAllModeNote(OverviewRevenueSource chosen, QWidget* host) {
    QString note;
    if (chosen == OverviewRevenueSource::stripe) {
        note = model_->modePolicy().showsTestData
                   ? uiText(
                         "All mode shows included Live and Debug Test accounts. Select one "
                         "account above to view its balance and payment activity.")
                   : uiText(
                         "All mode shows the total for included Live accounts. Select one "
                         "account above to view its balance and payment activity.");
    } else {
        note = uiText(
            "All shows metrics from both providers. Combined values appear where "
            "the metrics can be added safely.");
    }
    return footnoteLabel(QStringLiteral("info.circle"), note,
                         QStringLiteral("overview.allModeNote"), host);
}

void OverviewDashboardView::addAccountPanel(QWidget* host) {
    panel_->addWidget(makeAccountHeading());
    panel_->addWidget(makeBalanceCard());
    const StripeReportingPeriod period = model_->menuBarPeriod();
    if (model_->loadedReportingPeriod() == period) {
        auto* insight = new StripeActivityInsightView(
            model_->reportingTransactions(), model_->reportingComparisonTransactions(),
            model_->loadedReportingComparisonPeriod() == period, period,
            model_->selectedAccountReportingCurrency().value_or(QStringLiteral("USD")), host);
        panel_->addWidget(insight);
    }
    addMetricCards(host);
    panel_->addWidget(makeBalanceFootnote());
}

QWidget* OverviewDashboardView::makePanelLoading(QWidget* host) {
    auto* loading = new QWidget(host);
    loading->setObjectName(QStringLiteral("overview.loading"));
    loading->setMinimumHeight(300);
    auto* box = new QVBoxLayout(loading);
    box->addStretch(1);
    box->addWidget(new BusyIndicator(24, theme::secondaryText(), loading), 0, Qt::AlignHCenter);
    box->addWidget(theme::makeLabel(uiText("Loading Stripe data\u2026"), TextStyle::subheadline,
                                    theme::secondaryText(), loading),
                   0, Qt::AlignHCenter);
    box->addStretch(1);
    return loading;
}

QWidget* OverviewDashboardView::makeAccountHeading() {
    QWidget* host = columnWidget();
    auto* heading = new QWidget(host);
    heading->setObjectName(QStringLiteral("overview.accountHeading"));
    auto* row = new QHBoxLayout(heading);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const bool live = model_->balance() && model_->balance()->livemode;
    auto* mode = new SymbolLabel(
        live ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle.dashed"),
        live ? uiText("Stripe \u00B7 Live mode") : uiText("Stripe \u00B7 Test mode"),
        TextStyle::subheadline, theme::gold(), heading, QFont::DemiBold);
    mode->setObjectName(QStringLiteral("overview.accountMode"));
    row->addWidget(mode);
    row->addStretch(1);
    if (const std::optional<QDateTime>& updated = model_->lastUpdated()) {
        auto* when = theme::makeLabel(relativeUpdate(*updated, QDateTime::currentDateTimeUtc()),
                                      TextStyle::caption, theme::secondaryText(), heading);
        when->setObjectName(QStringLiteral("overview.updated"));
        updatedLabel_ = when;
        row->addWidget(when);
    }
    return heading;
}

QWidget* OverviewDashboardView::balanceColumn(const QString& title,
                                              const std::vector<StripeMoney>& values,
                                              StripeBalanceBucket bucket, QWidget* parent) {
    auto* column = new QWidget(parent);
    column->setObjectName(bucket == StripeBalanceBucket::available
                              ? QStringLiteral("overview.balance.available")
                              : QStringLiteral("overview.balance.pending"));
    auto* box = new QVBoxLayout(column);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(10);
    box->addWidget(theme::makeLabel(title, TextStyle::headline, theme::brown(), column));
    const auto totals = stripeBalanceTotals(values);
    if (totals.empty()) {
        auto* none = theme::makeLabel(uiText("No balance returned."), TextStyle::subheadline,
                                      theme::secondaryText(), column);
        none->setObjectName(QStringLiteral("overview.balance.none"));
        box->addWidget(none);
    }
    const bool livemode = model_->balance() && model_->balance()->livemode;
    for (const auto& [code, total] : totals) {
        auto* entry = new QWidget(column);
        entry->setObjectName(QStringLiteral("overview.balance.entry"));
        auto* lines = new QVBoxLayout(entry);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(5);
        auto* codeLabel = theme::makeLabel(code, TextStyle::caption, theme::secondaryText(), entry);
        QFont mono = codeLabel->font();
        mono.setStyleHint(QFont::Monospace);
        mono.setFamily(QStringLiteral("monospace"));
        codeLabel->setFont(mono);
        lines->addWidget(codeLabel);
        auto* amount = makeFigureLabel(
            total ? StripeMoney{*total, code}.formatted() : QStringLiteral("\u2014"),
            TextStyle::title2, theme::brown(), entry, QFont::DemiBold);
        amount->setObjectName(QStringLiteral("overview.balance.amount"));
        lines->addWidget(amount);
        StripeBalanceTrendView::Input input;
        input.bucket = bucket;
        input.currency = code;
        input.amount = total.value_or(0);
        input.livemode = livemode;
        input.history = model_->balanceHistory();
        input.period = model_->menuBarPeriod();
        input.asOf = model_->lastUpdated().value_or(QDateTime::currentDateTimeUtc());
        input.compact = false;
        lines->addWidget(new StripeBalanceTrendView(std::move(input), entry));
        box->addWidget(entry);
    }
    box->addStretch(1);
    return column;
}

QWidget* OverviewDashboardView::makeBalanceCard() {
    QWidget* host = columnWidget();
    auto* card = new QFrame(host);
    card->setObjectName(QStringLiteral("overview.balanceCard"));
    card->setProperty("vkRole", QStringLiteral("balanceCard"));
    theme::setStyleSheet(card, [=] {
        return QStringLiteral(
                   "QFrame[vkRole=\"balanceCard\"] { background-color: %1; "
                   "border: 1px solid %2; border-radius: 14px; }")
            .arg(theme::css(theme::cardCream()),
                 theme::css(theme::color(VembaKroltStyle::brown, 0.1)));
    });
    // Available and pending side by side while their figures fit whole, else one under the other.
    auto* row = new WrappingRow(card);
    row->setContentsMargins(22, 22, 22, 22);
    row->setHorizontalSpacing(40);
    row->setVerticalSpacing(22);
    const StripeBalanceResponse balance = model_->balance().value_or(StripeBalanceResponse{});
    row->addWidget(
        balanceColumn(uiText("Available"), balance.available, StripeBalanceBucket::available, card),
        1);
    row->addWidget(
        balanceColumn(uiText("Pending"), balance.pending, StripeBalanceBucket::pending, card), 1);
    return card;
}

QWidget* OverviewDashboardView::makeBalanceFootnote() {
    QWidget* host = columnWidget();
    auto* footnote = new QWidget(host);
    footnote->setObjectName(QStringLiteral("overview.balanceFootnote"));
    auto* box = new QVBoxLayout(footnote);
    box->setContentsMargins(2, 0, 2, 0);
    box->setSpacing(12);
    auto* divider = theme::makeDivider(footnote);
    box->addWidget(divider);
    box->addWidget(theme::makeLabel(uiText("Stripe balance snapshot \u00B7 not earned revenue"),
                                    TextStyle::footnote, theme::secondaryText(), footnote));
    if (const std::optional<QString>& message = model_->message()) {
        box->addWidget(footnoteLabel(QStringLiteral("exclamationmark.circle"), *message,
                                     QStringLiteral("overview.stripeMessage"), footnote));
    }
    return footnote;
}

}  // namespace vk::ui
