#include "common/FakeNotificationCenter.h"
#include "common/FakeSoundPlayer.h"
#include "common/FullDisk.h"
#include "common/LiveLock.h"
#include "common/TaskRunner.h"
#include "reporting/ManualSleep.h"
#include "reporting/PurchaseSoundNotifier.h"
#include "reporting/PurchaseTestRecords.h"

#include <QFile>
#include <QUuid>

#include <QCoroFuture>
#include <QCoroTimer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vk::test {
namespace {

using test::FakeNotificationCenter;

const QString alertsKey = QStringLiteral("notifications.purchaseAlertsEnabled");

PurchaseRevenue stripe(const char* id, std::int64_t cents, const char* currency = "USD",
                       const char* account = "acct_1") {
    return PurchaseRevenue{QString::fromLatin1(id), QStringLiteral("Stripe"),
                           QString::fromLatin1(account), DecimalAmount::fromMinorUnits(cents, 2),
                           QString::fromLatin1(currency)};
}

PurchaseRevenue revenueCat(const char* id, std::optional<double> price,
                           std::optional<QString> currency = QStringLiteral("USD")) {
    return PurchaseRevenue{
        QString::fromLatin1(id), QStringLiteral("RevenueCat"), QStringLiteral("proj_1"),
        price ? DecimalAmount::fromDouble(*price) : std::nullopt, std::move(currency)};
}

class PurchaseSoundNotifierTest : public ::testing::Test {
protected:
    PurchaseSoundNotifierTest() {
        defaults_->setBool(alertsKey, true);
        makeNotifier();
    }

    void makeNotifier(std::chrono::milliseconds recordsWait = PurchaseSoundNotifier::recordsWait) {
        notifier_ = std::make_unique<PurchaseSoundNotifier>(PurchaseSoundNotifier::Services{
            &center_, &sound_, &launcher_, defaults_.shared(), sleep_.function(),
            [this](const QString& line) { log_.push_back(line); }, recordsWait});
    }

    // Sleeps still pending end with the notifier gone, so that none is left suspended.
    ~PurchaseSoundNotifierTest() override {
        notifier_.reset();
        sleep_.drain();
    }

    // Crosses the coalescing window.
    void deliver() { sleep_.open(); }

    test::TemporaryDefaults defaults_;
    FakeNotificationCenter center_;
    test::FakeSoundPlayer sound_;
    std::vector<std::pair<QString, QStringList>> started_;
    NotificationSettingsLauncher launcher_{
        QStringLiteral("GNOME"),
        [](const QString& name) { return QStringLiteral("/usr/bin/") + name; },
        [this](const QString& program, const QStringList& arguments) {
            started_.emplace_back(program, arguments);
            return true;
        }};
    test::ManualSleep sleep_;
    std::vector<QString> log_;
    std::unique_ptr<PurchaseSoundNotifier> notifier_;
};

TEST_F(PurchaseSoundNotifierTest, PurchasesWithinTheWindowMakeOneNotification) {
    notifier_->notifyNewPurchases({stripe("pi_1", 1000, "EUR")});
    // The RevenueCat refresh of the same cycle, handing one Stripe purchase over again.
    notifier_->notifyNewPurchases({revenueCat("tx_1", 4.99), stripe("pi_1", 1000, "EUR")});
    EXPECT_EQ(sleep_.requested(),
              (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500)}));
    EXPECT_TRUE(center_.added.empty());

    deliver();
    ASSERT_EQ(center_.added.size(), 1u);
    const NotificationRequest& posted = center_.added.front();
    EXPECT_EQ(posted.content.title, QStringLiteral("We need a bigger fish tank. NOW. 🐟💸"));
    EXPECT_EQ(posted.content.body, QStringLiteral("RevenueCat · 1 purchase · $4.99\n"
                                                  "Stripe · 1 purchase · €10.00"));
    EXPECT_FALSE(posted.content.playsSound);
    EXPECT_FALSE(QUuid::fromString(posted.identifier).isNull());
    EXPECT_EQ(posted.identifier, posted.identifier.toUpper());
    EXPECT_EQ(sound_.playCalls, 1);
    EXPECT_FALSE(notifier_->hasPendingDelivery());

    // Delivered: the same purchase later is a new batch of its own.
    notifier_->notifyNewPurchases({stripe("pi_1", 1000, "EUR")});
    deliver();
    EXPECT_EQ(center_.added.size(), 2u);
}

const QString toldKey = QStringLiteral("notifications.stripePurchaseSnapshot.acct_1");

// Records that mark a batch as told, in `store`.
PurchaseRecords toldIn(const TemporaryDefaults& store) {
    return PurchaseRecords{store.shared(), [defaults = store.shared()] {
                               defaults->setData(toldKey, QByteArray("told"));
                           }};
}

bool toldOnDisk(const TemporaryDefaults& store) {
    QFile file(store->filePath());
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(QByteArray("told").toBase64());
}

// The records that mark a batch as told reach their store only as its banner is about to show,
// and are on disk when it shows: no write before it carries them (another key's, flushed while
// the batch waits), so an application ended while the batch waits leaves it untold, and one
// killed right after the banner does not announce it again at its next launch.
TEST_F(PurchaseSoundNotifierTest, ToldRecordsAreWrittenJustBeforeTheBannerAndNoEarlier) {
    TemporaryDefaults records;
    std::optional<bool> onDiskAtBanner;
    center_.onAdd = [&](const NotificationRequest&) { onDiskAtBanner = toldOnDisk(records); };
    const auto told = [&]() -> QCoro::Task<bool> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));  // inside the event loop
        notifier_->notifyNewPurchases({stripe("pi_1", 1000)}, toldIn(records));
        records->setBool(QStringLiteral("other"), true);
        const bool otherWritten = co_await records->flushInBackground();
        EXPECT_TRUE(otherWritten);
        EXPECT_FALSE(records->contains(toldKey));
        EXPECT_FALSE(toldOnDisk(records));
        deliver();
        // Now in the store, on its way to the disk; the banner waits for it.
        EXPECT_TRUE(notifier_->isTelling());
        EXPECT_TRUE(records->contains(toldKey));
        EXPECT_TRUE(center_.added.empty());
        while (center_.added.empty()) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        }
        co_return true;
    };
    ASSERT_TRUE(test::runTask(told()).value_or(false));
    EXPECT_EQ(onDiskAtBanner, std::optional<bool>(true));
    EXPECT_FALSE(notifier_->isTelling());
}

// The banner waits for its records to reach the disk, however long another process's lock holds
// the write back (up to recordsWait), and shows once they are there.
TEST_F(PurchaseSoundNotifierTest, TheBannerWaitsForItsRecordsHeldBackByAnotherProcess) {
    TemporaryDefaults records;
    records->setBool(QStringLiteral("other"), true);
    ASSERT_TRUE(records->flush());
    LiveLock lock(records->filePath(), 600);
    ASSERT_TRUE(lock.held());
    std::optional<bool> onDiskAtBanner;
    center_.onAdd = [&](const NotificationRequest&) { onDiskAtBanner = toldOnDisk(records); };
    const auto told = [&]() -> QCoro::Task<bool> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));  // inside the event loop
        notifier_->notifyNewPurchases({stripe("pi_1", 1000)}, toldIn(records));
        deliver();
        // The flush thread takes one flush at a time: once this one answers, the banner's own
        // write has met the lock.
        const bool heldBack = !co_await records->flushInBackground();
        EXPECT_TRUE(heldBack);
        EXPECT_TRUE(notifier_->isTelling());
        EXPECT_TRUE(center_.added.empty()) << "shown before its records were on disk";
        EXPECT_EQ(sound_.playCalls, 0);
        lock.end();
        while (center_.added.empty()) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        }
        co_return true;
    };
    ASSERT_TRUE(test::runTask(told()).value_or(false));
    EXPECT_EQ(onDiskAtBanner, std::optional<bool>(true));
    EXPECT_EQ(sound_.playCalls, 1);
    EXPECT_TRUE(log_.empty());
}

// Records that cannot reach the disk do not keep the banner from showing: past recordsWait (a
// lock held on), at once when the write failed (a full disk), and at the end of the application
// (within its bound). The log says that the alert may come again; the records still reach the
// disk once they can.
TEST_F(PurchaseSoundNotifierTest, ABannerWhoseRecordsCannotReachTheDiskShowsAllTheSame) {
    enum class Way { pastTheWait, writeFailed, endOfRun };
    for (const Way way : {Way::pastTheWait, Way::writeFailed, Way::endOfRun}) {
        SCOPED_TRACE(static_cast<int>(way));
        // A wait shortened to a moment for the case that goes past it.
        makeNotifier(way == Way::pastTheWait ? std::chrono::milliseconds(100)
                                             : PurchaseSoundNotifier::recordsWait);
        center_.added.clear();
        log_.clear();
        TemporaryDefaults records;
        records->setBool(QStringLiteral("other"), true);
        ASSERT_TRUE(records->flush());
        std::optional<LiveLock> lock;
        std::optional<FullDisk> fullDisk;
        if (way == Way::writeFailed) {
            fullDisk.emplace();
        } else {
            lock.emplace(records->filePath(), 600);
            ASSERT_TRUE(lock->held());
        }
        std::optional<bool> onDiskAtBanner;
        center_.onAdd = [&](const NotificationRequest&) { onDiskAtBanner = toldOnDisk(records); };
        const auto told = [&]() -> QCoro::Task<bool> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));  // inside the event loop
            notifier_->notifyNewPurchases({stripe("pi_1", 1000)}, toldIn(records));
            deliver();
            if (way == Way::endOfRun) {
                notifier_->endOfRun(std::chrono::milliseconds(400));
                EXPECT_FALSE(center_.added.empty()) << "the end left the banner unshown";
            }
            while (center_.added.empty()) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            }
            co_return true;
        };
        ASSERT_TRUE(test::runTask(told()).value_or(false));
        EXPECT_EQ(onDiskAtBanner, std::optional<bool>(false));
        ASSERT_EQ(log_.size(), 1u);
        EXPECT_TRUE(log_.front().contains(QStringLiteral("comes again at the next launch")))
            << log_.front().toStdString();
        lock.reset();
        fullDisk.reset();
        EXPECT_TRUE(records->flush());
        EXPECT_TRUE(toldOnDisk(records));
    }
}

// Purchases that nothing announces (alerts off, a muted source, none found) count as told at
// once; so do those of a batch that notifications refuse. A purchase found again while it waits
// keeps both records, written together at its banner.
TEST_F(PurchaseSoundNotifierTest, RecordsOfPurchasesNotAnnouncedAreWrittenAtOnce) {
    int written = 0;
    const PurchaseRecords counted{defaults_.shared(), [&written] { ++written; }};
    defaults_->setString(QStringLiteral("notifications.mutedStripeAccountIDs"),
                         QStringLiteral("acct_muted"));
    notifier_->notifyNewPurchases({}, counted);
    notifier_->notifyNewPurchases({stripe("pi_1", 100, "USD", "acct_muted")}, counted);
    EXPECT_EQ(written, 2);
    EXPECT_FALSE(notifier_->hasPendingDelivery());

    notifier_->notifyNewPurchases({stripe("pi_2", 100)}, counted);
    notifier_->notifyNewPurchases({stripe("pi_2", 100)}, counted);
    EXPECT_EQ(written, 2);
    deliver();
    EXPECT_EQ(written, 4);
    EXPECT_EQ(center_.added.size(), 1u);

    notifier_->notifyNewPurchases({stripe("pi_3", 100)}, counted);
    center_.settings = FakeNotificationCenter::withStatus(NotificationAuthorizationStatus::denied);
    deliver();
    EXPECT_EQ(written, 5);
    EXPECT_EQ(center_.added.size(), 1u);
    EXPECT_EQ(defaults_->boolean(alertsKey), false);
    notifier_->notifyNewPurchases({stripe("pi_4", 100)}, counted);
    EXPECT_EQ(written, 6);
}

// At the end of the application (Quit, an end signal) a batch still waiting is let go untold:
// its records are never written and nothing shows, so the next launch finds it again; nothing
// found from then on is announced or recorded either.
TEST_F(PurchaseSoundNotifierTest, TheEndLeavesAWaitingBatchUntold) {
    int written = 0;
    const PurchaseRecords counted{defaults_.shared(), [&written] { ++written; }};
    for (const bool waitsForTheCycle : {false, true}) {
        SCOPED_TRACE(waitsForTheCycle);
        makeNotifier();
        std::optional<PurchaseSoundNotifier::CycleHold> activity;
        if (waitsForTheCycle) {
            activity = notifier_->holdForRevenueCatActivity();
        }
        notifier_->notifyNewPurchases({stripe("pi_1", 100)}, counted);
        if (waitsForTheCycle) {
            deliver();  // the half second is over, the activity load is not
        }
        notifier_->endOfRun();
        EXPECT_TRUE(notifier_->pendingPurchases().empty());
        activity.reset();
        sleep_.drain();
        notifier_->notifyNewPurchases({stripe("pi_2", 100)}, counted);
        sleep_.drain();
        EXPECT_EQ(written, 0);
        EXPECT_TRUE(center_.added.empty());
        EXPECT_EQ(sound_.playCalls, 0);
    }
}

// A batch whose records are being written when the application ends is shown before the end:
// its records may be on disk already.
TEST_F(PurchaseSoundNotifierTest, TheEndShowsABatchWhoseRecordsAreBeingWritten) {
    TemporaryDefaults records;
    const auto ending = [&]() -> QCoro::Task<bool> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));  // inside the event loop
        notifier_->notifyNewPurchases({stripe("pi_1", 1000)}, toldIn(records));
        deliver();
        EXPECT_TRUE(notifier_->isTelling());
        notifier_->endOfRun();
        co_return !center_.added.empty();
    };
    EXPECT_EQ(test::runTask(ending()), std::optional<bool>(true));
    EXPECT_TRUE(toldOnDisk(records));
    EXPECT_EQ(sound_.playCalls, 1);
}

TEST_F(PurchaseSoundNotifierTest, OneLinePerSourceAndCurrencyWithExactSums) {
    notifier_->notifyNewPurchases({stripe("pi_1", 1999, "usd"), stripe("pi_2", 1, "USD"),
                                   stripe("pi_3", 2000, "EUR", "acct_2"), revenueCat("tx_1", 0.1),
                                   revenueCat("tx_2", 0.2),
                                   revenueCat("tx_3", 1200.0, QStringLiteral("JPY"))});
    deliver();
    ASSERT_EQ(center_.added.size(), 1u);
    EXPECT_EQ(center_.added.front().content.body,
              QStringLiteral("RevenueCat · 1 purchase · ¥1,200\n"
                             "RevenueCat · 2 purchases · $0.30\n"
                             "Stripe · 1 purchase · €20.00\n"
                             "Stripe · 2 purchases · $20.00"));
}

TEST_F(PurchaseSoundNotifierTest, SinglePurchaseHasTheSingleTitle) {
    notifier_->notifyNewPurchases({stripe("pi_1", 123456)});
    deliver();
    ASSERT_EQ(center_.added.size(), 1u);
    EXPECT_EQ(center_.added.front().content.title,
              QStringLiteral("Cha-ching! 🐠 Someone just fed the vemba."));
    EXPECT_EQ(center_.added.front().content.body,
              QStringLiteral("Stripe · 1 purchase · $1,234.56"));
}

TEST_F(PurchaseSoundNotifierTest, GroupsWithoutAFigureReadRevenueUnavailable) {
    const auto largest = DecimalAmount::fromMinorUnits(std::numeric_limits<std::int64_t>::max(), 2);
    PurchaseRevenue huge1 = stripe("pi_1", 0, "GBP");
    huge1.amount = largest;
    PurchaseRevenue huge2 = stripe("pi_2", 0, "GBP");
    huge2.amount = largest;
    notifier_->notifyNewPurchases({revenueCat("tx_1", std::nullopt), revenueCat("tx_2", 5.0),
                                   revenueCat("tx_3", 5.0, std::nullopt),
                                   revenueCat("tx_4", 5.0, QStringLiteral("")), huge1, huge2});
    deliver();
    ASSERT_EQ(center_.added.size(), 1u);
    // One missing price spoils its whole group; no currency gives the group "" and no figure; an
    // overflowing sum gives no figure rather than a wrong one.
    EXPECT_EQ(center_.added.front().content.body,
              QStringLiteral("RevenueCat · 2 purchases · revenue unavailable\n"
                             "RevenueCat · 2 purchases · revenue unavailable\n"
                             "Stripe · 2 purchases · revenue unavailable"));
}

TEST_F(PurchaseSoundNotifierTest, UnknownCurrencyCodeFallsBackToPlainText) {
    notifier_->notifyNewPurchases({revenueCat("tx_1", 12.5, QStringLiteral("XYZW"))});
    deliver();
    ASSERT_EQ(center_.added.size(), 1u);
    EXPECT_EQ(center_.added.front().content.body,
              QStringLiteral("RevenueCat · 1 purchase · 12.5 XYZW"));
}

TEST_F(PurchaseSoundNotifierTest, NothingIsQueuedWhileOffOrForMutedSources) {
    defaults_->setString(QStringLiteral("notifications.mutedStripeAccountIDs"),
                         QStringLiteral("acct_muted"));
    notifier_->notifyNewPurchases({stripe("pi_1", 100, "USD", "acct_muted")});
    notifier_->notifyNewPurchases({});
    EXPECT_FALSE(notifier_->hasPendingDelivery());

    notifier_->notifyNewPurchases({stripe("pi_2", 100, "USD", "acct_muted"), stripe("pi_3", 100)});
    ASSERT_EQ(notifier_->pendingPurchases().size(), 1u);
    EXPECT_EQ(notifier_->pendingPurchases().front().id, QStringLiteral("pi_3"));
    deliver();

    defaults_->setBool(alertsKey, false);
    notifier_->notifyNewPurchases({stripe("pi_4", 100)});
    EXPECT_FALSE(notifier_->hasPendingDelivery());
    EXPECT_EQ(sleep_.requested().size(), 1u);
}

TEST_F(PurchaseSoundNotifierTest, SwitchingOffWithinTheWindowSuppressesTheBatch) {
    notifier_->notifyNewPurchases({stripe("pi_1", 100)});
    defaults_->setBool(alertsKey, false);
    deliver();
    EXPECT_TRUE(center_.added.empty());
    EXPECT_EQ(sound_.playCalls, 0);
    EXPECT_TRUE(notifier_->pendingPurchases().empty());
}

// A refresh cycle holds its alert until RevenueCat's activity load, which comes seconds after
// Stripe's purchases, has settled: one notification and one chime for the whole cycle.
TEST_F(PurchaseSoundNotifierTest, ACycleWaitsForItsRevenueCatActivityLoad) {
    auto hold = notifier_->holdForRevenueCatActivity();
    notifier_->notifyNewPurchases({stripe("pi_1", 1000, "EUR")});
    deliver();  // the half second is over, the activity load is not
    EXPECT_TRUE(center_.added.empty());
    EXPECT_EQ(sleep_.requested(),
              (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500),
                                                      std::chrono::milliseconds(9000)}));
    // Its purchases join the batch still waiting; settling delivers at once.
    notifier_->notifyNewPurchases({revenueCat("tx_1", 4.99)});
    EXPECT_TRUE(notifier_->hasPendingDelivery());
    EXPECT_EQ(notifier_->pendingPurchases().size(), 2u);
    hold.release();
    EXPECT_EQ(notifier_->revenueCatActivityHolds(), 0);
    ASSERT_EQ(center_.added.size(), 1u);
    EXPECT_EQ(center_.added.front().content.body, QStringLiteral("RevenueCat · 1 purchase · $4.99\n"
                                                                 "Stripe · 1 purchase · €10.00"));
    EXPECT_EQ(sound_.playCalls, 1);
    // The wait's own end, later, changes nothing.
    deliver();
    EXPECT_EQ(center_.added.size(), 1u);
    EXPECT_EQ(sound_.playCalls, 1);
}

// Either side may settle first: a batch waits for the last hold of its cycle, Stripe's payments
// included, and goes out once with both sides' purchases.
TEST_F(PurchaseSoundNotifierTest, ACycleWaitsForWhicheverSideSettlesLast) {
    auto payments = notifier_->holdForStripePayments();
    auto activity = notifier_->holdForRevenueCatActivity();
    notifier_->notifyNewPurchases({revenueCat("tx_1", 4.99)});
    activity.release();
    deliver();  // the half second is over, Stripe's payments are not in
    EXPECT_TRUE(center_.added.empty());
    EXPECT_EQ(notifier_->stripePaymentHolds(), 1);
    notifier_->notifyNewPurchases({stripe("pi_1", 1000, "EUR")});
    payments.release();
    ASSERT_EQ(center_.added.size(), 1u);
    EXPECT_EQ(center_.added.front().content.body, QStringLiteral("RevenueCat · 1 purchase · $4.99\n"
                                                                 "Stripe · 1 purchase · €10.00"));
    EXPECT_EQ(sound_.playCalls, 1);
    deliver();  // the wait's own end
    EXPECT_EQ(center_.added.size(), 1u);
}

// A load whose step runs on for many seconds hands its lookups over as it goes: whatever they
// bring joins the batch until the load settles or the wait ends, so a step's first lookups,
// handed over alone, do not part the cycle's alert in two. What a load brings after that is an
// alert of its own.
TEST_F(PurchaseSoundNotifierTest, ALongActivityStepsPurchasesJoinTheBatchUntilTheWaitEnds) {
    auto activity = notifier_->holdForRevenueCatActivity();
    auto payments = notifier_->holdForStripePayments();
    notifier_->notifyNewPurchases({stripe("pi_1", 1000, "EUR")});
    deliver();
    payments.release();
    notifier_->notifyNewPurchases({});  // the step's first lookup, nothing new
    notifier_->notifyNewPurchases({revenueCat("tx_1", 4.99)});
    EXPECT_TRUE(center_.added.empty());
    deliver();  // nine seconds, and the step goes on
    ASSERT_EQ(center_.added.size(), 1u);
    EXPECT_EQ(center_.added.front().content.body, QStringLiteral("RevenueCat · 1 purchase · $4.99\n"
                                                                 "Stripe · 1 purchase · €10.00"));
    EXPECT_EQ(notifier_->revenueCatActivityHolds(), 1);

    notifier_->notifyNewPurchases({revenueCat("tx_2", 4.99)});
    deliver();  // its half second
    EXPECT_EQ(center_.added.size(), 1u);
    activity.release();
    ASSERT_EQ(center_.added.size(), 2u);
    EXPECT_EQ(center_.added.back().content.body, QStringLiteral("RevenueCat · 1 purchase · $4.99"));
    EXPECT_EQ(sound_.playCalls, 2);
    sleep_.drain();
}

TEST_F(PurchaseSoundNotifierTest, TheWaitForAnActivityLoadIsBounded) {
    std::optional<PurchaseSoundNotifier::CycleHold> hold = notifier_->holdForRevenueCatActivity();
    notifier_->notifyNewPurchases({stripe("pi_1", 1000, "EUR")});
    deliver();
    EXPECT_TRUE(center_.added.empty());
    deliver();  // nine more seconds, and the load has not settled
    ASSERT_EQ(center_.added.size(), 1u);
    EXPECT_EQ(sound_.playCalls, 1);
    EXPECT_EQ(notifier_->revenueCatActivityHolds(), 1);

    // A hold let go with nothing waiting, and a cycle's hold that outlives the notifier, change
    // nothing.
    hold.reset();
    EXPECT_EQ(notifier_->revenueCatActivityHolds(), 0);
    notifier_->notifyNewPurchases({stripe("pi_2", 1000, "EUR")});
    deliver();
    EXPECT_EQ(center_.added.size(), 2u);
    PurchaseSoundNotifier::CycleHold late = notifier_->holdForRevenueCatActivity();
    notifier_.reset();
    late.release();
}

// At delivery time the banners must still be allowed; otherwise alerts switch themselves off.
struct DeliveryCase {
    std::string name;
    NotificationSettings settings;
    bool delivered;
};

class PurchaseDeliveryPermission : public PurchaseSoundNotifierTest,
                                   public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(PurchaseDeliveryPermission, DeliversOnlyWithBanners) {
    center_.settings = GetParam().settings;
    notifier_->notifyNewPurchases({stripe("pi_1", 100)});
    deliver();
    EXPECT_EQ(center_.added.size(), GetParam().delivered ? 1u : 0u);
    EXPECT_EQ(sound_.playCalls, GetParam().delivered ? 1 : 0);
    EXPECT_EQ(defaults_->boolean(alertsKey), GetParam().delivered);
}

NotificationSettings settingsWith(NotificationAuthorizationStatus status,
                                  NotificationSetting alert = NotificationSetting::enabled,
                                  NotificationAlertStyle style = NotificationAlertStyle::banner) {
    return {status, alert, NotificationSetting::enabled, style};
}

using Status = NotificationAuthorizationStatus;

INSTANTIATE_TEST_SUITE_P(
    Cases, PurchaseDeliveryPermission,
    ::testing::Values(
        DeliveryCase{"Authorized", settingsWith(Status::authorized), true},
        DeliveryCase{"Provisional", settingsWith(Status::provisional), true},
        DeliveryCase{"Ephemeral", settingsWith(Status::ephemeral), true},
        DeliveryCase{"Denied", FakeNotificationCenter::withStatus(Status::denied), false},
        DeliveryCase{"NotDetermined", FakeNotificationCenter::withStatus(Status::notDetermined),
                     false},
        DeliveryCase{"PersistentAlertStyle",
                     settingsWith(Status::authorized, NotificationSetting::enabled,
                                  NotificationAlertStyle::alert),
                     false},
        DeliveryCase{"NoAlertStyle",
                     settingsWith(Status::authorized, NotificationSetting::enabled,
                                  NotificationAlertStyle::none),
                     false},
        DeliveryCase{"AlertsSwitchedOff",
                     settingsWith(Status::authorized, NotificationSetting::disabled), false}),
    [](const auto& testCase) { return testCase.param.name; });

TEST_F(PurchaseSoundNotifierTest, FailuresAreLoggedAndTheRestGoesOn) {
    center_.addFailure = NotificationError{QStringLiteral("org.freedesktop.DBus.Error.NoReply")};
    sound_.plays = false;
    notifier_->notifyNewPurchases({stripe("pi_1", 100)});
    deliver();
    EXPECT_EQ(log_, (std::vector<QString>{
                        QStringLiteral("VembaKrolt could not play its bundled notification sound."),
                        QStringLiteral("VembaKrolt could not schedule a purchase notification: "
                                       "org.freedesktop.DBus.Error.NoReply")}));
    // A failed post does not switch alerts off.
    EXPECT_EQ(defaults_->boolean(alertsKey), true);

    // A chime that started but never reached the speakers is reported later, once.
    log_.clear();
    sound_.plays = true;
    center_.addFailure.reset();
    notifier_->notifyNewPurchases({stripe("pi_2", 100)});
    deliver();
    EXPECT_TRUE(log_.empty());
    sound_.failStartedPlay();
    EXPECT_EQ(log_, std::vector<QString>{QStringLiteral(
                        "VembaKrolt could not play its bundled notification sound.")});

    log_.clear();
    sound_.loads = false;
    notifier_->playNotificationSound();
    EXPECT_EQ(log_, std::vector<QString>{QStringLiteral(
                        "VembaKrolt could not load its bundled notification sound.")});
}

TEST_F(PurchaseSoundNotifierTest, NotifierGoneBeforeTheWindowEndsDeliversNothing) {
    notifier_->notifyNewPurchases({stripe("pi_1", 100)});
    notifier_.reset();
    deliver();
    EXPECT_TRUE(center_.added.empty());
}

// --- Permission operations ---

struct RequestCase {
    std::string name;
    NotificationSettings settings;
    std::expected<bool, NotificationError> answer;  // to a prompt, if one is shown
    bool prompts;
    bool result;
};

class PurchasePermissionRequest : public PurchaseSoundNotifierTest,
                                  public ::testing::WithParamInterface<RequestCase> {};

TEST_P(PurchasePermissionRequest, AsksOnlyWhenNeverAsked) {
    center_.settings = GetParam().settings;
    center_.authorizationAnswer = GetParam().answer;
    EXPECT_EQ(test::runTask(notifier_->requestAuthorization()), GetParam().result);
    ASSERT_EQ(center_.authorizationRequests.size(), GetParam().prompts ? 1u : 0u);
    if (GetParam().prompts) {
        EXPECT_TRUE(center_.authorizationRequests.front().alert);
        EXPECT_TRUE(center_.authorizationRequests.front().sound);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PurchasePermissionRequest,
    ::testing::Values(
        RequestCase{"AuthorizedWithBanners", settingsWith(Status::authorized), true, false, true},
        RequestCase{"AuthorizedAsPersistentAlerts",
                    settingsWith(Status::authorized, NotificationSetting::enabled,
                                 NotificationAlertStyle::alert),
                    true, false, false},
        RequestCase{"ProvisionalWithBanners", settingsWith(Status::provisional), true, false, true},
        RequestCase{"DeniedBefore", FakeNotificationCenter::withStatus(Status::denied), true, false,
                    false},
        RequestCase{"FreshAndGranted", FakeNotificationCenter::withStatus(Status::notDetermined),
                    true, true, true},
        RequestCase{"FreshAndRefused", FakeNotificationCenter::withStatus(Status::notDetermined),
                    false, true, false},
        RequestCase{"FreshAndRequestFails",
                    FakeNotificationCenter::withStatus(Status::notDetermined),
                    std::unexpected(NotificationError{QStringLiteral("failed")}), true, false}),
    [](const auto& testCase) { return testCase.param.name; });

TEST_F(PurchaseSoundNotifierTest, GrantedButPersistentAlertsIsNotEnough) {
    center_.settings = FakeNotificationCenter::withStatus(Status::notDetermined);
    center_.settingsAfterGrant = settingsWith(Status::authorized, NotificationSetting::enabled,
                                              NotificationAlertStyle::alert);
    EXPECT_EQ(test::runTask(notifier_->requestAuthorization()), false);
}

TEST_F(PurchaseSoundNotifierTest, TestNotificationPlaysTheChimeAndPostsTheTestBanner) {
    EXPECT_EQ(test::runTask(notifier_->postTestNotification()), true);
    ASSERT_EQ(center_.added.size(), 1u);
    const NotificationRequest& posted = center_.added.front();
    EXPECT_TRUE(posted.identifier.startsWith(QStringLiteral("vembakrolt.notification-test.")));
    EXPECT_FALSE(QUuid::fromString(posted.identifier.mid(29)).isNull());
    EXPECT_EQ(posted.content.title, QStringLiteral("VembaKrolt notifications are on"));
    EXPECT_EQ(posted.content.body,
              QStringLiteral("You\u2019ll see purchase and app update alerts here."));
    EXPECT_FALSE(posted.content.playsSound);
    EXPECT_EQ(sound_.playCalls, 1);

    center_.addFailure =
        NotificationError{QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown")};
    EXPECT_EQ(test::runTask(notifier_->postTestNotification()), false);
    EXPECT_EQ(log_, std::vector<QString>{
                        QStringLiteral("VembaKrolt could not schedule a notification test: "
                                       "org.freedesktop.DBus.Error.ServiceUnknown")});

    center_.settings = FakeNotificationCenter::withStatus(Status::denied);
    EXPECT_EQ(test::runTask(notifier_->postTestNotification()), false);
    EXPECT_EQ(sound_.playCalls, 2);  // no chime when nothing can be shown
}

TEST_F(PurchaseSoundNotifierTest, SoundSettingAndSettingsLauncher) {
    EXPECT_EQ(test::runTask(notifier_->notificationSoundIsAvailable()), true);
    center_.settings.soundSetting = NotificationSetting::disabled;
    EXPECT_EQ(test::runTask(notifier_->notificationSoundIsAvailable()), false);

    notifier_->openNotificationSettings();
    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(started_.front().first, QStringLiteral("/usr/bin/gnome-control-center"));
    EXPECT_EQ(started_.front().second, QStringList{QStringLiteral("notifications")});
}

}  // namespace
}  // namespace vk::test
