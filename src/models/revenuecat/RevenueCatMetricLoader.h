#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "models/revenuecat/RevenueCatReportingModel.h"
#include "models/revenuecat/RevenueCatRevenueSource.h"
#include "revenuecat/RevenueCatOverviewMetric.h"
#include "stripe/StripeReportingPeriod.h"

namespace vk {

// The metric stage of a RevenueCat refresh: each scope project's overview and charts, read one
// project after another within the rate budget, with charts kept for a while so that the few
// chart requests a minute allows fill a project's cards over several refreshes. Part of the
// RevenueCat model: it lives exactly as long as its model and publishes through the model's own
// batched writes.
class RevenueCatMetricLoader {
public:
    explicit RevenueCatMetricLoader(RevenueCatReportingModel& model) : model_(model) {}
    RevenueCatMetricLoader(const RevenueCatMetricLoader&) = delete;
    RevenueCatMetricLoader& operator=(const RevenueCatMetricLoader&) = delete;

    // "VK-RC-CHART-" + token of the metric id + "-" + token of the failure category.
    static QString chartSupportCode(const QString& metricID, const QString& category);

    // Reads the metrics of `scopeIDs` for the running refresh and publishes them in one batch,
    // adding a sentence to `messages` for each failure. False when the model went away or was
    // disconnected meanwhile; nothing is published then.
    QCoro::Task<bool> load(QStringList scopeIDs, QString selectedID, StripeReportingPeriod period,
                           QString currency, QDateTime now, QString accessToken,
                           QStringList* messages, std::uint64_t generation);
    // Drops the charts and overview times read for a grant that no longer exists.
    void forgetAccount();
    // Where the refresh's revenue stage reads each project's period revenue.
    const std::shared_ptr<RevenueCatRevenueSource>& revenueSource() const { return revenueSource_; }

    // How long a chart that failed `failures` times in a row waits before it is asked again.
    static qint64 chartRetryPauseMilliseconds(int failures);

private:
    using Batch = RevenueCatReportingModel::Batch;
    using LoadFailure = RevenueCatReportingModel::LoadFailure;
    using TextMap = RevenueCatReportingModel::TextMap;
    using MetricMap = RevenueCatReportingModel::MetricMap;
    using ProjectMetricMap = RevenueCatReportingModel::ProjectMetricMap;
    using ChartCodeMap = RevenueCatReportingModel::ChartCodeMap;

    struct CachedChart {
        RevenueCatOverviewMetric metric;
        QDateTime fetchedAt;
    };
    // When a chart was last asked and how that went; charts are asked longest-waiting first.
    struct ChartAttempt {
        QDateTime askedAt;
        int failures = 0;         // in a row
        QDateTime notBefore;      // after a failure: asked again no earlier
        QString failureCategory;  // of the last failure, while failures > 0
    };

    // The charts of `existing`'s complement to ask for, in order: never asked first, then the
    // one asked longest ago; a chart pausing after a failure is left out.
    std::vector<RevenueCatReportingClient::ChartMetricID> chartQueue(
        const std::map<QString, ChartAttempt>& attempts, const QSet<QString>& existing,
        const QDateTime& now) const;

    // A metric equal for display to the one shown keeps the shown value, so that a refresh that
    // changed nothing visible announces nothing.
    ProjectMetricMap stabilizedMetrics(const ProjectMetricMap& input) const;

    RevenueCatReportingModel& model_;
    // Chart metrics by "project|period|CURRENCY|period start", and when each project's overview
    // was last read (the longest waiting goes first).
    std::map<QString, std::map<QString, CachedChart>> chartCache_;
    std::map<QString, QDateTime> overviewFetchedAt_;
    // Chart attempts by the same key as the cache, then by metric id.
    std::map<QString, std::map<QString, ChartAttempt>> chartAttempts_;
    std::shared_ptr<RevenueCatRevenueSource> revenueSource_ =
        std::make_shared<RevenueCatRevenueSource>();
};

}  // namespace vk
