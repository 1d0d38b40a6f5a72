// The chart side of the client: metrics the overview of a project lacks, derived from the
// project's charts.

#include "revenuecat/BoundedFanOut.h"
#include "revenuecat/RevenueCatChartMetricDecoder.h"
#include "revenuecat/RevenueCatCurrency.h"
#include "revenuecat/RevenueCatDateText.h"
#include "revenuecat/RevenueCatReportingClient.h"
#include "revenuecat/RevenueCatUrlText.h"

#include <utility>

namespace vk {

namespace {

// Four at a time keeps a refresh quick without bursting; how many go out a minute is the rate
// budget's to say.
constexpr std::size_t chartConcurrency = 4;

// Carries the metric id beside the result, because the result alone does not say which metric it
// belongs to when it fails.
struct ChartOutcome {
    QString metricID;
    RevenueCatReportingClient::ChartResult result;
};

// Both arguments are taken by value, so they live in this coroutine's frame while the chart
// request is suspended. The id is joined to the result only after the request ends, whether it
// succeeded or failed.
QCoro::Task<ChartOutcome> chartOutcome(QString metricID,
                                       QCoro::Task<RevenueCatReportingClient::ChartResult> chart) {
    auto result = co_await std::move(chart);
    co_return ChartOutcome{std::move(metricID), std::move(result)};
}

}  // namespace

// Not a coroutine itself: it hands a copy of the client to one that takes it by value. The
// suspended request then works on its own copy and does not depend on this object still being
// alive.
QCoro::Task<RevenueCatReportingClient::ChartResult> RevenueCatReportingClient::fetchChartMetric(
    QString projectID, QString chartID, QString metricID, QDateTime from, QDateTime through,
    QString currency, QString accessToken) const {
    return fetchChartMetricIn(*this, std::move(projectID), std::move(chartID), std::move(metricID),
                              std::move(from), std::move(through), std::move(currency),
                              std::move(accessToken));
}

QCoro::Task<RevenueCatReportingClient::ChartResult> RevenueCatReportingClient::fetchChartMetricIn(
    RevenueCatReportingClient self, QString projectID, QString chartID, QString metricID,
    QDateTime from, QDateTime through, QString currency, QString accessToken) {
    constexpr auto invalidResponse = RevenueCatReportingError::invalidResponse;
    // Both values become part of the URL path, and the chart id is appended there without
    // escaping, so this check must stay ahead of building the URL.
    if (!isSupportedChartID(chartID) || !isValidProjectID(projectID)) {
        co_return std::unexpected(invalidResponse);
    }
    // Calendar days as the user's calendar has them now.
    const QTimeZone zone = self.options_.clock->timeZone();
    const std::optional<QString> firstDay = revenuecat::dayText(from, zone);
    const std::optional<QString> lastDay = revenuecat::dayText(through, zone);
    if (!firstDay || !lastDay) {
        co_return std::unexpected(invalidResponse);
    }
    // RevenueCat answers 400 to any other currency: not sent at all.
    if (!revenuecat::isAcceptedCurrency(currency)) {
        co_return std::unexpected(RevenueCatReportingError::invalidRequest);
    }
    // The currency check ignores letter case, so "eur" gets this far and is sent as "EUR".
    const revenuecat::QueryItems query{{"start_date", *firstDay},
                                       {"end_date", *lastDay},
                                       {"currency", currency.toUpper()},
                                       {"realtime", QStringLiteral("true")}};
    const std::optional<QByteArray> url =
        self.urlFor(revenuecat::projectPath(projectID) + "/charts/" + chartID.toLatin1() + '?' +
                    revenuecat::encodeQuery(query));
    if (!url) {
        co_return std::unexpected(invalidResponse);
    }
    // An error is passed on unchanged. The fan-out below relies on that to tell a request the rate
    // budget deferred from one that failed.
    const Result<Body> body = co_await self.getData(*url, std::move(accessToken));
    if (!body) {
        co_return std::unexpected(body.error());
    }
    // The decoder gets the original instants, not the day texts sent in the query, and the
    // currency in the caller's own letter case.
    co_return RevenueCatChartMetricDecoder::decode(QByteArrayView(body->bytes), chartID, metricID,
                                                   from, through, currency);
}

// Narrows the known charts to those whose metric is not there yet, then uses the same fan-out as
// fetchChartMetrics. When every metric exists already, the list is empty and the result comes back
// empty without a request.
QCoro::Task<RevenueCatChartFetchResult> RevenueCatReportingClient::fetchMissingChartMetrics(
    QString projectID, QSet<QString> existingMetricIDs, QDateTime from, QDateTime through,
    QString currency, QString accessToken) const {
    // The test is on the metric id: a known "trials" does not stop the "trials" chart, whose
    // metric is "active_trials".
    std::vector<ChartMetricID> missing;
    for (const ChartMetricID& pair : chartMetricIDs()) {
        if (!existingMetricIDs.contains(QString(pair.metricID))) {
            missing.push_back(pair);
        }
    }
    return fetchChartMetricsIn(*this, std::move(projectID), std::move(missing), std::move(from),
                               std::move(through), std::move(currency), std::move(accessToken));
}

// Fetches exactly the charts given, with no test against metrics that are already known.
QCoro::Task<RevenueCatChartFetchResult> RevenueCatReportingClient::fetchChartMetrics(
    QString projectID, std::vector<ChartMetricID> charts, QDateTime from, QDateTime through,
    QString currency, QString accessToken) const {
    return fetchChartMetricsIn(*this, std::move(projectID), std::move(charts), std::move(from),
                               std::move(through), std::move(currency), std::move(accessToken));
}

// Runs one request per chart and sorts each outcome into one of three places: metrics, deferred
// ids or failure reasons. There is no overall error: one chart's failure is recorded under its
// metric id, and an invalid project id gives the same empty result as an empty list.
QCoro::Task<RevenueCatChartFetchResult> RevenueCatReportingClient::fetchChartMetricsIn(
    RevenueCatReportingClient self, QString projectID, std::vector<ChartMetricID> missing,
    QDateTime from, QDateTime through, QString currency, QString accessToken) {
    RevenueCatChartFetchResult result;
    if (!isValidProjectID(projectID) || missing.empty()) {
        co_return result;
    }
    // Named callables: GCC 12 destroys a lambda passed straight into a coroutine twice.
    auto start = [&](std::size_t index) {
        const ChartMetricID& pair = missing[index];
        return chartOutcome(
            QString(pair.metricID),
            self.fetchChartMetric(projectID, QString(pair.chartID), QString(pair.metricID), from,
                                  through, currency, accessToken));
    };
    auto collect = [&](ChartOutcome&& outcome) {
        if (outcome.result) {
            // Deferred is tested before the general failure branch. In the other order, a chart
            // that was merely held back would be given a failure reason.
            result.metrics.insert(outcome.metricID, *outcome.result);
        } else if (outcome.result.error() ==
                   RevenueCatChartError(RevenueCatReportingError::deferred)) {
            result.deferredMetricIDs.insert(outcome.metricID);
        } else {
            result.failureReasons.insert(outcome.metricID,
                                         chartFailureReason(outcome.result.error()));
        }
        // True is returned after a failure too, so one bad chart does not cut the others short.
        return true;
    };
    // With six charts, the indexes run from 0 to 5 and no more than four requests are open
    // together.
    co_await boundedFanOut<ChartOutcome>(missing.size(), chartConcurrency, std::move(start),
                                         std::move(collect));
    co_return result;
}

// The calendar zone comes from the caller here, whereas fetchChartMetric takes it from the
// client's clock. The same instant can fall on different days in the two.
QCoro::Task<RevenueCatReportingClient::Result<RevenueCatPeriodRevenue>>
RevenueCatReportingClient::fetchRevenueChart(QString projectID, QDateTime from, QDateTime through,
                                             QString currency, QString accessToken,
                                             QTimeZone calendarZone) const {
    return fetchRevenueChartIn(*this, std::move(projectID), std::move(from), std::move(through),
                               std::move(currency), std::move(accessToken), calendarZone);
}

QCoro::Task<RevenueCatReportingClient::Result<RevenueCatPeriodRevenue>>
RevenueCatReportingClient::fetchRevenueChartIn(RevenueCatReportingClient self, QString projectID,
                                               QDateTime from, QDateTime through, QString currency,
                                               QString accessToken, QTimeZone calendarZone) {
    const std::optional<QString> firstDay = revenuecat::dayText(from, calendarZone);
    const std::optional<QString> lastDay = revenuecat::dayText(through, calendarZone);
    // The project and the days are judged before the currency, so a call wrong in both ways
    // reports invalidResponse, not invalidRequest.
    if (!isValidProjectID(projectID) || !firstDay || !lastDay) {
        co_return std::unexpected(RevenueCatReportingError::invalidResponse);
    }
    if (!revenuecat::isAcceptedCurrency(currency)) {
        co_return std::unexpected(RevenueCatReportingError::invalidRequest);
    }
    // Unlike the metric query, this one also asks for the total aggregate, and the answer goes to
    // decodeTotal instead of decode.
    const revenuecat::QueryItems query{{"start_date", *firstDay},
                                       {"end_date", *lastDay},
                                       {"currency", currency.toUpper()},
                                       {"realtime", QStringLiteral("true")},
                                       {"aggregate", QStringLiteral("total")}};
    const std::optional<QByteArray> url = self.urlFor(
        revenuecat::projectPath(projectID) + "/charts/revenue?" + revenuecat::encodeQuery(query));
    if (!url) {
        co_return std::unexpected(RevenueCatReportingError::invalidResponse);
    }
    const Result<Body> body = co_await self.getData(*url, std::move(accessToken));
    if (!body) {
        co_return std::unexpected(body.error());
    }
    const std::optional<RevenueCatPeriodRevenue> revenue =
        RevenueCatChartMetricDecoder::decodeTotal(QByteArrayView(body->bytes), currency);
    // decodeTotal gives no reason when it finds no total, so that case becomes invalidResponse.
    // Transport errors have already returned above with their own reason.
    if (!revenue) {
        co_return std::unexpected(RevenueCatReportingError::invalidResponse);
    }
    co_return *revenue;
}

}  // namespace vk
