#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "stripe/StripeList.h"
#include "stripe/StripeSandboxError.h"

namespace vk {

// A subscription with its items and prices. Optional keys may be absent or null; a value of the
// wrong JSON type anywhere fails the subscription (and its page).
struct StripeSubscription {
    struct Item {
        struct Price {
            struct Recurring {
                QString interval;  // day, week, month or year
                std::optional<std::int64_t> interval_count;
            };
            std::optional<std::int64_t> unit_amount;  // minor units
            QString currency;
            std::optional<Recurring> recurring;
        };
        std::optional<QString> id;
        Price price;
        std::optional<std::int64_t> quantity;
    };
    struct Items {
        std::vector<Item> data;
    };

    QString id;
    std::optional<QString> customer;  // an id; an expanded customer object fails decoding
    bool livemode = false;
    QString status;            // raw ("active", "trialing", ...), compared exactly
    std::int64_t created = 0;  // seconds since 1970-01-01 UTC
    std::optional<std::int64_t> trial_start;
    std::optional<std::int64_t> trial_end;
    std::optional<std::int64_t> canceled_at;
    std::optional<std::int64_t> ended_at;
    Items items;

    bool isTrialing() const { return status == QLatin1String("trialing"); }
    QDateTime date() const;
    std::optional<QDateTime> endedDate() const;
    // The subscription id and the id of every item that has one.
    QSet<QString> revenueCatStoreIdentifiers() const;

    static std::expected<StripeSubscription, StripeSandboxError> fromJson(
        const nlohmann::json& object);
};

using StripeSubscriptionsResponse = StripeList<StripeSubscription>;

}  // namespace vk
