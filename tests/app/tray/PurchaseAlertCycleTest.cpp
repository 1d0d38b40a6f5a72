// One refresh cycle, one purchase alert: a trigger of the refresh coordinator that finds a new
// Stripe payment and a new RevenueCat purchase gives one notification and one chime, although
// RevenueCat's activity feed is read only after Stripe's refresh and RevenueCat's report.

#include "app/SystemRefreshTriggerHandler.h"

#include "app/tray/BothProvidersExample.h"
#include "common/FakeNotificationCenter.h"
#include "common/FakeSoundPlayer.h"
#include "reporting/ManualSleep.h"
#include "reporting/PurchaseSoundNotifier.h"

#include <chrono>
#include <vector>

namespace vk::test {
namespace {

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
    PurchaseSoundNotifier::revenueCatNewPurchases({}, QStringLiteral("p1"),
                                                  *revenueCatSide.preferences);

    const std::shared_ptr<UserDefaults> standard = stripeSide.standard;
    standard->setBool(preference::purchaseAlertsEnabled.key(), true);
    FakeNotificationCenter center;
    FakeSoundPlayer sound;
    // The half second is crossed by hand, as soon as Stripe's purchase waits: RevenueCat's
    // activity load is then still to come, as it is on any real network.
    ManualSleep sleep;
    PurchaseSoundNotifier notifier(PurchaseSoundNotifier::Services{
        &center, &sound, nullptr, standard, sleep.function(), [](const QString&) {}});

    StripeSandboxDashboardModel::Collaborators parts = stripeSide.collaborators();
    parts.purchaseNotifier = &notifier;
    StripeSandboxDashboardModel stripe(std::move(parts));
    StripeSide::load(stripe);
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
    // The wait's own end (three seconds at most) comes after the alert and adds nothing.
    EXPECT_EQ(sleep.requested(),
              (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500),
                                                      std::chrono::milliseconds(3000)}));
    sleep.open();
    EXPECT_EQ(center.added.size(), 1u);
    EXPECT_EQ(sound.playCalls, 1);
}

}  // namespace
}  // namespace vk::test
