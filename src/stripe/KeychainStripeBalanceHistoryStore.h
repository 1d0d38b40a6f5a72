#pragma once

#include "platform/Keychain.h"
#include "stripe/StripeBalanceSnapshot.h"
#include "stripe/StripeStoreError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1StringView>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

namespace vk {

// The balance history of one Stripe account: one keychain item holding a binary property list
// whose root is an array of readings, each a dictionary {"date" (date), "livemode" (boolean),
// "available", "pending" (dictionaries from currency code to integer minor units)}.
//
// record() adds one reading under a thinning rule that keeps the item small: a reading less than
// an hour after the latest reading of its mode replaces that reading; the history reaches back at
// most 100 calendar days before the newest reading and holds at most 400 readings, oldest first.
//
// A small value without state of its own; every operation blocks on the keychain, so callers on
// the main thread run it on the keychain worker (KeychainWorker::start). Two record() calls on
// one item are not serialised by the store: each rewrites the whole list and the later write
// wins. A damaged item makes load() and record() fail until it is deleted; neither rewrites it.
class KeychainStripeBalanceHistoryStore {
public:
    template <typename T>
    using Result = std::expected<T, StripeStoreError>;
    using History = std::vector<StripeBalanceSnapshot>;

    static constexpr QLatin1StringView applicationService{"pellwynddarose.VembaKrolt"};
    static constexpr QLatin1StringView accountPrefix{"stripe.balance-history."};
    // The one history of the older one-account design; read once when it is carried over.
    static constexpr QLatin1StringView legacyAccount{"stripe.balance-history"};

    static constexpr std::int64_t mergeWindowSeconds = 3600;
    static constexpr int retentionDays = 100;
    static constexpr std::size_t maximumReadings = 400;

    // Items larger than this are refused unread. The largest history this store writes (400
    // readings with balances in well over a hundred currencies) stays far below.
    static constexpr qsizetype maximumItemSize = 8 * 1024 * 1024;

    KeychainStripeBalanceHistoryStore(std::shared_ptr<Keychain> keychain, QString service,
                                      QString account);

    // The history of one connected account, under the application service.
    static KeychainStripeBalanceHistoryStore forAccount(std::shared_ptr<Keychain> keychain,
                                                        const QString& accountID);
    // The history item of the older one-account design.
    static KeychainStripeBalanceHistoryStore legacyStore(std::shared_ptr<Keychain> keychain);

    const QString& service() const { return service_; }
    const QString& account() const { return account_; }

    // The stored readings in stored order; empty when there is no item. An item without data fails
    // with keychain status 0, one that is not a stored history with undecodable.
    Result<History> load() const;
    // Adds `reading` (see the class comment; `calendar` is the user's time zone, whose calendar
    // days bound the history) and answers the history as written.
    Result<History> record(const StripeBalanceSnapshot& reading, const QTimeZone& calendar) const;
    // Removes the item; a missing item is success.
    Result<void> deleteItem() const;

    // Removes the history item of every account under the application service, found by listing
    // the service: also those of accounts the registry no longer names (a registry write that
    // failed after the account's first reading, a registry reset). The legacy item stays. The
    // first keychain refusal ends the call.
    static Result<void> deleteEveryAccountHistory(const std::shared_ptr<Keychain>& keychain);

    // The thinning of record() on a history already read: merge or append, cut at 100 calendar
    // days before the reading, sort oldest first (stable), keep the newest 400.
    static History thinned(History history, const StripeBalanceSnapshot& reading,
                           const QTimeZone& calendar);

    // The stored form; encoding fails only for a reading whose date is not a valid instant. Dates
    // are kept to the millisecond.
    static std::optional<QByteArray> encode(const History& history);
    // Fails on anything that is not a stored history: not a binary property list, offsets or
    // lengths outside the item, a structure other than the one above (unknown keys in a reading
    // are ignored), amounts that are no 64-bit integers, dates that are no instant, more amounts
    // than any history holds, or more than maximumItemSize bytes.
    static std::optional<History> decode(QByteArrayView data);

private:
    std::shared_ptr<Keychain> keychain_;
    QString service_;
    QString account_;
};

}  // namespace vk
