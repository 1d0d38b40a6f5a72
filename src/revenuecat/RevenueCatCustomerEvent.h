#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "revenuecat/RevenueCatReportingError.h"

namespace vk {

// One customer event of a project (a purchase, a renewal, a refund, ...). Events come only from
// decoding an answer and from `inProject`, so every one carries what RevenueCat sent.
class RevenueCatCustomerEvent {
public:
    // "id", "type" (strings) and "occurred_at" (milliseconds since 1970, a whole number) are
    // required, and so is "body" as an object; inside it every key is optional: "product_id",
    // "price", "currency" (upper-cased), "environment" (capitalised), "transaction_id",
    // "price_id".
    static std::expected<RevenueCatCustomerEvent, RevenueCatReportingError> fromJson(
        const nlohmann::json& object);

    // A copy tagged with the project it belongs to.
    RevenueCatCustomerEvent inProject(const QString& projectID) const;

    const QString& id() const { return id_; }
    const std::optional<QString>& projectID() const { return projectID_; }
    const QString& type() const { return type_; }
    std::int64_t occurredAt() const { return occurredAt_; }
    const std::optional<QString>& productID() const { return productID_; }
    const std::optional<double>& price() const { return price_; }  // major units of `currency`
    const std::optional<QString>& currency() const { return currency_; }
    const std::optional<QString>& environment() const { return environment_; }
    const std::optional<QString>& transactionID() const { return transactionID_; }
    const std::optional<QString>& priceID() const { return priceID_; }

    // The instant the event occurred (invalid only for an absurd "occurred_at").
    QDateTime date() const;
    // A type that mentions "refund" in any case, or a negative price.
    bool isRefund() const;
    // "Refund", or the type made readable: INITIAL_PURCHASE gives "Initial Purchase".
    QString title() const;
    // Product and environment, those present, joined by " · ".
    QString detail() const;
    // The price in the en_US currency style of the event's currency ("$9.99"); nothing without a
    // finite price or a currency.
    std::optional<QString> formattedRevenue() const;

    friend bool operator==(const RevenueCatCustomerEvent&,
                           const RevenueCatCustomerEvent&) = default;

private:
    RevenueCatCustomerEvent() = default;

    QString id_;
    std::optional<QString> projectID_;
    QString type_;
    std::int64_t occurredAt_ = 0;
    std::optional<QString> productID_;
    std::optional<double> price_;
    std::optional<QString> currency_;
    std::optional<QString> environment_;
    std::optional<QString> transactionID_;
    std::optional<QString> priceID_;
};

// Each event once (the first copy under `key`, by default its identifier), newest first, no more
// than `limit`.
template <typename Key>
std::vector<RevenueCatCustomerEvent> newestDistinctEvents(
    std::vector<RevenueCatCustomerEvent> events, std::size_t limit, Key key) {
    std::vector<RevenueCatCustomerEvent> kept;
    kept.reserve(events.size());
    QSet<QString> seen;
    for (RevenueCatCustomerEvent& event : events) {
        QString k = key(event);
        if (!seen.contains(k)) {
            seen.insert(std::move(k));
            kept.push_back(std::move(event));
        }
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const RevenueCatCustomerEvent& a, const RevenueCatCustomerEvent& b) {
                         return a.occurredAt() > b.occurredAt();
                     });
    if (kept.size() > limit) {
        kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(limit), kept.end());
    }
    return kept;
}

inline std::vector<RevenueCatCustomerEvent> newestDistinctEvents(
    std::vector<RevenueCatCustomerEvent> events, std::size_t limit) {
    return newestDistinctEvents(std::move(events), limit,
                                [](const RevenueCatCustomerEvent& event) { return event.id(); });
}

}  // namespace vk
