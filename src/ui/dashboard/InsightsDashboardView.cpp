/*
 * Keeps the insights page in step with two models and one stored preference. Changes in the three
 * all lead to redraw(), which compares the model's period with lastPeriod_ and the stored choice
 * with builtSelection_, and reloads or rebuilds only where they differ. The controls never update
 * the page directly: the period picker writes to the Stripe model and the source picker to the
 * preference, and the change comes back as a signal.
 */
#include "ui/dashboard/InsightsDashboardView.h"

#include "platform/StringCatalog.h"

#include "models/revenuecat/RevenueCatReportingModel.h"
#include "models/stripe/StripeSandboxDashboardModel.h"
#include "models/stripe/TrayReportingScope.h"
#include "ui/common/Icons.h"
#include "ui/common/PreferenceBinding.h"
#include "ui/common/RedrawCoalescer.h"
#include "ui/common/RevenueCatProjectSelectorView.h"
#include "ui/common/StripeAccountSelectorView.h"
#include "ui/common/Theme.h"
#include "ui/common/WrappingRow.h"
#include "ui/dashboard/InsightsSourcePicker.h"
#include "ui/revenuecat/MetricModePreference.h"
#include "ui/revenuecat/RevenueCatInsightsSection.h"
#include "ui/revenuecat/RevenueCatMetricCardsView.h"
#include "ui/stripe/StripeInsightsSection.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCoroTask>

namespace vk::ui {

// Builds only the fixed frame; the selectors and the content come from the redraw() at the end,
// which needs all the controls, the closing stretch and lastPeriod_ in place.
InsightsDashboardView::InsightsDashboardView(
    StripeSandboxDashboardModel& model, RevenueCatReportingModel& revenueCatModel,
    std::shared_ptr<RevenueCatAccountSession> account, std::shared_ptr<UserDefaults> defaults,
    MetricModePreference& metricMode, std::function<void()> openIntegrations, QWidget* parent)
    : DashboardPage(QLatin1String(identifier), 980, 20, parent),
      model_(&model),
      revenueCatModel_(&revenueCatModel),
      account_(std::move(account)),
      metricMode_(&metricMode),
      openIntegrations_(std::move(openIntegrations)) {
    QWidget* host = columnWidget();
    // Bound to the same preference as the source picker's own binding, which is how a choice made
    // there reaches this page. The store is copied, not moved, because the picker below needs it
    // too.
    selection_ = new PreferenceBinding(defaults, preference::insightsProviderSelection, this);

    column()->addWidget(page::makeHeading(
        uiText("Insights"), uiText("Provider-reported subscription metrics and payment activity."),
        5, host));

    auto* controls = new QVBoxLayout();
    controls->setSpacing(10);
    // The controls wrap to further rows where they do not fit on one.
    auto* first = new WrappingRow();
    first->setHorizontalSpacing(12);
    first->setVerticalSpacing(10);
    picker_ = new InsightsSourcePicker(defaults, host);
    first->addWidget(picker_);
    periodPicker_ = new QComboBox(host);
    theme::setIdentifier(periodPicker_, QStringLiteral("insights.reportingPeriod"),
                         uiText("Reporting period"));
    periodPicker_->setToolTip(uiText("Choose the reporting period for Stripe payment activity"));
    // The raw value goes along as item data, so the handler below can turn an item back into a
    // period and redraw() can find the item for one.
    for (StripeReportingPeriod period : allStripeReportingPeriods) {
        periodPicker_->addItem(title(period), rawValue(period));
    }
    periodPicker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated comes only from the user, not from the setCurrentIndex() in redraw(), so showing
    // the model's period does not set it again.
    connect(periodPicker_, &QComboBox::activated, this, [this](int index) {
        const auto period =
            stripeReportingPeriodFromRawValue(periodPicker_->itemData(index).toString());
        if (model_ && period) {
            model_->setMenuBarPeriod(*period);
        }
    });
    first->addWidget(periodPicker_);
    refreshButton_ = new QPushButton(uiText("Refresh"), host);
    refreshButton_->setObjectName(QStringLiteral("insights.refresh"));
    theme::styleSecondaryButton(refreshButton_);
    icons::setSymbol(refreshButton_, QStringLiteral("arrow.clockwise"), 14, theme::brown());
    connect(refreshButton_, &QPushButton::clicked, this, [this] { refreshSection(); });
    first->addWidget(refreshButton_);
    controls->addLayout(first);
    selectors_ = new WrappingRow();
    selectors_->setHorizontalSpacing(12);
    selectors_->setVerticalSpacing(10);
    controls->addLayout(selectors_);
    column()->addLayout(controls);
    column()->addStretch(1);

    // Must come before the first redraw(): a model on any period other than the default thisMonth
    // would otherwise look changed and start a reload just by opening the page.
    lastPeriod_ = model.menuBarPeriod();
    redraw_ = new RedrawCoalescer([this] { redraw(); }, this);
    connect(&model, &StripeSandboxDashboardModel::changed, redraw_, &RedrawCoalescer::request);
    connect(&revenueCatModel, &RevenueCatReportingModel::changed, redraw_,
            &RedrawCoalescer::request);
    connect(selection_, &PreferenceBinding::changed, redraw_, &RedrawCoalescer::request);
    redraw();
}

// A stored text that names no provider choice counts as all; the stored text itself is not
// touched.
InsightsProviderFilter InsightsDashboardView::providerSelection() const {
    return insightsProviderFilterFromRawValue(selection_->value())
        .value_or(InsightsProviderFilter::all);
}

// The lambda captures nothing and takes its state as parameters, because a coroutine keeps copies
// of its parameters while captures would die with the lambda when this method returns. It does not
// use the page, so it can finish after the page is gone.
void InsightsDashboardView::refreshSection() {
    auto run = [](QPointer<StripeSandboxDashboardModel> model,
                  QPointer<RevenueCatReportingModel> revenueCat,
                  std::shared_ptr<RevenueCatAccountSession> account) -> QCoro::Task<> {
        if (!model) {
            co_return;
        }
        co_await model->refresh(PurchaseRefreshOrigin::manual);
        // Either model may have been destroyed while the Stripe refresh was awaited.
        if (!model || !revenueCat) {
            co_return;
        }
        // Read after the Stripe refresh: it may have settled the currency.
        const TrayReportingScope scope = TrayReportingScope::of(*model);
        co_await revenueCat->refresh(account, scope.period, scope.currency, true,
                                     QDateTime::currentDateTimeUtc());
    };
    // The coroutine starts at once and runs on after its task object is dropped, so leaving this
    // method does not cancel the refresh.
    QCoro::Task<> task = run(model_, revenueCatModel_, account_);
    (void)task;
}

void InsightsDashboardView::redraw() {
    if (!model_ || !revenueCatModel_) {
        return;
    }
    // Compares with the model and not the picker, so a period set elsewhere reloads too. The new
    // period is stored before the refresh starts; otherwise the change signals raised while
    // loading would each start another one.
    if (model_->menuBarPeriod() != lastPeriod_) {
        lastPeriod_ = model_->menuBarPeriod();
        refreshSection();
    }
    periodPicker_->setCurrentIndex(periodPicker_->findData(rawValue(model_->menuBarPeriod())));
    periodPicker_->setEnabled(!model_->isLoading());
    // A refresh loads both providers, so the button waits for both; the period picker waits for
    // Stripe alone.
    refreshButton_->setEnabled(!model_->isLoading() && !revenueCatModel_->isLoading());
    const InsightsProviderFilter selection = providerSelection();
    // builtSelection_ starts empty, so the first call always builds. After that, data changes
    // leave the widgets, and whatever state they hold, in place.
    if (builtSelection_ != selection) {
        rebuildForSelection(selection);
    }
}

void InsightsDashboardView::rebuildForSelection(InsightsProviderFilter selection) {
    builtSelection_ = selection;
    QWidget* host = columnWidget();
    // takeAt() gives up the item, and deleting an item does not delete its widget. The widget
    // stays a child of the column until deleteLater() takes effect, so it is hidden at once.
    while (QLayoutItem* item = selectors_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // Both tests exclude the opposite provider, so all passes each of them and gets two selectors,
    // while a single provider gets one.
    if (selection != InsightsProviderFilter::revenueCat) {
        selectors_->addWidget(new StripeAccountSelectorView(*model_, false, true, host), 1);
    }
    if (selection != InsightsProviderFilter::stripe) {
        selectors_->addWidget(
            new RevenueCatProjectSelectorView(*revenueCatModel_, true, false, host), 1);
    }

    if (content_ != nullptr) {
        column()->removeWidget(content_);
        content_->hide();
        content_->deleteLater();
    }
    // Only the RevenueCat choice has a section of its own; Stripe and all share the Stripe section
    // and differ in the source given to its metric cards.
    if (selection == InsightsProviderFilter::revenueCat) {
        content_ = new RevenueCatInsightsSection(*revenueCatModel_, model_.data(), account_,
                                                 *metricMode_, openIntegrations_, host);
    } else {
        StripeInsightsSection::Options options;
        options.openIntegrations = openIntegrations_;
        options.showsSubscriptionMetrics = true;
        // The account selector already stands in the row above.
        options.showsAccountSelector = false;
        options.makeMetricCards = RevenueCatMetricCardsView::stripeInsightsCards(
            *revenueCatModel_, *model_, *metricMode_, account_,
            selection == InsightsProviderFilter::stripe ? MetricCardsSource::stripe
                                                        : MetricCardsSource::all,
            CombinedValuePlacement::trailing, openIntegrations_);
        content_ = new StripeInsightsSection(*model_, std::move(options), host);
    }
    // Before the closing stretch.
    column()->insertWidget(column()->count() - 1, content_);
}

}  // namespace vk::ui
