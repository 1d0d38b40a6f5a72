// Purchase alerts of the connected accounts that are not on screen: which refreshes poll them,
// which accounts are polled, what reaches the notifier, and what a failing account leaves behind.
#include "models/stripe/StripeModelFixture.h"

#include "common/FakeNotificationCenter.h"
#include "common/FakeSoundPlayer.h"
#include "common/TaskRunner.h"
#include "reporting/ManualSleep.h"
#include "reporting/PurchaseSoundNotifier.h"
#include "stripe/StripeErrorText.h"

#include <algorithm>

namespace vk::test {
namespace {

const QString idD = QStringLiteral("DDDDDDDD-0000-0000-0000-000000000004");
const QString idE = QStringLiteral("EEEEEEEE-0000-0000-0000-000000000005");
const std::string keyD = "rk_test_modelAccountD0000000000000";
const std::string keyE = "rk_test_modelAccountE0000000000000";

QString baselineKey(const QString& accountID) {
    return preference::stripePurchaseSnapshot.key(accountID);
}

using StripeModelAlertsTest = StripeModelTest;

// The registry holds, in order: A (selected), D (Stripe refuses everything), B, C (muted) and E
// (its key item is gone). B already has a purchase baseline, so its payment is new.
TEST_F(StripeModelAlertsTest, OnlyAutomaticRefreshesWithAlertsOnPollTheOtherUnmutedAccounts) {
    using O = PurchaseRefreshOrigin;
    struct Case {
        const char* name;
        O origin;
        bool alertsOn;
        bool ownPaymentsRefused;
        std::vector<std::string> polled;  // keys of the other accounts' payment requests
    };
    const std::vector<Case> cases = {
        {"automatic with alerts on", O::automatic, true, false, {keyD, keyB}},
        {"automatic whose own payments are refused", O::automatic, true, true, {keyD, keyB}},
        {"automatic with alerts off", O::automatic, false, false, {}},
        {"manual with alerts on", O::manual, true, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keychain->clear();
        standard->removeAll();
        preferences->removeAll();
        diagnostics.clear();
        connect(idA, keyA,
                {.tag = "a",
                 .refusedPath = c.ownPaymentsRefused ? "/v1/payment_intents" : std::string()});
        connect(idD, keyD, {.tag = "d", .forcedStatus = 403}, false);
        connect(idB, keyB, {.tag = "b"}, false);
        connect(idC, keyC, {.tag = "c"}, false);
        connect(idE, keyE, {.tag = "e"}, false);
        ASSERT_TRUE(accountsStore().keyStore(idE).deleteItem().has_value());
        standard->setBool(preference::purchaseAlertsEnabled.key(), c.alertsOn);
        standard->setString(preference::mutedStripeAccountIDs.key(), idC);
        PurchaseSoundNotifier::stripeNewPurchases({}, idB, *preferences);
        ASSERT_TRUE(preferences->contains(baselineKey(idB)));

        FakeNotificationCenter center;
        FakeSoundPlayer sound;
        ManualSleep sleep;
        PurchaseSoundNotifier notifier(PurchaseSoundNotifier::Services{
            &center, &sound, nullptr, standard, sleep.function(), [](const QString&) {}});
        StripeSandboxDashboardModel::Collaborators parts = collaborators(true, false);
        parts.purchaseNotifier = &notifier;
        StripeSandboxDashboardModel model(std::move(parts));
        load(model);
        ASSERT_EQ(model.selectedAccountID(), idA);

        const std::size_t before = stripe.server.requestCount();
        refresh(model, c.origin);
        const std::vector<std::string> targets = stripe.targets();
        const std::vector<std::string> keys = requestKeys();
        std::vector<std::string> polled;
        for (std::size_t i = before; i < targets.size(); ++i) {
            if (keys[i] != keyA) {
                EXPECT_EQ(targets[i], "/v1/payment_intents?limit=20") << keys[i];
                polled.push_back(keys[i]);
            }
        }
        // The other accounts are polled side by side, in no fixed order.
        std::vector<std::string> expectedPolled = c.polled;
        std::sort(polled.begin(), polled.end());
        std::sort(expectedPolled.begin(), expectedPolled.end());
        EXPECT_EQ(polled, expectedPolled);

        // B's page reached the notifier under B's id; A's first page only set A's baseline.
        using Handed = std::vector<std::pair<QString, QString>>;  // payment id, account id
        Handed pending;
        for (const PurchaseRevenue& purchase : notifier.pendingPurchases()) {
            pending.emplace_back(purchase.id, purchase.sourceID);
        }
        const bool handedOver = !c.polled.empty();
        const Handed expected = handedOver ? Handed{{QStringLiteral("pi_b_1"), idB}} : Handed{};
        EXPECT_EQ(pending, expected);
        const bool ownRead = c.origin == O::automatic && !c.ownPaymentsRefused;
        EXPECT_EQ(preferences->contains(baselineKey(idA)), ownRead);
        for (const QString& id : {idC, idD, idE}) {
            EXPECT_FALSE(preferences->contains(baselineKey(id))) << id.toStdString();
        }

        // The refused account is recorded under payments and stops nothing; neither it nor the
        // account without a key shows anywhere in the model.
        std::size_t paymentFailures = 0;
        for (const ProviderFailureEntry& entry : diagnostics.entries()) {
            EXPECT_EQ(entry.reason, ProviderFailureReason::permissionDenied);
            paymentFailures += entry.area == ProviderFailureArea::payments ? 1 : 0;
        }
        EXPECT_EQ(paymentFailures, (handedOver ? 1u : 0u) + (c.ownPaymentsRefused ? 1u : 0u));
        EXPECT_EQ(model.paymentsMessage().has_value(), c.ownPaymentsRefused);
        EXPECT_EQ(model.message().has_value(), c.ownPaymentsRefused);
        EXPECT_TRUE(model.accountSalesFailures().empty());

        // The coalesced alert goes out once the baselines that record its purchase are on disk.
        sleep.open();
        if (handedOver) {
            EXPECT_TRUE(test::runEventsUntil([&center] { return !center.added.empty(); }));
        }
        EXPECT_EQ(center.added.size(), handedOver ? 1u : 0u);
        EXPECT_EQ(sound.playCalls, handedOver ? 1 : 0);
    }
}

// An automatic refresh asked for while a manual run is reading is owed a run of its own, which
// reads the payments of that refresh cycle: from the moment it is asked for until that run has
// handed them over, a purchase found elsewhere in the cycle waits for them and joins their alert.
TEST_F(StripeModelAlertsTest, AnOwedAutomaticRunHoldsTheCyclesAlertUntilItsPaymentsAreIn) {
    connect(idA, keyA, {.tag = "a"});
    standard->setBool(preference::purchaseAlertsEnabled.key(), true);
    PurchaseSoundNotifier::stripeNewPurchases({}, idA, *preferences);
    FakeNotificationCenter center;
    FakeSoundPlayer sound;
    ManualSleep sleep;
    PurchaseSoundNotifier notifier(PurchaseSoundNotifier::Services{
        &center, &sound, nullptr, standard, sleep.function(), [](const QString&) {}});
    StripeSandboxDashboardModel::Collaborators parts = collaborators(true, false);
    parts.purchaseNotifier = &notifier;
    StripeSandboxDashboardModel model(std::move(parts));
    load(model);

    http->hold(QStringLiteral("/v1/payment_intents"));
    QCoro::Task<> manual = model.refresh(PurchaseRefreshOrigin::manual);
    ASSERT_TRUE(runEventsUntil([&] { return http->held() == 1; }));
    EXPECT_EQ(notifier.stripePaymentHolds(), 0);
    QCoro::Task<> owed = model.refresh(PurchaseRefreshOrigin::automatic);
    EXPECT_EQ(notifier.stripePaymentHolds(), 1);

    notifier.notifyNewPurchases(
        {PurchaseRevenue{QStringLiteral("tx_1"), QStringLiteral("RevenueCat"), QStringLiteral("p1"),
                         DecimalAmount::fromDouble(4.99), QStringLiteral("USD")}});
    sleep.open();  // its half second is over
    EXPECT_TRUE(center.added.empty());

    http->open();
    ASSERT_TRUE(runEventsUntil([&] { return !center.added.empty(); }));
    settle(model);
    EXPECT_EQ(model.refreshRunsStarted(), 2u);
    EXPECT_EQ(notifier.stripePaymentHolds(), 0);
    ASSERT_EQ(center.added.size(), 1u);
    EXPECT_EQ(center.added.front().content.body,
              QStringLiteral("RevenueCat · 1 purchase · $4.99\nStripe · 1 purchase · $25.00"));
    EXPECT_EQ(sound.playCalls, 1);
    sleep.open();  // the wait's own end adds nothing
    EXPECT_EQ(center.added.size(), 1u);
}

}  // namespace
}  // namespace vk::test
