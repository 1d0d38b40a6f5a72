#include "reporting/RevenueCatPurchaseLedger.h"

#include "platform/PreferenceKeys.h"
#include "reporting/PurchaseBaselineCoding.h"

#include <QCryptographicHash>

#include <algorithm>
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

std::vector<PurchaseRevenue> RevenueCatPurchaseLedger::newPurchases(
    const std::vector<RevenueCatCustomerLook>& looks, const QString& projectID, Moments moments,
    UserDefaults& defaults) {
    std::optional<std::map<QString, std::int64_t>> stored =
        purchasebaseline::storedRevenueCatEvents(defaults, projectID);
    // Rule 1: without a baseline, this look only makes one.
    const bool hasBaseline = stored.has_value();
    std::map<QString, std::int64_t> seen =
        std::move(stored).value_or(std::map<QString, std::int64_t>{});
    // Looks that cannot be read hold no history: every customer counts as never looked at. Their
    // floor is lost with them; a full baseline may have let go of anything older than its oldest
    // event, so that becomes the floor.
    std::optional<RevenueCatCustomerLooks> recorded;
    if (const auto data = defaults.stored(preference::revenueCatCustomerLooks, projectID)) {
        recorded = purchasebaseline::decodeRevenueCatCustomerLooks(*data);
    }
    const bool looksLost = !recorded.has_value();
    RevenueCatCustomerLooks record = std::move(recorded).value_or(RevenueCatCustomerLooks{});
    if (looksLost && seen.size() >= baselineLimit) {
        record.floor = std::ranges::min_element(seen, {}, [](const auto& entry) {
                           return entry.second;
                       })->second;
    }

    std::vector<PurchaseRevenue> purchases;
    for (const RevenueCatCustomerLook& look : looks) {
        const QString key = customerKey(look.customerID);
        const auto last = record.lastLook.find(key);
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
            const bool isNew = hasBaseline && !seen.contains(event.id()) &&
                               event.occurredAt() > record.floor && event.occurredAt() > since;
            seen.insert_or_assign(event.id(), event.occurredAt());
            if (isNew) {
                purchases.push_back(purchase(event, projectID));
            }
        }
        record.lastLook.insert_or_assign(key, moments.lookedAt);
    }
    if (const auto leftOut = keepNewest(seen, baselineLimit)) {
        record.floor = std::max(record.floor, *leftOut);
    }
    (void)keepNewest(record.lastLook, customerLimit);

    // The looks only with the baseline they vouch for: without it an earlier look still holds,
    // which lets more events be weighed again, never fewer.
    const auto encoded = purchasebaseline::encodeRevenueCatEvents(seen);
    if (encoded && defaults.set(preference::revenueCatPurchaseEvents, projectID, *encoded)) {
        if (const auto looksData = purchasebaseline::encodeRevenueCatCustomerLooks(record)) {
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
