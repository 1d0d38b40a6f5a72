// The widget snapshot as the application stores it: the JSON of a mixed-currency case, nothing
// that names or identifies an account, project, customer or payment, no balance that does not add
// up, and nothing at all from a UI-test launch.

#include "app/WidgetSnapshotPublisher.h"
#include "reporting/WidgetSnapshotFigures.h"

#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "reporting/ReportingStates.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <limits>

namespace vk {
namespace {

using test::revenueCatNotConnected;
using test::revenueCatWithRevenue;
using test::sale;
using test::stripeSubscription;
using test::stripeWithSales;

// Times in these tests are offsets from this fixed instant. Noon on the tenth leaves room for
// them: from an hour back to half a minute ahead, they stay inside the same day and month.
const QDateTime now(QDate(2026, 3, 10), QTime(12, 0), QTimeZone::utc());

// Goes through the JSON parser instead of filling in fields, then tags the event with its project.
// The parse result is dereferenced unchecked, so the object must stay one that fromJson accepts.
RevenueCatCustomerEvent event(const char* id, std::int64_t occurredAtMs) {
    const nlohmann::json object = {{"id", id},
                                   {"type", "RENEWAL"},
                                   {"occurred_at", occurredAtMs},
                                   {"body",
                                    {{"price", 4.99},
                                     {"currency", "EUR"},
                                     {"product_id", "pro_yearly"},
                                     {"environment", "production"}}}};
    return RevenueCatCustomerEvent::fromJson(object)->inProject(QStringLiteral("proj_1"));
}

// Stripe: one account "Acme Studio" with USD and EUR sales, a balance in both, two payments.
// RevenueCat: project "Secret Project" with 12.50 USD, reporting one of the Stripe subscriptions.
struct Mixed {
    // Ids, names and statuses set here are searched for in the stored bytes by a later test. One
    // renamed here has to change in that test's list too, or its check would pass without testing
    // anything.
    Mixed() {
        // ch_usd belongs to sub_rc, which RevenueCat reports too, so its 10,000 must not count
        // twice; ch_usd2 is Stripe's alone. The EUR sale is there to be left out of the USD
        // figures.
        stripe = stripeWithSales({sale("ch_usd", 10000, "usd", QStringLiteral("sub_rc")),
                                  sale("ch_usd2", 2500), sale("ch_eur", 9000, "eur")});
        stripe.connectedAccounts.front().name = QStringLiteral("Acme Studio");
        stripe.menuBarPeriod = StripeReportingPeriod::thisMonth;
        stripe.lastUpdated = now.addSecs(-120);
        // Two USD entries with a EUR one between them: 700 + 50 = 750 is expected, so neither
        // stopping at the first match nor adding across currencies would pass.
        stripe.balance = StripeBalanceResponse{
            true,
            {StripeMoney{700, QStringLiteral("usd")}, StripeMoney{300, QStringLiteral("eur")},
             StripeMoney{50, QStringLiteral("usd")}},
            {}};
        // Rivals of the RevenueCat event, 300 s old, for the latest activity. The event has to
        // win: the succeeded payment is older at 600 s, and the processing one, though newest at
        // 60 s, is passed over.
        stripe.paymentIntents = {
            StripePaymentIntent{QStringLiteral("pi_secret"), true, 2500, QStringLiteral("usd"),
                                QStringLiteral("succeeded"), now.addSecs(-600).toSecsSinceEpoch()},
            StripePaymentIntent{QStringLiteral("pi_pending"), true, 0, QStringLiteral("usd"),
                                QStringLiteral("processing"), now.addSecs(-60).toSecsSinceEpoch()}};
        stripe.subscriptionsByAccountID[QStringLiteral("acct_1")] = {
            stripeSubscription("sub_rc", QStringLiteral("si_rc")),
            stripeSubscription("sub_web", QStringLiteral("si_web"))};

        revenueCat = revenueCatWithRevenue(12.5, "USD", {QStringLiteral("sub_rc")});
        revenueCat.projects.front().name = QStringLiteral("Secret Project");
        // Newer than Stripe's 120 s, so this is the time a snapshot of live figures carries; the
        // activity list's own 90 s does not show in it.
        revenueCat.lastUpdated = now.addSecs(-30);
        revenueCat.activities = {event("ev_secret", now.addSecs(-300).toMSecsSinceEpoch())};
        revenueCat.activitiesUpdatedAt = now.addSecs(-90);
    }

    StripeDashboardState stripe;
    RevenueCatReportingState revenueCat;
};

TEST(WidgetSnapshotPublisherTest, MixedCurrencyJson) {
    const Mixed mixed;
    // Time zone and locale are passed in, so formatted amounts such as €4.99 do not depend on the
    // machine running the test.
    const VembaKroltWidgetSnapshot snapshot = WidgetSnapshotFigures::snapshot(
        mixed.stripe, mixed.revenueCat, now, QTimeZone::utc(), QLocale(QLocale::English));
    const nlohmann::json expected = {
        {"schemaVersion", 1},
        {"updatedAt", toReferenceSeconds(now.addSecs(-30))},
        {"period", "This month"},
        {"currency", "USD"},
        // 12,500 of Stripe sales less the 10,000 RevenueCat reports, plus its 1,250.
        {"totalRevenueMinorUnits", 3750},
        {"stripeRevenueMinorUnits", 12500},
        {"revenueCatRevenueMinorUnits", 1250},
        {"stripeBalanceMinorUnits", 750},
        {"latestActivity",
         {{"provider", "RevenueCat"},
          {"date", toReferenceSeconds(now.addSecs(-300))},
          {"amount", "€4.99"},
          {"label", "Subscription activity"}}},
        // Only the subscription RevenueCat does not report is counted.
        {"insights",
         {{{"title", "Monthly recurring"}, {"value", "$10.00"}, {"symbol", "arrow.clockwise"}},
          {{"title", "Annual recurring"}, {"value", "$120.00"}, {"symbol", "calendar"}},
          {{"title", "Active subscribers"}, {"value", "1"}, {"symbol", "person.2"}}}},
    };
    EXPECT_EQ(snapshot.toJson(), expected) << snapshot.toJson().dump(2);
}

// Saved Stripe figures kept while Stripe is out of reach date the total, however recent the
// RevenueCat part.
TEST(WidgetSnapshotPublisherTest, ATotalOnSavedStripeFiguresCarriesTheirTime) {
    Mixed mixed;
    mixed.stripe.showingSavedReport = true;
    // An hour old against RevenueCat's 30 s. In MixedCurrencyJson the newer of the two times is
    // expected; the saved flag is what turns the expectation to the older one.
    mixed.stripe.lastUpdated = now.addSecs(-3600);
    const VembaKroltWidgetSnapshot snapshot = WidgetSnapshotFigures::snapshot(
        mixed.stripe, mixed.revenueCat, now, QTimeZone::utc(), QLocale(QLocale::English));
    EXPECT_EQ(snapshot.totalRevenueMinorUnits, 3750);
    EXPECT_EQ(snapshot.updatedAt, now.addSecs(-3600));
}

TEST(WidgetSnapshotPublisherTest, StoredBytesNameNoAccountProjectPaymentOrStatus) {
    const Mixed mixed;
    QTemporaryDir dir;
    // The test and the store share this suite, so what publish writes can be read back here. Its
    // file lies in a temporary directory that goes away with dir.
    auto suite = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("group.conf")));
    int reloads = 0;
    WidgetSnapshotPublisher::publish(
        mixed.stripe, mixed.revenueCat, VembaKroltWidgetSnapshotStore(suite),
        [&reloads] { ++reloads; }, FakeClock(now), {QStringLiteral("vembakrolt")});
    EXPECT_EQ(reloads, 1);
    const std::optional<QByteArray> bytes = suite->data(preference::widgetSnapshot.key());
    ASSERT_TRUE(bytes.has_value());
    // Prefixes such as pi_ catch any id of their kind, and "roduction" without its first letter
    // matches in either capitalisation.
    for (const char* secret : {"acct_1", "Acme", "proj_1", "Secret", "pi_", "ev_", "sub_", "si_",
                               "pro_yearly", "roduction", "succeeded", "processing", "RENEWAL"}) {
        EXPECT_FALSE(bytes->contains(secret)) << secret << " in " << bytes->toStdString();
    }
}

// At launch, before the RevenueCat grant has been read, the widgets keep the last snapshot: a
// total of Stripe's part alone would pass for the whole.
TEST(WidgetSnapshotPublisherTest, NothingIsPublishedBeforeBothConnectionsAreKnown) {
    Mixed mixed;
    // Only the flag changes. RevenueCat's figures are still in the state, so it is the flag, not a
    // lack of data, that has to hold the publication back.
    mixed.revenueCat.hasLoadedConnectionStatus = false;
    QTemporaryDir dir;
    auto suite = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("group.conf")));
    int reloads = 0;
    WidgetSnapshotPublisher::publish(
        mixed.stripe, mixed.revenueCat, VembaKroltWidgetSnapshotStore(suite),
        [&reloads] { ++reloads; }, FakeClock(now), {QStringLiteral("vembakrolt")});
    EXPECT_EQ(reloads, 0);
    EXPECT_FALSE(suite->data(preference::widgetSnapshot.key()).has_value());
}

TEST(WidgetSnapshotPublisherTest, BalanceThatDoesNotAddUpIsLeftOut) {
    StripeDashboardState stripe = stripeWithSales({});
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const auto balance = [](std::vector<StripeMoney> available) {
        return StripeBalanceResponse{true, std::move(available), {}};
    };
    // Upper case here, lower case in the entries: the max - 1 case below passes only if the
    // comparison ignores case.
    const QString usd = QStringLiteral("USD");
    // max + 1 does not fit in 64 bits, so no balance is expected rather than a wrapped or partial
    // one. The 5 after it checks that an overflow is final: a sum that had wrapped or started
    // again would simply add it.
    stripe.balance = balance(
        {{max, QStringLiteral("usd")}, {1, QStringLiteral("usd")}, {5, QStringLiteral("usd")}});
    EXPECT_EQ(WidgetSnapshotFigures::availableBalance(stripe, usd), std::nullopt);
    stripe.balance = balance({{max, QStringLiteral("usd")}, {-1, QStringLiteral("usd")}});
    EXPECT_EQ(WidgetSnapshotFigures::availableBalance(stripe, usd), max - 1);
    // Money in another currency only gives no USD balance, which is not the same as a balance of
    // zero.
    stripe.balance = balance({{5, QStringLiteral("eur")}});
    EXPECT_EQ(WidgetSnapshotFigures::availableBalance(stripe, usd), std::nullopt);
    stripe.balance.reset();
    EXPECT_EQ(WidgetSnapshotFigures::availableBalance(stripe, usd), std::nullopt);
}

TEST(WidgetSnapshotPublisherTest, NothingConnected) {
    StripeDashboardState stripe;
    stripe.hasLoadedConnectionStatus = true;  // read: no account
    stripe.menuBarCurrency = QStringLiteral("USD");
    stripe.menuBarPeriod = StripeReportingPeriod::last7Days;
    const VembaKroltWidgetSnapshot snapshot =
        WidgetSnapshotFigures::snapshot(stripe, revenueCatNotConnected(), now, QTimeZone::utc());
    // Starting from empty() and changing two fields pins the other fields to their empty values.
    VembaKroltWidgetSnapshot expected = VembaKroltWidgetSnapshot::empty();
    expected.period = QStringLiteral("Last 7 days");
    expected.totalRevenueMinorUnits = 0;  // nothing included is a real zero
    EXPECT_EQ(snapshot, expected);
}

TEST(WidgetSnapshotPublisherTest, UnknownActiveOverlapLeavesInsightsOutButTotalsIn) {
    Mixed mixed;
    // Without an entry for the project the overlap is unknown, not none: counting Stripe's
    // subscriptions could count one that RevenueCat has as well. The sales figure of 12,500 does
    // not depend on this map.
    mixed.revenueCat.activeStripeSubscriptionIDsByProjectID.clear();
    const VembaKroltWidgetSnapshot snapshot =
        WidgetSnapshotFigures::snapshot(mixed.stripe, mixed.revenueCat, now, QTimeZone::utc());
    EXPECT_TRUE(snapshot.insights.empty());
    EXPECT_EQ(snapshot.stripeRevenueMinorUnits, 12500);
}

// One refresh publishes as each model moves: the group file is written, and the widgets asked to
// reload, once per refresh, and only when what it holds changes. A time a moment later with the
// same figures is the same refresh's; a minute later, or new figures, is news.
TEST(WidgetSnapshotPublisherTest, OneRefreshWritesTheGroupFileOnce) {
    Mixed mixed;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("group.conf"));
    auto suite = std::make_shared<UserDefaults>(file);
    const VembaKroltWidgetSnapshotStore store(suite);
    int reloads = 0;
    // Takes mixed by reference, so each call publishes the state as the test has moved it. The
    // clock stays at now, so a change in the stored time comes from the models.
    const auto publish = [&] {
        return WidgetSnapshotPublisher::publish(mixed.stripe, mixed.revenueCat, store,
                                                [&reloads] { ++reloads; }, FakeClock(now),
                                                {QStringLiteral("vembakrolt")});
    };
    // Dereferences both the stored bytes and the decoded snapshot, so it may be called only once
    // something has been published.
    const auto storedAt = [&suite] {
        return VembaKroltWidgetSnapshot::decode(*suite->data(preference::widgetSnapshot.key()))
            ->updatedAt;
    };
    const auto fileBytes = [&file] {
        QFile read(file);
        return read.open(QIODevice::ReadOnly) ? read.readAll() : QByteArray();
    };
    ASSERT_TRUE(publish());
    EXPECT_EQ(reloads, 1);
    const QByteArray first = fileBytes();
    EXPECT_EQ(storedAt(), now.addSecs(-30));

    // RevenueCat's part of the same refresh, 4 ms after Stripe's, the figures as they were.
    mixed.revenueCat.lastUpdated = now.addSecs(-30).addMSecs(4);
    // True although nothing is written: an unchanged snapshot is not reported as a failure.
    EXPECT_TRUE(publish());
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(fileBytes(), first);

    struct Next {
        const char* what;
        std::function<void()> move;
    };
    // The steps run in order and build on each other. The stored time is at -30 s, so +30 s is
    // exactly a minute later and enough by itself. The second step adds only 4 ms, which alone
    // would not be news; the USD balance going from 750 to 850 makes it so.
    const Next news[] = {
        {"the next refresh", [&] { mixed.revenueCat.lastUpdated = now.addSecs(30); }},
        {"new figures a moment later",
         [&] {
             mixed.stripe.balance->available.front().amount += 100;
             mixed.revenueCat.lastUpdated = now.addSecs(30).addMSecs(4);
         }},
    };
    for (const Next& next : news) {
        next.move();
        EXPECT_TRUE(publish());
        // &next - news is the step's index, so 2 and then 3 reloads are expected, the first
        // publish included. next has to be a reference, as a copy's address would lie outside the
        // array.
        EXPECT_EQ(reloads, 1 + (&next - news) + 1) << next.what;
        EXPECT_EQ(storedAt(), *mixed.revenueCat.lastUpdated) << next.what;
    }
}

TEST(WidgetSnapshotPublisherTest, UITestLaunchWritesAndAsksNothing) {
    const Mixed mixed;
    QTemporaryDir dir;
    auto suite = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("group.conf")));
    const VembaKroltWidgetSnapshotStore store(suite);
    // One suite serves both flags because it has to stay empty throughout.
    for (const char* flag : {"--ui-test-surface", "--ui-test-dashboard"}) {
        int reloads = 0;
        WidgetSnapshotPublisher::publish(mixed.stripe, mixed.revenueCat, store,
                                         [&reloads] { ++reloads; }, FakeClock(now),
                                         {QStringLiteral("vembakrolt"), QString::fromLatin1(flag)});
        EXPECT_EQ(reloads, 0) << flag;
        EXPECT_FALSE(suite->data(preference::widgetSnapshot.key())) << flag;
    }
}

}  // namespace
}  // namespace vk
