/*
 * Puts a caption above a row with the two selectors and passes each its own model. Nothing is
 * connected here: the view only arranges its children, and compact changes the spacing and is
 * handed on to both selectors.
 */
#include "ui/activity/ActivityEntryFiltersView.h"

#include "platform/StringCatalog.h"

#include "models/revenuecat/RevenueCatReportingModel.h"
#include "ui/common/RevenueCatProjectSelectorView.h"
#include "ui/common/StripeAccountSelectorView.h"
#include "ui/common/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace vk::ui {

using theme::TextStyle;

ActivityEntryFiltersView::ActivityEntryFiltersView(StripeSandboxDashboardModel& stripeModel,
                                                   RevenueCatReportingModel& revenueCatModel,
                                                   bool compact, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QLatin1String(identifier));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(compact ? 5 : 8);
    auto* caption = theme::makeLabel(uiText("Filter by account or project"), TextStyle::caption,
                                     theme::secondaryText(), this, QFont::Medium);
    caption->setObjectName(QStringLiteral("activity.entryFilters.caption"));
    column->addWidget(caption);

    auto* row = new QHBoxLayout();
    row->setSpacing(compact ? 10 : 16);
    // The two constructors take compact at different positions, second here and third in the next
    // line, so the arguments cannot be copied from one to the other.
    row->addWidget(new StripeAccountSelectorView(stripeModel, compact, false, this));
    row->addWidget(new RevenueCatProjectSelectorView(revenueCatModel, false, compact, this));
    // Takes up the spare width, so the selectors stay together at the start of the row.
    row->addStretch(1);
    column->addLayout(row);
}

}  // namespace vk::ui
