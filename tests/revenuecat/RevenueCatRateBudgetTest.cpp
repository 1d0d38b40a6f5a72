// The rate budget on a fake clock, and what the client does with a 429 and with the server's
// usage headers.

#include "revenuecat/RevenueCatRateBudget.h"
#include "revenuecat/RevenueCatReportingClient.h"

#include "common/TaskRunner.h"

#include <gtest/gtest.h>

#include "RevenueCatTestSupport.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using Domain = RevenueCatRateLimitDomain;

// Every sleep moves the fake clock on by its length and is written down.
struct SteppingSleep {
    std::shared_ptr<FakeClock> clock;
    std::vector<std::chrono::milliseconds> slept;

    RevenueCatRateBudget::Sleep function() {
        return [this](std::chrono::milliseconds duration) { return sleep(duration); };
    }
    QCoro::Task<> sleep(std::chrono::milliseconds duration) {
        slept.push_back(duration);
        clock->setNow(clock->now().addMSecs(duration.count()));
        co_return;
    }
};

class RevenueCatRateBudgetTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(test::utc(2024, 6, 1, 12));
    SteppingSleep sleeper{clock, {}};
    std::shared_ptr<RevenueCatRateBudget> budget =
        std::make_shared<RevenueCatRateBudget>(clock, sleeper.function());

    bool acquire(Domain domain, RevenueCatRateBudget::Pacing pacing = {}) {
        return test::runTask(budget->acquire(domain, std::move(pacing))).value_or(false);
    }
    qint64 elapsedMs(const QDateTime& since) const { return since.msecsTo(clock->now()); }
};

TEST(RevenueCatRateLimitDomainTest, EveryRequestOfTheClientHasItsDomain) {
    const std::vector<std::pair<const char*, Domain>> cases{
        {"/v2/projects?limit=100", Domain::projectConfiguration},
        {"/v2/projects", Domain::projectConfiguration},
        {"/v2/projects/p1/metrics/overview?currency=USD", Domain::chartsAndMetrics},
        {"/v2/projects/p1/metrics/revenue?start_date=2024-06-01", Domain::chartsAndMetrics},
        {"/v2/projects/p1/charts/mrr?realtime=true", Domain::chartsAndMetrics},
        {"/v2/projects/p1/customers?limit=100", Domain::customerInformation},
        {"/v2/projects/p1/customers/a%2Fb/subscriptions?limit=100", Domain::customerInformation},
        {"/v2/projects/p1/customers/c1/events?limit=20", Domain::customerInformation},
        {"/v2/projects/p1/apps", Domain::projectConfiguration},
    };
    for (const auto& [path, domain] : cases) {
        EXPECT_EQ(revenueCatRateLimitDomain(path), domain) << path;
    }
}

// RevenueCat counts per developer account: two clients the app builds apart (the model's and the
// connection view's) must not each get a full allowance.
TEST(RevenueCatProcessBudgetTest, ClientsOnTheSystemClockShareOneBudget) {
    const RevenueCatReportingClient first(nullptr);
    const RevenueCatReportingClient second(nullptr);
    EXPECT_EQ(first.budget(), second.budget());
    EXPECT_EQ(first.budget(), RevenueCatRateBudget::processWide());

    RevenueCatReportingClientOptions own;
    own.clock = std::make_shared<FakeClock>(test::utc(2024, 6, 1, 12));
    EXPECT_NE(RevenueCatReportingClient(nullptr, {}, own).budget(), first.budget());
}

TEST_F(RevenueCatRateBudgetTest, AFullMinuteMakesTheNextRequestWaitForTheOldestSlot) {
    const QDateTime start = clock->now();
    for (int i = 0; i < 5; ++i) {
        clock->setNow(start.addSecs(i * 10));
        ASSERT_TRUE(acquire(Domain::chartsAndMetrics));
    }
    EXPECT_TRUE(sleeper.slept.empty());
    EXPECT_EQ(budget->used(Domain::chartsAndMetrics), 5);
    // The sixth goes a minute and the safety margin after the first; the other domains are not
    // touched.
    EXPECT_TRUE(acquire(Domain::customerInformation));
    ASSERT_TRUE(acquire(Domain::chartsAndMetrics));
    EXPECT_EQ(elapsedMs(start), 60'000 + RevenueCatRateBudget::safetyMargin.count());
    ASSERT_EQ(sleeper.slept.size(), 1u);
    EXPECT_EQ(sleeper.slept[0], 20s + RevenueCatRateBudget::safetyMargin);
}

// Time sync steps the computer's clock back two hours: the minute's slots go back with it, so the
// next request waits for the oldest of them as before, not for two hours.
TEST_F(RevenueCatRateBudgetTest, AClockSteppedBackKeepsTheMinutesSlotsInTheirMinute) {
    const QDateTime start = clock->now();
    for (int i = 0; i < 5; ++i) {
        clock->setNow(start.addSecs(i * 10));
        ASSERT_TRUE(acquire(Domain::chartsAndMetrics));
    }
    // Stepped back just after the last request (the budget cannot tell the time between).
    clock->setNow(start.addSecs(40 - 2 * 3'600));
    budget->holdOff(Domain::customerInformation, 10s);
    ASSERT_TRUE(acquire(Domain::customerInformation));
    ASSERT_TRUE(acquire(Domain::chartsAndMetrics));
    ASSERT_EQ(sleeper.slept.size(), 2u);
    EXPECT_EQ(sleeper.slept[0], 10s);
    EXPECT_EQ(sleeper.slept[1], 10s + RevenueCatRateBudget::safetyMargin);
}

// The server counts a request when it arrives, which can be long after its slot (queued behind
// other requests to the host, a slow network): an answered request counts from its answer.
TEST_F(RevenueCatRateBudgetTest, AnsweredRequestCountsFromItsAnswer) {
    const QDateTime start = clock->now();
    std::optional<qint64> first;
    for (int i = 0; i < 5; ++i) {
        clock->setNow(start.addSecs(i * 10));
        const auto slot = test::runTask(budget->acquireSlot(Domain::chartsAndMetrics));
        ASSERT_TRUE(slot && *slot);
        if (i == 0) {
            first = **slot;
        }
        // The first request is answered only at 15 s: it may have arrived that late.
        if (i == 1) {
            clock->setNow(start.addSecs(15));
            budget->settle(Domain::chartsAndMetrics, *first);
        }
    }
    // The minute before the sixth may hold the ones of 15, 20, 30 and 40 s, not the one of 10 s:
    // it goes at 10 s + a minute + the margin, where the first's own slot would have let it go at
    // 0 s + a minute + the margin, while that request may still be in the server's minute.
    ASSERT_TRUE(acquire(Domain::chartsAndMetrics));
    EXPECT_EQ(elapsedMs(start), 70'000 + RevenueCatRateBudget::safetyMargin.count());
    // An unknown slot changes nothing.
    budget->settle(Domain::chartsAndMetrics, 1);
    EXPECT_EQ(budget->used(Domain::chartsAndMetrics), 5);
}

TEST_F(RevenueCatRateBudgetTest, DeadlineAndReserveRefuseWithoutTakingASlot) {
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(acquire(Domain::chartsAndMetrics));
    }
    // Two slots are left; keeping two for others leaves none.
    EXPECT_FALSE(acquire(Domain::chartsAndMetrics, {.deadline = clock->now(), .reserve = 2}));
    EXPECT_TRUE(acquire(Domain::chartsAndMetrics, {.deadline = clock->now(), .reserve = 1}));
    EXPECT_TRUE(acquire(Domain::chartsAndMetrics, {.deadline = clock->now(), .reserve = 0}));
    // Full: the next slot is a minute away, after a deadline of thirty seconds.
    EXPECT_FALSE(
        acquire(Domain::chartsAndMetrics, {.deadline = clock->now().addSecs(30), .reserve = 0}));
    EXPECT_TRUE(sleeper.slept.empty());
    EXPECT_EQ(budget->used(Domain::chartsAndMetrics), 5);
    EXPECT_FALSE(acquire(Domain::chartsAndMetrics, {std::nullopt, 5}));
}

// The report's subscription reads and the activity load share the customer domain: each lane
// counts only its own requests against its share, so neither eats into the other's, and a lane
// that is full waits without holding a slot that others would queue behind.
TEST_F(RevenueCatRateBudgetTest, ALaneKeepsToItsShareAndLeavesTheRestToTheOthers) {
    const auto pacing = [](RevenueCatRequestLane lane, int share,
                           std::optional<QDateTime> deadline) {
        RevenueCatRateBudget::Pacing paced;
        paced.deadline = std::move(deadline);
        paced.lane = lane;
        paced.share = [share] { return share; };
        return paced;
    };
    const QDateTime start = clock->now();
    const auto activity = [&](std::optional<QDateTime> deadline) {
        return acquire(Domain::customerInformation,
                       pacing(RevenueCatRequestLane::activity, 120, std::move(deadline)));
    };
    const auto report = [&] {
        return acquire(Domain::customerInformation,
                       pacing(RevenueCatRequestLane::report, 360, std::nullopt));
    };
    // The activity goes first and fills its share: the report still has all of its own.
    for (int i = 0; i < 120; ++i) {
        ASSERT_TRUE(activity(start.addSecs(30)));
    }
    EXPECT_FALSE(activity(start.addSecs(30)));  // its share is free again only after a minute
    for (int i = 0; i < 360; ++i) {
        ASSERT_TRUE(report());
    }
    EXPECT_TRUE(sleeper.slept.empty());
    EXPECT_EQ(budget->used(Domain::customerInformation), 480);
    EXPECT_EQ(budget->used(Domain::customerInformation, RevenueCatRequestLane::activity), 120);
    EXPECT_EQ(budget->used(Domain::customerInformation, RevenueCatRequestLane::report), 360);
    // Without a deadline the activity waits for its oldest request to leave the window.
    ASSERT_TRUE(activity(std::nullopt));
    EXPECT_EQ(elapsedMs(start), 60'000 + RevenueCatRateBudget::safetyMargin.count());
    // A share of none lets nothing through.
    EXPECT_FALSE(acquire(Domain::customerInformation,
                         pacing(RevenueCatRequestLane::activity, 0, std::nullopt)));
}

TEST_F(RevenueCatRateBudgetTest, ServerHeadersAndRetryWaitsCorrectTheWindow) {
    // Another app of the account has used 478 of the minute: two are left.
    budget->observe(Domain::customerInformation, 478, 480);
    EXPECT_TRUE(acquire(Domain::customerInformation));
    EXPECT_TRUE(acquire(Domain::customerInformation));
    EXPECT_FALSE(
        acquire(Domain::customerInformation, {.deadline = clock->now().addSecs(59), .reserve = 0}));
    // A smaller count changes nothing; a new limit replaces the published one.
    budget->observe(Domain::projectConfiguration, 1, 2);
    EXPECT_EQ(budget->limit(Domain::projectConfiguration), 2);
    EXPECT_EQ(budget->used(Domain::projectConfiguration), 1);
    budget->observe(Domain::projectConfiguration, std::nullopt, 0);
    EXPECT_EQ(budget->limit(Domain::projectConfiguration), 2);
    // After a 429, nothing of that domain goes before its wait is over.
    const QDateTime start = clock->now();
    budget->holdOff(Domain::chartsAndMetrics, 2s);
    EXPECT_TRUE(acquire(Domain::chartsAndMetrics));
    EXPECT_EQ(elapsedMs(start), 2'000);
}

// The client's handling of a 429: the wait it asks for, one more try, and what ends it.
struct RetryCase {
    const char* name;
    std::vector<HttpResult> answers;
    std::optional<qint64> deadlineSeconds;
    std::optional<RevenueCatReportingError> error;  // none: the second answer's body arrives
    std::size_t requests;
    std::vector<std::chrono::milliseconds> slept;
};

HttpResult tooMany(std::optional<int> retryAfter, QByteArray body = {}) {
    HttpResponse response{429, {}, std::move(body)};
    if (retryAfter) {
        response.headers.append({QByteArray("Retry-After"), QByteArray::number(*retryAfter)});
    }
    return response;
}

class RevenueCatRetryTest : public RevenueCatRateBudgetTest,
                            public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RevenueCatRetryTest, TooManyRequestsIsWaitedOutOnce) {
    const RetryCase& c = GetParam();
    auto fake = std::make_shared<test::RevenueCatFakeHttp>();
    std::size_t next = 0;
    fake->otherwise(
        [&](const HttpRequest&) { return c.answers[std::min(next++, c.answers.size() - 1)]; });
    RevenueCatReportingClient::Options options;
    options.clock = clock;
    options.budget = budget;
    RevenueCatReportingClient client(fake, "https://api.revenuecat.com", options);
    if (c.deadlineSeconds) {
        client = client.paced({.deadline = clock->now().addSecs(*c.deadlineSeconds), .reserve = 0});
    }
    const auto body = test::runTask(client.getData(
        "https://api.revenuecat.com/v2/projects/p1/metrics/overview", test::fakeAccessToken));
    ASSERT_TRUE(body.has_value());
    if (c.error) {
        ASSERT_FALSE(body->has_value());
        EXPECT_EQ(body->error(), *c.error);
    } else {
        ASSERT_TRUE(body->has_value());
        EXPECT_EQ((*body)->bytes, "{}");
    }
    EXPECT_EQ(fake->requests.size(), c.requests);
    EXPECT_EQ(sleeper.slept, c.slept);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RevenueCatRetryTest,
    ::testing::Values(RetryCase{"RetryAfterTwoSeconds",
                                {tooMany(2), test::answer(200, "{}")},
                                std::nullopt,
                                std::nullopt,
                                2,
                                {2s}},
                      RetryCase{
                          "BackoffInThePublishedBody",
                          {tooMany(std::nullopt, test::revenueCatFixture("rate-limit-error.json")),
                           test::answer(200, "{}")},
                          std::nullopt,
                          std::nullopt,
                          2,
                          {1000ms}},
                      RetryCase{"RetryAfterBeforeTheBody",
                                {tooMany(3, test::revenueCatFixture("rate-limit-error.json")),
                                 test::answer(200, "{}")},
                                std::nullopt,
                                std::nullopt,
                                2,
                                {3s}},
                      RetryCase{"SecondTooManyIsRateLimited",
                                {tooMany(1)},
                                std::nullopt,
                                RevenueCatReportingError::rateLimited,
                                2,
                                {1s}},
                      RetryCase{"WaitBeyondAMinuteIsRateLimited",
                                {tooMany(120)},
                                std::nullopt,
                                RevenueCatReportingError::rateLimited,
                                1,
                                {}},
                      RetryCase{"WaitBeyondTheDeadlineIsDeferred",
                                {tooMany(10)},
                                5,
                                RevenueCatReportingError::deferred,
                                1,
                                {}}),
    [](const ::testing::TestParamInfo<RetryCase>& testCase) {
        return std::string(testCase.param.name);
    });

TEST_F(RevenueCatRateBudgetTest, SuccessfulAnswersReportTheServersCount) {
    auto fake = std::make_shared<test::RevenueCatFakeHttp>();
    fake->otherwise([](const HttpRequest&) {
        HttpResponse response{200, {}, "{}"};
        response.headers.append({QByteArray("RevenueCat-Rate-Limit-Current-Usage"), "4"});
        response.headers.append({QByteArray("RevenueCat-Rate-Limit-Current-Limit"), "5"});
        return HttpResult(response);
    });
    RevenueCatReportingClient::Options options;
    options.clock = clock;
    options.budget = budget;
    const RevenueCatReportingClient client(fake, "https://api.revenuecat.com", options);
    ASSERT_TRUE(test::runTask(client.getData("https://api.revenuecat.com/v2/projects/p1/charts/mrr",
                                             test::fakeAccessToken))
                    .value_or(std::unexpected(RevenueCatReportingError::unavailable))
                    .has_value());
    EXPECT_EQ(budget->used(Domain::chartsAndMetrics), 4);
}

}  // namespace
}  // namespace vk
