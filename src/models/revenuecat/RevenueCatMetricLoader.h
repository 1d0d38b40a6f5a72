#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>

#include "models/revenuecat/RevenueCatReportingModel.h"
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

    // A metric equal for display to the one shown keeps the shown value, so that a refresh that
    // changed nothing visible announces nothing.
    ProjectMetricMap stabilizedMetrics(const ProjectMetricMap& input) const;

    RevenueCatReportingModel& model_;
    // Chart metrics by "project|period|CURRENCY|period start", and when each project's overview
    // was last read (the longest waiting goes first).
    std::map<QString, std::map<QString, CachedChart>> chartCache_;
    std::map<QString, QDateTime> overviewFetchedAt_;
};

}  // namespace vk
