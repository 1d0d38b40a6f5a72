#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <vector>

namespace vk {

class UserDefaults;

// What the purchase baseline of a Stripe account remembers of one payment.
struct StripePaymentSnapshot {
    QString id;
    QString status;            // as received
    std::int64_t created = 0;  // as received

    friend bool operator==(const StripePaymentSnapshot&, const StripePaymentSnapshot&) = default;
};

// When a RevenueCat project's customers were last looked at, and below which time the project's
// baseline may have let events go.
struct RevenueCatCustomerLooks {
    // A digest of the customer's identifier to the time of the last look (ms since 1970).
    std::map<QString, std::int64_t> lastLook;
    std::int64_t floor = std::numeric_limits<std::int64_t>::min();

    friend bool operator==(const RevenueCatCustomerLooks&,
                           const RevenueCatCustomerLooks&) = default;
};

// The stored forms of the purchase baselines: binary property lists.
//   Stripe:     an array of {"id": string, "status": string, "created": integer}
//   RevenueCat: a dictionary from event id to the event's time (integer)
//   RevenueCat customer looks: {"floor": integer, "customers": dictionary of integers}
// Decoding gives nothing for anything else: bytes that are no binary property list, another root
// type, an element of another shape. Encoding gives nothing when a text cannot be stored (an
// embedded NUL character).
namespace purchasebaseline {

std::optional<QByteArray> encodeStripeSnapshots(
    const std::vector<StripePaymentSnapshot>& snapshots);
std::optional<std::vector<StripePaymentSnapshot>> decodeStripeSnapshots(const QByteArray& data);

std::optional<QByteArray> encodeRevenueCatEvents(const std::map<QString, std::int64_t>& events);
std::optional<std::map<QString, std::int64_t>> decodeRevenueCatEvents(const QByteArray& data);

// A project's stored RevenueCat baseline; nothing when none is stored or it does not decode.
std::optional<std::map<QString, std::int64_t>> storedRevenueCatEvents(const UserDefaults& defaults,
                                                                      const QString& projectID);

std::optional<QByteArray> encodeRevenueCatCustomerLooks(const RevenueCatCustomerLooks& looks);
std::optional<RevenueCatCustomerLooks> decodeRevenueCatCustomerLooks(const QByteArray& data);

}  // namespace purchasebaseline

}  // namespace vk
