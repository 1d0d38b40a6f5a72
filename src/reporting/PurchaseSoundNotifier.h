#pragma once

#include "platform/NotificationCenter.h"
#include "platform/NotificationSettingsLauncher.h"
#include "platform/SoundPlayer.h"
#include "platform/UserDefaults.h"
#include "reporting/PurchaseRevenue.h"
#include "reporting/RevenueCatPurchaseLedger.h"
#include "revenuecat/RevenueCatCustomerEvent.h"
#include "stripe/StripePaymentIntent.h"

#include <QObject>
#include <QPointer>
#include <QSet>

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace vk {

// Announces new purchases with the money chime and one summary notification, and holds the
// notification-permission operations that the update alerts, the settings and the speaker button
// share.
//
// One alert per refresh cycle: the purchases that one cycle of automatic refreshes finds, Stripe's
// and RevenueCat's, are announced together, with one chime. Purchases are collected for half a
// second after the first of them arrives. Either provider may answer first: RevenueCat's activity
// feed, which carries its purchases, is read once the cycle's Stripe refresh has settled the
// currency and may end seconds after Stripe's purchases have arrived, or it may settle before a
// slow Stripe answer (or a retry) brings Stripe's. So each side holds the delivery while its part
// of the cycle is still to come or under way: the refresh coordinator for the cycle's activity
// load (holdForRevenueCatActivity()), the Stripe model for an automatic run's payments
// (holdForStripePayments()). A batch whose half second is over waits for every hold to go before
// it is announced: for Stripe's payments cycleWait at most; for RevenueCat's activity load until
// that load hands over lookups (revenueCatLooksHandedOver(), about once a second while its step
// goes on, the first right after its first lookup), activityWait at most. A purchase that a
// later hand-over of the same load brings gets an alert of its own: a Stripe alert never waits
// for the whole of a step that the rate budget spreads over half a minute.
//
// New purchases are told from old ones by a baseline per Stripe account and per RevenueCat
// project in a defaults store; those functions are static and need no instance. The activity
// feed, which looks at a project's customers a few hundred at a time, decides with
// RevenueCatPurchaseLedger, which keeps the same baseline and when each customer was looked at.
// Announcing keeps state (the batch waiting for delivery, the formatter cache), so the application
// makes one notifier and hands it to the reporting models. Everything runs on the main thread.
class PurchaseSoundNotifier final : public QObject {
    Q_OBJECT
public:
    static constexpr auto stripeSource = "Stripe";
    static constexpr auto revenueCatSource = "RevenueCat";
    static constexpr auto testNotificationIdentifierPrefix = "vembakrolt.notification-test.";

    static constexpr std::size_t stripeBaselineLimit = 500;
    static constexpr std::size_t revenueCatBaselineLimit = RevenueCatPurchaseLedger::baselineLimit;
    // Purchases handed over within this time of the first give one alert.
    static constexpr std::chrono::milliseconds coalescingDelay{500};
    // The longest a batch waits, after the coalescing delay, for the rest of its refresh cycle
    // (RevenueCat's activity load, Stripe's payments) to settle.
    static constexpr std::chrono::milliseconds cycleWait{3000};
    // The longest a batch waits, after the coalescing delay, for the RevenueCat activity load of
    // its cycle to hand over its first lookups. The load starts once the cycle's Stripe refresh
    // has settled the currency, reads the grant and, at the start of a pass, the customer list:
    // a few seconds on a busy computer.
    static constexpr std::chrono::milliseconds activityWait{8000};

    // Waits the given time (the real one: a timer). Tests pass a gate they open by hand.
    using Sleep = std::function<QCoro::Task<>(std::chrono::milliseconds)>;
    // Receives each process-log line (the real one: the system log, category "notifications").
    using LogSink = std::function<void(const QString& line)>;

    struct Services {
        NotificationCenter* notificationCenter = nullptr;  // not owned; outlives the notifier
        SoundPlayer* soundPlayer = nullptr;  // not owned; alive while the notifier announces
        NotificationSettingsLauncher* settingsLauncher = nullptr;  // not owned; may be null
        std::shared_ptr<UserDefaults> standardDefaults;  // the alert switch and mute lists
        Sleep sleep;                                     // empty: a real timer
        LogSink log;                                     // empty: the system log
    };

    explicit PurchaseSoundNotifier(Services services, QObject* parent = nullptr);
    ~PurchaseSoundNotifier() override;

    // --- Baselines (no instance needed) ---

    // New succeeded payments of `accountID` since the stored baseline, in payment order. The
    // first call for an account only stores the baseline and returns nothing. The baseline is
    // updated either way (the newest 500 payments by creation time).
    static std::vector<PurchaseRevenue> stripeNewPurchases(
        const std::vector<StripePaymentIntent>& payments, const QString& accountID,
        UserDefaults& defaults);
    // New purchase and renewal events of `projectID` since the stored baseline, in event order;
    // the first call only stores the baseline. Keeps the newest 1,000 events. Decided by
    // RevenueCatPurchaseLedger on the events alone (its rules 1 and 2): the baseline's floor
    // rises as it lets events go and the customers' looks stay, so the activity feed's ledger
    // finds its invariants intact. The feed itself decides through its ledger, which also weighs
    // when each customer was looked at.
    static std::vector<PurchaseRevenue> revenueCatNewPurchases(
        const std::vector<RevenueCatCustomerEvent>& events, const QString& projectID,
        UserDefaults& defaults);
    // False when `id` is on the mute list of `source` ("Stripe" or "RevenueCat"); true otherwise.
    static bool isSourceEnabled(const QString& source, const QString& id,
                                const UserDefaults& defaults);
    // The purchase-alert switch of a store (false when absent).
    static bool isEnabled(const UserDefaults& defaults);

    // --- Announcing (this instance) ---

    // The switch in the standard store.
    bool isEnabled() const;
    // Queues the purchases of unmuted sources for one coalesced alert; does nothing while alerts
    // are off. Returns at once; the alert follows after the coalescing delay. `recordedIn` is the
    // store whose baseline records them as told (the standard store when none is given): the
    // alert shows only once that store's writes have reached the disk, so an application killed
    // right after the banner does not announce them again at its next launch. The disk is waited
    // for on the store's flush thread, never on this one.
    void notifyNewPurchases(const std::vector<PurchaseRevenue>& purchases,
                            std::shared_ptr<UserDefaults> recordedIn = nullptr);
    // Plays the money chime from its start.
    void playNotificationSound();
    // Notifications may be shown as banners.
    QCoro::Task<bool> notificationAuthorizationIsAvailable();
    // Asks for permission when it was never asked; true when banners may be shown.
    QCoro::Task<bool> requestAuthorization();
    // Plays the chime and posts the test banner; true when it was scheduled.
    QCoro::Task<bool> postTestNotification();
    // Opens the desktop's notification settings for this application, when it has any.
    // Opens the desktop's notification settings; false when no settings program of this desktop
    // was found or it did not start (callers then tell the user so).
    bool openNotificationSettings();
    // The notification sound setting is on.
    QCoro::Task<bool> notificationSoundIsAvailable();

    // Held for one provider's part of a refresh cycle until that part has settled: while any hold
    // is out, a batch waits for it (cycleWait at most). Releasing it (letting it go out of scope)
    // delivers a batch that was waiting only for it. It may outlive the notifier.
    class CycleHold {
    public:
        CycleHold() = default;
        ~CycleHold();
        CycleHold(CycleHold&& other) noexcept;
        CycleHold& operator=(CycleHold&& other) noexcept;
        CycleHold(const CycleHold&) = delete;
        CycleHold& operator=(const CycleHold&) = delete;

        void release();

    private:
        friend class PurchaseSoundNotifier;
        enum class Side { revenueCatActivity, stripePayments };
        CycleHold(PurchaseSoundNotifier* notifier, Side side);
        QPointer<PurchaseSoundNotifier> notifier_;
        Side side_ = Side::revenueCatActivity;
    };
    // Taken by a refresh cycle at its start, let go once its RevenueCat activity load has settled.
    CycleHold holdForRevenueCatActivity();
    // Taken by an automatic Stripe run (or one owed) at its start, let go once its payments have
    // been read and handed over.
    CycleHold holdForStripePayments();
    // The RevenueCat activity load handed over what its lookups found (whatever purchases the
    // ledger made of them, which came through notifyNewPurchases() first): a batch that waits
    // for the activity load goes out now, once Stripe's payments are in.
    void revenueCatLooksHandedOver();
    // Refresh cycles whose RevenueCat activity load is still to settle.
    int revenueCatActivityHolds() const { return activityHolds_; }
    // Automatic Stripe runs whose payments are still to come.
    int stripePaymentHolds() const { return paymentHolds_; }

    // The batch waiting for delivery, in arrival order, and whether a delivery is scheduled.
    const std::vector<PurchaseRevenue>& pendingPurchases() const { return pendingPurchases_; }
    bool hasPendingDelivery() const { return deliveryScheduled_; }

    // Resumes a delivery waiting for the rest of its cycle, once: when the last hold goes or when
    // the wait's time is up, whichever comes first.
    struct CycleWakeup;

private:
    QCoro::Task<> deliverPendingPurchases();
    void releaseHold(CycleHold::Side side);
    // The waiting batch has all of its cycle it waits for: no Stripe payments to come, and the
    // activity load settled or handed over lookups since the batch began.
    bool cycleSettled() const;
    void wakeIfCycleSettled();
    static QCoro::Task<> endCycleWaitAfter(Sleep sleep, std::chrono::milliseconds wait,
                                           std::shared_ptr<CycleWakeup> wakeup);
    QCoro::Task<> postNotification(std::vector<PurchaseRevenue> purchases);
    static QString format(const DecimalAmount& amount, const QString& currency);
    void log(const QString& line) const;

    NotificationCenter& center_;
    SoundPlayer& sound_;
    NotificationSettingsLauncher* settingsLauncher_;
    std::shared_ptr<UserDefaults> standard_;
    Sleep sleep_;
    LogSink log_;

    std::vector<PurchaseRevenue> pendingPurchases_;
    QSet<QString> pendingPurchaseIDs_;
    // The stores whose baselines record the pending purchases.
    std::vector<std::shared_ptr<UserDefaults>> pendingRecords_;
    bool deliveryScheduled_ = false;
    int activityHolds_ = 0;
    int paymentHolds_ = 0;
    // Hand-overs of the activity load so far, and their count when the waiting batch began.
    std::uint64_t lookHandOvers_ = 0;
    std::uint64_t batchLookHandOvers_ = 0;
    std::shared_ptr<CycleWakeup> cycleWakeup_;
};

}  // namespace vk
