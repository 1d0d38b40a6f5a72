/*
 * Builds a card that shows a limited list of activity merged from the Stripe and RevenueCat
 * models, with a loading line or a text in its place when there are no rows. Data is read from the
 * models at each redraw and no rows are kept here. A model's change signal asks the coalescer for
 * a redraw, which rebuilds the body. Refreshes start from the button, from the card coming on
 * screen or from a changed project choice, and all pass through refreshActivity; their results
 * come back by way of the models.
 */
#include "ui/dashboard/OverviewActivityCard.h"

#include "platform/StringCatalog.h"

#include "models/revenuecat/RevenueCatReportingModel.h"
#include "models/stripe/StripeRefreshFreshness.h"
#include "models/stripe/StripeSandboxDashboardModel.h"
#include "reporting/ActivityFeedRows.h"
#include "ui/activity/ActivityFeedRefresh.h"
#include "ui/common/ActivityRowList.h"
#include "ui/common/BusyIndicator.h"
#include "ui/common/DashboardPage.h"
#include "ui/common/Icons.h"
#include "ui/common/RedrawCoalescer.h"
#include "ui/common/SymbolLabel.h"
#include "ui/common/Theme.h"
#include "ui/common/WrappingRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace vk::ui {

using theme::TextStyle;

namespace {

// The trailing stretch takes the spare width, so the indicator and its text stay together at the
// leading edge.
QWidget* loadingLine(const QString& text, QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setObjectName(QStringLiteral("overview.recentActivity.loading"));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new BusyIndicator(16, theme::secondaryText(), line));
    auto* label = theme::makeLabel(text, TextStyle::subheadline, theme::secondaryText(), line);
    label->setObjectName(QStringLiteral("overview.recentActivity.loadingText"));
    row->addWidget(label);
    row->addStretch(1);
    return line;
}

QPushButton* borderless(const QString& title, const QString& name, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(name);
    theme::styleLinkButton(button);
    return button;
}

}  // namespace

// The order matters towards the end: redraw uses the refresh button, the body layout and the
// warning label, and compares the stored project choice, so all of these are set before its first
// call.
OverviewActivityCard::OverviewActivityCard(StripeSandboxDashboardModel& stripeModel,
                                           RevenueCatReportingModel& revenueCatModel,
                                           std::shared_ptr<RevenueCatAccountSession> account,
                                           std::function<void()> showActivity, QWidget* parent)
    : QWidget(parent),
      stripeModel_(&stripeModel),
      revenueCatModel_(&revenueCatModel),
      account_(std::move(account)),
      showActivity_(std::move(showActivity)) {
    setObjectName(QLatin1String(identifier));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // The buttons go under the titles where they do not fit beside them.
    auto* header = new WrappingRow();
    header->setAlignment(Qt::AlignRight);
    header->setHorizontalSpacing(8);
    header->setVerticalSpacing(8);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(4);
    QLabel* title = theme::makeLabel(uiText("Recent activity"), TextStyle::title3, theme::brown(),
                                     this, QFont::DemiBold);
    title->setWordWrap(true);
    titles->addWidget(title);
    auto* subtitle =
        theme::makeLabel(uiText("Payments and subscription events from connected sources."),
                         TextStyle::subheadline, theme::secondaryText(), this);
    subtitle->setWordWrap(true);
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    // The two buttons move together.
    auto* buttons = new QWidget(this);
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    refreshButton_ =
        borderless(uiText("Refresh"), QStringLiteral("overview.recentActivity.refresh"), buttons);
    icons::setSymbol(refreshButton_, QStringLiteral("arrow.clockwise"), 14, theme::gold());
    // A click forces the read and includes Stripe whatever it already holds, unlike an appearance,
    // which asks Stripe only under conditions.
    connect(refreshButton_, &QPushButton::clicked, this,
            [this] { refreshActivity(true, PurchaseRefreshOrigin::manual, true); });
    buttonRow->addWidget(refreshButton_);
    auto* viewAll = borderless(uiText("View activity"),
                               QStringLiteral("overview.recentActivity.viewActivity"), buttons);
    connect(viewAll, &QPushButton::clicked, this, [this] {
        // The callback may be empty, and calling an empty std::function throws.
        if (showActivity_) {
            showActivity_();
        }
    });
    buttonRow->addWidget(viewAll);
    header->addWidget(buttons, 0, Qt::AlignVCenter);
    column->addLayout(header);

    // Left empty for redraw to fill. The warning label sits in the outer column, not in this
    // layout, so clearing the body leaves it in place.
    body_ = new QVBoxLayout();
    body_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(body_);
    warning_ = new SymbolLabel(QStringLiteral("exclamationmark.triangle"), QString(),
                               TextStyle::footnote, theme::secondaryText(), this);
    warning_->setObjectName(QStringLiteral("overview.recentActivity.warning"));
    warning_->setWordWrap(true);
    column->addWidget(warning_);
    column->addStretch(1);

    // Taken from the model before the first redraw, so that opening the card is not mistaken for a
    // change of projects, which would force a refresh.
    showingAllProjects_ = revenueCatModel.isShowingAllProjects();
    includedProjectIDs_ = revenueCatModel.includedProjectIDs();
    redraw_ = new RedrawCoalescer([this] { redraw(); }, this);
    connect(&stripeModel, &StripeSandboxDashboardModel::changed, redraw_,
            &RedrawCoalescer::request);
    connect(&revenueCatModel, &RevenueCatReportingModel::changed, redraw_,
            &RedrawCoalescer::request);
    // Called directly, so the card has its content, button state and warning without waiting for a
    // model to change.
    redraw();
}

void OverviewActivityCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each time the card comes on screen (not when its window is merely re-exposed).
    if (!event->spontaneous()) {
        refreshOnAppearance();
    }
}

void OverviewActivityCard::refreshOnAppearance() {
    if (!stripeModel_) {
        return;
    }
    const StripeSandboxDashboardModel& stripe = *stripeModel_;
    // Stripe only while it has nothing to show and nothing under way or just done (the window's
    // own start-up, or the tray's, has read it a moment ago).
    const bool loadStripe = stripe.isConnected() && stripe.paymentIntents().empty() &&
                            !stripe.paymentsMessage() &&
                            !stripeRefreshIsRedundant(stripe, QDateTime::currentDateTimeUtc());
    // RevenueCat is asked for at every appearance, unforced; only Stripe's part depends on the
    // test above. For example, a connected Stripe with no payments but with a payments message
    // gives false, so an appearance does not repeat that read.
    refreshActivity(false, PurchaseRefreshOrigin::automatic, loadStripe);
}

void OverviewActivityCard::refreshActivity(bool force, PurchaseRefreshOrigin origin,
                                           bool includeStripe) {
    refreshActivityFeed(stripeModel_, revenueCatModel_, account_, force, origin, includeStripe);
}

void OverviewActivityCard::redraw() {
    if (!stripeModel_ || !revenueCatModel_) {
        return;
    }
    const StripeSandboxDashboardModel& stripe = *stripeModel_;
    const RevenueCatReportingModel& revenueCat = *revenueCatModel_;

    // The counted RevenueCat projects changed: their events again, forced.
    const bool scopeChanged = revenueCat.isShowingAllProjects() != showingAllProjects_ ||
                              revenueCat.includedProjectIDs() != includedProjectIDs_;
    // Stored before the refresh starts, so that the redraws it leads to find no difference. If the
    // included projects go from A and B to A alone, this redraw forces one refresh, and the next
    // compares A with A and starts none.
    showingAllProjects_ = revenueCat.isShowingAllProjects();
    includedProjectIDs_ = revenueCat.includedProjectIDs();
    if (scopeChanged) {
        // Stripe is left out because only the RevenueCat selection has moved.
        refreshActivity(true, PurchaseRefreshOrigin::automatic, false);
    }

    // Either provider's load disables the button, and it is enabled again by the first redraw that
    // finds both idle.
    refreshButton_->setEnabled(!stripe.isLoading() && !revenueCat.activitiesLoading());
    page::clear(body_);
    // Rows are tested before the loading states, so a refresh with rows to show keeps the list on
    // screen instead of replacing it with a loading line.
    const std::vector<UnifiedActivity> rows =
        ActivityFeedRows::merged(stripe.state(), revenueCat.state(), ActivityProviderFilter::all);
    if (!rows.empty()) {
        body_->addWidget(new ActivityRowList(rows, rowLimit, 12, this));
    } else if (stripe.isLoading() && stripe.paymentIntents().empty()) {
        // When both providers are loading and there are no rows, this branch comes first and
        // Stripe's text is shown. The minimum height of 76 is the same in all three states without
        // rows, so passing from one to another does not drop the body below it.
        auto* empty = new QWidget(this);
        empty->setMinimumHeight(76);
        auto* box = new QVBoxLayout(empty);
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(loadingLine(uiText("Loading Stripe activity\u2026"), empty));
        body_->addWidget(empty);
    } else if (revenueCat.activitiesLoading()) {
        auto* empty = new QWidget(this);
        empty->setMinimumHeight(76);
        auto* box = new QVBoxLayout(empty);
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(loadingLine(uiText("Loading RevenueCat activity\u2026"), empty));
        body_->addWidget(empty);
    } else {
        // RevenueCat's message comes first, then Stripe's, then the standard text: with only a
        // Stripe message set, that one is shown.
        const QString text = revenueCat.activitiesMessage().value_or(
            stripe.paymentsMessage().value_or(uiText("No recent activity.")));
        auto* label = theme::makeLabel(text, TextStyle::subheadline, theme::secondaryText(), this);
        label->setObjectName(QStringLiteral("overview.recentActivity.empty"));
        label->setWordWrap(true);
        label->setMinimumHeight(76);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        body_->addWidget(label);
    }
    // Set apart from the choice of body, so a RevenueCat message also appears beneath rows that
    // are still shown.
    const std::optional<QString>& message = revenueCat.activitiesMessage();
    warning_->setVisible(message.has_value());
    // Without a message both texts are emptied, so the hidden label keeps nothing of an earlier
    // one.
    warning_->setText(message.value_or(QString()));
    warning_->setAccessibleName(message.value_or(QString()));
}

}  // namespace vk::ui
