/*
 * Builds the models and the popover lazily: rcModel() and popover() construct on their first call
 * and return the same object afterwards. A test therefore sets the construction inputs first
 * (embeds, accountStore, realTokenCheck), seeds the models, and then calls showPopover(). The
 * provider lambdas capture the fixture and append to calls, so what the popover asked for can be
 * compared in order. Changes made once the popover is on screen go through announceBoth() or
 * choose(), which also drain the event loop before the test looks at the widgets.
 */
#pragma once

// What the popover tests share: both models on in-memory keyrings and private preference files,
// the popover built on them as on the UI-test surface, and its provider calls recorded instead
// of sent.

#include "account/AccountSessionStore.h"
#include "models/revenuecat/RevenueCatReportingModel.h"
#include "ui/popover/MenuBarPopoverView.h"

#include "ui/activity/ActivityViewFixture.h"

#include <QStringList>

#include <nlohmann/json.hpp>

#include <memory>
#include <set>
#include <vector>

namespace vk {

namespace test {

using RevenueCatActivityAccess = RevenueCatReportingModelActivityTestAccess;

// Goes through fromJson, so a test event is parsed from a provider-shaped body instead of being
// filled in field by field. The time comes in as seconds and is written as milliseconds: 1000
// becomes 1000000. The project is fixed to proj_a, which becomes part of the row's id, as in
// "revenuecat:proj_a:ev_1".
inline RevenueCatCustomerEvent popoverEvent(const char* id, const char* type,
                                            std::int64_t occurredAtSeconds, double price) {
    const nlohmann::json body = {{"id", id},
                                 {"type", type},
                                 {"occurred_at", occurredAtSeconds * 1000},
                                 {"body", {{"price", price}, {"currency", "USD"}}}};
    return RevenueCatCustomerEvent::fromJson(body)->inProject(QStringLiteral("proj_a"));
}

// The amount is in minor units, so 1900 means $19.00. It is set whatever the status, so a payment
// that did not succeed still carries a received amount here.
inline StripePaymentIntent popoverPayment(const QString& id, std::int64_t amount,
                                          std::int64_t created,
                                          const QString& status = QStringLiteral("succeeded")) {
    StripePaymentIntent payment;
    payment.id = id;
    payment.livemode = true;
    payment.amount_received = amount;
    payment.currency = QStringLiteral("usd");
    payment.status = status;
    payment.created = created;
    return payment;
}

class PopoverTest : public StripeViewTest {
public:
    RevenueCatReportingModel& rcModel() {
        if (!rcModel_) {
            // The client holds a null HttpClient, so it has nothing to send requests with; tests
            // put the model's state in place through RevenueCatActivityAccess.
            RevenueCatReportingModel::Collaborators c(
                RevenueCatReportingClient(std::shared_ptr<HttpClient>()),
                RevenueCatReportingModel::tokenStoreFor(rcKeychain, worker,
                                                        RevenueCatReportingModel::Launch::uiTest));
            // The same preference store the popover gets below, so both see one set of stored
            // values.
            c.preferences = preferences.defaults;
            c.modePolicy = ProviderModePolicy(true);
            c.initialPeriod = StripeReportingPeriod::thisMonth;
            c.initialCurrency = QStringLiteral("USD");
            c.clock = clock;
            rcModel_ = std::make_unique<RevenueCatReportingModel>(std::move(c));
        }
        return *rcModel_;
    }

    // The popover as the UI-test surface builds it; every provider call is written to `calls`
    // ("stripe.refresh automatic", ...) and answered at once.
    ui::MenuBarPopoverView& popover(bool uiTestSurface = true) {
        // Only the first call's argument counts. showPopover() and choose() call this with the
        // default, so a test that wants false has to call popover(false) before them.
        if (!popover_) {
            ui::MenuBarPopoverView::Collaborators c;
            c.stripeModel = &model();
            c.revenueCatModel = &rcModel();
            c.accountStore = accountStore;
            c.defaults = preferences.defaults;
            c.isUITestSurface = uiTestSurface;
            c.keychain = rcKeychain;
            c.keychainWorker = worker;
            // Reads the stored section when the call arrives, so the entry also proves that the
            // section was saved before the dashboard was asked for, as in "dashboard activity".
            c.showDashboard = [this] {
                calls.append(
                    QStringLiteral("dashboard ") +
                    preferences.defaults->string(QStringLiteral("mainWindow.selectedSection"))
                        .value_or(QString()));
            };
            c.openSettings = [this] { calls.append(QStringLiteral("settings")); };
            c.closePanel = [this] { calls.append(QStringLiteral("close")); };
            c.now = [this] { return clock->now(); };
            // These coroutine lambdas finish without suspending. One that did suspend would reach
            // its captured this through the lambda object, which would then have to outlive the
            // coroutine.
            c.calls.refreshUpdatePolicy = [this]() -> QCoro::Task<> {
                calls.append(QStringLiteral("policy"));
                co_return;
            };
            c.calls.loadStripeConnectionStatus = [this]() -> QCoro::Task<> {
                calls.append(QStringLiteral("stripe.connection"));
                co_return;
            };
            c.calls.refreshStripe = [this](PurchaseRefreshOrigin origin) -> QCoro::Task<> {
                calls.append(origin == PurchaseRefreshOrigin::manual
                                 ? QStringLiteral("stripe.refresh manual")
                                 : QStringLiteral("stripe.refresh automatic"));
                co_return;
            };
            // Checked once, while the popover is being built; with realTokenCheck set, the popover
            // keeps its own default call and tokensStored is not consulted here.
            if (!realTokenCheck) {
                c.calls.revenueCatTokensStored = [this]() -> QCoro::Task<bool> {
                    calls.append(QStringLiteral("revenueCat.tokens"));
                    co_return tokensStored;
                };
            }
            c.calls.refreshRevenueCat = [this](StripeReportingPeriod period, QString currency,
                                               bool force) -> QCoro::Task<> {
                // The force marker brings its own leading space, so an unforced refresh ends right
                // after the currency.
                calls.append(QStringLiteral("revenueCat.refresh %1 %2%3")
                                 .arg(rawValue(period), currency,
                                      force ? QStringLiteral(" force") : QString()));
                co_return;
            };
            c.calls.refreshRevenueCatActivities =
                [this](bool force, PurchaseRefreshOrigin origin) -> QCoro::Task<> {
                calls.append(QStringLiteral("revenueCat.activities%1 %2")
                                 .arg(force ? QStringLiteral(" force") : QString(),
                                      origin == PurchaseRefreshOrigin::manual
                                          ? QStringLiteral("manual")
                                          : QStringLiteral("automatic")));
                co_return;
            };
            c.embeds = embeds;
            popover_ = std::make_unique<ui::MenuBarPopoverView>(std::move(c));
        }
        return *popover_;
    }

    // Shows the popover and lets its start-up run to its end.
    void showPopover() {
        // The calls made during start-up land in calls too; a test interested in later ones clears
        // the list after this.
        popover().show();
        settleEvents();
    }
    void announceBoth() {
        StripeAccess::announce(model());
        RevenueCatActivityAccess::announce(rcModel());
        settleEvents();
    }
    void choose(ui::MenuBarSection section) {
        popover().setSelectedSection(section);
        settleEvents();
    }

    std::shared_ptr<InMemoryKeychain> rcKeychain = std::make_shared<InMemoryKeychain>();
    std::shared_ptr<KeychainWorker> worker = std::make_shared<KeychainWorker>();
    ui::PopoverEmbeds embeds;
    // Not owned by the fixture, and null unless a test sets it before the popover is built.
    AccountSessionStore* accountStore = nullptr;
    QStringList calls;
    // Read at each token check, so it can still change after the popover is built.
    bool tokensStored = false;
    bool realTokenCheck = false;
    // Declared before popover_, which holds a raw pointer to it: members are destroyed in reverse
    // order, so the popover goes first.
    std::unique_ptr<RevenueCatReportingModel> rcModel_;
    std::unique_ptr<ui::MenuBarPopoverView> popover_;
};

}  // namespace test
}  // namespace vk
