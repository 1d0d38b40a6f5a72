#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "storage/CachedStripeReport.h"
#include "storage/ReportingArchiveError.h"

namespace vk {

// The few figures of a cached Stripe report that the tray reads, stored beside the report as a
// record of their own so that start-up can show the tray's figure without opening and decoding
// every account's sales. Per account it keeps what the figures read from the whole sales list
// (its currencies, its sales total in each, whether a sale is not yet tied to its subscription),
// worked out from the very lists the report stores, with the report's period, time and
// partial flag.
//
// It is only a stand-in: the full report is read right after it and replaces it. The cache
// removes it before the report is written and writes it again once the report is stored, so a
// record that is present always describes the report beside it.
struct CachedStripeTrayFigures {
    static constexpr std::int64_t currentSchemaVersion = 1;

    struct AccountSales {
        std::vector<QString> currencies;
        // Case-folded currency -> total; absent when the total leaves the 64-bit range.
        std::map<QString, std::optional<std::int64_t>> salesAmounts;
        bool hasUnclassifiedSales = false;

        friend bool operator==(const AccountSales&, const AccountSales&) = default;
    };

    std::int64_t schemaVersion = currentSchemaVersion;
    QString reportingPeriod;  // raw value, not checked here
    std::map<QString, AccountSales> salesByAccount;
    bool wasPartial = false;
    QDateTime lastUpdated;

    // The figures of a report as it will read back: the summaries are worked out from the sales
    // the report gives again on loading, so they are the ones the restored lists would give.
    static CachedStripeTrayFigures of(const CachedStripeReport& report);
    // The summary a stored account entry stands for.
    static SharedTransactions::Summary summaryOf(const AccountSales& sales);

    // unsupportedVersion for any schema version but 1; decodingFailed naming the key otherwise.
    static std::expected<CachedStripeTrayFigures, ReportingArchiveError> fromJson(
        const nlohmann::json& object);
    nlohmann::json toJson() const;

    friend bool operator==(const CachedStripeTrayFigures&,
                           const CachedStripeTrayFigures&) = default;
};

}  // namespace vk
