#include "ui/activity/ActivityEntryFiltersView.h"

#include "models/revenuecat/RevenueCatReportingModel.h"
#include "ui/activity/ActivityProjectSelector.h"
#include "ui/common/Theme.h"
#include "ui/stripe/StripeAccountSelectorView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace vk::ui {

using theme::TextStyle;

ActivityEntryFiltersView::ActivityEntryFiltersView(StripeSandboxDashboardModel& stripeModel,
                                                   RevenueCatReportingModel& revenueCatModel,
                                                   bool compact, QWidget* parent)
    : QWidget(parent), compact_(compact) {
    setObjectName(QLatin1String(identifier));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(compact ? 5 : 8);
    auto* caption = theme::makeLabel(tr("Filter by account or project"), TextStyle::caption,
                                     theme::secondaryText(), this, QFont::Medium);
    caption->setObjectName(QStringLiteral("activity.entryFilters.caption"));
    column->addWidget(caption);

    auto* row = new QHBoxLayout();
    row->setSpacing(compact ? 10 : 16);
    row->addWidget(new StripeAccountSelectorView(stripeModel, compact, false, this));
    row->addWidget(makeActivityProjectSelector(revenueCatModel, compact, this));
    row->addStretch(1);
    column->addLayout(row);
}

}  // namespace vk::ui
