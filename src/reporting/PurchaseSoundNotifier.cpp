#include "reporting/PurchaseSoundNotifier.h"

#include "platform/CurrencyFormatter.h"
#include "platform/SystemLog.h"
#include "reporting/PurchaseBaselineCoding.h"
#include "reporting/RevenueCatPurchaseLedger.h"
#include "stripe/StripeMoney.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <QCoroFuture>
#include <QCoroTimer>

#include <algorithm>
#include <array>
#include <coroutine>
#include <optional>
#include <unordered_map>
#include <utility>

namespace vk {

namespace {

QString text(const char* value) {
    return QString::fromLatin1(value);
}

const QString succeededStatus = QStringLiteral("succeeded");

bool allowsBanners(NotificationAuthorizationStatus status) {
    return status == NotificationAuthorizationStatus::authorized ||
           status == NotificationAuthorizationStatus::provisional ||
           status == NotificationAuthorizationStatus::ephemeral;
}

// Alerts are on and slide away as banners; alerts that stay on screen do not count, since a
// stream of purchases would pile up on the user's screen.
bool hasVisibleAlertPermission(const NotificationSettings& settings) {
    return settings.alertSetting == NotificationSetting::enabled &&
           settings.alertStyle == NotificationAlertStyle::banner;
}

QString newUuidText() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

}  // namespace

PurchaseSoundNotifier::PurchaseSoundNotifier(Services services, QObject* parent)
    : QObject(parent),
      center_(*services.notificationCenter),
      sound_(*services.soundPlayer),
      settingsLauncher_(services.settingsLauncher),
      standard_(std::move(services.standardDefaults)),
      sleep_(std::move(services.sleep)),
      log_(std::move(services.log)),
      recordsWait_(services.recordsWait) {
    if (!sleep_) {
        sleep_ = [](std::chrono::milliseconds duration) -> QCoro::Task<> {
            co_await QCoro::sleepFor(duration);
        };
    }
    if (!log_) {
        log_ = [systemLog = SystemLog(QStringLiteral("notifications"))](const QString& line) {
            systemLog.error(line);
        };
    }
    if (QCoreApplication* application = QCoreApplication::instance()) {
        // Quit, an end signal and the session's end all leave the event loop through here.
        connect(application, &QCoreApplication::aboutToQuit, this, [this] { endOfRun(); });
    }
    // A chime that started but did not play to its end is known only later.
    sound_.setPlaybackFailureHandler([self = QPointer<PurchaseSoundNotifier>(this)] {
        if (self) {
            self->log(QStringLiteral("VembaKrolt could not play its bundled notification sound."));
        }
    });
}

// The player is not touched here: the application may have destroyed it already (it is a member
// there, and the notifier one of its children), and the failure handler checks that the notifier
// still exists before it logs.
PurchaseSoundNotifier::~PurchaseSoundNotifier() = default;

// --- One alert per refresh cycle ---

struct PurchaseSoundNotifier::CycleWakeup {
    bool fired = false;
    std::coroutine_handle<> waiter;

    void fire() {
        if (fired) {
            return;
        }
        fired = true;
        if (const std::coroutine_handle<> handle = std::exchange(waiter, {})) {
            handle.resume();
        }
    }
};

namespace {

// Awaits the wake-up it shares (the coroutine machinery may copy an awaiter it is handed).
struct CycleWakeupAwaiter {
    std::shared_ptr<PurchaseSoundNotifier::CycleWakeup> wakeup;

    bool await_ready() const noexcept { return wakeup->fired; }
    void await_suspend(std::coroutine_handle<> handle) const { wakeup->waiter = handle; }
    void await_resume() const noexcept {}
};

}  // namespace

PurchaseSoundNotifier::CycleHold::CycleHold(PurchaseSoundNotifier* notifier, Side side)
    : notifier_(notifier), side_(side) {}

PurchaseSoundNotifier::CycleHold::~CycleHold() {
    release();
}

PurchaseSoundNotifier::CycleHold::CycleHold(CycleHold&& other) noexcept
    : notifier_(std::move(other.notifier_)), side_(other.side_) {
    other.notifier_.clear();
}

PurchaseSoundNotifier::CycleHold& PurchaseSoundNotifier::CycleHold::operator=(
    CycleHold&& other) noexcept {
    if (this != &other) {
        release();
        notifier_ = other.notifier_;
        side_ = other.side_;
        other.notifier_.clear();
    }
    return *this;
}

void PurchaseSoundNotifier::CycleHold::release() {
    const QPointer<PurchaseSoundNotifier> notifier = notifier_;
    notifier_.clear();
    if (notifier) {
        notifier->releaseHold(side_);
    }
}

PurchaseSoundNotifier::CycleHold PurchaseSoundNotifier::holdForRevenueCatActivity() {
    ++activityHolds_;
    return CycleHold(this, CycleHold::Side::revenueCatActivity);
}

PurchaseSoundNotifier::CycleHold PurchaseSoundNotifier::holdForStripePayments() {
    ++paymentHolds_;
    return CycleHold(this, CycleHold::Side::stripePayments);
}

void PurchaseSoundNotifier::releaseHold(CycleHold::Side side) {
    int& holds = side == CycleHold::Side::stripePayments ? paymentHolds_ : activityHolds_;
    if (holds > 0) {
        --holds;
    }
    wakeIfCycleSettled();
}

bool PurchaseSoundNotifier::cycleSettled() const {
    return paymentHolds_ == 0 && activityHolds_ == 0;
}

void PurchaseSoundNotifier::wakeIfCycleSettled() {
    if (cycleWakeup_ && cycleSettled()) {
        std::exchange(cycleWakeup_, {})->fire();
    }
}

QCoro::Task<> PurchaseSoundNotifier::endCycleWaitAfter(Sleep sleep, std::chrono::milliseconds wait,
                                                       std::shared_ptr<CycleWakeup> wakeup) {
    co_await sleep(wait);
    wakeup->fire();
}

// --- Baselines ---

namespace {

std::optional<std::vector<StripePaymentSnapshot>> storedStripeSnapshots(
    const UserDefaults& defaults, const QString& accountID) {
    if (const auto data = defaults.stored(preference::stripePurchaseSnapshot, accountID)) {
        return purchasebaseline::decodeStripeSnapshots(*data);
    }
    return std::nullopt;
}

// The stored snapshots with `added` merged in, each replacing an older snapshot of its payment,
// stored as the newest `limit` by creation time.
void storeStripeSnapshots(UserDefaults& defaults, const QString& accountID,
                          std::vector<StripePaymentSnapshot> stored,
                          std::vector<StripePaymentSnapshot> added, std::size_t limit) {
    std::vector<StripePaymentSnapshot> merged;
    std::unordered_map<QString, std::size_t> positionByID;
    const auto merge = [&](StripePaymentSnapshot snapshot) {
        const auto [position, inserted] = positionByID.try_emplace(snapshot.id, merged.size());
        if (inserted) {
            merged.push_back(std::move(snapshot));
        } else {
            merged[position->second] = std::move(snapshot);
        }
    };
    for (StripePaymentSnapshot& snapshot : stored) {
        merge(std::move(snapshot));
    }
    for (StripePaymentSnapshot& snapshot : added) {
        merge(std::move(snapshot));
    }
    std::stable_sort(merged.begin(), merged.end(),
                     [](const StripePaymentSnapshot& left, const StripePaymentSnapshot& right) {
                         return left.created > right.created;
                     });
    if (merged.size() > limit) {
        merged.resize(limit);
    }
    if (const auto encoded = purchasebaseline::encodeStripeSnapshots(merged)) {
        defaults.set(preference::stripePurchaseSnapshot, accountID, *encoded);
    }
}

// The new purchases among `payments`; stores the baseline, leaving the new purchases' own
// snapshots out when `withheld` takes them.
std::vector<PurchaseRevenue> findStripePurchases(const std::vector<StripePaymentIntent>& payments,
                                                 const QString& accountID, UserDefaults& defaults,
                                                 std::vector<StripePaymentSnapshot>* withheld) {
    std::optional<std::vector<StripePaymentSnapshot>> stored =
        storedStripeSnapshots(defaults, accountID);
    std::vector<PurchaseRevenue> purchases;
    std::vector<StripePaymentSnapshot> snapshots;
    std::unordered_map<QString, QString> statusByID;
    if (stored) {
        for (const StripePaymentSnapshot& snapshot : *stored) {
            statusByID.insert_or_assign(snapshot.id, snapshot.status);
        }
    }
    for (const StripePaymentIntent& payment : payments) {
        StripePaymentSnapshot snapshot{payment.id, payment.status, payment.created};
        const auto known = statusByID.find(payment.id);
        const bool isNew = stored && payment.status == succeededStatus &&
                           payment.amount_received > 0 &&
                           (known == statusByID.end() || known->second != succeededStatus);
        if (isNew) {
            const QString currency = payment.currency.toUpper();
            purchases.push_back(PurchaseRevenue{
                payment.id, text(PurchaseSoundNotifier::stripeSource), accountID,
                DecimalAmount::fromMinorUnits(payment.amount_received,
                                              StripeMoney::minorUnitExponent(currency)),
                currency});
        }
        if (isNew && withheld != nullptr) {
            withheld->push_back(std::move(snapshot));
        } else {
            snapshots.push_back(std::move(snapshot));
        }
    }
    storeStripeSnapshots(defaults, accountID, stored.value_or(std::vector<StripePaymentSnapshot>{}),
                         std::move(snapshots), PurchaseSoundNotifier::stripeBaselineLimit);
    return purchases;
}

}  // namespace

std::vector<PurchaseRevenue> PurchaseSoundNotifier::stripeNewPurchases(
    const std::vector<StripePaymentIntent>& payments, const QString& accountID,
    UserDefaults& defaults) {
    return findStripePurchases(payments, accountID, defaults, nullptr);
}

std::vector<PurchaseRevenue> PurchaseSoundNotifier::stripeNewPurchases(
    const std::vector<StripePaymentIntent>& payments, const QString& accountID,
    const std::shared_ptr<UserDefaults>& defaults, PurchaseRecords& told) {
    std::vector<StripePaymentSnapshot> withheld;
    std::vector<PurchaseRevenue> purchases =
        findStripePurchases(payments, accountID, *defaults, &withheld);
    told = PurchaseRecords{};
    if (!withheld.empty()) {
        // Merged into the baseline as it is when they are told: a later run may have stored it
        // again meanwhile, still without them.
        told.store = defaults;
        told.write = [store = std::weak_ptr<UserDefaults>(defaults), accountID,
                      withheld = std::move(withheld)] {
            if (const std::shared_ptr<UserDefaults> baselines = store.lock()) {
                storeStripeSnapshots(*baselines, accountID,
                                     storedStripeSnapshots(*baselines, accountID)
                                         .value_or(std::vector<StripePaymentSnapshot>{}),
                                     withheld, stripeBaselineLimit);
            }
        };
    }
    return purchases;
}

std::vector<PurchaseRevenue> PurchaseSoundNotifier::revenueCatNewPurchases(
    const std::vector<RevenueCatCustomerEvent>& events, const QString& projectID,
    UserDefaults& defaults) {
    return RevenueCatPurchaseLedger::newPurchases(events, projectID, defaults);
}

bool PurchaseSoundNotifier::isSourceEnabled(const QString& source, const QString& id,
                                            const UserDefaults& defaults) {
    const PreferenceKey<QString>* key = nullptr;
    if (source == text(stripeSource)) {
        key = &preference::mutedStripeAccountIDs;
    } else if (source == text(revenueCatSource)) {
        key = &preference::mutedRevenueCatProjectIDs;
    } else {
        return true;
    }
    const QString muted = defaults.value(*key);
    return !muted.split(QLatin1Char('\n'), Qt::SkipEmptyParts).contains(id);
}

bool PurchaseSoundNotifier::isEnabled(const UserDefaults& defaults) {
    return defaults.value(preference::purchaseAlertsEnabled);
}

// --- Announcing ---

bool PurchaseSoundNotifier::isEnabled() const {
    return isEnabled(*standard_);
}

void PurchaseSoundNotifier::notifyNewPurchases(const std::vector<PurchaseRevenue>& purchases,
                                               PurchaseRecords told) {
    if (ending_) {
        // Left untold: the next launch finds them again.
        return;
    }
    bool anyUnmuted = false;
    if (isEnabled()) {
        for (const PurchaseRevenue& purchase : purchases) {
            // Muted sources are dropped here too, whatever the caller checked.
            if (!isSourceEnabled(purchase.source, purchase.sourceID, *standard_)) {
                continue;
            }
            anyUnmuted = true;
            if (!pendingPurchaseIDs_.contains(purchase.id)) {
                pendingPurchaseIDs_.insert(purchase.id);
                pendingPurchases_.push_back(purchase);
            }
        }
    }
    if (!anyUnmuted) {
        // Nothing to announce: the purchases count as told from now on.
        write({told});
        return;
    }
    if (told) {
        pendingRecords_.push_back(std::move(told));
    }
    if (deliveryScheduled_) {
        return;
    }
    deliveryScheduled_ = true;
    // Runs on by itself; the notifier keeps no handle, only the flag above.
    deliverPendingPurchases();
}

void PurchaseSoundNotifier::write(const std::vector<PurchaseRecords>& records) {
    for (const PurchaseRecords& record : records) {
        if (record) {
            record.write();
        }
    }
}

QCoro::Task<> PurchaseSoundNotifier::deliverPendingPurchases() {
    QPointer<PurchaseSoundNotifier> self(this);
    co_await sleep_(coalescingDelay);
    if (!self || ending_) {
        co_return;
    }
    if (!cycleSettled()) {
        // The rest of this cycle's purchases (RevenueCat's or Stripe's) is still to come: they
        // join this batch. RevenueCat's activity load may take longer than Stripe's payments.
        const bool awaitsActivity = activityHolds_ > 0;
        auto wakeup = std::make_shared<CycleWakeup>();
        cycleWakeup_ = wakeup;
        // Runs on by itself and touches only the wake-up, so it may outlive the notifier.
        endCycleWaitAfter(sleep_, awaitsActivity ? activityWait : cycleWait, wakeup);
        // A named awaiter: GCC 12 destroys a braced temporary in a co_await expression twice,
        // which would release the shared wake-up once too often.
        CycleWakeupAwaiter awaiter{wakeup};
        co_await awaiter;
        if (!self || ending_) {
            co_return;
        }
        if (cycleWakeup_ == wakeup) {
            cycleWakeup_.reset();
        }
    }
    // Read again: switching alerts off within the delay suppresses the batch. Purchases that
    // come while the permission is asked still join it.
    bool available = false;
    if (isEnabled()) {
        available = co_await notificationAuthorizationIsAvailable();
        if (!self || ending_) {
            co_return;
        }
    }
    // From here on, new purchases start a new batch.
    std::vector<PurchaseRevenue> batch = std::exchange(pendingPurchases_, {});
    std::vector<PurchaseRecords> records = std::exchange(pendingRecords_, {});
    pendingPurchaseIDs_.clear();
    deliveryScheduled_ = false;
    if (!available || batch.empty()) {
        // Let go unannounced: recorded all the same, as while alerts are off.
        write(records);
        if (isEnabled() && !batch.empty()) {
            // The switch would promise alerts that cannot appear; the speaker button and the
            // settings show it off from now on.
            standard_->set(preference::purchaseAlertsEnabled, false);
        }
        co_return;
    }
    co_await tell(std::move(batch), std::move(records));
}

namespace {

// The stores' answers to whether a batch's records reached the disk: the banner's wake-up fires
// once every store has answered. Shared with the stores' callbacks, which may come after the
// notifier is gone.
struct RecordsWritten {
    std::shared_ptr<PurchaseSoundNotifier::CycleWakeup> wakeup;
    std::size_t outstanding = 0;
    bool failed = false;

    void answer(bool written) {
        failed = failed || !written;
        if (outstanding > 0 && --outstanding == 0) {
            wakeup->fire();
        }
    }
    bool onDisk() const { return outstanding == 0 && !failed; }
};

}  // namespace

// Told only once the records that mark the batch as told are on disk, and written only now: a
// banner shown and then lost with the application would come again at the next launch, and
// records written before their banner would lose the purchases with an application ended before
// it. The write happens on the stores' flush thread. A store that cannot be written (the log
// says so) does not keep the user from hearing of the purchases, nor does one whose write takes
// longer than recordsWait, nor the end of the application: a banner never shown is worse than
// one that may come twice.
QCoro::Task<> PurchaseSoundNotifier::tell(std::vector<PurchaseRevenue> batch,
                                          std::vector<PurchaseRecords> records) {
    QPointer<PurchaseSoundNotifier> self(this);
    ++tellings_;
    write(records);
    std::vector<std::shared_ptr<UserDefaults>> stores;
    for (const PurchaseRecords& record : records) {
        if (record && std::ranges::find(stores, record.store) == stores.end()) {
            stores.push_back(record.store);
        }
    }
    if (!stores.empty()) {
        auto written = std::make_shared<RecordsWritten>();
        written->wakeup = std::make_shared<CycleWakeup>();
        written->outstanding = stores.size();
        for (const std::shared_ptr<UserDefaults>& store : stores) {
            store->whenWritten([written](bool onDisk) { written->answer(onDisk); });
        }
        const std::shared_ptr<CycleWakeup> wakeup = written->wakeup;
        if (!wakeup->fired) {
            recordsWakeups_.push_back(wakeup);
            // The notifier's own timer: it goes with the notifier, leaving nothing behind.
            QTimer::singleShot(recordsWait_, this, [wakeup] { wakeup->fire(); });
            CycleWakeupAwaiter awaiter{wakeup};
            co_await awaiter;
            if (!self) {
                co_return;
            }
            std::erase(recordsWakeups_, wakeup);
        }
        if (written->failed) {
            log(
                QStringLiteral("A purchase alert shows though its records could not be written; "
                               "if VembaKrolt ends before they are, it comes again at the next "
                               "launch."));
        } else if (!written->onDisk()) {
            log(QStringLiteral("A purchase alert shows before its records reached the disk (not "
                               "written within %1 ms, or VembaKrolt ending); if VembaKrolt ends "
                               "before they do, it comes again at the next launch.")
                    .arg(recordsWait_.count()));
        }
    }
    playNotificationSound();
    co_await postNotification(std::move(batch));
    if (self) {
        --tellings_;
        Q_EMIT purchasesTold();
    }
}

void PurchaseSoundNotifier::endOfRun(std::chrono::milliseconds bound) {
    ending_ = true;
    // The waiting batch goes with its records unwritten.
    pendingPurchases_.clear();
    pendingPurchaseIDs_.clear();
    pendingRecords_.clear();
    if (cycleWakeup_) {
        std::exchange(cycleWakeup_, {})->fire();
    }
    if (tellings_ == 0) {
        return;
    }
    QEventLoop loop;
    // Records still on their way to the disk get half the bound; then the banner shows without
    // them rather than not at all (the end's own write may still take them to the disk).
    const auto showWaiting = [this] {
        for (const std::shared_ptr<CycleWakeup>& wakeup : std::exchange(recordsWakeups_, {})) {
            wakeup->fire();
        }
    };
    QTimer::singleShot(bound / 2, &loop, showWaiting);
    QTimer::singleShot(bound, &loop, &QEventLoop::quit);
    connect(this, &PurchaseSoundNotifier::purchasesTold, &loop, [this, &loop] {
        if (tellings_ == 0) {
            loop.quit();
        }
    });
    loop.exec();
}

QCoro::Task<> PurchaseSoundNotifier::postNotification(std::vector<PurchaseRevenue> purchases) {
    QPointer<PurchaseSoundNotifier> self(this);
    struct Group {
        QString source;
        QString currency;
        int count = 0;
        std::optional<DecimalAmount> sum = DecimalAmount();
        bool amountUnavailable = false;
    };
    // Ordered by the text "<source>|<CURRENCY>": all RevenueCat lines before all Stripe lines,
    // currencies in code order within a source.
    std::map<QString, Group> groups;
    for (const PurchaseRevenue& purchase : purchases) {
        const QString currency = purchase.currency.value_or(QString()).toUpper();
        Group& group = groups[purchase.source + QLatin1Char('|') + currency];
        group.source = purchase.source;
        group.currency = currency;
        ++group.count;
        if (!purchase.amount) {
            group.amountUnavailable = true;
        } else if (group.sum) {
            // An overflowing sum makes the figure unavailable rather than wrong.
            group.sum = group.sum->plus(*purchase.amount);
        }
    }

    QStringList lines;
    for (const auto& [key, group] : groups) {
        const QString amountText = group.currency.isEmpty() || group.amountUnavailable || !group.sum
                                       ? QStringLiteral("revenue unavailable")
                                       : format(*group.sum, group.currency);
        lines << group.source + QStringLiteral(" · ") + QString::number(group.count) +
                     QStringLiteral(" purchase") +
                     (group.count == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" · ") +
                     amountText;
    }

    NotificationRequest request;
    request.identifier = newUuidText();
    request.content.title = purchases.size() == 1
                                ? QStringLiteral("Cha-ching! 🐠 Someone just fed the vemba.")
                                : QStringLiteral("We need a bigger fish tank. NOW. 🐟💸");
    request.content.body = lines.join(QLatin1Char('\n'));
    request.content.playsSound = false;  // the chime played already
    const auto added = co_await center_.add(std::move(request));
    if (!self) {
        co_return;
    }
    if (!added) {
        log(QStringLiteral("VembaKrolt could not schedule a purchase notification: ") +
            added.error().description);
    }
}

QString PurchaseSoundNotifier::format(const DecimalAmount& amount, const QString& currency) {
    const std::string decimal = amount.text();
    if (auto text = CurrencyFormatter::format(decimal, currency)) {
        return *text;
    }
    return QString::fromLatin1(decimal.data(), static_cast<qsizetype>(decimal.size())) +
           QLatin1Char(' ') + currency;
}

void PurchaseSoundNotifier::playNotificationSound() {
    if (!sound_.load()) {
        log(QStringLiteral("VembaKrolt could not load its bundled notification sound."));
        return;
    }
    if (!sound_.playFromStart()) {
        log(QStringLiteral("VembaKrolt could not play its bundled notification sound."));
    }
}

QCoro::Task<bool> PurchaseSoundNotifier::notificationAuthorizationIsAvailable() {
    const NotificationSettings settings = co_await center_.notificationSettings();
    co_return allowsBanners(settings.authorizationStatus) && hasVisibleAlertPermission(settings);
}

QCoro::Task<bool> PurchaseSoundNotifier::requestAuthorization() {
    QPointer<PurchaseSoundNotifier> self(this);
    const NotificationSettings settings = co_await center_.notificationSettings();
    if (allowsBanners(settings.authorizationStatus)) {
        co_return hasVisibleAlertPermission(settings);
    }
    if (settings.authorizationStatus != NotificationAuthorizationStatus::notDetermined || !self) {
        // Refused before: no prompt, the user changes it in the desktop's settings.
        co_return false;
    }
    const auto granted =
        co_await center_.requestAuthorization(NotificationAuthorizationOptions{true, true});
    if (!self || !granted || !*granted) {
        co_return false;
    }
    co_return co_await notificationAuthorizationIsAvailable();
}

QCoro::Task<bool> PurchaseSoundNotifier::postTestNotification() {
    QPointer<PurchaseSoundNotifier> self(this);
    const bool available = co_await notificationAuthorizationIsAvailable();
    if (!self || !available) {
        co_return false;
    }
    NotificationRequest request;
    request.identifier = text(testNotificationIdentifierPrefix) + newUuidText();
    request.content.title = QStringLiteral("VembaKrolt notifications are on");
    request.content.body = QStringLiteral("You\u2019ll see purchase and app update alerts here.");
    request.content.playsSound = false;
    playNotificationSound();
    const auto added = co_await center_.add(std::move(request));
    if (!added) {
        if (self) {
            log(QStringLiteral("VembaKrolt could not schedule a notification test: ") +
                added.error().description);
        }
        co_return false;
    }
    co_return true;
}

bool PurchaseSoundNotifier::openNotificationSettings() {
    return settingsLauncher_ != nullptr && settingsLauncher_->open();
}

QCoro::Task<bool> PurchaseSoundNotifier::notificationSoundIsAvailable() {
    const NotificationSettings settings = co_await center_.notificationSettings();
    co_return settings.soundSetting == NotificationSetting::enabled;
}

void PurchaseSoundNotifier::log(const QString& line) const {
    log_(line);
}

}  // namespace vk
