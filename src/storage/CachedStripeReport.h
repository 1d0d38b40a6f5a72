#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "storage/CachedStripePayment.h"
#include "storage/CachedStripeSubscriptionMetrics.h"
#include "storage/CachedStripeTransaction.h"
#include "storage/ReportingArchiveError.h"
#include "stripe/SharedTransactions.h"
#include "stripe/StripeBalanceResponse.h"
#include "stripe/StripeBalanceSnapshot.h"
#include "stripe/StripeBalanceTransaction.h"
#include "stripe/StripeMoney.h"
#include "stripe/StripePaymentIntent.h"
#include "stripe/StripeReportingPeriod.h"
#include "stripe/StripeSubscriptionMetrics.h"

namespace vk {

class Clock;

// One Stripe account's report for one reporting period, frozen at the end of a refresh so that the
// last figures show at start-up and across network loss. Stored in the encrypted reporting archive
// under "stripe.account.<account id>.<period raw value>".
//
// Decoding accepts schema versions 1 and 2 (and none); the record always holds version 2, so a
// version 1 record saved again is stored in the current encoding. Keys the record does not
// declare are dropped on the way through, which is how the archive's maintenance pass clears
// subscription identifiers that older versions kept with transactions.
struct CachedStripeReport {
    static constexpr std::int64_t currentSchemaVersion = 2;

    // What the Stripe reporting model hands over when it freezes its report: exactly the model
    // properties the record reads. The model fills it on the main thread; nothing in it is
    // changed. The sales lists are the model's own shared lists: filling it copies no sale.
    struct Source {
        std::optional<StripeBalanceResponse> balance;
        std::vector<StripeBalanceSnapshot> balanceHistory;
        SharedTransactions transactions;
        std::vector<StripePaymentIntent> paymentIntents;
        std::map<QString, SharedTransactions> reportingTransactionsByAccount;
        SharedTransactions reportingComparisonTransactions;
        std::optional<StripeSubscriptionMetrics> subscriptionMetrics;
        std::map<QString, StripeSubscriptionMetrics> subscriptionMetricsByAccountID;
        StripeReportingPeriod menuBarPeriod = StripeReportingPeriod::today;
        std::optional<StripeReportingPeriod> loadedReportingComparisonPeriod;
        bool hasMore = false;
        bool paymentHasMore = false;
        std::optional<QString> message;
        std::optional<QString> reportingMessage;
        std::optional<QString> reportingComparisonMessage;
        std::optional<QString> subscriptionMetricsMessage;
        std::map<QString, QString> accountSalesFailures;
        std::optional<QDateTime> lastUpdated;
    };

    std::int64_t schemaVersion = currentSchemaVersion;
    bool livemode = false;
    std::vector<StripeMoney> available;
    std::vector<StripeMoney> pending;
    std::vector<StripeBalanceSnapshot> balanceHistory;
    std::vector<CachedStripeTransaction> transactions;
    std::vector<CachedStripePayment> payments;
    std::map<QString, std::vector<CachedStripeTransaction>> salesByAccount;
    std::vector<CachedStripeTransaction> comparisonTransactions;
    std::optional<CachedStripeSubscriptionMetrics> subscriptionMetrics;
    std::map<QString, CachedStripeSubscriptionMetrics> subscriptionMetricsByAccountID;
    QString reportingPeriod;                  // raw value, not checked here
    std::optional<QString> comparisonPeriod;  // raw value, not checked here
    bool hasMore = false;
    bool paymentHasMore = false;
    bool wasPartial = false;
    QDateTime lastUpdated;

    // Freezes the model's report. Nothing is filtered, sorted or de-duplicated. A report counts as
    // partial when any status message is present or any account's sales failed. Without a last
    // refresh time the clock's current time is taken.
    static CachedStripeReport fromModel(const Source& model, const Clock& clock);

    // The stored lists and maps as the model's records again, in stored order.
    std::vector<StripeBalanceTransaction> transactionModels() const;
    std::vector<StripePaymentIntent> paymentModels() const;
    std::map<QString, std::vector<StripeBalanceTransaction>> salesModelsByAccount() const;
    std::vector<StripeBalanceTransaction> comparisonModels() const;

    // unsupportedVersion for a schema version other than 1 and 2, decodingFailed (naming the key)
    // for a missing required key, a value of the wrong type or a nested value that fails.
    static std::expected<CachedStripeReport, ReportingArchiveError> fromJson(
        const nlohmann::json& object);
    nlohmann::json toJson() const;

    friend bool operator==(const CachedStripeReport&, const CachedStripeReport&) = default;
};

}  // namespace vk
