#pragma once

#include <QMap>
#include <QString>

#include <cstdint>
#include <expected>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "storage/ReportingArchiveError.h"
#include "stripe/StripeSubscriptionMetrics.h"

namespace vk {

// The stored form of the subscription metrics of one account (or of the included accounts) in a
// cached Stripe report. The period is kept as its raw text, so a record written by a version with
// other periods still decodes; only turning it back into metrics needs a known period.
//
// Decoding is lenient: every key but "metricsPeriod" may be missing and then takes an empty map,
// zero or none. Whether the active customers were counted once each is not stored.
struct CachedStripeSubscriptionMetrics {
    using CurrencyAmounts = StripeSubscriptionMetrics::CurrencyAmounts;

    CurrencyAmounts monthlyRecurringRevenue;
    CurrencyAmounts annualRecurringRevenue;
    std::int64_t activeSubscribers = 0;
    std::int64_t activeTrials = 0;
    std::int64_t newSubscriptions = 0;
    std::int64_t churnedSubscriptions = 0;
    std::int64_t activeSubscribersMovement = 0;
    CurrencyAmounts mrrMovement;
    std::optional<double> churnRate;
    std::optional<std::int64_t> newCustomers;
    std::int64_t activeCustomers = 0;
    std::optional<double> customerConversionRate;
    CurrencyAmounts lifetimeRevenueByCurrency;
    std::optional<std::int64_t> lifetimeCustomerCount;
    QMap<QString, std::int64_t> lifetimePayingCustomerCountByCurrency;
    QString metricsPeriod;  // raw value of a StripeReportingPeriod

    static CachedStripeSubscriptionMetrics from(const StripeSubscriptionMetrics& metrics);
    static std::optional<CachedStripeSubscriptionMetrics> from(
        const std::optional<StripeSubscriptionMetrics>& metrics);

    // The metrics again, with activeCustomersAreDeduplicated true since the flag is not kept;
    // none when metricsPeriod is not one of the four period raw values.
    std::optional<StripeSubscriptionMetrics> model() const;

    static std::expected<CachedStripeSubscriptionMetrics, ReportingArchiveError> fromJson(
        const nlohmann::json& object);
    nlohmann::json toJson() const;

    friend bool operator==(const CachedStripeSubscriptionMetrics&,
                           const CachedStripeSubscriptionMetrics&) = default;
};

}  // namespace vk
