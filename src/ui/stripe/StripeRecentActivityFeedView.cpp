/*
 * Shows the latest Stripe rows of the model under a fixed headline. Change signals from the model
 * pass through a coalescer into one redraw, which empties the row layout and fills it again with
 * either a list or a single message.
 */
#include "ui/stripe/StripeRecentActivityFeedView.h"

#include "platform/StringCatalog.h"

#include "models/stripe/StripeSandboxDashboardModel.h"
#include "reporting/ActivityFeedRows.h"
#include "ui/common/ActivityRowList.h"
#include "ui/common/RedrawCoalescer.h"
#include "ui/common/Theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vk::ui {

using theme::TextStyle;

StripeRecentActivityFeedView::StripeRecentActivityFeedView(StripeSandboxDashboardModel& model,
                                                           QWidget* parent)
    : QWidget(parent), model_(&model) {
    setObjectName(QLatin1String(identifier));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(theme::makeLabel(uiText("Recent Stripe activity"), TextStyle::headline,
                                       theme::brown(), this));
    rows_ = new QVBoxLayout();
    rows_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(rows_);
    column->addStretch(1);
    redraw_ = new RedrawCoalescer([this] { redraw(); }, this);
    connect(&model, &StripeSandboxDashboardModel::changed, redraw_, &RedrawCoalescer::request);
    // The first fill is direct, so the view has content before the model ever signals a change.
    redraw();
}

void StripeRecentActivityFeedView::redraw() {
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Deletion waits for the event loop, so the old widget is hidden now to keep it from
            // showing beside its replacement. The layout item does not own the widget and is
            // deleted separately.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // The model may be destroyed before this view; the section then stays empty.
    if (!model_) {
        return;
    }
    const std::vector<UnifiedActivity> rows = ActivityFeedRows::stripeNewestFirst(model_->state());
    if (rows.empty()) {
        auto* none =
            theme::makeLabel(model_->paymentsMessage().value_or(uiText("No Stripe activity yet.")),
                             TextStyle::subheadline, theme::secondaryText(), this);
        none->setObjectName(QStringLiteral("stripe.recentActivity.empty"));
        none->setWordWrap(true);
        none->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        none->setMinimumHeight(80);
        rows_->addWidget(none);
        return;
    }
    rows_->addWidget(new ActivityRowList(rows, rowLimit, 10, this));
}

}  // namespace vk::ui
