/*
 * Turns a list of balance readings into a binary property list and back, and keeps it as one
 * keychain item. record() is a read-modify-write: load() fetches and decodes, thinned() merges and
 * trims, encode() builds the bytes, and the save comes last, so a failure in any earlier step
 * leaves the stored item as it was. Decoding is all or nothing, so a list with one unreadable
 * reading is refused whole. Encoding and decoding share the size bound, the field names and the
 * date epoch, which have to change together.
 */
#include "stripe/KeychainStripeBalanceHistoryStore.h"

#include "platform/BinaryPropertyList.h"
#include "platform/Clock.h"
#include "platform/KeychainItems.h"

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

namespace vk {

namespace {

using Plist = BinaryPropertyList;

// What a decoded history may hold in all, keys and amounts counted: 400 readings with balances in
// every currency Stripe settles stay well below. Readings may share amount tables by reference
// (another writer may store equal tables once); each share counts in full, so a crafted item that
// shares one large table among many readings is refused instead of multiplied without bound.
constexpr Plist::Limits historyLimits{
    .maximumDepth = 3,  // the list, a reading, its amounts
    .maximumValues = 500'000,
    .maximumTextBytes = 16 * 1024 * 1024,
    .maximumSharedContainers = std::numeric_limits<std::uint64_t>::max(),
};
// Keys are field names and currency codes.
constexpr qsizetype maximumKeyLength = 64;

// ---------------------------------------------------------------------------------------------
// Dates: seconds since 2001-01-01 00:00:00 UTC as a 64-bit float, kept to the millisecond.
// ---------------------------------------------------------------------------------------------

constexpr qint64 referenceEpochMSecs = 978307200000;

// Moves the instant to the 2001 epoch in whole milliseconds first and converts to seconds last:
// 978307201500 ms becomes 1500 ms, then 1.5. An invalid date, or one so far in the past that the
// subtraction overflows, gives nothing, and encode() then refuses the whole history.
std::optional<double> referenceSeconds(const QDateTime& date) {
    qint64 msecs = 0;
    if (!date.isValid() ||
        __builtin_sub_overflow(date.toMSecsSinceEpoch(), referenceEpochMSecs, &msecs)) {
        return std::nullopt;
    }
    return static_cast<double>(msecs) / 1000.0;
}

// Empty totals become an empty dictionary, not a missing field; totalsOf() reads that back as
// empty totals, while it refuses a field that is absent.
Plist::Value totalsValue(const StripeBalanceSnapshot::Totals& totals) {
    Plist::Dictionary entries;
    for (const auto& [code, amount] : totals) {
        entries.push_back({code, Plist::Value{amount}});
    }
    return Plist::Value{std::move(entries)};
}

// Checks length only, not spelling: a key of 64 passes, one of 65 refuses the dictionary, and an
// empty dictionary passes.
bool keysAreFieldNames(const Plist::Dictionary& entries) {
    return std::all_of(entries.begin(), entries.end(),
                       [](const auto& entry) { return entry.key.size() <= maximumKeyLength; });
}

// Takes a pointer so that a missing field (null) and a field of another type end in the same
// refusal. One amount that is no 64-bit integer refuses the whole table instead of leaving its
// currency out.
std::optional<StripeBalanceSnapshot::Totals> totalsOf(const Plist::Value* value) {
    const auto* entries = value != nullptr ? value->as<Plist::Dictionary>() : nullptr;
    if (entries == nullptr || !keysAreFieldNames(*entries)) {
        return std::nullopt;
    }
    StripeBalanceSnapshot::Totals totals;
    for (const auto& [code, amount] : *entries) {
        const auto* minorUnits = amount.as<std::int64_t>();
        if (minorUnits == nullptr) {
            return std::nullopt;
        }
        // Should a code occur twice, the later entry wins: "usd" 100 followed by "usd" 250 reads
        // as 250.
        totals.insert_or_assign(code, *minorUnits);
    }
    return totals;
}

// Works in two passes: the loop notes where each known field is, in whatever order they come, and
// the checks after it decide. The noted pointers refer into `value`, so nothing built from them
// may outlive it; the result holds its own date and totals.
std::optional<StripeBalanceSnapshot> readingOf(const Plist::Value& value) {
    const auto* entries = value.as<Plist::Dictionary>();
    if (entries == nullptr || !keysAreFieldNames(*entries)) {
        return std::nullopt;
    }
    const Plist::Value* date = nullptr;
    const Plist::Value* livemode = nullptr;
    const Plist::Value* available = nullptr;
    const Plist::Value* pending = nullptr;
    for (const auto& [key, field] : *entries) {
        if (key == QLatin1StringView("date")) {
            date = &field;
        } else if (key == QLatin1StringView("livemode")) {
            livemode = &field;
        } else if (key == QLatin1StringView("available")) {
            available = &field;
        } else if (key == QLatin1StringView("pending")) {
            pending = &field;
        }  // other keys are ignored
    }
    const auto* when = date != nullptr ? date->as<Plist::Date>() : nullptr;
    const auto* live = livemode != nullptr ? livemode->as<bool>() : nullptr;
    if (when == nullptr || live == nullptr) {
        return std::nullopt;
    }
    // Not finite or beyond what a date holds: invalid, refused.
    QDateTime instant = fromReferenceSeconds(when->referenceSeconds);
    if (!instant.isValid()) {
        return std::nullopt;
    }
    // Absent tables arrive here as null pointers, which totalsOf() refuses, so both tables are
    // required even when they are empty.
    std::optional<StripeBalanceSnapshot::Totals> availableTotals = totalsOf(available);
    std::optional<StripeBalanceSnapshot::Totals> pendingTotals = totalsOf(pending);
    if (!availableTotals || !pendingTotals) {
        return std::nullopt;
    }
    // The two totals have the same type, so exchanging them would still compile; the order has to
    // stay date, mode, available, pending.
    return StripeBalanceSnapshot{std::move(instant), *live, std::move(*availableTotals),
                                 std::move(*pendingTotals)};
}

}  // namespace

// `keychain` must not be null: load(), record() and deleteItem() dereference it directly.
KeychainStripeBalanceHistoryStore::KeychainStripeBalanceHistoryStore(
    std::shared_ptr<Keychain> keychain, QString service, QString account)
    : keychain_(std::move(keychain)), service_(std::move(service)), account_(std::move(account)) {}

// The id is appended to the prefix as it is: "acct_1" names the item
// "stripe.balance-history.acct_1".
KeychainStripeBalanceHistoryStore KeychainStripeBalanceHistoryStore::forAccount(
    std::shared_ptr<Keychain> keychain, const QString& accountID) {
    return KeychainStripeBalanceHistoryStore(std::move(keychain), QString(applicationService),
                                             accountPrefix + accountID);
}

KeychainStripeBalanceHistoryStore KeychainStripeBalanceHistoryStore::legacyStore(
    std::shared_ptr<Keychain> keychain) {
    return KeychainStripeBalanceHistoryStore(std::move(keychain), QString(applicationService),
                                             QString(legacyAccount));
}

std::optional<QByteArray> KeychainStripeBalanceHistoryStore::encode(const History& history) {
    // Covers building the tree as well as encoding it. Running out of memory becomes an empty
    // answer, which record() reports as unencodable, instead of an exception leaving the store.
    try {
        Plist::Array readings;
        readings.reserve(history.size());
        for (const StripeBalanceSnapshot& reading : history) {
            const std::optional<double> date = referenceSeconds(reading.date);
            if (!date) {
                return std::nullopt;
            }
            // These four names are the ones readingOf() looks for; one renamed only here would
            // make every newly written item undecodable.
            readings.push_back(Plist::Value{Plist::Dictionary{
                {QStringLiteral("date"), Plist::Value{Plist::Date{*date}}},
                {QStringLiteral("livemode"), Plist::Value{reading.livemode}},
                {QStringLiteral("available"), totalsValue(reading.available)},
                {QStringLiteral("pending"), totalsValue(reading.pending)},
            }});
        }
        QByteArray bytes = Plist::encode(Plist::Value{std::move(readings)});
        // Never write what load() would refuse to read.
        if (bytes.size() > maximumItemSize) {
            return std::nullopt;
        }
        return bytes;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<KeychainStripeBalanceHistoryStore::History> KeychainStripeBalanceHistoryStore::decode(
    QByteArrayView data) {
    // The size is tested before any parsing, so an oversized item costs no decoding work.
    if (data.size() > maximumItemSize) {
        return std::nullopt;
    }
    try {
        const auto decoded = Plist::decode(data, historyLimits);
        const auto* readings = decoded ? decoded->as<Plist::Array>() : nullptr;
        if (readings == nullptr) {
            return std::nullopt;
        }
        History history;
        history.reserve(readings->size());
        for (const Plist::Value& element : *readings) {
            std::optional<StripeBalanceSnapshot> reading = readingOf(element);
            if (!reading) {
                // Skipping the bad reading instead would let the next record() write the shortened
                // list back and lose it for good.
                return std::nullopt;
            }
            history.push_back(std::move(*reading));
        }
        return history;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// A missing item answers an empty history, which lets the first record() of an account start from
// nothing. Every other keychain status stays an error, so a refused read is not mistaken for an
// empty history and then overwritten.
KeychainStripeBalanceHistoryStore::Result<KeychainStripeBalanceHistoryStore::History>
KeychainStripeBalanceHistoryStore::load() const {
    const std::expected<QByteArray, KeychainStatus> copied = keychain_->copy(service_, account_);
    if (!copied) {
        if (copied.error() == keychain_status::itemNotFound) {
            return History();
        }
        return std::unexpected(StripeStoreError::keychainFailure(copied.error()));
    }
    if (copied->isNull()) {  // success without data
        return std::unexpected(StripeStoreError::keychainFailure(keychain_status::success));
    }
    std::optional<History> history = decode(*copied);
    if (!history) {
        return std::unexpected(StripeStoreError::undecodable());
    }
    return std::move(*history);
}

// The input need not be sorted: the search for the latest reading looks at every entry. The steps
// build on each other, since the cap at the end removes from the front and so relies on the sort
// before it.
KeychainStripeBalanceHistoryStore::History KeychainStripeBalanceHistoryStore::thinned(
    History history, const StripeBalanceSnapshot& reading, const QTimeZone& calendar) {
    // The latest stored reading of the same mode; on equal dates the first one found.
    std::optional<std::size_t> latest;
    for (std::size_t i = 0; i < history.size(); ++i) {
        // Live and test readings do not merge with each other: a test reading five minutes after a
        // live one is appended.
        if (history[i].livemode == reading.livemode &&
            (!latest || history[i].date > history[*latest].date)) {
            latest = i;
        }
    }
    // Readings closer than the window (an earlier one included) replace the latest reading, so a
    // run of frequent refreshes keeps one entry whose date moves forward.
    if (latest && history[*latest].date.msecsTo(reading.date) < mergeWindowSeconds * 1000) {
        // With the latest at 10:00, a reading at 10:59 lands here, while one at 11:00 is exactly
        // 3600000 ms later and is appended. An earlier reading gives a negative distance and lands
        // here too. The next comparison starts from the replaced date.
        history[*latest] = reading;
    } else {
        history.push_back(reading);
    }

    // Calendar days, not multiples of 24 hours: across a daylight-saving change the cut-off keeps
    // the reading's wall-clock time. Without a date from the calendar nothing is dropped.
    const QDateTime cutoff = reading.date.toTimeZone(calendar).addDays(-retentionDays);
    if (cutoff.isValid()) {
        // Applies to both modes, whichever one the new reading has. The comparison is strict, so a
        // reading exactly at the cut-off stays.
        std::erase_if(history,
                      [&](const StripeBalanceSnapshot& stored) { return stored.date < cutoff; });
    }
    // Needed even for a list stored in order, because a replaced or appended reading may carry a
    // date that belongs elsewhere.
    std::stable_sort(history.begin(), history.end(),
                     [](const StripeBalanceSnapshot& a, const StripeBalanceSnapshot& b) {
                         return a.date < b.date;
                     });
    if (history.size() > maximumReadings) {
        // The limit counts both modes together; with 401 readings the single oldest goes.
        history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(
                                                             history.size() - maximumReadings));
    }
    return history;
}

// A failed load() is returned as it is, so an item that cannot be read is not replaced by a fresh
// one-entry list.
KeychainStripeBalanceHistoryStore::Result<KeychainStripeBalanceHistoryStore::History>
KeychainStripeBalanceHistoryStore::record(const StripeBalanceSnapshot& reading,
                                          const QTimeZone& calendar) const {
    Result<History> stored = load();
    if (!stored) {
        return stored;
    }
    History history = thinned(std::move(*stored), reading, calendar);
    const std::optional<QByteArray> encoded = encode(history);
    if (!encoded) {
        return std::unexpected(StripeStoreError::unencodable());
    }
    const KeychainStatus saved = keychainSave(*keychain_, service_, account_, *encoded);
    if (saved != keychain_status::success) {
        return std::unexpected(StripeStoreError::keychainFailure(saved));
    }
    return history;
}

// Unlike load(), this has no branch for itemNotFound; that a missing item counts as success rests
// on keychainDelete().
KeychainStripeBalanceHistoryStore::Result<void> KeychainStripeBalanceHistoryStore::deleteItem()
    const {
    const KeychainStatus status = keychainDelete(*keychain_, service_, account_);
    if (status == keychain_status::success) {
        return {};
    }
    return std::unexpected(StripeStoreError::keychainFailure(status));
}

KeychainStripeBalanceHistoryStore::Result<void>
KeychainStripeBalanceHistoryStore::deleteEveryAccountHistory(
    const std::shared_ptr<Keychain>& keychain) {
    // The prefix ends in a dot, so the legacy item "stripe.balance-history" does not match it and
    // stays.
    const KeychainStatus status =
        keychainDeleteEvery(*keychain, QString(applicationService), QString(accountPrefix));
    if (status == keychain_status::success) {
        return {};
    }
    return std::unexpected(StripeStoreError::keychainFailure(status));
}

}  // namespace vk
