/*
 * Lays out the two provider panels, RevenueCat above Stripe, each on a card of its own. Everything
 * happens in the constructor; the panels work on the models directly and report through copies of
 * one change tracker.
 */
#include "ui/dashboard/IntegrationsDashboardView.h"

#include "platform/StringCatalog.h"

#include "models/revenuecat/RevenueCatReportingModel.h"
#include "models/stripe/StripeSandboxDashboardModel.h"
#include "models/stripe/TrayReportingScope.h"
#include "ui/common/Theme.h"
#include "ui/revenuecat/RevenueCatIntegrationView.h"
#include "ui/stripe/StripeIntegrationView.h"

#include <QFrame>
#include <QPointer>
#include <QVBoxLayout>

namespace vk::ui {

namespace {

// A provider panel on a card: card cream, radius 14, 20 px inside.
QFrame* cardAround(QWidget* content, const QString& name, QWidget* parent) {
    QFrame* card = theme::makeCard(parent);
    card->setObjectName(name);
    auto* box = new QVBoxLayout(card);
    box->setContentsMargins(20, 20, 20, 20);
    // The panels are made without a parent; from here the card owns its panel, and the page's
    // column owns the card.
    content->setParent(card);
    box->addWidget(content);
    return card;
}

}  // namespace

IntegrationsDashboardView::IntegrationsDashboardView(StripeSandboxDashboardModel& model,
                                                     RevenueCatReportingModel& revenueCatModel,
                                                     AccountSessionStore& account,
                                                     IntegrationChangeTracker tracker,
                                                     QWidget* parent)
    : DashboardPage(QLatin1String(identifier), 880, 22, parent) {
    QWidget* host = columnWidget();
    column()->addWidget(
        page::makeHeading(uiText("Integrations"),
                          uiText("Connect your reporting sources on this computer."), 5, host));

    // The RevenueCat card works with the tray's period and currency and with the grant item the
    // model reads.
    RevenueCatIntegrationView::Options options;
    // Evaluated at each call, so the panel gets the period and currency of that moment, not those
    // at construction. Once the Stripe model is gone it gets a default scope.
    options.scope = [stripe = QPointer(&model)] {
        return stripe ? TrayReportingScope::of(*stripe) : TrayReportingScope();
    };
    // Copied here because the Stripe panel below still needs the tracker; that last use may move
    // it, so the two must stay in this order.
    options.tracker = tracker;
    revenueCat_ = new RevenueCatIntegrationView(revenueCatModel, account, std::move(options));
    column()->addWidget(
        cardAround(revenueCat_, QStringLiteral("integrations.revenueCatCard"), host));

    stripe_ = new StripeIntegrationView(model, nullptr, desktopUrlOpener(), std::move(tracker));
    column()->addWidget(cardAround(stripe_, QStringLiteral("integrations.stripeCard"), host));
    column()->addStretch(1);
}

}  // namespace vk::ui
