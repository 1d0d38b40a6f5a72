/*
 * Keeps a fixed frame of title, period, refresh and source picker, and swaps the selectors and
 * cards beneath it when the insights source changes. redraw() runs after Stripe model and
 * preference changes and brings the controls in line each time, but calls rebuildForSource() only
 * if the stored source differs from the one last built or the content is empty. The controls write
 * to the model's period and the popover's preference, which stay the single place those values are
 * read from.
 */
#include "ui/popover/PopoverInsightsSection.h"

#include "models/revenuecat/RevenueCatReportingModel.h"
#include "models/stripe/StripeSandboxDashboardModel.h"
#include "ui/common/PreferenceBinding.h"
#include "ui/common/RedrawCoalescer.h"
#include "ui/common/StripeAccountSelectorView.h"
#include "ui/common/Theme.h"
#include "ui/common/WrappingRow.h"
#include "ui/popover/MenuBarPopoverView.h"
#include "ui/popover/PopoverStyle.h"
#include "ui/revenuecat/RevenueCatMetricCardsView.h"
#include "ui/stripe/StripeInsightsSection.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace vk::ui {

using theme::TextStyle;

PopoverInsightsSection::PopoverInsightsSection(MenuBarPopoverView& popover, QWidget* parent)
    : QWidget(parent), popover_(popover) {
    setObjectName(QStringLiteral("popover.insights"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout* column = nullptr;
    QScrollArea* area =
        popover::scrollColumn(QStringLiteral("popover.insights.scroll"), 14, &column, this);
    outer->addWidget(area);
    QWidget* inner = area->widget();

    WrappingRow* header = popover::headerRow();
    header->addWidget(popover::sectionTitle(QStringLiteral("Insights"), inner), 1);
    // The period callback is stored outside this function, so it holds a guarded pointer and does
    // nothing once the model is gone.
    QPointer<StripeSandboxDashboardModel> stripe = &popover_.stripeModel();
    period_ = popover::periodPicker(
        stripe->menuBarPeriod(), QStringLiteral("Reporting period"),
        [stripe](StripeReportingPeriod period) {
            if (stripe) {
                stripe->setMenuBarPeriod(period);
            }
        },
        inner);
    period_->setObjectName(QStringLiteral("popover.insights.period"));
    header->addWidget(period_);
    refresh_ = popover::symbolButton(QStringLiteral("arrow.clockwise"),
                                     QStringLiteral("Refresh Stripe insights"),
                                     QStringLiteral("Refresh Stripe insights"), inner);
    refresh_->setObjectName(QStringLiteral("popover.insights.refresh"));
    QPointer<MenuBarPopoverView> view = &popover_;
    connect(refresh_, &QToolButton::clicked, this, [view] {
        if (view) {
            view->refreshStripe(PurchaseRefreshOrigin::manual);
        }
    });
    header->addWidget(refresh_, 0, Qt::AlignVCenter);
    column->addLayout(header);

    const PopoverEmbeds& embeds = popover_.collaborators().embeds;
    // Both an unset factory and one that returns null lead to the plain menu below.
    QWidget* picker = embeds.insightsSourcePicker ? embeds.insightsSourcePicker(inner) : nullptr;
    if (picker == nullptr) {
        // Without the shared picker: the three sources in a menu, on the same preference.
        auto* menu = new QComboBox(inner);
        menu->setAccessibleName(QStringLiteral("Insights source"));
        for (const InsightsProviderFilter filter : allInsightsProviderFilters) {
            menu->addItem(title(filter), rawValue(filter));
        }
        // Items are matched by the raw value stored as their data, so the selection depends
        // neither on their order nor on their titles.
        menu->setCurrentIndex(menu->findData(rawValue(popover_.providerSelection())));
        connect(menu, &QComboBox::activated, this, [this, menu](int index) {
            popover_.setProviderSelectionRawValue(menu->itemData(index).toString());
            redraw_->request();
        });
        picker = menu;
        // Set only for the plain menu. It stays null with the embedded picker, and redraw() then
        // leaves that picker alone.
        sourceMenu_ = menu;
    }
    picker->setObjectName(QStringLiteral("popover.insights.sourcePicker"));
    column->addWidget(picker, 0, Qt::AlignLeft);

    // The account and the project side by side while their names fit, else one under the other.
    selectors_ = popover::headerRow();
    selectors_->setHorizontalSpacing(8);
    column->addLayout(selectors_);

    auto* block = new QWidget(inner);
    block->setObjectName(QStringLiteral("popover.insights.content"));
    content_ = new QVBoxLayout(block);
    content_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(block, 1);

    // The selectors row and the content block must exist by now, since the first redraw() finds
    // the content empty and fills both through rebuildForSource().
    redraw_ = new RedrawCoalescer([this] { redraw(); }, this);
    connect(stripe.data(), &StripeSandboxDashboardModel::changed, redraw_,
            &RedrawCoalescer::request);
    // The insights source is shared with the dashboard and the setup guide.
    connect(popover_.providerSelectionBinding(), &PreferenceBinding::changed, redraw_,
            &RedrawCoalescer::request);
    redraw();
}

// Returns a new section owned by the given parent, or null for RevenueCat, so a caller must test
// the result before adding it to a layout.
QWidget* PopoverInsightsSection::stripeInsightsSection(QWidget* parent) {
    const InsightsProviderFilter source = popover_.providerSelection();
    if (source == InsightsProviderFilter::revenueCat) {
        return nullptr;
    }
    QPointer<MenuBarPopoverView> view = &popover_;
    const auto toSources = [view] {
        if (view) {
            view->setSelectedSection(MenuBarSection::sources);
        }
    };
    StripeInsightsSection::Options options;
    options.openIntegrations = toSources;
    options.showsSubscriptionMetrics = true;
    options.showsAccountSelector = false;
    // The section gets a way to make its metric cards instead of finished ones. The source Stripe
    // asks for Stripe values alone; All asks for MetricCardsSource::all. The account selector is
    // switched off above because rebuildForSource() puts one in the selectors row.
    options.makeMetricCards = RevenueCatMetricCardsView::stripeInsightsCards(
        popover_.revenueCatModel(), popover_.stripeModel(), popover_.metricMode(),
        popover_.collaborators().account,
        source == InsightsProviderFilter::stripe ? MetricCardsSource::stripe
                                                 : MetricCardsSource::all,
        CombinedValuePlacement::bottom, toSources);
    return new StripeInsightsSection(popover_.stripeModel(), std::move(options), parent);
}

void PopoverInsightsSection::rebuildForSource() {
    // Both layouts are emptied before either is filled, so no selector or card of the former
    // source stays in the layout. The casts give the two layouts one common pointer type, which
    // the braced list needs. Widgets go through deleteLater(), since the source change may have
    // started in one of them.
    for (QLayout* layout : {static_cast<QLayout*>(selectors_), static_cast<QLayout*>(content_)}) {
        while (QLayoutItem* item = layout->takeAt(0)) {
            if (QWidget* widget = item->widget()) {
                widget->deleteLater();
            }
            delete item;
        }
    }
    QWidget* parent = content_->parentWidget();
    const InsightsProviderFilter source = popover_.providerSelection();
    // Stripe gets the account selector, RevenueCat the project selector, and All passes both tests
    // and gets the two of them.
    if (source != InsightsProviderFilter::revenueCat) {
        auto* selector = new StripeAccountSelectorView(popover_.stripeModel(), true, true, parent);
        selector->setObjectName(QStringLiteral("popover.insights.stripeAccount"));
        selectors_->addWidget(selector, 1);
    }
    if (source != InsightsProviderFilter::stripe) {
        QWidget* selector = popover_.makeProjectSelector(parent);
        selector->setObjectName(QStringLiteral("popover.insights.revenueCatProject"));
        selectors_->addWidget(selector, 1);
    }
    if (source == InsightsProviderFilter::revenueCat) {
        // Every card, no limit; without a view-all action the footer leads to the dashboard's
        // integrations.
        QPointer<MenuBarPopoverView> view = &popover_;
        MetricCardsRequest request;
        request.source = MetricCardsSource::revenueCat;
        request.openIntegrations = [view] {
            if (view) {
                view->openDashboard(QStringLiteral("integrations"));
            }
        };
        content_->addWidget(popover_.makeMetricCards(parent, request));
    } else if (QWidget* stripe = stripeInsightsSection(parent)) {
        content_->addWidget(stripe);
    }
    // Recorded as the raw text, the same form redraw() compares, so later redraws with an
    // unchanged source skip the rebuild.
    shownSource_ = popover_.providerSelectionRawValue();
}

void PopoverInsightsSection::redraw() {
    const StripeSandboxDashboardModel& stripe = popover_.stripeModel();
    {
        // With its signals blocked, the picker only displays the model's period; otherwise setting
        // the index could run the picker's callback and write the period back to the model that
        // just reported it.
        const QSignalBlocker block(period_);
        period_->setCurrentIndex(period_->findData(rawValue(stripe.menuBarPeriod())));
    }
    period_->setEnabled(!stripe.isLoading());
    refresh_->setEnabled(stripe.isConnected() && !stripe.isLoading());
    // The preference can change outside this menu, so the shown item is set again from it, with
    // signals blocked as for the period.
    if (sourceMenu_ != nullptr) {
        const QSignalBlocker block(sourceMenu_);
        sourceMenu_->setCurrentIndex(sourceMenu_->findData(rawValue(popover_.providerSelection())));
    }
    // An ordinary model change ends here and keeps the existing cards and selectors, along with
    // whatever state they hold. The count covers the first run, when nothing has been built.
    if (popover_.providerSelectionRawValue() != shownSource_ || content_->count() == 0) {
        rebuildForSource();
    }
}

}  // namespace vk::ui
