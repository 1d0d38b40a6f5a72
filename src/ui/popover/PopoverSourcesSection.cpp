/*
 * Lists RevenueCat and Stripe with their connection state, above a button that leads to the
 * dashboard's integrations. Changes in either model or in the popover's RevenueCat status meet in
 * one coalescer, and redraw() then discards both rows and builds them again from the current
 * state. sourceRow() makes one row from plain values and knows nothing of the models;
 * stripeStatus() supplies the wording for Stripe.
 */
#include "ui/popover/PopoverSourcesSection.h"

#include "models/revenuecat/RevenueCatReportingModel.h"
#include "models/stripe/StripeSandboxDashboardModel.h"
#include "reporting/RevenueCatConnectionStatus.h"
#include "ui/common/Icons.h"
#include "ui/common/RedrawCoalescer.h"
#include "ui/common/Theme.h"
#include "ui/popover/MenuBarPopoverView.h"
#include "ui/popover/PopoverStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vk::ui {

using theme::TextStyle;

PopoverSourcesSection::PopoverSourcesSection(MenuBarPopoverView& popover, QWidget* parent)
    : QWidget(parent), popover_(popover) {
    setObjectName(QStringLiteral("popover.sources"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(popover::sectionTitle(QStringLiteral("Sources"), this));
    column->addWidget(popover::subtitle(
        QStringLiteral("Connect the services you use to track your business."), this));
    // The rows have a widget of their own, so redraw() can empty its layout without touching the
    // title above or the button below.
    rows_ = new QWidget(this);
    auto* rows = new QVBoxLayout(rows_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(14);
    column->addWidget(rows_);
    column->addStretch(1);
    QPushButton* manage = popover::prominentButton(QStringLiteral("Manage sources"), this);
    manage->setObjectName(QStringLiteral("popover.sources.manage"));
    connect(manage, &QPushButton::clicked, this,
            [this] { popover_.openDashboard(QStringLiteral("integrations")); });
    column->addWidget(manage, 0, Qt::AlignLeft);

    // Created after rows_, whose layout redraw() uses at once; the direct call at the end shows
    // the rows before any signal arrives.
    redraw_ = new RedrawCoalescer([this] { redraw(); }, this);
    connect(&popover_.stripeModel(), &StripeSandboxDashboardModel::changed, redraw_,
            &RedrawCoalescer::request);
    connect(&popover_, &MenuBarPopoverView::revenueCatStatusChanged, redraw_,
            &RedrawCoalescer::request);
    connect(&popover_.revenueCatModel(), &RevenueCatReportingModel::changed, redraw_,
            &RedrawCoalescer::request);
    redraw();
}

// A missing connection decides first, whatever the balance says: (false, true) gives "Not
// connected". When connected, true adds "Live", false adds "Test", and an empty value, meaning
// that no balance is known, gives plain "Connected".
QString PopoverSourcesSection::stripeStatus(bool connected, std::optional<bool> balanceLivemode) {
    if (!connected) {
        return QStringLiteral("Not connected");
    }
    if (!balanceLivemode) {
        return QStringLiteral("Connected");
    }
    return *balanceLivemode ? QStringLiteral("Connected \u00b7 Live")
                            : QStringLiteral("Connected \u00b7 Test");
}

// Returns a row owned by the parent but not yet in a layout. The text and the mark come from
// separate arguments, so the caller has to pass a status that agrees with the connected flag.
QWidget* PopoverSourcesSection::sourceRow(const QString& name, const QString& status,
                                          const QString& assetName, bool connected,
                                          QWidget* parent) {
    auto* row = new QFrame(parent);
    row->setObjectName(QStringLiteral("popover.sources.row"));
    // Styled by a property, since the caller names the row after its provider.
    row->setProperty("sourceRow", true);
    // The property is set before the style sheet because Qt matches property selectors when it
    // applies the style; a later change of the property would not restyle the row by itself.
    theme::setStyleSheet(row, [=] {
        return QStringLiteral(
                   "QFrame[sourceRow=\"true\"] { background: %1;"
                   " border-radius: 9px; }")
            .arg(theme::css(theme::cardCream()));
    });
    // Read as one: the name, then the status.
    row->setAccessibleName(name + QStringLiteral(", ") + status);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(11, 11, 11, 11);
    layout->setSpacing(10);
    // The asset name serves only to choose the logo: "stripe-ar21" has the prefix and gets
    // Stripe's, "revenuecat-logomark-dark" does not. The test is case-sensitive, and a name
    // without the prefix falls to RevenueCat, so a third provider would need its own case.
    const auto provider = assetName.startsWith(QLatin1String("stripe"))
                              ? UnifiedActivity::Provider::stripe
                              : UnifiedActivity::Provider::revenueCat;
    layout->addWidget(popover::providerLogo(provider, row), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel* nameLabel =
        theme::makeLabel(name, TextStyle::callout, theme::brown(), row, QFont::Medium);
    nameLabel->setObjectName(QStringLiteral("popover.sources.name"));
    texts->addWidget(nameLabel);
    QLabel* statusLabel = theme::makeLabel(status, TextStyle::caption, theme::secondaryText(), row);
    statusLabel->setObjectName(QStringLiteral("popover.sources.status"));
    texts->addWidget(statusLabel);
    layout->addLayout(texts);
    layout->addStretch(1);
    auto* mark = new QLabel(row);
    mark->setObjectName(QStringLiteral("popover.sources.mark"));
    // The same flag picks both shape and colour, a filled gold check or an empty circle in the
    // secondary colour, so the state can be told without relying on colour.
    if (connected) {
        icons::setSymbol(mark, QStringLiteral("checkmark.circle.fill"), 18, theme::gold());
    } else {
        icons::setSymbol(mark, QStringLiteral("circle"), 18, theme::secondaryText());
    }
    layout->addWidget(mark, 0, Qt::AlignVCenter);
    return row;
}

// Rebuilds both rows on each call, RevenueCat first and Stripe second, which fixes their order on
// screen. The old widgets leave the layout at once but are destroyed only when control is back in
// the event loop.
void PopoverSourcesSection::redraw() {
    QLayout* rows = rows_->layout();
    while (QLayoutItem* item = rows->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->deleteLater();
        }
        delete item;
    }
    // The model's word on the grant, as every other surface reads it; only before a load has read
    // the grant does the stored token item speak for it. Stored tokens the model found unusable
    // (past their renewal margin with no backend to renew them, say) connect nothing.
    const bool revenueCat = RevenueCatConnectionStatus(popover_.revenueCatModel().state())
                                .showsConnected(popover_.revenueCatIsConnected());
    QWidget* revenueCatRow =
        sourceRow(QStringLiteral("RevenueCat"),
                  revenueCat ? QStringLiteral("Connected") : QStringLiteral("Not connected"),
                  QStringLiteral("revenuecat-logomark-dark"), revenueCat, rows_);
    revenueCatRow->setObjectName(QStringLiteral("popover.sources.revenueCat"));
    rows->addWidget(revenueCatRow);

    const StripeSandboxDashboardModel& stripe = popover_.stripeModel();
    // Stays empty while the model has no balance, which stripeStatus() keeps apart from false; a
    // plain bool would label such an account "Test".
    std::optional<bool> livemode;
    if (stripe.balance()) {
        livemode = stripe.balance()->livemode;
    }
    // The connection is read from the model for the text and again for the mark, with nothing in
    // between that changes it, so the two agree.
    QWidget* stripeRow =
        sourceRow(QStringLiteral("Stripe"), stripeStatus(stripe.isConnected(), livemode),
                  QStringLiteral("stripe-ar21"), stripe.isConnected(), rows_);
    stripeRow->setObjectName(QStringLiteral("popover.sources.stripe"));
    rows->addWidget(stripeRow);
}

}  // namespace vk::ui
