#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "revenuecat/RevenueCatOverviewMetric.h"
#include "revenuecat/RevenueCatPeriodRevenue.h"
#include "revenuecat/RevenueCatProject.h"
#include "storage/ReportingArchiveError.h"
#include "stripe/StripeReportingPeriod.h"

namespace vk {

// The RevenueCat report of one reporting period, one currency and one project scope, kept so that
// the last figures show at start-up before the network answers. Stored in the encrypted reporting
// archive under "revenuecat.<period>.<CURRENCY>.<scope>".
//
// Decoding accepts schema versions 1 and 2 (and none) and always yields version 2. The record
// does not check `period` or `currency`: its reader compares them with its own.
//
// Values are written as JSON numbers. A value that is not finite has no JSON form and is written
// as null, which this decoder refuses: such a record fails to load (and the archive sets it
// aside) instead of showing a made-up figure.
struct CachedRevenueCatReport {
    static constexpr std::int64_t currentSchemaVersion = 2;

    struct Project {
        QString id;
        QString name;

        static Project from(const RevenueCatProject& project);
        RevenueCatProject model() const;

        static std::expected<Project, ReportingArchiveError> fromJson(const nlohmann::json& object);
        nlohmann::json toJson() const;

        friend bool operator==(const Project&, const Project&) = default;
    };

    struct Metric {
        QString id;
        QString name;
        QString unit;
        std::optional<QString> period;
        double value = 0;
        std::optional<QDateTime> lastUpdatedAt;
        bool isIncomplete = false;

        static Metric from(const RevenueCatOverviewMetric& metric);
        RevenueCatOverviewMetric model() const;

        static std::expected<Metric, ReportingArchiveError> fromJson(const nlohmann::json& object);
        nlohmann::json toJson() const;

        friend bool operator==(const Metric&, const Metric&) = default;
    };

    struct Revenue {
        QString currency;
        double value = 0;  // major units of `currency`

        static Revenue from(const RevenueCatPeriodRevenue& revenue);
        RevenueCatPeriodRevenue model() const;

        static std::expected<Revenue, ReportingArchiveError> fromJson(const nlohmann::json& object);
        nlohmann::json toJson() const;

        friend bool operator==(const Revenue&, const Revenue&) = default;
    };

    // What the RevenueCat reporting model passes when it persists its report: its projects, the
    // metrics of each project keyed by metric identifier, each project's revenue, its period,
    // currency, selection, metric scope key, failure maps, and the time of its last refresh (the
    // current time when it has none).
    struct Source {
        std::vector<RevenueCatProject> projects;
        std::map<QString, std::map<QString, RevenueCatOverviewMetric>> metricsByProjectID;
        std::map<QString, RevenueCatPeriodRevenue> revenueByProjectID;
        StripeReportingPeriod period = StripeReportingPeriod::today;
        QString currency;
        std::optional<QString> selectedProjectID;
        QString metricScopeKey;
        std::map<QString, QString> metricFailuresByProjectID;
        std::map<QString, QString> revenueFailuresByProjectID;
        QDateTime updatedAt;
    };

    std::int64_t schemaVersion = currentSchemaVersion;
    std::vector<Project> projects;
    std::map<QString, std::vector<Metric>> metricsByProjectID;  // each list ordered by id
    std::map<QString, Revenue> revenueByProjectID;
    QString period;  // raw value of a StripeReportingPeriod
    QString currency;
    std::optional<QString> selectedProjectID;
    QString metricScopeKey;
    std::map<QString, QString> metricFailuresByProjectID;
    std::map<QString, QString> revenueFailuresByProjectID;
    QDateTime updatedAt;

    // Copies the model's values; each project's metrics are stored without their map keys,
    // ordered by metric identifier.
    static CachedRevenueCatReport build(const Source& source);

    // unsupportedVersion for a schema version other than 1 and 2, decodingFailed (naming the key)
    // for a missing required key, a value of the wrong type or a nested value that fails.
    static std::expected<CachedRevenueCatReport, ReportingArchiveError> fromJson(
        const nlohmann::json& object);
    nlohmann::json toJson() const;

    friend bool operator==(const CachedRevenueCatReport&, const CachedRevenueCatReport&) = default;
};

}  // namespace vk
