/*
 * Converts purchase baselines between their in-memory types and binary property lists. Each
 * encoder builds a property list value and hands it to encoded; each decoder gets its root from
 * decoded, which applies the size and decoding limits, and then checks the shape itself. The
 * RevenueCat events and the customer looks share timesDictionary and timesOf for their maps of
 * integers. Nothing is repaired or skipped: one unsuitable element makes the whole result nothing,
 * so a caller never gets a shortened baseline.
 */
#include "reporting/PurchaseBaselineCoding.h"

#include "platform/BinaryPropertyList.h"
#include "platform/PreferenceKeys.h"
#include "platform/UserDefaults.h"

#include <new>
#include <utility>

namespace vk::purchasebaseline {

namespace {

using Plist = BinaryPropertyList;

// A baseline holds at most a thousand short entries (an array of small dictionaries, or one
// dictionary of integers); anything far larger is not one of ours. It is read on every automatic
// refresh, so what it may cost is bounded twice: by its size, and by what decoding it may
// produce, since a few hundred bytes of shared references can describe millions of objects.
constexpr qsizetype maximumBaselineBytes = 512 * 1024;
// A thousand Stripe entries come to 4,001 values without their keys (the array, then a dictionary
// and three fields each), or 7,001 with them. The deepest form written here is the customer looks:
// root dictionary, customers dictionary, integer.
constexpr Plist::Limits baselineLimits{
    .maximumDepth = 4,
    .maximumValues = 20'000,
    .maximumTextBytes = 2 * 1024 * 1024,
    .maximumSharedContainers = 8,
};

// An identifier with a NUL in it is no provider's identifier: such a baseline is neither written
// nor read (a stored one could never be written back, so the baseline would stop moving on).
bool storable(const QString& text) {
    return !text.contains(QChar(u'\0'));
}

std::optional<Plist::Value> decoded(const QByteArray& data) {
    // The size is tested before the parser sees the data, so oversized input costs no decoding at
    // all.
    if (data.size() > maximumBaselineBytes) {
        return std::nullopt;
    }
    auto value = Plist::decode(data, baselineLimits);
    if (!value) {
        return std::nullopt;
    }
    return std::move(*value);
}

// Running out of memory while encoding gives the same result as a text that cannot be stored:
// nothing to write.
std::optional<QByteArray> encoded(const Plist::Value& value) {
    try {
        return Plist::encode(value);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace

// Keeps the order of the payments. An empty vector still encodes, as an empty array, which differs
// from the nothing returned on failure.
std::optional<QByteArray> encodeStripeSnapshots(
    const std::vector<StripePaymentSnapshot>& snapshots) {
    Plist::Array entries;
    entries.reserve(snapshots.size());
    for (const StripePaymentSnapshot& snapshot : snapshots) {
        if (!storable(snapshot.id) || !storable(snapshot.status)) {
            return std::nullopt;
        }
        entries.push_back(Plist::Value{Plist::Dictionary{
            {QStringLiteral("id"), Plist::Value{snapshot.id}},
            {QStringLiteral("status"), Plist::Value{snapshot.status}},
            {QStringLiteral("created"), Plist::Value{snapshot.created}},
        }});
    }
    return encoded(Plist::Value{std::move(entries)});
}

std::optional<std::vector<StripePaymentSnapshot>> decodeStripeSnapshots(const QByteArray& data) {
    // entries and the field pointers below point into root, so root has to live until the
    // snapshots have been copied out.
    const std::optional<Plist::Value> root = decoded(data);
    const auto* entries = root ? root->as<Plist::Array>() : nullptr;
    if (entries == nullptr) {
        return std::nullopt;
    }
    std::vector<StripePaymentSnapshot> snapshots;
    snapshots.reserve(entries->size());
    for (const Plist::Value& entry : *entries) {
        const auto* fields = entry.as<Plist::Dictionary>();
        if (fields == nullptr) {
            return std::nullopt;
        }
        const QString* id = nullptr;
        const QString* status = nullptr;
        const std::int64_t* created = nullptr;
        // Fields are found by key, so their order does not matter and unknown keys are ignored. If
        // a key is repeated, its last occurrence decides.
        for (const auto& [key, field] : *fields) {
            if (key == QLatin1StringView("id")) {
                id = field.as<QString>();
            } else if (key == QLatin1StringView("status")) {
                status = field.as<QString>();
            } else if (key == QLatin1StringView("created")) {
                created = field.as<std::int64_t>();
            }
        }
        // A null pointer means that the key was absent or its value had another type; a "created"
        // stored as text fails here just as a missing one does.
        if (id == nullptr || status == nullptr || created == nullptr || !storable(*id) ||
            !storable(*status)) {
            return std::nullopt;
        }
        snapshots.push_back(StripePaymentSnapshot{*id, *status, *created});
    }
    return snapshots;
}

namespace {

// The map supplies unique keys in sorted order, so equal maps give the same sequence of entries.
std::optional<Plist::Dictionary> timesDictionary(const std::map<QString, std::int64_t>& times) {
    Plist::Dictionary entries;
    entries.reserve(times.size());
    for (const auto& [id, time] : times) {
        if (!storable(id)) {
            return std::nullopt;
        }
        entries.push_back({id, Plist::Value{time}});
    }
    return entries;
}

// Takes a pointer so that callers can pass on a root that failed to decode or a key that was not
// found; null gives nothing, as a value of another type does. An empty dictionary is valid and
// gives an empty map.
std::optional<std::map<QString, std::int64_t>> timesOf(const Plist::Value* value) {
    const auto* entries = value != nullptr ? value->as<Plist::Dictionary>() : nullptr;
    if (entries == nullptr) {
        return std::nullopt;
    }
    std::map<QString, std::int64_t> times;
    for (const auto& [id, entry] : *entries) {
        const auto* time = entry.as<std::int64_t>();
        if (time == nullptr || !storable(id)) {
            return std::nullopt;
        }
        // A property list may repeat a key; the last time wins, so "a" with 5 and then "a" with 9
        // gives 9.
        times.insert_or_assign(id, *time);
    }
    return times;
}

}  // namespace

std::optional<QByteArray> encodeRevenueCatEvents(const std::map<QString, std::int64_t>& events) {
    std::optional<Plist::Dictionary> entries = timesDictionary(events);
    if (!entries) {
        return std::nullopt;
    }
    return encoded(Plist::Value{std::move(*entries)});
}

std::optional<std::map<QString, std::int64_t>> decodeRevenueCatEvents(const QByteArray& data) {
    const std::optional<Plist::Value> root = decoded(data);
    return timesOf(root ? &*root : nullptr);
}

std::optional<std::map<QString, std::int64_t>> storedRevenueCatEvents(const UserDefaults& defaults,
                                                                      const QString& projectID) {
    const std::optional<QByteArray> data =
        defaults.stored(preference::revenueCatPurchaseEvents, projectID);
    // Absent and undecodable data look the same to the caller; a stored but empty baseline is
    // different and comes back as an empty map.
    return data ? decodeRevenueCatEvents(*data) : std::nullopt;
}

std::optional<QByteArray> encodeRevenueCatCustomerLooks(const RevenueCatCustomerLooks& looks) {
    std::optional<Plist::Dictionary> customers = timesDictionary(looks.lastLook);
    if (!customers) {
        return std::nullopt;
    }
    // The floor is written even at its default, the lowest 64-bit integer, because decoding
    // requires the key.
    return encoded(Plist::Value{Plist::Dictionary{
        {QStringLiteral("floor"), Plist::Value{looks.floor}},
        {QStringLiteral("customers"), Plist::Value{std::move(*customers)}},
    }});
}

std::optional<RevenueCatCustomerLooks> decodeRevenueCatCustomerLooks(const QByteArray& data) {
    const std::optional<Plist::Value> root = decoded(data);
    const auto* fields = root ? root->as<Plist::Dictionary>() : nullptr;
    if (fields == nullptr) {
        return std::nullopt;
    }
    const std::int64_t* floor = nullptr;
    const Plist::Value* customers = nullptr;
    for (const auto& [key, field] : *fields) {
        if (key == QLatin1StringView("floor")) {
            floor = field.as<std::int64_t>();
        } else if (key == QLatin1StringView("customers")) {
            // Kept as a plain value, since timesOf checks the type as well as the entries.
            customers = &field;
        }
    }
    // If there was no "customers" key the pointer is still null and timesOf gives nothing, so both
    // keys are required.
    std::optional<std::map<QString, std::int64_t>> lastLook = timesOf(customers);
    if (floor == nullptr || !lastLook) {
        return std::nullopt;
    }
    // The initializers follow the order of the struct's members: the map first, then the floor.
    return RevenueCatCustomerLooks{std::move(*lastLook), *floor};
}

}  // namespace vk::purchasebaseline
