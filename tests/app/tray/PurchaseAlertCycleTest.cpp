// One refresh cycle, one purchase alert: a trigger of the refresh coordinator that finds a new
// Stripe payment and a new RevenueCat purchase gives one notification and one chime, whether
// RevenueCat's activity feed is read after its report (no project known yet) or beside a report
// that waits for the charts' rate budget, and whichever provider answers first.

#include "app/SystemRefreshTriggerHandler.h"

#include "app/tray/BothProvidersExample.h"
#include "common/FakeNotificationCenter.h"
#include "common/FakeSoundPlayer.h"
#include "reporting/ManualSleep.h"
#include "reporting/PurchaseSoundNotifier.h"
#include "reporting/RevenueCatPurchaseLedger.h"
#include "revenuecat/RevenueCatRateBudget.h"

#include <chrono>
#include <vector>

namespace vk::test {
namespace {

// The alert side of a cycle: alerts on, a notification centre and a sound player that record,
// the half-second and three-second waits crossed by hand, and the Stripe model that reports its
// purchases to the notifier.
struct AlertSide {
    explicit AlertSide(StripeSide& stripeSide)
        : standard(alertsOn(stripeSide.standard)),
          notifier(PurchaseSoundNotifier::Services{&center, &sound, nullptr, standard,
                                                   sleep.function(), [](const QString&) {}}),
          stripe(stripeParts(stripeSide, notifier)) {
        StripeSide::load(stripe);
    }

    static std::shared_ptr<UserDefaults> alertsOn(std::shared_ptr<UserDefaults> standard) {
        standard->setBool(preference::purchaseAlertsEnabled.key(), true);
        return standard;
    }
    static StripeSandboxDashboardModel::Collaborators stripeParts(StripeSide& stripeSide,
                                                                  PurchaseSoundNotifier& notifier) {
        StripeSandboxDashboardModel::Collaborators parts = stripeSide.collaborators();
        parts.purchaseNotifier = &notifier;
        return parts;
    }

    std::shared_ptr<UserDefaults> standard;
    FakeNotificationCenter center;
    FakeSoundPlayer sound;
    ManualSleep sleep;
    PurchaseSoundNotifier notifier;
    StripeSandboxDashboardModel stripe;
};

// One project of one customer with no subscription and no purchase yet, and a lasting grant.
FakeRevenueCat& oneQuietCustomer(RevenueCatSide& side) {
    FakeRevenueCat& rc = side.rc;
    rc.projects({{"p1", "Alpha"}});
    rc.healthyProject("p1", 49.99);
    rc.customers("p1", {"c1"});
    rc.subscriptions("p1", "c1", json::array());
    rc.events("p1", "c1", json::array());
    side.storeLastingTokens();
    return rc;
}

// The model knows no project yet, so the activity feed is read after the report: the batch waits
// for it.
TEST(PurchaseAlertCycle, StripeAndRevenueCatPurchasesOfOneCycleMakeOneAlertAndOneChime) {
    StripeSide stripeSide;
    RevenueCatSide revenueCatSide;
    stripeSide.connect(idA, keyA, FakeStripeAccount{.name = "Shop", .tag = "a"});
    FakeRevenueCat& rc = revenueCatSide.rc;
    rc.projects({{"p1", "Alpha"}});
    rc.healthyProject("p1", 49.99);
    rc.customers("p1", {"c1"});
    rc.events("p1", "c1", nlohmann::json::array({eventItem("e1", 1'717'200'000'000)}));
    revenueCatSide.storeLastingTokens();
    // Both were read before and had nothing: the payment and the event are new.
    PurchaseSoundNotifier::stripeNewPurchases({}, idA, *stripeSide.preferences);
    (void)RevenueCatPurchaseLedger::newPurchases({{QStringLiteral("c1"), {}}}, QStringLiteral("p1"),
                                                 {1'717'200'000'000 - 1, 1'717'200'000'000 - 1},
                                                 *revenueCatSide.preferences);

    // The half second is crossed by hand, as soon as Stripe's purchase waits: RevenueCat's
    // activity load is then still to come, as it is on any real network.
    AlertSide alerts(stripeSide);
    auto& [standard, center, sound, sleep, notifier, stripe] = alerts;
    revenueCatSide.notifier = &notifier;
    revenueCatSide.standardDefaults = standard;
    auto revenueCat =
        revenueCatSide.makeModel(StripeReportingPeriod::thisMonth, QStringLiteral("USD"));

    handleSystemRefreshTrigger(
        ReportingRefreshCoordinator::Trigger::scheduled, stripe, *revenueCat, nullptr, nullptr,
        [clock = stripeSide.clock] { return clock->now(); }, &notifier);
    EXPECT_EQ(notifier.revenueCatActivityHolds(), 1);
    ASSERT_TRUE(waitFor([&] { return notifier.hasPendingDelivery(); }));
    EXPECT_FALSE(revenueCat->activitiesUpdatedAt().has_value());
    sleep.open();
    EXPECT_TRUE(center.added.empty());

    ASSERT_TRUE(waitFor([&] { return !center.added.empty(); }));
    stripeSide.settle(stripe);
    EXPECT_TRUE(waitFor([&] { return notifier.revenueCatActivityHolds() == 0; }));
    ASSERT_EQ(center.added.size(), 1u);
    EXPECT_EQ(center.added.front().content.title,
              QStringLiteral("We need a bigger fish tank. NOW. 🐟💸"));
    EXPECT_EQ(center.added.front().content.body,
              QStringLiteral("RevenueCat · 1 purchase · $9.99\nStripe · 1 purchase · $25.00"));
    EXPECT_EQ(sound.playCalls, 1);
    // The wait's own end (nine seconds at most) comes after the alert and adds nothing.
    EXPECT_EQ(sleep.requested(),
              (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500),
                                                      std::chrono::milliseconds(9000)}));
    sleep.open();
    EXPECT_EQ(center.added.size(), 1u);
    EXPECT_EQ(sound.playCalls, 1);
}

// The other way round: the feed settles while Stripe's payments have not answered yet (a slow
// answer, a retry). RevenueCat's purchase waits for them, past its half second, and the cycle still
// gives one alert and one chime.
TEST(PurchaseAlertCycle, AFeedThatSettlesBeforeStripesPaymentsWaitsForThem) {
    StripeSide stripeSide;
    RevenueCatSide revenueCatSide;
    stripeSide.connect(idA, keyA, FakeStripeAccount{.name = "Shop", .tag = "a"});
    FakeRevenueCat& rc = oneQuietCustomer(revenueCatSide);

    AlertSide alerts(stripeSide);
    auto& [standard, center, sound, sleep, notifier, stripe] = alerts;
    revenueCatSide.notifier = &notifier;
    revenueCatSide.standardDefaults = standard;
    auto revenueCat =
        revenueCatSide.makeModel(StripeReportingPeriod::thisMonth, QStringLiteral("USD"));

    // The launch: Stripe's currency is known, RevenueCat's projects are, and both baselines are
    // set. A minute later the next cycle finds one new purchase on each side.
    stripeSide.refresh(stripe);
    ASSERT_TRUE(runVoidTask(revenueCat->refreshActivities(
        nullptr, true, PurchaseRefreshOrigin::automatic, revenueCatSide.clock->now())));
    ASSERT_EQ(revenueCat->projects().size(), 1u);
    PurchaseSoundNotifier::stripeNewPurchases({}, idA, *stripeSide.preferences);
    stripeSide.clock->advance(60);
    rc.events("p1", "c1",
              json::array({eventItem("e1", revenueCatSide.clock->now().toMSecsSinceEpoch())}));
    stripeSide.http->hold(QStringLiteral("/v1/payment_intents"));

    handleSystemRefreshTrigger(
        ReportingRefreshCoordinator::Trigger::scheduled, stripe, *revenueCat, nullptr, nullptr,
        [clock = stripeSide.clock] { return clock->now(); }, &notifier);
    ASSERT_TRUE(waitFor([&] {
        return notifier.revenueCatActivityHolds() == 0 && !notifier.pendingPurchases().empty();
    }));
    ASSERT_TRUE(waitFor([&] { return stripeSide.http->held() == 1; }));
    EXPECT_EQ(notifier.stripePaymentHolds(), 1);
    ASSERT_EQ(notifier.pendingPurchases().size(), 1u);
    EXPECT_EQ(notifier.pendingPurchases().front().source, QStringLiteral("RevenueCat"));
    sleep.open();  // the half second is over; Stripe's payments are still to come
    EXPECT_TRUE(center.added.empty());

    stripeSide.http->open();
    ASSERT_TRUE(waitFor([&] { return !center.added.empty(); }));
    EXPECT_EQ(notifier.stripePaymentHolds(), 0);
    ASSERT_EQ(center.added.size(), 1u);
    EXPECT_EQ(center.added.front().content.body,
              QStringLiteral("RevenueCat · 1 purchase · $9.99\nStripe · 1 purchase · $25.00"));
    EXPECT_EQ(sound.playCalls, 1);
    EXPECT_EQ(sleep.requested(),
              (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500),
                                                      std::chrono::milliseconds(3000)}));
    stripeSide.settle(stripe);
    EXPECT_TRUE(waitFor([&] { return !revenueCat->isLoading(); }));
    sleep.open();
    EXPECT_EQ(center.added.size(), 1u);
    EXPECT_EQ(sound.playCalls, 1);
}

// The launch's report and the charts read since have spent the minute's chart budget, so this
// cycle's report waits for a slot of it; the activity feed, read beside the report, brings
// RevenueCat's purchase into the cycle's one alert while the report still waits, and the alert
// does not wait out the three seconds.
TEST(PurchaseAlertCycle, ActivityIsReadBesideAReportThatWaitsForTheChartBudget) {
    using Domain = RevenueCatRateLimitDomain;
    StripeSide stripeSide;
    RevenueCatSide revenueCatSide;
    stripeSide.connect(idA, keyA, FakeStripeAccount{.name = "Shop", .tag = "a"});
    FakeRevenueCat& rc = oneQuietCustomer(revenueCatSide);

    AlertSide alerts(stripeSide);
    auto& [standard, center, sound, sleep, notifier, stripe] = alerts;
    // The published limits on a clock of the test's own; a wait for a slot lasts until the test
    // lets it go.
    auto budgetClock = std::make_shared<FakeClock>(at(2024, 6, 1, 12));
    ManualSleep budgetSleep;
    auto budget = std::make_shared<RevenueCatRateBudget>(budgetClock, budgetSleep.function());
    revenueCatSide.notifier = &notifier;
    revenueCatSide.standardDefaults = standard;
    RevenueCatReportingModel::Collaborators rcParts =
        revenueCatSide.collaborators(StripeReportingPeriod::thisMonth, QStringLiteral("USD"));
    RevenueCatReportingClient::Options options;
    options.clock = revenueCatSide.clock;
    options.budget = budget;
    rcParts.client = RevenueCatReportingClient(std::make_shared<NetworkHttpClient>(),
                                               QString::fromLatin1(rc.server.baseUrl()), options);
    RevenueCatReportingModel revenueCat(std::move(rcParts));
    drainWorker(*revenueCatSide.keychainWorker);

    // The launch: the report and the feed read, the baselines set; Stripe's is set by hand.
    ASSERT_TRUE(
        runVoidTask(revenueCat.refresh(nullptr, StripeReportingPeriod::thisMonth,
                                       QStringLiteral("USD"), true, revenueCatSide.clock->now())));
    ASSERT_TRUE(runVoidTask(revenueCat.refreshActivities(
        nullptr, true, PurchaseRefreshOrigin::automatic, revenueCatSide.clock->now())));
    ASSERT_EQ(revenueCat.projects().size(), 1u);
    PurchaseSoundNotifier::stripeNewPurchases({}, idA, *stripeSide.preferences);
    while (budget->used(Domain::chartsAndMetrics) < budget->limit(Domain::chartsAndMetrics)) {
        ASSERT_TRUE(runTask(budget->acquire(Domain::chartsAndMetrics)).value_or(false));
    }
    // Twenty seconds on, the next chart slot is some forty seconds away: within a refresh's
    // allowance, so the report waits for it.
    budgetClock->advance(20);
    const std::size_t overviews = rc.count("/v2/projects/p1/metrics/overview");
    rc.events("p1", "c1",
              json::array({eventItem("e1", revenueCatSide.clock->now().toMSecsSinceEpoch())}));

    handleSystemRefreshTrigger(
        ReportingRefreshCoordinator::Trigger::scheduled, stripe, revenueCat, nullptr, nullptr,
        [clock = stripeSide.clock] { return clock->now(); }, &notifier);
    ASSERT_TRUE(waitFor([&] { return notifier.pendingPurchases().size() == 2; }));
    EXPECT_EQ(notifier.revenueCatActivityHolds(), 0);
    sleep.open();
    ASSERT_TRUE(waitFor([&] { return !center.added.empty(); }));

    // The report is still waiting for its chart slot.
    EXPECT_TRUE(revenueCat.isLoading());
    EXPECT_EQ(budgetSleep.waitingCount(), 1u);
    EXPECT_EQ(rc.count("/v2/projects/p1/metrics/overview"), overviews);
    ASSERT_EQ(center.added.size(), 1u);
    EXPECT_EQ(center.added.front().content.body,
              QStringLiteral("RevenueCat · 1 purchase · $9.99\nStripe · 1 purchase · $25.00"));
    EXPECT_EQ(sound.playCalls, 1);
    EXPECT_EQ(sleep.requested(),
              (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500)}));

    // The report gets its slots and ends; nothing is left waiting.
    stripeSide.settle(stripe);
    EXPECT_TRUE(waitFor([&] {
        budgetClock->advance(62);
        budgetSleep.open();
        return !revenueCat.isLoading();
    }));
    EXPECT_EQ(center.added.size(), 1u);
}

}  // namespace
}  // namespace vk::test
