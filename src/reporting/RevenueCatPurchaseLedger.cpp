#include "reporting/RevenueCatPurchaseLedger.h"

#include "platform/PreferenceKeys.h"
#include "reporting/PurchaseBaselineCoding.h"

#include <QCoreApplication>
#include <QCryptographicHash>

#include <algorithm>
#include <chrono>
#include <utility>

namespace vk {

namespace {

// Customer identifiers are the seller's own user ids, up to 1,500 bytes: the looks keep a short
// digest of each instead, so the record stays small and names nobody.
QString customerKey(const QString& customerID) {
    return QString::fromLatin1(
        QCryptographicHash::hash(customerID.toUtf8(), QCryptographicHash::Sha256)
            .left(16)
            .toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals));
}

}  // namespace

std::optional<std::int64_t> RevenueCatPurchaseLedger::keepNewest(
    std::map<QString, std::int64_t>& times, std::size_t limit) {
    if (times.size() <= limit) {
        return std::nullopt;
    }
    std::vector<std::pair<QString, std::int64_t>> entries(times.begin(), times.end());
    std::stable_sort(entries.begin(), entries.end(), [](const auto& left, const auto& right) {
        return left.second > right.second;
    });
    const std::int64_t newestLeftOut = entries[limit].second;
    entries.resize(limit);
    times = std::map<QString, std::int64_t>(entries.begin(), entries.end());
    return newestLeftOut;
}

bool RevenueCatPurchaseLedger::isPurchase(const RevenueCatCustomerEvent& event) {
    const QString upper = event.type().toUpper();
    return upper.contains(QLatin1String("PURCHASE")) || upper.contains(QLatin1String("RENEW"));
}

PurchaseRevenue RevenueCatPurchaseLedger::purchase(const RevenueCatCustomerEvent& event,
                                                   const QString& projectID) {
    std::optional<DecimalAmount> amount;
    if (event.price()) {
        amount = DecimalAmount::fromDouble(*event.price());
    }
    return PurchaseRevenue{event.transactionID().value_or(event.id()), QStringLiteral("RevenueCat"),
                           projectID, amount, event.currency()};
}

RevenueCatPurchaseLedger::RevenueCatPurchaseLedger(std::shared_ptr<UserDefaults> store,
                                                   SteadyClock steadyClock)
    : store_(std::move(store)),
      steadyClock_(std::move(steadyClock)),
      self_(std::make_shared<RevenueCatPurchaseLedger*>(this)) {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        // What waits in memory reaches the store at quit (the store writes it at once then).
        quitting_ = QObject::connect(application, &QCoreApplication::aboutToQuit,
                                     [this] { saveEverything(); });
    }
    // A project's baseline removed from the store (its account forgotten, the local data erased)
    // takes what is kept of it in memory along, rather than have it written back.
    const QString baselines = preference::revenueCatPurchaseEvents.key(QString());
    forgotten_ = QObject::connect(store_->changes(), &UserDefaultsChanges::changed,
                                  [this, baselines](const QString& key) {
                                      if (key.startsWith(baselines) && !store_->contains(key)) {
                                          projects_.erase(key.mid(baselines.size()));
                                      }
                                  });
}

RevenueCatPurchaseLedger::~RevenueCatPurchaseLedger() {
    QObject::disconnect(quitting_);
    QObject::disconnect(forgotten_);
    saveEverything();
}

std::int64_t RevenueCatPurchaseLedger::steadyNow() const {
    if (steadyClock_) {
        return steadyClock_();
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

RevenueCatPurchaseLedger::Records RevenueCatPurchaseLedger::read(const UserDefaults& defaults,
                                                                 const QString& projectID) {
    Records records;
    std::optional<std::map<QString, std::int64_t>> stored =
        purchasebaseline::storedRevenueCatEvents(defaults, projectID);
    // Rule 1: without a baseline, the next look only makes one. The looks go with a baseline
    // that cannot be read: they would let back the events of the hour before each customer's
    // look, which the lost baseline had kept out.
    records.hasBaseline = stored.has_value();
    if (!records.hasBaseline) {
        return records;
    }
    records.seen = std::move(*stored);
    // Looks that cannot be read hold no history: every customer counts as never looked at. Their
    // floor is lost with them; a full baseline may have let go of anything older than its oldest
    // event, so that becomes the floor.
    std::optional<RevenueCatCustomerLooks> recorded;
    if (const auto data = defaults.stored(preference::revenueCatCustomerLooks, projectID)) {
        recorded = purchasebaseline::decodeRevenueCatCustomerLooks(*data);
    }
    if (recorded) {
        records.looks = std::move(*recorded);
    } else if (records.seen.size() >= baselineLimit) {
        records.looks.floor = std::ranges::min_element(records.seen, {}, [](const auto& entry) {
                                  return entry.second;
                              })->second;
    }
    return records;
}

std::vector<PurchaseRevenue> RevenueCatPurchaseLedger::decide(
    Records& records, const std::vector<RevenueCatCustomerLook>& looks, const QString& projectID,
    Moments moments, bool withholds) {
    std::map<QString, std::int64_t>& seen = records.seen;
    RevenueCatCustomerLooks& record = records.looks;
    std::vector<PurchaseRevenue> purchases;
    // A project's first baseline: lost, the next run would only make one again.
    records.owed = records.owed || (!records.hasBaseline && !looks.empty());
    for (const RevenueCatCustomerLook& look : looks) {
        const QString key = customerKey(look.customerID);
        const auto last = record.lastLook.find(key);
        // A customer without a look (new, or one the kept looks let go): lost, it would count as
        // never looked at in the next run.
        records.owed = records.owed || last == record.lastLook.end();
        // Rule 3.
        const std::int64_t since = last != record.lastLook.end()
                                       ? last->second - lateRecordingMarginMs
                                       : moments.runFirstLook;
        for (const RevenueCatCustomerEvent& event : look.events) {
            if (!isPurchase(event)) {
                continue;
            }
            // Rule 2; the event joins the baseline at once, so a customer listed twice in one
            // look gives its purchase once.
            const bool isNew = records.hasBaseline && !seen.contains(event.id()) &&
                               event.occurredAt() > record.floor && event.occurredAt() > since;
            seen.insert_or_assign(event.id(), event.occurredAt());
            if (isNew) {
                purchases.push_back(purchase(event, projectID));
                if (withholds) {
                    records.untold.insert_or_assign(event.id(), Untold{key, event.occurredAt()});
                }
            }
        }
        record.lastLook.insert_or_assign(key, look.answeredAt.value_or(moments.lookedAt));
    }
    if (const auto leftOut = keepNewest(seen, baselineLimit)) {
        record.floor = std::max(record.floor, *leftOut);
    }
    (void)keepNewest(record.lastLook, customerLimit);
    records.hasBaseline = true;
    records.unwritten = true;
    return purchases;
}

void RevenueCatPurchaseLedger::write(Records& records, UserDefaults& defaults,
                                     const QString& projectID) {
    // Untold purchases stay out: their events are not in the baseline written, and their
    // customers' looks count as made no later than the margin after them, so that rule 3 lets
    // them through at the next look of a later launch.
    std::map<QString, std::int64_t> seen = records.seen;
    RevenueCatCustomerLooks looks = records.looks;
    for (const auto& [eventID, untold] : records.untold) {
        seen.erase(eventID);
        if (const auto look = looks.lastLook.find(untold.customer); look != looks.lastLook.end()) {
            look->second = std::min(look->second, untold.occurredAt + lateRecordingMarginMs - 1);
        }
    }
    // The looks only with the baseline they vouch for: without it an earlier look still holds,
    // which lets more events be weighed again, never fewer.
    const auto encoded = purchasebaseline::encodeRevenueCatEvents(seen);
    if (encoded && defaults.set(preference::revenueCatPurchaseEvents, projectID, *encoded)) {
        if (const auto looksData = purchasebaseline::encodeRevenueCatCustomerLooks(looks)) {
            defaults.set(preference::revenueCatCustomerLooks, projectID, *looksData);
        }
    }
    records.unwritten = false;
    records.owed = false;
}

std::vector<PurchaseRevenue> RevenueCatPurchaseLedger::take(
    const std::vector<RevenueCatCustomerLook>& looks, const QString& projectID, Moments moments,
    PurchaseRecords* told) {
    auto found = projects_.find(projectID);
    if (found == projects_.end()) {
        found = projects_.emplace(projectID, read(*store_, projectID)).first;
    }
    Records& records = found->second;
    const std::map<QString, Untold> untoldBefore = records.untold;
    std::vector<PurchaseRevenue> purchases =
        decide(records, looks, projectID, moments, told != nullptr);
    if (told != nullptr) {
        std::vector<QString> eventIDs;
        for (const auto& [eventID, untold] : records.untold) {
            if (!untoldBefore.contains(eventID)) {
                eventIDs.push_back(eventID);
            }
        }
        *told = PurchaseRecords{};
        if (!eventIDs.empty()) {
            told->store = store_;
            told->write = [ledger = std::weak_ptr<RevenueCatPurchaseLedger*>(self_), projectID,
                           eventIDs = std::move(eventIDs)] {
                if (const auto alive = ledger.lock()) {
                    (*alive)->tell(projectID, eventIDs);
                }
            };
        }
    }
    // A look that announces is written at once, its purchases untold when `told` takes them: a
    // run killed before their banner leaves the next launch a look that lets them through. Looks
    // the store lacks follow within the interval; the rest waits (see the class).
    const std::int64_t now = steadyNow();
    const bool owedDue =
        records.owed && (!records.writtenAt || now - *records.writtenAt >= writeIntervalMs);
    if (!purchases.empty() || owedDue) {
        write(records, *store_, projectID);
        records.writtenAt = now;
    }
    return purchases;
}

void RevenueCatPurchaseLedger::tell(const QString& projectID,
                                    const std::vector<QString>& eventIDs) {
    const auto found = projects_.find(projectID);
    if (found == projects_.end()) {
        return;  // forgotten meanwhile
    }
    Records& records = found->second;
    for (const QString& eventID : eventIDs) {
        records.untold.erase(eventID);
    }
    write(records, *store_, projectID);
    records.writtenAt = steadyNow();
}

void RevenueCatPurchaseLedger::save() {
    for (auto& [projectID, records] : projects_) {
        if (records.owed) {
            write(records, *store_, projectID);
            records.writtenAt = steadyNow();
        }
    }
}

void RevenueCatPurchaseLedger::saveEverything() {
    for (auto& [projectID, records] : projects_) {
        if (records.unwritten) {
            write(records, *store_, projectID);
            records.writtenAt = steadyNow();
        }
    }
}

void RevenueCatPurchaseLedger::forgetEveryProject() {
    projects_.clear();
    forgetEveryProject(*store_);
}

std::vector<PurchaseRevenue> RevenueCatPurchaseLedger::newPurchases(
    const std::vector<RevenueCatCustomerLook>& looks, const QString& projectID, Moments moments,
    UserDefaults& defaults) {
    Records records = read(defaults, projectID);
    std::vector<PurchaseRevenue> purchases = decide(records, looks, projectID, moments);
    write(records, defaults, projectID);
    return purchases;
}

std::vector<PurchaseRevenue> RevenueCatPurchaseLedger::newPurchases(
    const std::vector<RevenueCatCustomerEvent>& events, const QString& projectID,
    UserDefaults& defaults) {
    Records records = read(defaults, projectID);
    // Read again here: the looks of a readable baseline stay as they are, whatever they hold.
    std::optional<QByteArray> storedLooks;
    if (records.hasBaseline) {
        storedLooks = defaults.stored(preference::revenueCatCustomerLooks, projectID);
    }
    std::vector<PurchaseRevenue> purchases;
    for (const RevenueCatCustomerEvent& event : events) {
        if (!isPurchase(event)) {
            continue;
        }
        const bool isNew = records.hasBaseline && !records.seen.contains(event.id()) &&
                           event.occurredAt() > records.looks.floor;
        records.seen.insert_or_assign(event.id(), event.occurredAt());
        if (isNew) {
            purchases.push_back(purchase(event, projectID));
        }
    }
    const std::optional<std::int64_t> leftOut = keepNewest(records.seen, baselineLimit);
    const auto encoded = purchasebaseline::encodeRevenueCatEvents(records.seen);
    if (!encoded || !defaults.set(preference::revenueCatPurchaseEvents, projectID, *encoded)) {
        return purchases;
    }
    // The floor rises with what the baseline let go, so the looks' floor is written whenever it
    // moved or no readable looks were there to vouch for the baseline.
    const bool floorRises = leftOut && *leftOut > records.looks.floor;
    if (floorRises) {
        records.looks.floor = *leftOut;
    }
    if (floorRises || !storedLooks ||
        !purchasebaseline::decodeRevenueCatCustomerLooks(*storedLooks)) {
        if (const auto looksData = purchasebaseline::encodeRevenueCatCustomerLooks(records.looks)) {
            defaults.set(preference::revenueCatCustomerLooks, projectID, *looksData);
        }
    }
    return purchases;
}

void RevenueCatPurchaseLedger::forgetEveryProject(UserDefaults& defaults) {
    const QString events = preference::revenueCatPurchaseEvents.key(QString());
    const QString looks = preference::revenueCatCustomerLooks.key(QString());
    for (const QString& key : defaults.keys()) {
        if (key.startsWith(events) || key.startsWith(looks)) {
            defaults.remove(key);
        }
    }
}

}  // namespace vk
