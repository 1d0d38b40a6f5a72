#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "models/revenuecat/RevenueCatGrant.h"
#include "models/revenuecat/RevenueCatRevenueSource.h"
#include "platform/Clock.h"
#include "reporting/RevenueCatReportingState.h"
#include "revenuecat/RevenueCatOverviewMetric.h"
#include "revenuecat/RevenueCatReportingClient.h"
#include "stripe/StripeReportingPeriod.h"

namespace vk {

class RevenueCatReportingModel;

// The metric stage of a RevenueCat refresh: each scope project's overview and charts, read one
// project after another within the rate budget, with charts kept for a while so that the few
// chart requests a minute allows fill a project's cards over several refreshes. Part of the
// RevenueCat model: it lives exactly as long as its model, reads its state and publishes through
// its updates.
class RevenueCatMetricLoader {
public:
    RevenueCatMetricLoader(RevenueCatReportingModel& model, RevenueCatGrant& grant,
                           RevenueCatReportingClient client, std::shared_ptr<const Clock> clock)
        : model_(model), grant_(grant), client_(std::move(client)), clock_(std::move(clock)) {}
    RevenueCatMetricLoader(const RevenueCatMetricLoader&) = delete;
    RevenueCatMetricLoader& operator=(const RevenueCatMetricLoader&) = delete;

    // "VK-RC-CHART-" + token of the metric id + "-" + token of the failure category.
    static QString chartSupportCode(const QString& metricID, const QString& category);

    // What one refresh asks of the metric stage.
    struct Request {
        QStringList scopeIDs;
        QString selectedID;
        StripeReportingPeriod period = StripeReportingPeriod::today;
        QString currency;
        QDateTime now;
        QString accessToken;
        // The chart-domain slots the refresh's revenue reads keep free.
        int revenueReserve = 0;
        // The refresh's own: no request of the stage waits for a slot longer.
        QDateTime deadline;
        std::uint64_t generation = 0;
    };
    // Reads the metrics of the request's scope and publishes them in one update, adding a
    // sentence to `messages` for each failure. False when the model went away or was
    // disconnected meanwhile; nothing is published then.
    QCoro::Task<bool> load(Request request, QStringList* messages);
    // Drops the charts and overview times read for a grant that no longer exists.
    void forgetAccount();
    // Where the refresh's revenue stage reads each project's period revenue.
    const std::shared_ptr<RevenueCatRevenueSource>& revenueSource() const { return revenueSource_; }

    // How long a chart that failed `failures` times in a row waits before it is asked again.
    static qint64 chartRetryPauseMilliseconds(int failures);

private:
    using TextMap = RevenueCatReportingState::TextMap;
    using MetricMap = RevenueCatReportingState::MetricMap;
    using ProjectMetricMap = RevenueCatReportingState::ProjectMetricMap;
    using ChartCodeMap = RevenueCatReportingState::ChartCodeMap;

    // What the stage gathers before it publishes.
    struct Gathered {
        ProjectMetricMap fresh;
        TextMap failures;
        ChartCodeMap codes;
    };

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

    // Drops charts and attempts of periods nobody has looked at for an hour.
    void pruneCaches(const QDateTime& now);
    // With more projects than the budget serves in a minute, the one waiting longest goes first.
    void orderByOverviewAge(QStringList& ids) const;
    // One project's overview: its metrics go to `projectMetrics`, a failure to `gathered`.
    // False when the model went away or was disconnected meanwhile; `deferred` says the budget
    // held the request back.
    QCoro::Task<bool> readOverview(const Request& request, const QString& id, int reserve,
                                   MetricMap& projectMetrics, bool& deferred, Gathered& gathered,
                                   QStringList* messages);
    // One project's charts, from the cache while recent and else asked. False as above.
    QCoro::Task<bool> readCharts(const Request& request, const QString& id, int reserve,
                                 MetricMap& projectMetrics, Gathered& gathered,
                                 QStringList* messages);
    // Every chart whose last answer was a failure shows its code, never an older value.
    void settleChartFailures(const QString& id, const QString& cacheKey,
                             const QSet<QString>& existing, MetricMap& projectMetrics,
                             Gathered& gathered, QStringList* messages);
    void publish(const Request& request, Gathered gathered);
    QString cacheKey(const Request& request, const QString& id) const;

    RevenueCatReportingModel& model_;
    RevenueCatGrant& grant_;
    RevenueCatReportingClient client_;
    std::shared_ptr<const Clock> clock_;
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
