#pragma once

#include "platform/NotificationCenter.h"
#include "platform/NotificationSettingsLauncher.h"
#include "platform/SoundPlayer.h"
#include "platform/UserDefaults.h"
#include "reporting/PurchaseRecords.h"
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
// it is announced: for Stripe's payments cycleWait at most, for RevenueCat's activity load
// activityWait at most. The load hands its lookups over as they come (about once a second while
// its step goes on), and whatever purchases they bring join the waiting batch; a purchase that a
// load brings after that wait, one the rate budget spreads over half a minute, say, gets an alert
// of its own.
//
// A purchase is told exactly once, whatever ends the application. The caller finds it and hands
// over, beside it, the records that mark it as told (PurchaseRecords); they stay out of the store
// while the purchase waits, so no write carries them early, and are written, on the store's flush
// thread, just before the banner shows: the banner waits until they are on disk. A batch still
// waiting when the application ends (Quit, an end signal) is left untold, its records never
// written, and the next launch finds the purchases again; a batch whose records are being written
// then is shown before the end. A crash before the banner leaves the batch untold; one after it
// never repeats it, with two exceptions, where a banner later is judged worse than a banner that
// may come twice: records that could not be written (a full disk, a folder that takes no writes:
// the store says so in the log), and records still not on disk after recordsWait (a disk that
// stalls, another process holding the file's lock) or at the end of the application. The banner
// then shows without them, the log says so, and an end of the application before they reach the
// disk announces the batch again at the next launch.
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
    // The wait ends when the load settles; a long step's hand-overs join the batch meanwhile, at
    // most a second after each lookup: with nine seconds, the lookups of the first eight seconds
    // after the purchases arrived make one alert with them.
    static constexpr std::chrono::milliseconds activityWait{9000};
    // How long a banner waits for the records that mark its batch as told to reach the disk. A
    // healthy disk takes milliseconds, and a write another process's lock holds back is tried
    // again every half second; past this the banner shows without them (see above): ten seconds
    // late is still within the minute the refresh cycle takes.
    static constexpr std::chrono::milliseconds recordsWait{10000};
    // How long the end of the application waits for a batch being told to show: half of it for
    // its records to reach the disk, the rest for the banner.
    static constexpr std::chrono::milliseconds endOfRunWait{3000};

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
        // How long a banner waits for its records (a timer of the notifier's own, which goes
        // with it); tests shorten it.
        std::chrono::milliseconds recordsWait = PurchaseSoundNotifier::recordsWait;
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
    // The same for announcing: the new purchases' own snapshots stay out of the stored baseline
    // (a snapshot stored before, of a payment then still processing, stays as it was), and
    // `told` is given the records that put them there, for notifyNewPurchases().
    static std::vector<PurchaseRevenue> stripeNewPurchases(
        const std::vector<StripePaymentIntent>& payments, const QString& accountID,
        const std::shared_ptr<UserDefaults>& defaults, PurchaseRecords& told);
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
    // are off. Returns at once; the alert follows after the coalescing delay. `told` are the
    // records that mark the purchases as told: written at once when nothing is queued (alerts
    // off, muted sources, no purchases), otherwise held until the batch's banner, written just
    // before it with the store's writes reaching the disk on its flush thread, never on this one,
    // so an application killed right after the banner does not announce them again. Records of
    // a batch that alerts switched off or notifications refused let go are written then.
    void notifyNewPurchases(const std::vector<PurchaseRevenue>& purchases,
                            PurchaseRecords told = {});
    // At the end of the application (Quit, an end signal; the application's aboutToQuit calls
    // it): a batch still waiting is let go untold, and whatever comes from now on is not
    // announced; a batch whose records are being written is shown, waiting for that on this
    // thread for `bound` at most: for half of it its records may still reach the disk first.
    void endOfRun(std::chrono::milliseconds bound = endOfRunWait);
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
    // Refresh cycles whose RevenueCat activity load is still to settle.
    int revenueCatActivityHolds() const { return activityHolds_; }
    // Automatic Stripe runs whose payments are still to come.
    int stripePaymentHolds() const { return paymentHolds_; }

    // The batch waiting for delivery, in arrival order, and whether a delivery is scheduled.
    const std::vector<PurchaseRevenue>& pendingPurchases() const { return pendingPurchases_; }
    bool hasPendingDelivery() const { return deliveryScheduled_; }
    // A batch's records are being written, its banner about to show.
    bool isTelling() const { return tellings_ > 0; }

    // Resumes a delivery waiting for the rest of its cycle, once: when the last hold goes or when
    // the wait's time is up, whichever comes first.
    struct CycleWakeup;

Q_SIGNALS:
    // A batch's banner was handed to the notification centre, its records written before it.
    void purchasesTold();

private:
    QCoro::Task<> deliverPendingPurchases();
    QCoro::Task<> tell(std::vector<PurchaseRevenue> batch, std::vector<PurchaseRecords> records);
    static void write(const std::vector<PurchaseRecords>& records);
    void releaseHold(CycleHold::Side side);
    // The waiting batch has all of its cycle it waits for: no Stripe payments to come, and the
    // activity load settled.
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
    std::chrono::milliseconds recordsWait_;

    std::vector<PurchaseRevenue> pendingPurchases_;
    QSet<QString> pendingPurchaseIDs_;
    // The records that mark the pending purchases as told, not yet written.
    std::vector<PurchaseRecords> pendingRecords_;
    bool deliveryScheduled_ = false;
    int tellings_ = 0;
    bool ending_ = false;
    int activityHolds_ = 0;
    int paymentHolds_ = 0;
    std::shared_ptr<CycleWakeup> cycleWakeup_;
    // The banners waiting for their records to reach the disk: the end of the application shows
    // them.
    std::vector<std::shared_ptr<CycleWakeup>> recordsWakeups_;
};

}  // namespace vk
