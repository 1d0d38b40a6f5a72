#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <QCoroTask>

#include <expected>
#include <map>
#include <memory>
#include <optional>

#include "revenuecat/RevenueCatPeriodRevenue.h"
#include "revenuecat/RevenueCatReportingClient.h"
#include "revenuecat/RevenueCatReportingError.h"

namespace vk {

// Where a project's period revenue comes from. First the revenue endpoint; when it answers 404
// (a server without it), the "revenue" chart as one total, asked within the charts budget and
// kept like the other charts, and the endpoint is not asked again until the next calendar day.
// Shared by the revenue tasks of a refresh, which run on the model's thread.
class RevenueCatRevenueSource {
public:
    using Result = std::expected<RevenueCatPeriodRevenue, RevenueCatReportingError>;

    // How long a total read from the chart serves before it is asked again.
    static constexpr qint64 chartKeepMilliseconds = 300'000;
    // How long a chart that failed `failures` times in a row waits before it is asked again: a
    // minute after the first failure, doubling up to half an hour. The revenue chart waits like
    // every other chart.
    static qint64 chartRetryPauseMilliseconds(int failures);

    // The revenue of `projectID` from the calendar day of `from` to that of `now`.
    static QCoro::Task<Result> fetch(std::shared_ptr<RevenueCatRevenueSource> self,
                                     RevenueCatReportingClient client, QString projectID,
                                     QDateTime from, QDateTime now, QString currency,
                                     QString accessToken, QTimeZone zone);

    // Whether the revenue endpoint is known to be missing on the calendar day of `now`.
    bool endpointMissing(const QDateTime& now, const QTimeZone& zone) const;
    // The chart-domain requests one project's revenue may take: two while nobody knows whether
    // the endpoint is there (it, then the chart), one once that is known, none while the
    // project's revenue chart waits after a failure.
    int requestsPerProject(const QDateTime& now, const QTimeZone& zone) const;
    int requestsFor(const QString& projectID, const QDateTime& from, const QDateTime& now,
                    const QString& currency, const QTimeZone& zone) const;
    // Drops everything read for a grant that no longer exists.
    void forgetAccount();

private:
    struct CachedTotal {
        RevenueCatPeriodRevenue revenue;
        QDateTime fetchedAt;
    };

    // A revenue chart that failed: asked again no earlier than `notBefore`, and answered with
    // its last failure until then.
    struct ChartPause {
        int failures = 0;
        QDateTime notBefore;
        RevenueCatReportingError error = RevenueCatReportingError::invalidResponse;
    };

    static QString totalKey(const QString& projectID, const QDateTime& from, const QDateTime& now,
                            const QString& currency, const QTimeZone& zone);
    // The pause of the chart under `key` while it holds at `now`.
    const ChartPause* pauseAt(const QString& key, const QDateTime& now) const;

    std::optional<QDate> endpointMissingOn_;
    bool endpointAnswered_ = false;
    // By "project|first day|last day|CURRENCY".
    std::map<QString, CachedTotal> totals_;
    std::map<QString, ChartPause> pauses_;
};

}  // namespace vk
