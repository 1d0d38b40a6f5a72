// The combined total in the first seconds after launch, with both providers connected: the tray
// label and the revenue card wait ("…") until the Stripe accounts and the RevenueCat grant have
// both been read, and then show the full figure. Stripe's part alone is never shown as the total.
//
// The worked example: included Stripe sales of $125.00, $20.00 of them from a subscription that
// RevenueCat reports, and RevenueCat revenue of $49.99: $105.00 + $49.99 = $154.99.

#include "app/ReportingRefreshCoordinator.h"
#include "app/SystemRefreshEvents.h"
#include "app/SystemRefreshTriggerHandler.h"
#include "app/tray/MenuBarStatusLabel.h"
#include "models/stripe/StripeRefreshFreshness.h"
#include "reporting/CombinedRevenueCardFigures.h"
#include "revenuecat/RevenueCatCurrency.h"

#include "app/tray/BothProvidersExample.h"
#include "reporting/ManualSleep.h"

#include <QImage>

#include <algorithm>
#include <string>
#include <vector>

namespace vk::test {
namespace {

const QString waiting = QStringLiteral("\u2026");

// Records every text the label puts beside the icon.
class TextHistoryTrayItem final : public TrayItem {
public:
    bool show() override { return true; }
    void setContent(const Content& content) override {
        content_ = content;
        const QString text = content.label.value_or(QStringLiteral("(icon alone)"));
        if (texts.empty() || texts.back() != text) {
            texts.push_back(text);
        }
    }
    const Content& content() const override { return content_; }
    void setMenu(std::vector<MenuEntry>) override {}

    std::vector<QString> texts;

private:
    Content content_;
};

// What the card's figure shows, by the same rule its view follows.
QString cardFigure(const StripeSandboxDashboardModel& stripe,
                   const RevenueCatReportingModel& revenueCat) {
    const CombinedRevenueCardFigures card(stripe.state(), revenueCat.state(),
                                          OverviewRevenueSource::all);
    if (const std::optional<QString> amount = card.formattedAmount()) {
        return *amount;
    }
    if (!card.hasConnectedProvider && !card.awaitingConnection) {
        return QStringLiteral("(connect a source)");
    }
    return card.isLoading ? waiting : QStringLiteral("\u2014");
}

class LaunchTotalTest : public ::testing::Test {
protected:
    void TearDown() override {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::vector<std::string> currenciesAskedAtLaunch(const std::string& currency);

    StripeSide stripeSide;
    // What the tray's tool tip and the card's status line said once that launch had settled.
    QString toolTipAfterLaunch;
    QString cardStatusAfterLaunch;
    RevenueCatSide revenueCatSide;
};

TEST_F(LaunchTotalTest, TrayAndCardWaitForBothProvidersThenShowTheFullTotal) {
    stripeSide.connect(idA, keyA, workedExampleStripe());
    FakeRevenueCat& rc = revenueCatSide.rc;
    rc.projects({{"p1", "Alpha"}});
    rc.healthyProject("p1", 49.99);
    rc.customers("p1", {"c1"});
    rc.subscriptions("p1", "c1", json::array({subscriptionItem("s1", "stripe", "sub_rc")}));
    revenueCatSide.storeLastingTokens();

    auto stripe = stripeSide.makeModel();
    auto revenueCat =
        revenueCatSide.makeModel(StripeReportingPeriod::thisMonth, QStringLiteral("USD"));
    TextHistoryTrayItem item;
    MenuBarStatusLabel label(&item, stripe.get(), revenueCat.get(), nullptr, stripeSide.standard,
                             QImage());

    std::vector<QString> card{cardFigure(*stripe, *revenueCat)};
    const auto sampleCard = [&] {
        const QString shown = cardFigure(*stripe, *revenueCat);
        if (card.back() != shown) {
            card.push_back(shown);
        }
    };
    QObject::connect(stripe.get(), &StripeSandboxDashboardModel::changed, sampleCard);
    QObject::connect(revenueCat.get(), &RevenueCatReportingModel::changed, sampleCard);

    ASSERT_TRUE(runVoidTask(label.runFirstAppearance()));
    ASSERT_TRUE(waitFor([&] { return item.texts.back() == QStringLiteral("$154.99"); }))
        << item.texts.back().toStdString();
    stripeSide.settle(*stripe);

    // Waiting, then the full figure: never Stripe's part alone, never a dash in between.
    EXPECT_EQ(item.texts, (std::vector<QString>{waiting, QStringLiteral("$154.99")}));
    EXPECT_EQ(card, (std::vector<QString>{waiting, QStringLiteral("$154.99")}));
}

// A trigger that arrives before any refresh has read the grant (the launch refresh held back by
// a report saved a moment before the restart) still reaches RevenueCat, which settles its state.
TEST_F(LaunchTotalTest, TriggersReachRevenueCatWhileItsConnectionIsUnknown) {
    FakeRevenueCat& rc = revenueCatSide.rc;
    rc.projects({{"p1", "Alpha"}});
    rc.healthyProject("p1", 49.99);
    revenueCatSide.storeLastingTokens();
    auto stripe = stripeSide.makeModel();
    auto revenueCat =
        revenueCatSide.makeModel(StripeReportingPeriod::thisMonth, QStringLiteral("USD"));
    ASSERT_FALSE(revenueCat->hasLoadedConnectionStatus());

    handleSystemRefreshTrigger(ReportingRefreshCoordinator::Trigger::appActivated, *stripe,
                               *revenueCat, nullptr, nullptr);
    EXPECT_TRUE(waitFor([&] { return revenueCat->hasLoadedConnectionStatus(); }));
    EXPECT_TRUE(revenueCat->isConnected());
    EXPECT_TRUE(waitFor([&] { return !revenueCat->isLoading(); }));
    EXPECT_TRUE(waitFor([&] { return revenueCat->activitiesUpdatedAt().has_value(); }));
}

// An activation right after a Stripe refresh (the dashboard window that brought it has just
// read Stripe, or is reading it) adds no second run; the clock's trigger a few seconds on, still
// within the activation's window, refreshes.
TEST_F(LaunchTotalTest, ActivationRightAfterAStripeRefreshAddsNoSecondRun) {
    stripeSide.connect(idA, keyA, workedExampleStripe());
    auto stripe = stripeSide.makeModel();
    auto revenueCat =
        revenueCatSide.makeModel(StripeReportingPeriod::thisMonth, QStringLiteral("USD"));
    StripeSide::load(*stripe);
    ASSERT_TRUE(runVoidTask(stripe->refresh(PurchaseRefreshOrigin::automatic)));
    stripeSide.settle(*stripe);
    const auto runs = [&] { return stripeSide.stripe.server.requestCount("/v1/account"); };
    const std::size_t before = runs();
    const auto now = [clock = stripeSide.clock] { return clock->now(); };
    using Trigger = ReportingRefreshCoordinator::Trigger;

    handleSystemRefreshTrigger(Trigger::appActivated, *stripe, *revenueCat, nullptr, nullptr, now);
    stripeSide.settle(*stripe);
    EXPECT_EQ(runs(), before);

    stripeSide.clock->advance(stripeScheduledFreshSeconds + 5);
    handleSystemRefreshTrigger(Trigger::scheduled, *stripe, *revenueCat, nullptr, nullptr, now);
    EXPECT_TRUE(waitFor([&] { return runs() == before + 1; }));
    stripeSide.settle(*stripe);
    EXPECT_EQ(runs(), before + 1);
}

// The dashboard opened 0.3 s before the minute clock's trigger: the opening's Stripe run is the
// one read, whether the trigger finds it still reading or just ended. The minute after, the clock
// reads again.
TEST_F(LaunchTotalTest, AnOpeningJustBeforeTheMinuteClockIsOneRead) {
    stripeSide.connect(idA, keyA, workedExampleStripe());
    auto stripe = stripeSide.makeModel();
    auto revenueCat =
        revenueCatSide.makeModel(StripeReportingPeriod::thisMonth, QStringLiteral("USD"));
    StripeSide::load(*stripe);
    stripeSide.refresh(*stripe, PurchaseRefreshOrigin::automatic);
    stripeSide.settle(*stripe);
    const auto runs = [&] { return stripeSide.stripe.server.requestCount("/v1/account"); };
    const std::shared_ptr<FakeClock> clock = stripeSide.clock;
    const auto later = [&clock](qint64 ms) { clock->setNow(clock->now().addMSecs(ms)); };
    later(120'000);

    using Trigger = ReportingRefreshCoordinator::Trigger;
    std::vector<Trigger> fired;
    SystemRefreshEvents events;
    ManualSleep minuteClock;
    auto coordinator = std::make_unique<ReportingRefreshCoordinator>(
        &events, 30, [] { return 60.0; },
        [&](Trigger trigger) {
            fired.push_back(trigger);
            handleSystemRefreshTrigger(trigger, *stripe, *revenueCat, nullptr, nullptr,
                                       [&clock] { return clock->now(); });
        },
        [&clock] { return clock->now(); }, minuteClock.function(),
        [&clock] { return clock->elapsed(); });
    coordinator->start();
    // What an opening of the dashboard asks of Stripe.
    const auto open = [&] {
        QCoro::Task<> opening = stripe->refresh(PurchaseRefreshOrigin::automatic);
        Q_UNUSED(opening);
    };

    // The trigger finds the opening's run still reading.
    std::size_t before = runs();
    later(59'700);
    open();
    later(300);
    minuteClock.open();
    stripeSide.settle(*stripe);
    EXPECT_EQ(runs(), before + 1);

    // The trigger comes 0.3 s after the opening's run has ended.
    before = runs();
    later(59'700);
    open();
    stripeSide.settle(*stripe);
    later(300);
    minuteClock.open();
    stripeSide.settle(*stripe);
    EXPECT_EQ(runs(), before + 1);

    // With no opening, the minute clock reads.
    before = runs();
    later(60'000);
    minuteClock.open();
    EXPECT_TRUE(waitFor([&] { return runs() == before + 1; }));
    stripeSide.settle(*stripe);
    EXPECT_EQ(runs(), before + 1);
    EXPECT_EQ(fired, std::vector<Trigger>(3, Trigger::scheduled));

    // The minute loop sees its coordinator gone and ends.
    coordinator.reset();
    minuteClock.open();
    EXPECT_TRUE(waitFor([&] { return !revenueCat->isLoading(); }));
}

// The currencies RevenueCat was asked for its figures in, at a launch whose Stripe account sells
// in `currency` and has no saved report: the tray's label and the activation that comes while the
// launch's Stripe refresh is still reading both ask for RevenueCat's figures.
std::vector<std::string> LaunchTotalTest::currenciesAskedAtLaunch(const std::string& currency) {
    stripeSide.connect(idA, keyA, FakeStripeAccount{.name = "Shop", .currency = currency});
    FakeRevenueCat& rc = revenueCatSide.rc;
    rc.projects({{"p1", "Alpha"}});
    rc.healthyProject("p1", 49.99);
    revenueCatSide.storeLastingTokens();
    auto stripe = stripeSide.makeModel();
    auto revenueCat =
        revenueCatSide.makeModel(StripeReportingPeriod::thisMonth, QStringLiteral("USD"));
    TextHistoryTrayItem item;
    MenuBarStatusLabel label(&item, stripe.get(), revenueCat.get(), nullptr, stripeSide.standard,
                             QImage());

    // The launch's Stripe read is held until the activation has come: on a loopback it could
    // otherwise end between two looks at the model.
    stripeSide.http->hold(QStringLiteral("/v1/balance_transactions"));
    QCoro::Task<> firstAppearance = label.runFirstAppearance();
    EXPECT_TRUE(waitFor([&] { return stripe->isLoading() && stripeSide.http->held() > 0; }));
    handleSystemRefreshTrigger(ReportingRefreshCoordinator::Trigger::appActivated, *stripe,
                               *revenueCat, nullptr, nullptr);
    stripeSide.http->open();
    EXPECT_TRUE(runVoidTask(std::move(firstAppearance)));
    stripeSide.settle(*stripe);
    EXPECT_TRUE(waitFor([&] { return !revenueCat->isLoading() && revenueCat->lastUpdated(); }));
    EXPECT_EQ(stripe->selectedMenuBarCurrency(), QString::fromStdString(currency).toUpper());
    label.update();
    toolTipAfterLaunch = item.content().toolTip;
    cardStatusAfterLaunch =
        CombinedRevenueCardFigures(stripe->state(), revenueCat->state(), OverviewRevenueSource::all)
            .statusText();

    std::vector<std::string> asked;
    for (const LoopbackRequest& request : rc.server.requests()) {
        const std::size_t at = request.query.find("currency=");
        if (at != std::string::npos) {
            asked.push_back(request.query.substr(at + 9, 3));
        }
    }
    return asked;
}

// RevenueCat's first figures are asked for in Stripe's currency, not in the stand-in dollars the
// tray's currency reads until Stripe's sales are in.
TEST_F(LaunchTotalTest, RevenueCatsFirstFiguresAreAskedInStripesCurrency) {
    const std::vector<std::string> asked = currenciesAskedAtLaunch("eur");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "EUR"), static_cast<long>(asked.size()));
}

// Swiss francs, which RevenueCat does not report in: nothing is asked of its charts at all, and
// in particular no round in dollars that would spend the minute's chart budget on figures that
// are never shown.
// The total is withheld then, and the tray's tool tip gives the reason the card gives.
TEST_F(LaunchTotalTest, NoRevenueCatFiguresAreAskedInDollarsForAStripeAccountInFrancs) {
    EXPECT_EQ(currenciesAskedAtLaunch("chf"), std::vector<std::string>{});
    const QString reason = revenuecat::unacceptedCurrencyText(QStringLiteral("CHF"));
    EXPECT_EQ(cardStatusAfterLaunch, reason);
    EXPECT_EQ(toolTipAfterLaunch, reason);
}

}  // namespace
}  // namespace vk::test
