#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QLatin1StringView>
#include <QSet>
#include <QString>
#include <QStringView>
#include <QTimeZone>

#include <QCoroTask>

#include <array>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/HttpClient.h"
#include "platform/PageTrail.h"
#include "platform/SystemLog.h"
#include "revenuecat/RevenueCatBillingScan.h"
#include "revenuecat/RevenueCatChartError.h"
#include "revenuecat/RevenueCatChartFetchResult.h"
#include "revenuecat/RevenueCatCustomerEventFetchResult.h"
#include "revenuecat/RevenueCatEventScan.h"
#include "revenuecat/RevenueCatJsonFields.h"
#include "revenuecat/RevenueCatOverviewMetrics.h"
#include "revenuecat/RevenueCatPeriodRevenue.h"
#include "revenuecat/RevenueCatProject.h"
#include "revenuecat/RevenueCatProjectBillingSubscriptionIDs.h"
#include "revenuecat/RevenueCatRateBudget.h"
#include "revenuecat/RevenueCatReportingError.h"

namespace vk {

struct RevenueCatReportingClientOptions {
    std::chrono::milliseconds timeout{std::chrono::seconds(20)};
    // Its time zone gives the calendar days of chart requests; the system clock when empty.
    std::shared_ptr<const Clock> clock{};
    // The process's share of RevenueCat's per-minute allowance, shared by every client the
    // application builds; when empty, the process-wide budget, or on a clock of the options' own
    // a budget of the published limits on that clock.
    std::shared_ptr<RevenueCatRateBudget> budget{};
    // How long requests may wait for a slot of the budget; see paced().
    RevenueCatRateBudget::Pacing pacing{};
    // A 429 asking for a longer wait than this is reported as `rateLimited` at once.
    std::chrono::milliseconds longestRetryWait{std::chrono::seconds(60)};
    // Where the client's few log lines go; the system log when empty.
    SystemLog::Sink logSink{};
};

// The read-only client of the RevenueCat REST API v2.
//
// A plain value: the HTTP client that carries its requests, the API origin, the clock whose time
// zone gives the calendar days of chart requests, and the request time-out. Copies share the
// HTTP client and may run from any number of tasks at once; nothing is kept between calls.
//
// Every request is a GET to the origin, authenticated with the access token the caller hands in
// as a bearer token. The client never reads the keychain and never renews a token. The token
// never appears in a result, an error or a log line.
//
// Redirects are refused by the HTTP client itself (a 3xx answer is never followed); the client
// reports such an answer as `unavailable`, like any other status outside 2xx without a case of
// its own.
//
// Every request first takes a slot of the rate budget of its domain. A 429 answer is waited out
// (its Retry-After, or the body's backoff_ms) and the request sent once more; only a second 429,
// or a wait longer than `longestRetryWait`, is `rateLimited`. A request whose slot or retry would
// come after the pacing deadline is not sent and ends as `deferred`.
class RevenueCatReportingClient {
public:
    template <typename T>
    using Result = std::expected<T, RevenueCatReportingError>;
    using ChartResult = std::expected<RevenueCatOverviewMetric, RevenueCatChartError>;

    // The origin the application talks to. Tests pass a loopback origin instead; nothing else (no
    // environment variable, no setting) moves it.
    static constexpr QLatin1StringView apiOrigin{"https://api.revenuecat.com"};
    // Answers longer than this are refused whatever their status.
    static constexpr qint64 maxBodyBytes = 2'000'000;

    using Options = RevenueCatReportingClientOptions;

    // The chart asked for a metric the overview lacks, and the metric it yields.
    struct ChartMetricID {
        QLatin1StringView chartID;
        QLatin1StringView metricID;
    };
    static const std::array<ChartMetricID, 15>& chartMetricIDs();
    static bool isSupportedChartID(QStringView chartID);

    // `origin` is "scheme://host[:port]" without a path; https is required except for the test
    // loopback address 127.0.0.1. With an unusable origin, or without an HTTP client, every
    // request fails before anything is sent.
    explicit RevenueCatReportingClient(std::shared_ptr<HttpClient> http,
                                       QString origin = QString(apiOrigin), Options options = {});

    const QString& origin() const { return origin_; }
    const std::shared_ptr<RevenueCatRateBudget>& budget() const { return options_.budget; }

    // A copy whose requests wait for their slots as `pacing` allows; the budget stays shared.
    RevenueCatReportingClient paced(RevenueCatRateBudget::Pacing pacing) const;

    // 1 to 255 bytes of ASCII letters, digits, "-" and "_": the only project identifiers that go
    // into a path.
    static bool isValidProjectID(QStringView projectID);

    // The short reason a failed chart is reported with.
    static QString chartFailureReason(const RevenueCatChartError& error);

    // Every project of the grant, paged 100 at a time, repeats dropped (the first stays). More
    // than 9,999 projects fail with `invalidResponse`. So does, in this and every other listing of
    // the client but the events' customer listing, a next link to a page the listing has already
    // read (see PageTrail): a part of the projects would make a total that leaves one out.
    QCoro::Task<Result<std::vector<RevenueCatProject>>> fetchProjects(QString accessToken) const;

    // One project's overview metrics; the currency is sent upper-cased (left out when none). A
    // currency RevenueCat does not report in is `invalidRequest` before anything is sent, as for
    // every request that carries one.
    QCoro::Task<Result<RevenueCatOverviewMetrics>> fetchOverview(QString projectID,
                                                                 std::optional<QString> currency,
                                                                 QString accessToken) const;

    // One project's revenue from the calendar day of `from` to that of `through`, both days as
    // they fall in `calendarZone`.
    QCoro::Task<Result<RevenueCatPeriodRevenue>> fetchRevenue(QString projectID, QDateTime from,
                                                              QDateTime through, QString currency,
                                                              QString accessToken,
                                                              QTimeZone calendarZone) const;

    // A project's revenue from the calendar day of `from` to that of `through` read from its
    // "revenue" chart as one total (the chart's own currency, or the one asked for when it names
    // none), for when the revenue endpoint is not there.
    QCoro::Task<Result<RevenueCatPeriodRevenue>> fetchRevenueChart(
        QString projectID, QDateTime from, QDateTime through, QString currency, QString accessToken,
        QTimeZone calendarZone) const;

    // The metrics the overview lacks, read from the project's charts, at most four requests at a
    // time. Never fails: a chart that fails adds its reason under its metric id; an invalid
    // project id gives an empty result without any request.
    QCoro::Task<RevenueCatChartFetchResult> fetchMissingChartMetrics(
        QString projectID, QSet<QString> existingMetricIDs, QDateTime from, QDateTime through,
        QString currency, QString accessToken) const;

    // The charts of `charts` in that order (the caller's queue), at most four requests at a
    // time; otherwise as fetchMissingChartMetrics.
    QCoro::Task<RevenueCatChartFetchResult> fetchChartMetrics(QString projectID,
                                                              std::vector<ChartMetricID> charts,
                                                              QDateTime from, QDateTime through,
                                                              QString currency,
                                                              QString accessToken) const;

    // Every customer's store subscriptions, condensed for matching against Stripe; at most four
    // customers at a time. All or nothing: one failing customer fails the call, but a customer
    // deleted since the listing (404) simply holds nothing, as a listing made now would not name
    // it. A listing whose every customer (two or more) answers 404 fails with `notFound`.
    QCoro::Task<Result<RevenueCatProjectBillingSubscriptionIDs>> fetchBillingSubscriptionIDs(
        QString projectID, QString accessToken) const;

    // The same read in steps: goes on from `scan` (a default one starts afresh) until every
    // customer is read or the rate budget holds the next request back, and returns how far it
    // came. A failing request fails the step, and the caller starts over next time.
    QCoro::Task<Result<RevenueCatBillingScan>> continueBillingSubscriptionIDs(
        QString projectID, QString accessToken, RevenueCatBillingScan scan) const;

    // The first stage of that read alone: the customer listing, from `scan` on, until it is
    // complete (`listed`, every listed customer in `remainingCustomers` in listing order) or the
    // budget holds the next page back. A listed scan handed to continueBillingSubscriptionIDs
    // reads the customers without listing them again.
    QCoro::Task<Result<RevenueCatBillingScan>> listBillingCustomers(
        QString projectID, QString accessToken, RevenueCatBillingScan scan) const;

    // The 200 newest distinct events of up to 1,000 customers, newest first; at most six
    // customers at a time. When the first customers asked all answer 404, the events path itself
    // is missing: no further customer is asked and the result says so. Fails only while listing
    // customers; a customer whose events cannot be read is counted as a failed lookup.
    QCoro::Task<Result<RevenueCatCustomerEventFetchResult>> fetchRecentCustomerEvents(
        QString projectID, QString accessToken) const;

    // The same look in steps: goes on from `scan` (a default one, or one that has looked up every
    // customer it listed, lists afresh) until every listed customer is looked up or the rate
    // budget holds the next lookup back. The result holds this step's lookups alone; those
    // `handOver` took while the step went on are not in its looks.
    QCoro::Task<Result<RevenueCatEventScanStep>> continueRecentCustomerEvents(
        QString projectID, QString accessToken, RevenueCatEventScan scan,
        RevenueCatLookHandOver handOver = {}) const;

    // A new pass of an events scan over customers the project listed to another read of the
    // same cycle (in listing order), kept to the events scan's first 1,000. No request.
    static RevenueCatEventScan eventPassFrom(const std::vector<QString>& listed);

    // Building blocks of the operations above.

    // The body of a 2xx answer. (A struct rather than the bare bytes: an expected holding a
    // QByteArray, which converts from a null pointer, trips GCC 12 inside QCoro's awaiter.)
    struct Body {
        QByteArray bytes;
    };

    // One GET of a percent-encoded URL under the origin: the body of a 2xx answer, or the error
    // its status, size or transport gives.
    QCoro::Task<Result<Body>> getData(QByteArray url, QString accessToken) const;

    // getData, then the body decoded as T; a body that does not decode is `invalidResponse`.
    template <typename T>
    QCoro::Task<Result<T>> get(QByteArray url, QString accessToken) const {
        return getIn<T>(*this, std::move(url), std::move(accessToken));
    }

    // The URL of the page a "next_page" link names: none without a link; the origin followed by
    // the link when the link starts with `prefix` (followed by "/", "?", "#" or nothing), holds
    // no backslash and no "." or ".." segment, and parses as a URL on the origin; otherwise
    // `invalidResponse`. A link without a limit is made to ask for a full page
    // (revenuecat::keepingPageSize()).
    Result<std::optional<QByteArray>> validatedNextPage(const std::optional<QString>& link,
                                                        QStringView prefix) const;

    // The trail of one listing's pages (see PageTrail), logging under the client's category.
    PageTrail pageTrail(QLatin1StringView listing) const;

    // One chart request and its decoding into the metric `metricID`.
    QCoro::Task<ChartResult> fetchChartMetric(QString projectID, QString chartID, QString metricID,
                                              QDateTime from, QDateTime through, QString currency,
                                              QString accessToken) const;

private:
    // getData's result, and when RevenueCat answered by its own clock (the answer's Date, ms
    // since 1970): also for an answer that is an error, such as a 404.
    struct Answer {
        Result<Body> body;
        std::optional<qint64> date;
    };
    // A customer's subscriptions read, and when RevenueCat answered its first page by its own
    // clock.
    struct SubscriptionsAnswer {
        Result<RevenueCatProjectBillingSubscriptionIDs> result;
        std::optional<qint64> answeredAt;
    };
    // A customer's events lookup, and when RevenueCat answered it by its own clock.
    struct EventsAnswer {
        Result<std::vector<RevenueCatCustomerEvent>> events;
        std::optional<qint64> date;
    };

    // The coroutines take the client by value: a member coroutine would keep `this`, and the
    // value it points to may be gone before the request ends.
    static QCoro::Task<Result<Body>> getDataIn(RevenueCatReportingClient self, QByteArray url,
                                               QString accessToken);
    static QCoro::Task<Answer> exchangeIn(RevenueCatReportingClient self, QByteArray url,
                                          QString accessToken);

    template <typename T>
    static QCoro::Task<Result<T>> getIn(RevenueCatReportingClient self, QByteArray url,
                                        QString accessToken) {
        const Result<Body> body = co_await self.getData(std::move(url), accessToken);
        if (!body) {
            co_return std::unexpected(body.error());
        }
        co_return revenuecat::decodeBody<T>(QByteArrayView(body->bytes));
    }

    static QCoro::Task<Result<std::vector<RevenueCatProject>>> fetchProjectsIn(
        RevenueCatReportingClient self, QString accessToken);
    static QCoro::Task<ChartResult> fetchChartMetricIn(RevenueCatReportingClient self,
                                                       QString projectID, QString chartID,
                                                       QString metricID, QDateTime from,
                                                       QDateTime through, QString currency,
                                                       QString accessToken);
    static QCoro::Task<RevenueCatChartFetchResult> fetchChartMetricsIn(
        RevenueCatReportingClient self, QString projectID, std::vector<ChartMetricID> charts,
        QDateTime from, QDateTime through, QString currency, QString accessToken);
    static QCoro::Task<Result<RevenueCatPeriodRevenue>> fetchRevenueChartIn(
        RevenueCatReportingClient self, QString projectID, QDateTime from, QDateTime through,
        QString currency, QString accessToken, QTimeZone calendarZone);
    static QCoro::Task<Result<RevenueCatProjectBillingSubscriptionIDs>>
    fetchBillingSubscriptionIDsIn(RevenueCatReportingClient self, QString projectID,
                                  QString accessToken);
    static QCoro::Task<Result<RevenueCatBillingScan>> continueBillingSubscriptionIDsIn(
        RevenueCatReportingClient self, QString projectID, QString accessToken,
        RevenueCatBillingScan scan);
    static QCoro::Task<Result<RevenueCatBillingScan>> listBillingCustomersIn(
        RevenueCatReportingClient self, QString projectID, QString accessToken,
        RevenueCatBillingScan scan);
    // The two stages of a scan: listing the customers page by page (a page the budget defers
    // returns the scan unlisted), then reading each listed customer's subscriptions.
    static QCoro::Task<Result<RevenueCatBillingScan>> listCustomersIn(
        RevenueCatReportingClient self, QByteArray prefix, QString accessToken,
        RevenueCatBillingScan scan);
    static QCoro::Task<Result<RevenueCatBillingScan>> readCustomersIn(
        RevenueCatReportingClient self, QString projectID, QString accessToken,
        RevenueCatBillingScan scan);
    static QCoro::Task<SubscriptionsAnswer> fetchBillingSubscriptions(
        RevenueCatReportingClient self, QString projectID, QString customerID, QString accessToken);
    static QCoro::Task<Result<RevenueCatCustomerEventFetchResult>> fetchRecentCustomerEventsIn(
        RevenueCatReportingClient self, QString projectID, QString accessToken);
    static QCoro::Task<Result<RevenueCatEventScanStep>> continueRecentCustomerEventsIn(
        RevenueCatReportingClient self, QString projectID, QString accessToken,
        RevenueCatEventScan scan, RevenueCatLookHandOver handOver);
    // A new pass of an events scan: the customers listed afresh, from the first page or from
    // where the last pass's listing stopped for the budget (`from`).
    static QCoro::Task<Result<RevenueCatEventScan>> nextEventPassIn(RevenueCatReportingClient self,
                                                                    QString projectID,
                                                                    QString accessToken,
                                                                    std::optional<QByteArray> from);
    // The customers whose events are looked up: the project's listing from `from` (or its first
    // page), up to its caps, as a pass: whether it holds every customer, and where it goes on
    // when the budget cut it short.
    static QCoro::Task<Result<RevenueCatEventScan>> listEventCustomersIn(
        RevenueCatReportingClient self, QString projectID, QString accessToken,
        std::optional<QByteArray> from);
    static QCoro::Task<EventsAnswer> fetchEvents(RevenueCatReportingClient self, QString projectID,
                                                 QString customerID, QString accessToken);

    // The origin as URL text followed by `pathAndQuery`, or nothing when the origin is unusable.
    std::optional<QByteArray> urlFor(QByteArrayView pathAndQuery) const;
    // The absolute URL of a project-list "next_page" link, which must name /v2/projects, asking
    // for a full page as validatedNextPage() does.
    std::optional<QByteArray> projectsPageURL(const QString& link) const;

    std::shared_ptr<HttpClient> http_;
    QString origin_;
    Options options_;
};

}  // namespace vk
