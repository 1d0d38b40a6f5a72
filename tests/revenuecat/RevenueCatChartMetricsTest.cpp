// The chart fetch of one project: which charts are asked for, at most four at a time, and what
// each failure is reported as. Also the fan-out helper it runs on.

#include "common/RevenueCatTestBudget.h"
#include "revenuecat/BoundedFanOut.h"
#include "revenuecat/RevenueCatReportingClient.h"

#include "common/LoopbackServer.h"
#include "common/TaskRunner.h"
#include "platform/NetworkHttpClient.h"

#include <QCoroTimer>

#include <gtest/gtest.h>

#include "RevenueCatTestSupport.h"

namespace vk::test {
namespace {

using test::fakeAccessToken;
using test::runTask;
using test::utc;
using E = RevenueCatReportingError;

// Two points, 30 and 31 May. A stock chart reads this as 7, the later value, and the "$" becomes
// the requested currency.
const QByteArray stockChart =
    R"({"display_name":"Chart","yaxis":"$","values":[[1717027200,5],[1717113600,7]]})";

// Built from the client's own table, so the set follows that table when charts are added or
// removed.
QSet<QString> allMetricIDs() {
    QSet<QString> ids;
    for (const auto& pair : RevenueCatReportingClient::chartMetricIDs()) {
        ids.insert(QString(pair.metricID));
    }
    return ids;
}

class RevenueCatChartMetricsTest : public ::testing::Test {
protected:
    // Declared before client because members are initialized in this order and the client is
    // constructed with it. Sharing it lets a test set the answers and read the requests
    // afterwards.
    std::shared_ptr<test::RevenueCatFakeHttp> fake = std::make_shared<test::RevenueCatFakeHttp>();
    RevenueCatReportingClient client{fake, "https://api.revenuecat.com",
                                     test::unpacedRevenueCatOptions()};

    // Runs the fetch for May 2024 to its end. A timeout fails the test here but still returns an
    // empty result, so a caller that expects an empty result relies on this check to tell the two
    // apart.
    RevenueCatChartFetchResult fetch(const QString& projectID, QSet<QString> known) {
        auto result = runTask(
            client.fetchMissingChartMetrics(projectID, std::move(known), utc(2024, 5, 1),
                                            utc(2024, 5, 31, 23, 59, 59), "usd", fakeAccessToken));
        EXPECT_TRUE(result.has_value()) << "timed out";
        return result.value_or(RevenueCatChartFetchResult{});
    }
};

TEST_F(RevenueCatChartMetricsTest, KnownMetricsCostNothing) {
    EXPECT_EQ(fetch("proj1", allMetricIDs()), RevenueCatChartFetchResult{});
    // A project ID that is empty or contains a slash would change the request path, so nothing is
    // sent. The result holds no failure reasons either, just as when nothing is missing.
    EXPECT_EQ(fetch("proj/1", {}), RevenueCatChartFetchResult{});
    EXPECT_EQ(fetch("", {}), RevenueCatChartFetchResult{});
    EXPECT_TRUE(fake->requests.empty());
}

TEST_F(RevenueCatChartMetricsTest, MissingMetricIsAskedOfItsChartAndCarriesTheMetricID) {
    fake->otherwise([](const HttpRequest&) { return test::answer(200, stockChart); });
    // Only active_trials is left to fetch. Its chart is called trials, and adding that name to the
    // known set must not suppress the request, because known entries are metric IDs and not chart
    // IDs.
    QSet<QString> known = allMetricIDs();
    known.remove("active_trials");
    known.insert("trials");
    const RevenueCatChartFetchResult result = fetch("proj1", known);
    ASSERT_EQ(fake->requests.size(), 1u);
    EXPECT_EQ(fake->requests[0].url.path(), "/v2/projects/proj1/charts/trials");
    EXPECT_TRUE(result.failureReasons.isEmpty());
    ASSERT_EQ(result.metrics.size(), 1);
    const RevenueCatOverviewMetric metric = result.metrics.value("active_trials");
    EXPECT_EQ(metric.id, "active_trials");
    EXPECT_EQ(metric.value, 7);
    EXPECT_EQ(metric.unit, "USD");
}

TEST_F(RevenueCatChartMetricsTest, AtMostFourChartsAtATimeAndEveryFailureReported) {
    // The count in flight can reach the limit only if answers are held back while further requests
    // start.
    fake->deferred = true;
    // Keyed by chart ID, the last part of the request path. The expected reasons further down are
    // keyed by metric ID, so trials here appears there as active_trials.
    const std::map<QString, HttpResult> failures{
        {"mrr", test::answer(200, R"({"values":[]})")},  // a stock chart without points
        {"arr", test::answer(429)},
        {"actives", test::answer(200, "<html>busy</html>")},
        {"churn", test::answer(404)},
        {"refund_rate", test::answer(401)},
        {"trials", test::answer(400)},
        {"actives_new", test::answer(403)},
        {"ltv_per_customer", std::unexpected(HttpError{HttpErrorKind::timeout})},
    };
    fake->otherwise([&](const HttpRequest& request) {
        const QString chart = request.url.path().section('/', -1);
        const auto found = failures.find(chart);
        // Charts without an entry above succeed, which also shows that a failing chart does not
        // stop the others.
        return found != failures.end() ? found->second : test::answer(200, stockChart);
    });

    const RevenueCatChartFetchResult result = fetch("proj1", {});

    EXPECT_EQ(fake->maxInFlight, 4);
    // The 429 is sent once more after its wait, and answered 429 again.
    ASSERT_EQ(fake->requests.size(), 16u);
    EXPECT_EQ(fake->count("/v2/projects/proj1/charts/arr"), 2u);
    // Started in table order.
    QStringList started;
    // A repeated request for the same chart is left out, so the list holds each chart at its first
    // start and the second try of arr does not disturb the order.
    for (const HttpRequest& request : fake->requests) {
        const QString chart = request.url.path().section('/', -1);
        if (!started.contains(chart)) {
            started.append(chart);
        }
    }
    // Must stop the test on failure, because the loop below indexes both lists up to 14.
    ASSERT_EQ(started.size(), 15);
    for (qsizetype i = 0; i < 15; ++i) {
        EXPECT_EQ(started[i], QString(RevenueCatReportingClient::chartMetricIDs()[i].chartID));
    }
    // Status 200 alone decides nothing: JSON without points is an unreadable response, while a
    // page that is not JSON counts as temporarily unavailable, like a timeout or a 401.
    const QHash<QString, QString> expectedReasons{
        {"mrr", "unreadable response"},
        {"arr", "rate limited"},
        {"actives", "temporarily unavailable"},
        {"churn", "not found"},
        {"refund_rate", "temporarily unavailable"},
        {"active_trials", "bad request"},
        {"actives_new", "access denied"},
        {"ltv_per_customer", "temporarily unavailable"},
    };
    EXPECT_EQ(result.failureReasons, expectedReasons);
    EXPECT_EQ(result.metrics.size() + result.failureReasons.size(), 15);
    for (const auto& pair : RevenueCatReportingClient::chartMetricIDs()) {
        const QString id(pair.metricID);
        // With two booleans, "not equal" means exactly one is true: each metric is either
        // delivered or has a reason, never both and never neither.
        EXPECT_NE(result.metrics.contains(id), result.failureReasons.contains(id))
            << id.toStdString();
        if (result.metrics.contains(id)) {
            EXPECT_EQ(result.metrics.value(id).id, id);
        }
    }
}

TEST_F(RevenueCatChartMetricsTest, ChartRequestOnTheWire) {
    test::LoopbackServer server;
    server.on("GET", "/v2/projects/proj1/charts/customers_new", [](const test::LoopbackRequest&) {
        return test::LoopbackReply{200, test::revenueCatFixture("chart-mrr.json").toStdString()};
    });
    // Calendar days as the user's calendar has them: late on 31 May in UTC is already 1 June in
    // Tokyo.
    const QTimeZone tokyo("Asia/Tokyo");
    // The zone comes from the system's time zone data. Without it the expected end date below
    // would mean nothing.
    ASSERT_TRUE(tokyo.isValid());
    const RevenueCatReportingClient wired(
        std::make_shared<NetworkHttpClient>(), QString::fromLatin1(server.baseUrl()),
        test::unpacedRevenueCatOptions(std::make_shared<FakeClock>(utc(2024, 6, 1), tokyo)));
    // The end, 20:00 UTC on 31 May, is 05:00 on 1 June in Tokyo, so end_date is 2024-06-01. The
    // start is 09:00 on 1 May there and keeps its date.
    const auto metric =
        runTask(wired.fetchChartMetric("proj1", "customers_new", "customers_new", utc(2024, 5, 1),
                                       utc(2024, 5, 31, 20), "eur", fakeAccessToken));
    ASSERT_TRUE(metric.has_value());
    // The outer layer tells whether the task finished in time, the inner one whether the fetch
    // succeeded.
    ASSERT_TRUE(metric->has_value());
    EXPECT_EQ((*metric)->id, "customers_new");
    // The 1220.75 after 31 May is left out although end_date includes 1 June: the request uses
    // whole days, but the points are filtered by the exact end.
    EXPECT_EQ((*metric)->value, 1200.5 + 1210.25 + 1215.0);  // flow: the period's points
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target,
              "/v2/projects/proj1/charts/customers_new?start_date=2024-05-01&end_date=2024-06-01"
              "&currency=EUR&realtime=true");
    EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + fakeAccessToken);

    // Only the fifteen known charts are ever asked for.
    const auto unknown = runTask(wired.fetchChartMetric(
        "proj1", "revenue", "revenue", utc(2024, 5, 1), utc(2024, 5, 2), "usd", fakeAccessToken));
    ASSERT_TRUE(unknown.has_value());
    ASSERT_FALSE(unknown->has_value());
    EXPECT_EQ(unknown->error(), RevenueCatChartError(E::invalidResponse));
    // The count is still the one from the first fetch, so the unknown chart was refused before
    // anything was sent.
    EXPECT_EQ(server.requestCount(), 1u);
}

// The helper under the fetches: start in order, never more than the limit, results in completion
// order, and nothing left running after a stop.
QCoro::Task<int> delayed(int value, int delayMs, std::vector<int>* started, int* running,
                         int* peak) {
    // Recorded before the first suspension, so the list shows the order in which tasks start,
    // whatever their delays.
    started->push_back(value);
    *peak = std::max(*peak, ++*running);
    co_await QCoro::sleepFor(std::chrono::milliseconds(delayMs));
    // Reached only when the task is resumed after its delay. A task dropped halfway would leave
    // the count above zero, which is what the checks for running == 0 detect.
    --*running;
    co_return value;
}

// The delays are taken by value so that they live in the coroutine's frame while it is suspended.
// The pointers refer to the test's own variables, which must outlive the run.
QCoro::Task<std::vector<int>> fanOut(std::vector<int> delays, std::size_t limit, int stopAt,
                                     std::vector<int>* started, int* running, int* peak) {
    std::vector<int> collected;
    co_await boundedFanOut<int>(
        delays.size(), limit,
        [&](std::size_t i) {
            return delayed(static_cast<int>(i), delays[i], started, running, peak);
        },
        [&](int&& value) {
            // Stored before the stop is decided, so the value that causes the stop is still part
            // of the result. Returning false ends the run.
            collected.push_back(value);
            return value != stopAt;
        });
    co_return collected;
}

TEST(BoundedFanOutTest, StartsInOrderBoundsAndCollectsAsTasksFinish) {
    std::vector<int> started;
    int running = 0;
    int peak = 0;
    // No index equals -1, so this run never stops early. Tasks 0 and 1 start together; each short
    // task that finishes frees the place for the next, while task 0 holds the other.
    const auto collected =
        runTask(fanOut({1'000, 10, 30, 10, 10}, 2, -1, &started, &running, &peak));
    ASSERT_TRUE(collected.has_value());
    EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(peak, 2);
    // Finishing at 10, 40, 50, 60 and 1,000 ms: the first task's long wait keeps the order clear
    // of a loaded machine's timer delays.
    EXPECT_EQ(*collected, (std::vector<int>{1, 2, 3, 4, 0}));
    EXPECT_EQ(running, 0);

    started.clear();
    peak = 0;
    // Task 0 finishes after 10 ms and stops the run. Tasks 1 and 2 are already under way and sleep
    // on to 300 ms, while 3 and 4 never start.
    const auto stopped = runTask(fanOut({10, 300, 300, 10, 10}, 3, 0, &started, &running, &peak));
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(*stopped, (std::vector<int>{0}));       // later results are dropped
    EXPECT_EQ(started, (std::vector<int>{0, 1, 2}));  // nothing starts after the stop
    EXPECT_EQ(running, 0);                            // the running ones were awaited

    // With no tasks there is no completion to wait for, and the run must still end and return an
    // empty list.
    const auto none = runTask(fanOut({}, 4, -1, &started, &running, &peak));
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace vk::test
