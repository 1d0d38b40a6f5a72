// The model against a loopback RevenueCat that enforces the published per-minute limits, on a
// fake clock: the minute loop of the application for ten minutes, the activity load beside the
// report as the application runs it, and a 429 that asks for two seconds.

#include "ModelTestSupport.h"
#include "RateLimitedRevenueCat.h"
#include "common/FakeNotificationCenter.h"
#include "common/FakeSoundPlayer.h"
#include "common/VirtualTime.h"
#include "reporting/ManualSleep.h"

#include <set>

namespace vk {
namespace {

using test::RateLimitedRevenueCat;
using namespace std::chrono_literals;

// What one trigger of the minute loop runs: a forced refresh, then the activity load.
QCoro::Task<> minuteTrigger(QPointer<RevenueCatReportingModel> model,
                            std::shared_ptr<FakeClock> clock) {
    co_await model->refresh(nullptr, StripeReportingPeriod::today, QStringLiteral("USD"), true,
                            clock->now());
    if (model) {
        co_await model->refreshActivities(nullptr, true, PurchaseRefreshOrigin::automatic,
                                          clock->now());
    }
}

// The application's cycle once the projects are known, and the launch's (where the dashboard's
// opening asks for the activity while the launch's report is listing the projects): the report,
// and the activity load beside it.
QCoro::Task<> besideTrigger(QPointer<RevenueCatReportingModel> model,
                            std::shared_ptr<FakeClock> clock, bool force) {
    QCoro::Task<> report = model->refresh(nullptr, StripeReportingPeriod::today,
                                          QStringLiteral("USD"), force, clock->now());
    if (model) {
        co_await model->refreshActivities(nullptr, force, PurchaseRefreshOrigin::automatic,
                                          clock->now());
    }
    co_await std::move(report);
}

struct Minute {
    std::size_t metrics = 0;
    std::optional<std::size_t> stripeIDs;
    bool total = false;
    std::optional<QString> message;
};

class RevenueCatModelRateLimitTest : public test::RevenueCatModelTest {
protected:
    RevenueCatModelRateLimitTest() {
        clock = time.clock();
        // The store keeps the clock it was given: it gets the virtual one too, since the one it
        // had is gone with the line above.
        diagnostics = std::make_unique<ProviderFailureDiagnosticsStore>(
            *diagnosticsDefaults, *clock, nullptr,
            SystemLog(QStringLiteral("test"),
                      [](SystemLogLevel, const QString&, const QString&) {}),
            QStringLiteral("1.0"));
        storeTokens();
    }

    void serve(int customers) {
        paced = std::make_unique<RateLimitedRevenueCat>([this] { return time.nowMs(); }, customers);
    }

    std::unique_ptr<RevenueCatReportingModel> pacedModel() {
        auto c = collaborators();
        RevenueCatReportingClient::Options options;
        options.clock = time.clock();
        options.budget = budget;
        options.timeout = 5s;
        c.client = RevenueCatReportingClient(time.http(std::make_shared<NetworkHttpClient>()),
                                             QString::fromLatin1(paced->server.baseUrl()), options);
        return std::make_unique<RevenueCatReportingModel>(std::move(c));
    }

    static Minute observe(const RevenueCatReportingModel& model) {
        Minute minute;
        minute.metrics = model.metrics().size();
        if (const auto ids = model.stripeStoreSubscriptionIdentifiers({QStringLiteral("p1")})) {
            minute.stripeIDs = static_cast<std::size_t>(ids->size());
        }
        minute.total =
            model.includedRevenueTotal(QStringLiteral("USD"), StripeReportingPeriod::today)
                .has_value();
        minute.message = model.message();
        return minute;
    }

    // The application's minute loop: a trigger at the start of every minute, the figures read
    // just before the next.
    QCoro::Task<std::vector<Minute>> runMinutes(RevenueCatReportingModel* model, int minutes) {
        QPointer<RevenueCatReportingModel> guarded(model);
        time.setIdle([guarded] {
            return !guarded || (!guarded->isLoading() && !guarded->activitiesLoading());
        });
        std::vector<Minute> seen;
        const QDateTime start = time.now();
        for (int m = 0; m < minutes; ++m) {
            co_await time.sleepUntilIdle(start.addSecs(60LL * m));
            QCoro::Task<> trigger = minuteTrigger(guarded, time.clock());
            (void)trigger;
            co_await time.sleepUntilIdle(start.addSecs(60LL * m + 59));
            seen.push_back(observe(*model));
        }
        co_await time.sleepUntilIdle(time.now());
        co_return seen;
    }

    // The cycle with the activity load beside the report for `minutes` minutes (the first one a
    // launch's, not forced); `atMinute` runs at the start of each, before its trigger.
    QCoro::Task<bool> runBeside(RevenueCatReportingModel* model, int minutes,
                                std::function<void(int)> atMinute = {}) {
        QPointer<RevenueCatReportingModel> guarded(model);
        time.setIdle([guarded] {
            return !guarded || (!guarded->isLoading() && !guarded->activitiesLoading());
        });
        const QDateTime start = time.now();
        for (int m = 0; m < minutes; ++m) {
            co_await time.sleepUntilIdle(start.addSecs(60LL * m));
            if (atMinute) {
                atMinute(m);
            }
            QCoro::Task<> trigger = besideTrigger(guarded, time.clock(), m > 0);
            (void)trigger;
        }
        co_await time.sleepUntilIdle(start.addSecs(60LL * minutes));
        co_return true;
    }

    // Requests of paths ending in `suffix` served in minute `m` of a run that began at `start`.
    std::size_t inMinute(const std::string& suffix, qint64 start, int m) const {
        return paced->countEndingWith(suffix, start + 60'000LL * m, start + 60'000LL * (m + 1));
    }

    void expectWithinEveryLimit() const { test::expectWithinEveryLimit(*paced); }

    // The virtual clock, counting how often the budget reads it: every wait of the model on the
    // budget's clock (a step waiting for the report, say) reads it each time it looks again.
    class CountingClock final : public Clock {
    public:
        explicit CountingClock(std::shared_ptr<const Clock> inner) : inner_(std::move(inner)) {}
        QDateTime now() const override {
            ++reads_;
            return inner_->now();
        }
        QTimeZone timeZone() const override { return inner_->timeZone(); }
        std::chrono::milliseconds elapsed() const override { return inner_->elapsed(); }
        int reads() const { return reads_; }

    private:
        std::shared_ptr<const Clock> inner_;
        mutable int reads_ = 0;
    };

    test::VirtualTime time{test::at(2024, 6, 1, 12)};
    std::shared_ptr<CountingClock> budgetClock = std::make_shared<CountingClock>(time.clock());
    std::shared_ptr<RevenueCatRateBudget> budget =
        std::make_shared<RevenueCatRateBudget>(budgetClock, time.sleepFunction());
    std::unique_ptr<RateLimitedRevenueCat> paced;
};

TEST_F(RevenueCatModelRateLimitTest, TenMinutesOfTheMinuteLoopStayWithinEveryLimit) {
    serve(1'000);
    auto model = pacedModel();
    const auto minutes = test::runTask(runMinutes(model.get(), 10), 600s);
    ASSERT_TRUE(minutes.has_value());
    ASSERT_EQ(minutes->size(), 10u);

    for (int domain = 0; domain < RateLimitedRevenueCat::domainCount; ++domain) {
        const auto d = static_cast<RateLimitedRevenueCat::Domain>(domain);
        EXPECT_EQ(paced->rejected(d), 0) << RateLimitedRevenueCat::domainNames[domain];
        EXPECT_LE(paced->busiestMinute(d), RateLimitedRevenueCat::limits[domain]);
    }
    // Two metrics come with the overview. The chart domain's five requests a minute go to the
    // overview, the revenue and three charts (two in the first minute, which keeps a second slot
    // for the revenue chart until the revenue endpoint has answered once): the thirteen charts
    // fill in over five minutes.
    EXPECT_EQ((*minutes)[0].metrics, 2u + 2u);
    for (std::size_t m = 1; m < minutes->size(); ++m) {
        EXPECT_GE((*minutes)[m].metrics, (*minutes)[m - 1].metrics) << "minute " << m;
    }
    EXPECT_EQ((*minutes)[4].metrics, 15u);
    EXPECT_EQ(minutes->back().metrics, 15u);

    // The identifier read needs 1,010 requests; three quarters of 480 a minute take three
    // minutes. Until it completes there is no combined figure, and from then on the complete
    // set serves, also while the next read is under way.
    std::optional<std::size_t> firstComplete;
    for (std::size_t m = 0; m < minutes->size(); ++m) {
        const Minute& minute = (*minutes)[m];
        if (!firstComplete && minute.stripeIDs) {
            firstComplete = m;
        }
        if (firstComplete) {
            EXPECT_EQ(minute.stripeIDs, std::optional<std::size_t>(1'000)) << "minute " << m;
        } else {
            EXPECT_FALSE(minute.stripeIDs.has_value()) << "minute " << m;
        }
        EXPECT_TRUE(minute.total) << "minute " << m;
        EXPECT_EQ(minute.message, std::nullopt) << "minute " << m;
    }
    ASSERT_TRUE(firstComplete.has_value());
    EXPECT_EQ(*firstComplete, 2u);
    // Every customer's subscriptions were read for it, and the next read has begun since.
    EXPECT_GT(paced->served(RateLimitedRevenueCat::customers), 2'000);
    EXPECT_EQ(diagnosticsCount(), 0u);
}

// Three charts that always fail go to the back of the queue and pause, longer after each
// failure; every other chart is asked within its share of the five chart requests a minute, and
// reads as loading, not as unavailable, until it has been.
TEST_F(RevenueCatModelRateLimitTest, FailingChartsWaitAtTheBackAndEveryOtherChartGetsItsShare) {
    serve(10);
    const std::string project = "/v2/projects/p1/charts/";
    const std::vector<std::string> failing{"actives", "customers_new", "customers_active"};
    for (const std::string& chart : failing) {
        paced->answerAlways(project + chart, 500);
    }
    auto model = pacedModel();
    const auto minutes = test::runTask(runMinutes(model.get(), 12), 120s);
    ASSERT_TRUE(minutes.has_value());

    const qint64 start = test::at(2024, 6, 1, 12).toMSecsSinceEpoch();
    // The overview and the revenue take two of the five slots a minute: three charts a minute,
    // so the thirteen charts the overview lacks are all asked within five minutes.
    for (const auto& pair : RevenueCatReportingClient::chartMetricIDs()) {
        const std::string chart = pair.chartID.toString().toStdString();
        if (chart == "mrr" || chart == "arr") {
            continue;
        }
        const std::vector<qint64> asked = paced->arrivals(project + chart);
        ASSERT_FALSE(asked.empty()) << chart;
        EXPECT_LT(asked.front() - start, 5 * 60'000) << chart;
        if (std::find(failing.begin(), failing.end(), chart) != failing.end()) {
            // Paused one, two, then four minutes: at most four asks in twelve minutes, where
            // asking every minute would have been twelve.
            EXPECT_LE(asked.size(), 4u) << chart;
            continue;
        }
        // Asked again once its value is five minutes old, never starved for longer than the
        // queue takes to come round.
        std::vector<qint64> ends = asked;
        ends.push_back(start + 12 * 60'000);
        for (std::size_t i = 1; i < ends.size(); ++i) {
            EXPECT_LE(ends[i] - ends[i - 1], 8 * 60'000) << chart << " ask " << i;
        }
    }
    for (int domain = 0; domain < RateLimitedRevenueCat::domainCount; ++domain) {
        EXPECT_EQ(paced->rejected(static_cast<RateLimitedRevenueCat::Domain>(domain)), 0);
    }

    // A failing chart shows its failure; a chart the overview gives, its value; every metric
    // asked is either a value or a failure.
    EXPECT_TRUE(model->chartFailureCodesByProjectID()
                    .at(QStringLiteral("p1"))
                    .contains(QStringLiteral("actives")));
    const auto failure = model->includedMetricFailureMessage({QStringLiteral("actives")});
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->contains(QStringLiteral("actives: temporarily unavailable")))
        << failure->toStdString();
    EXPECT_EQ(model->metrics().size(), 15u - failing.size());
}

// A server with only the published endpoints: revenue from the revenue chart from the first
// minute on, and activity said to be unavailable, within every limit.
TEST_F(RevenueCatModelRateLimitTest, PublishedEndpointsOnlyStillShowRevenueEveryMinute) {
    serve(1'000);
    paced->answerAlways("/v2/projects/p1/metrics/revenue", 404);
    paced->answerAlways("/events", 404);
    auto model = pacedModel();
    const auto minutes = test::runTask(runMinutes(model.get(), 10), 120s);
    ASSERT_TRUE(minutes.has_value());
    for (std::size_t m = 0; m < minutes->size(); ++m) {
        EXPECT_TRUE((*minutes)[m].total) << "minute " << m;
        EXPECT_EQ((*minutes)[m].message.value_or(QString()).toStdString(), "") << "minute " << m;
    }
    for (int domain = 0; domain < RateLimitedRevenueCat::domainCount; ++domain) {
        EXPECT_EQ(paced->rejected(static_cast<RateLimitedRevenueCat::Domain>(domain)), 0);
    }
    EXPECT_EQ(paced->count("/v2/projects/p1/metrics/revenue"), 1u);
    // Kept five minutes: asked in minutes 0, 5 and so on.
    EXPECT_LE(paced->count("/v2/projects/p1/charts/revenue"), 3u);
    EXPECT_EQ(paced->count("/v2/projects/p1/customers/c0/events"), 1u);
    EXPECT_EQ(paced->count("/v2/projects/p1/customers/c6/events"), 0u);
    ASSERT_TRUE(model->activitiesMessage().has_value());
    EXPECT_TRUE(model->activitiesMessage()->startsWith(
        QStringLiteral("RevenueCat activity is not available for Paced")));
}

// A revenue chart that cannot be read waits at the back like the other failing charts: it is not
// asked every minute, and the slot it leaves goes to the other charts.
TEST_F(RevenueCatModelRateLimitTest, AFailingRevenueChartWaitsLikeTheOtherCharts) {
    serve(10);
    paced->answerAlways("/v2/projects/p1/metrics/revenue", 404);
    paced->answerAlways("/v2/projects/p1/charts/revenue", 500);
    auto model = pacedModel();
    const auto minutes = test::runTask(runMinutes(model.get(), 12), 120s);
    ASSERT_TRUE(minutes.has_value());

    // Paused one, two, then four minutes after its failures.
    EXPECT_LE(paced->count("/v2/projects/p1/charts/revenue"), 4u);
    const qint64 start = test::at(2024, 6, 1, 12).toMSecsSinceEpoch();
    const std::string project = "/v2/projects/p1/charts/";
    for (const auto& pair : RevenueCatReportingClient::chartMetricIDs()) {
        const std::string chart = pair.chartID.toString().toStdString();
        if (chart == "mrr" || chart == "arr") {
            continue;
        }
        const std::vector<qint64> asked = paced->arrivals(project + chart);
        ASSERT_FALSE(asked.empty()) << chart;
        EXPECT_LT(asked.front() - start, 5 * 60'000) << chart;
    }
    for (int domain = 0; domain < RateLimitedRevenueCat::domainCount; ++domain) {
        EXPECT_EQ(paced->rejected(static_cast<RateLimitedRevenueCat::Domain>(domain)), 0);
    }
    EXPECT_FALSE(minutes->back().total);
}

// Before its chart has been asked, a metric reads as loading even while other charts of its
// project have failed.
TEST_F(RevenueCatModelRateLimitTest, MetricNotYetAskedReadsAsLoading) {
    serve(3);
    paced->answerAlways("/v2/projects/p1/charts/actives", 500);
    auto model = pacedModel();
    ASSERT_TRUE(run(model->refresh(nullptr, StripeReportingPeriod::today, QStringLiteral("USD"),
                                   true, time.now())));
    // Two charts fit the first minute: actives (failed) and the next in the catalogue.
    EXPECT_EQ(model->metricFailuresByProjectID().at(QStringLiteral("p1")),
              QStringLiteral("Some charts could not be loaded."));
    const auto failed = model->includedMetricFailureMessage({QStringLiteral("actives")});
    const auto pending = model->includedMetricFailureMessage({QStringLiteral("refund_rate")});
    ASSERT_TRUE(failed && pending);
    EXPECT_NE(*failed, QStringLiteral("Loading this metric from RevenueCat\u2026"));
    EXPECT_EQ(*pending, QStringLiteral("Loading this metric from RevenueCat\u2026"));
}

TEST_F(RevenueCatModelRateLimitTest, RetryAfterDelaysThatRequestAndShowsNoFailure) {
    serve(3);
    const std::string overview = "/v2/projects/p1/metrics/overview";
    paced->answerNextWith429(overview, 2);
    auto model = pacedModel();
    ASSERT_TRUE(run(model->refresh(nullptr, StripeReportingPeriod::today, QStringLiteral("USD"),
                                   true, time.now())));

    const std::vector<qint64> sent = paced->arrivals(overview);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1] - sent[0], 2'000);
    EXPECT_EQ(model->message(), std::nullopt);
    EXPECT_TRUE(model->metrics().contains(QStringLiteral("mrr")));
    EXPECT_TRUE(model->revenue().has_value());
    EXPECT_EQ(diagnosticsCount(), 0u);
}

// The activity load beside the report, from a launch on: while the report reads every customer's
// subscriptions the activity takes no more than the quarter of the customer domain the report
// leaves, so the first combined total comes in the third minute, as without the activity load.
TEST_F(RevenueCatModelRateLimitTest, TheActivityBesideTheReportLeavesTheFirstTotalOnTime) {
    serve(1'000);
    auto model = pacedModel();
    std::optional<qint64> complete;
    QObject::connect(model.get(), &RevenueCatReportingModel::changed, [&] {
        if (!complete && model->stripeStoreSubscriptionIdentifiers({QStringLiteral("p1")})) {
            complete = time.nowMs();
        }
    });
    const qint64 start = time.nowMs();
    ASSERT_TRUE(test::runTask(runBeside(model.get(), 4), 120s).value_or(false));

    ASSERT_TRUE(complete.has_value());
    EXPECT_LT(*complete - start, 3 * 60'000);
    EXPECT_EQ(model->stripeStoreSubscriptionIdentifiers({QStringLiteral("p1")})->size(), 1'000);
    for (int m = 0; m < 2; ++m) {
        SCOPED_TRACE("minute " + std::to_string(m));
        // The report's three quarters, the listing's pages in the first minute included.
        EXPECT_GE(inMinute("/subscriptions", start, m) + inMinute("/customers", start, m), 350u);
        // The activity's quarter, its listing's pages included, and something of it every
        // minute.
        EXPECT_LE(inMinute("/events", start, m), 120u);
        EXPECT_GE(inMinute("/events", start, m), 100u);
    }
    expectWithinEveryLimit();
}

// A launch asks for the project list once: the activity load that the dashboard's opening starts
// while the launch's report lists the projects waits for that list. It waits for the customers
// the report's subscription read lists as well and looks them up from that listing: each
// customers page is read once. A second activity request of the launch (the refresh cycle's,
// queued behind the opening's) goes on where the first stopped and lists nothing again.
TEST_F(RevenueCatModelRateLimitTest, ALaunchAsksForTheProjectsOnceAndEachCustomersPageOnce) {
    serve(1'000);
    auto model = pacedModel();
    QPointer<RevenueCatReportingModel> guarded(model.get());
    time.setIdle(
        [guarded] { return !guarded || (!guarded->isLoading() && !guarded->activitiesLoading()); });
    const auto launch = [](QPointer<RevenueCatReportingModel> m,
                           std::shared_ptr<FakeClock> virtualClock) -> QCoro::Task<bool> {
        QCoro::Task<> report = m->refresh(nullptr, StripeReportingPeriod::today,
                                          QStringLiteral("USD"), false, virtualClock->now());
        // The dashboard's opening: its report call returns at once, and its activity load
        // starts with no project known.
        QCoro::Task<> opening = m->refresh(nullptr, StripeReportingPeriod::today,
                                           QStringLiteral("USD"), false, virtualClock->now());
        EXPECT_TRUE(opening.isReady());
        QCoro::Task<> first = m->refreshActivities(nullptr, false, PurchaseRefreshOrigin::automatic,
                                                   virtualClock->now());
        // The cycle's own activity request waits behind it.
        QCoro::Task<> cycle = m->refreshActivities(nullptr, true, PurchaseRefreshOrigin::automatic,
                                                   virtualClock->now());
        EXPECT_TRUE(cycle.isReady());
        co_await std::move(first);
        co_await std::move(report);
        co_return true;
    };
    ASSERT_TRUE(test::runTask(launch(guarded, time.clock()), 120s).value_or(false));
    ASSERT_TRUE(test::runTask(
                    [](test::VirtualTime* t) -> QCoro::Task<bool> {
                        co_await t->sleepUntilIdle(t->now());
                        co_return true;
                    }(&time),
                    120s)
                    .value_or(false));

    EXPECT_EQ(paced->count("/v2/projects"), 1u);
    std::map<std::string, int> pages;
    for (const std::string& query : paced->listingQueries()) {
        ++pages[query];
    }
    ASSERT_EQ(pages.size(), 10u);  // 1,000 customers, 100 a page
    for (const auto& [query, asked] : pages) {
        EXPECT_EQ(asked, 1) << query;  // the subscription read's listing, which serves both
    }
    // No customer was looked up twice either, and with no page of its own to read, the
    // activity's quarter of the customer domain (120 a minute) all went to lookups.
    EXPECT_EQ(paced->count("/v2/projects/p1/customers/c0/events"), 1u);
    EXPECT_EQ(paced->countEndingWith("/events", 0, time.nowMs() + 1), 120u);
    expectWithinEveryLimit();
}

// A launch in which the report and the activity loads are asked for in another order: what
// starts, and when. The application's launch has several callers of each (the tray's first
// figure, the dashboard's opening and its activity card, the refresh coordinator's triggers), and
// which comes first depends on how fast the keyring and Stripe answer.
enum class LaunchCall { report, activity, forcedReport, forcedActivity };
enum class LaunchMoment {
    atOnce,
    // While the first request for the project list is in flight.
    projectsAsked,
    // Once the project list is known.
    projectsKnown,
    // Once the report has said which customer listings it is going to read.
    listingExpected,
};
struct LaunchStep {
    LaunchMoment moment;
    std::vector<LaunchCall> calls;
};
struct LaunchOrder {
    const char* name;
    // A report saved by an earlier launch is restored first (its projects known at once).
    bool cached = false;
    std::vector<LaunchStep> steps;
    // A slow server: the first customers page asked for is answered two seconds later.
    bool slowListing = false;
};

class ALaunchInAnyOrder : public RevenueCatModelRateLimitTest,
                          public ::testing::WithParamInterface<LaunchOrder> {
protected:
    static QCoro::Task<> call(QPointer<RevenueCatReportingModel> model, LaunchCall what,
                              QDateTime now) {
        if (!model) {
            co_return;
        }
        const bool force = what == LaunchCall::forcedReport || what == LaunchCall::forcedActivity;
        if (what == LaunchCall::report || what == LaunchCall::forcedReport) {
            co_await model->refresh(nullptr, StripeReportingPeriod::today, QStringLiteral("USD"),
                                    force, now);
        } else {
            co_await model->refreshActivities(nullptr, force, PurchaseRefreshOrigin::automatic,
                                              now);
        }
    }

    static QCoro::Task<bool> until(std::function<bool()> reached) {
        const auto end = std::chrono::steady_clock::now() + test::ceiling(60s);
        while (!reached()) {
            if (std::chrono::steady_clock::now() > end) {
                co_return false;
            }
            co_await QCoro::sleepFor(1ms);
        }
        co_return true;
    }

    QCoro::Task<bool> launch(QPointer<RevenueCatReportingModel> model, LaunchOrder order) {
        const std::function<bool()> idle = [model] {
            return !model || (!model->isLoading() && !model->activitiesLoading());
        };
        time.setIdle(idle);
        const bool holdsProjects = std::any_of(
            order.steps.begin(), order.steps.end(),
            [](const LaunchStep& step) { return step.moment == LaunchMoment::projectsAsked; });
        if (holdsProjects) {
            paced->hold("/v2/projects");
        } else if (order.slowListing) {
            paced->hold("/v2/projects/p1/customers");
        }
        // Named callables: GCC 12 destroys a lambda passed straight into a coroutine twice.
        const std::function<bool()> projectsAsked = [this] { return paced->holding(); };
        const std::function<bool()> projectsKnown = [model] {
            return !model || !model->projects().empty();
        };
        const std::function<bool()> listingExpected = [model] {
            return !model || !model->state().customerListingsUnderWay.empty();
        };
        std::vector<QCoro::Task<>> started;
        for (const LaunchStep& step : order.steps) {
            bool reached = true;
            switch (step.moment) {
                case LaunchMoment::atOnce:
                    break;
                case LaunchMoment::projectsAsked:
                    reached = co_await until(projectsAsked);
                    break;
                case LaunchMoment::projectsKnown:
                    reached = co_await until(projectsKnown);
                    break;
                case LaunchMoment::listingExpected:
                    reached = co_await until(listingExpected);
                    break;
            }
            EXPECT_TRUE(reached);
            for (const LaunchCall what : step.calls) {
                started.push_back(call(model, what, time.now()));
            }
            if (step.moment == LaunchMoment::projectsAsked) {
                paced->release();
            }
        }
        if (order.slowListing) {
            const std::function<bool()> listingAsked = [this] { return paced->holding(); };
            EXPECT_TRUE(co_await until(listingAsked));
            // While the listing is held nothing else moves (the clock stands still for a request
            // in flight) but the activity load, which looks again whether the report's listing
            // has come about once a second of real time, on the budget's clock: held until it has
            // looked a few times, and had as many chances to list for itself.
            const int readsBefore = budgetClock->reads();
            const std::function<bool()> lookedAgain = [this, readsBefore] {
                return budgetClock->reads() >= readsBefore + 3;
            };
            EXPECT_TRUE(co_await until(lookedAgain));
        }
        paced->release();
        for (QCoro::Task<>& task : started) {
            co_await std::move(task);
        }
        co_await time.sleepUntilIdle(time.now());
        co_return true;
    }

    // An earlier launch that saved its report, five minutes before.
    void launchBefore() {
        auto earlier = pacedModel();
        const QPointer<RevenueCatReportingModel> guarded(earlier.get());
        const LaunchOrder plain{"earlier", false, {{LaunchMoment::atOnce, {LaunchCall::report}}}};
        ASSERT_TRUE(test::runTask(launch(guarded, plain), 120s).value_or(false));
        test::drainWorker(*keychainWorker);
        earlier.reset();
        ASSERT_TRUE(test::runTask(
                        [](test::VirtualTime* t) -> QCoro::Task<bool> {
                            co_await t->sleep(std::chrono::minutes(5));
                            co_return true;
                        }(&time),
                        120s)
                        .value_or(false));
    }
};

// Every order asks for the project list once (none when the saved report knows the projects and
// nothing forces a new read) and reads each customers page once: whoever asks second waits for
// what the first is reading. A second request for the report once the list is known is the
// running one, not a forced one queued behind it; a request queued behind the launch's report
// (the first cycle's) takes the list that report read; a report asked for while the activity
// load reads the list waits for that list, and the activity's pass then starts from the
// report's listing.
//
// However slowly the server answers the report's listing, the activity load's pass waits for it.
//
// Not an order the model can settle: an activity load whose pass began before any report was
// asked lists the customers for itself (it cannot know that a report follows), and the report
// lists them again for its subscription read. The application's activity views therefore follow
// the launch's report (see ActivityFeedRefresh).
TEST_P(ALaunchInAnyOrder, AsksForTheProjectsOnceAndEachCustomersPageOnce) {
    const LaunchOrder& order = GetParam();
    serve(1'000);
    if (order.cached) {
        launchBefore();
    }
    const qint64 start = time.nowMs();
    const std::size_t pagesBefore = paced->listingQueries().size();
    auto model = pacedModel();
    test::drainWorker(*keychainWorker);
    ASSERT_EQ(order.cached, !model->projects().empty());
    const QPointer<RevenueCatReportingModel> guarded(model.get());
    ASSERT_TRUE(test::runTask(launch(guarded, order), 120s).value_or(false));

    // A forced refresh reads the list afresh, also over a saved report's.
    const bool forced =
        std::any_of(order.steps.begin(), order.steps.end(), [](const LaunchStep& s) {
            return std::find(s.calls.begin(), s.calls.end(), LaunchCall::forcedReport) !=
                   s.calls.end();
        });
    EXPECT_EQ(paced->countEndingWith("/v2/projects", start, time.nowMs() + 1),
              order.cached && !forced ? 0u : 1u);
    std::map<std::string, int> pages;
    const std::vector<std::string> queries = paced->listingQueries();
    for (std::size_t i = pagesBefore; i < queries.size(); ++i) {
        ++pages[queries[i]];
    }
    EXPECT_EQ(pages.size(), 10u);  // 1,000 customers, 100 a page
    for (const auto& [query, asked] : pages) {
        EXPECT_EQ(asked, 1) << query;
    }
    expectWithinEveryLimit();
}

using C = LaunchCall;
using M = LaunchMoment;

INSTANTIATE_TEST_SUITE_P(
    Orders, ALaunchInAnyOrder,
    ::testing::Values(
        LaunchOrder{"reportThenActivity", false, {{M::atOnce, {C::report, C::activity}}}},
        LaunchOrder{"activityThenReport", false, {{M::atOnce, {C::activity, C::report}}}},
        LaunchOrder{"activityWhileTheReportAsksForTheProjects",
                    false,
                    {{M::atOnce, {C::report}}, {M::projectsAsked, {C::activity}}}},
        LaunchOrder{"reportWhileTheActivityAsksForTheProjects",
                    false,
                    {{M::atOnce, {C::activity}}, {M::projectsAsked, {C::report}}}},
        LaunchOrder{"secondReportAndActivityOnceTheProjectsAreKnown",
                    false,
                    {{M::atOnce, {C::report}}, {M::projectsKnown, {C::report, C::activity}}}},
        LaunchOrder{"activityOnceTheListingIsExpected",
                    false,
                    {{M::atOnce, {C::report}}, {M::listingExpected, {C::activity}}}},
        LaunchOrder{"cycleWhileTheLaunchReportLists",
                    false,
                    {{M::atOnce, {C::report, C::activity}},
                     {M::listingExpected, {C::forcedReport, C::forcedActivity}}}},
        LaunchOrder{"cachedReportThenActivity", true, {{M::atOnce, {C::report, C::activity}}}},
        LaunchOrder{
            "slowListingBesideTheActivity", false, {{M::atOnce, {C::report, C::activity}}}, true},
        LaunchOrder{"cachedCycleWhileTheLaunchReportLists",
                    true,
                    {{M::atOnce, {C::report, C::activity}},
                     {M::listingExpected, {C::forcedReport, C::forcedActivity}}}}),
    [](const ::testing::TestParamInfo<LaunchOrder>& order) {
        return std::string(order.param.name);
    });

// Each activity load goes on over the listed customers where the previous one stopped: with the
// report reading subscriptions beside it, a pass over 1,000 customers takes at most ten loads, so
// a purchase by the 900th customer is announced within ten cycles of being made, once. Its older
// events, seen for the first time, announce nothing.
TEST_F(RevenueCatModelRateLimitTest, APurchaseByThe900thCustomerIsAnnouncedWithinTenCyclesOnce) {
    serve(1'000);
    standardDefaults = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("std.conf")));
    standardDefaults->setBool(preference::purchaseAlertsEnabled.key(), true);
    test::FakeNotificationCenter center;
    test::FakeSoundPlayer sound;
    test::ManualSleep sleep;  // never opened: every purchase handed over stays in the batch
    PurchaseSoundNotifier alerts(PurchaseSoundNotifier::Services{
        &center, &sound, nullptr, standardDefaults, sleep.function(), [](const QString&) {}});
    notifier = &alerts;
    const int customer = 899;
    const qint64 start = time.nowMs();
    paced->setEvents(customer, nlohmann::json::array({test::eventItem("old", start - 86'400'000)}));
    auto model = pacedModel();

    const auto handedOver = [&](const QString& id) {
        return std::count_if(alerts.pendingPurchases().begin(), alerts.pendingPurchases().end(),
                             [&id](const PurchaseRevenue& purchase) { return purchase.id == id; });
    };
    constexpr int purchaseMinute = 1;
    std::optional<int> announcedAt;
    const auto atMinute = [&](int m) {
        if (m == purchaseMinute) {
            paced->setEvents(customer,
                             nlohmann::json::array({test::eventItem("new", time.nowMs() - 1'000),
                                                    test::eventItem("old", start - 86'400'000)}));
        }
        if (!announcedAt && handedOver(QStringLiteral("t-new")) > 0) {
            announcedAt = m;
        }
    };
    // Long enough for the customer to be looked up again in the next pass.
    ASSERT_TRUE(test::runTask(runBeside(model.get(), 22, atMinute), 300s).value_or(false));

    ASSERT_TRUE(announcedAt.has_value());
    // Handed over by the load of minute announcedAt - 1.
    EXPECT_LE(*announcedAt - 1 - purchaseMinute, 10);
    EXPECT_EQ(handedOver(QStringLiteral("t-new")), 1);
    EXPECT_EQ(handedOver(QStringLiteral("t-old")), 0);
    const std::string events =
        "/v2/projects/p1/customers/" + RateLimitedRevenueCat::customerID(customer) + "/events";
    EXPECT_GE(paced->count(events), 2u);
    expectWithinEveryLimit();
    sleep.drain();
}

// Once every customer's subscriptions are known, the report reads again only a few a minute (new
// customers, customers whose events moved, a slice of the slow round), and the activity load has
// the rest of the customer domain: each of 1,000 customers is looked up again within three cycles,
// a load that ends a pass going on into the next.
TEST_F(RevenueCatModelRateLimitTest,
       AfterTheFirstReadEachOfAThousandCustomersIsLookedUpEveryThreeCycles) {
    serve(1'000);
    auto model = pacedModel();
    const qint64 start = time.nowMs();
    constexpr int minutes = 14;
    constexpr int steadyFrom = 6;
    ASSERT_TRUE(test::runTask(runBeside(model.get(), minutes), 300s).value_or(false));
    ASSERT_TRUE(model->stripeStoreSubscriptionIdentifiers({QStringLiteral("p1")}).has_value());
    for (int m = steadyFrom; m < minutes; ++m) {
        EXPECT_LE(inMinute("/subscriptions", start, m),
                  static_cast<std::size_t>(RevenueCatReportingModel::reportCustomerReserve))
            << "minute " << m;
    }
    for (const int customer : {0, 1, 99, 100, 499, 500, 899, 999}) {
        std::vector<qint64> looks = paced->arrivals(
            "/v2/projects/p1/customers/" + RateLimitedRevenueCat::customerID(customer) + "/events");
        std::erase_if(looks, [&](qint64 at) { return at < start + 60'000LL * steadyFrom; });
        ASSERT_GE(looks.size(), 2u) << customer;
        // 1,010 requests a pass (ten pages) at 440 a cycle: two cycles or three apart, each
        // cycle's lookups a couple of seconds later than the last one's (the budget's margin).
        for (std::size_t i = 1; i < looks.size(); ++i) {
            EXPECT_LE(looks[i] - looks[i - 1], 190'000) << customer;
        }
    }
    expectWithinEveryLimit();
}

// The purchase alerts over many passes and launches. Old purchases and renewals (a day or more
// before the first launch) are spread over the 1,000 customers in different ways; the alerts'
// batches are taken every minute, so a purchase handed over again in a later cycle is counted
// again.
class RevenueCatPurchaseAlertsAtScaleTest : public RevenueCatModelRateLimitTest {
protected:
    RevenueCatPurchaseAlertsAtScaleTest() {
        serve(1'000);
        standardDefaults = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("std.conf")));
        standardDefaults->setBool(preference::purchaseAlertsEnabled.key(), true);
        alerts = std::make_unique<PurchaseSoundNotifier>(PurchaseSoundNotifier::Services{
            &center, &sound, nullptr, standardDefaults, sleep.function(), [](const QString&) {}});
        notifier = alerts.get();
    }
    ~RevenueCatPurchaseAlertsAtScaleTest() override { sleep.drain(); }

    // `count` old purchase events of customer `i`, the newest a day before the first launch.
    nlohmann::json oldEvents(int i, int count) const {
        nlohmann::json items = nlohmann::json::array();
        for (int n = 0; n < count; ++n) {
            items.push_back(test::eventItem("old-" + std::to_string(i) + "-" + std::to_string(n),
                                            launchMs - 86'400'000LL - n * 3'600'000LL,
                                            n == count - 1 ? "INITIAL_PURCHASE" : "RENEWAL"));
        }
        return items;
    }

    // Customer `i` gains a purchase `id` that occurred at `occurredAt`, beside what it has.
    void purchase(int i, const std::string& id, qint64 occurredAt, int oldCount = 1) {
        nlohmann::json items = nlohmann::json::array({test::eventItem(id, occurredAt)});
        for (const auto& item : oldEvents(i, oldCount)) {
            items.push_back(item);
        }
        paced->setEvents(i, items);
    }

    // Takes the batch handed over since the last call into the tally.
    void collect(int minute) {
        for (const PurchaseRevenue& handed : alerts->pendingPurchases()) {
            ++tally[handed.id.toStdString()];
            firstMinute.try_emplace(handed.id.toStdString(), minute);
        }
        sleep.drain();
    }

    // One launch of `minutes` cycles; the first one a launch's.
    void launch(int minutes, std::function<void(int)> atMinute = {}) {
        storeTokens();
        auto model = pacedModel();
        const auto each = [&](int m) {
            collect(m + minuteOffset);
            if (atMinute) {
                atMinute(m);
            }
        };
        ASSERT_TRUE(test::runTask(runBeside(model.get(), minutes, each), 600s).value_or(false));
        collect(minutes + minuteOffset);
        minuteOffset += minutes;
    }

    std::map<std::string, int> announcedOtherThan(const std::set<std::string>& expected) const {
        std::map<std::string, int> others;
        for (const auto& [id, times] : tally) {
            if (!expected.contains(id)) {
                others.insert({id, times});
            }
        }
        return others;
    }

    test::FakeNotificationCenter center;
    test::FakeSoundPlayer sound;
    test::ManualSleep sleep;
    std::unique_ptr<PurchaseSoundNotifier> alerts;
    const qint64 launchMs = time.nowMs();
    std::map<std::string, int> tally;
    std::map<std::string, int> firstMinute;
    int minuteOffset = 0;
};

struct OldHistory {
    const char* name;
    // Old purchase events of customer i.
    int (*count)(int i);

    friend void PrintTo(const OldHistory& history, std::ostream* out) { *out << history.name; }
};

class OldPurchasesAtScale : public RevenueCatPurchaseAlertsAtScaleTest,
                            public ::testing::WithParamInterface<OldHistory> {};

// Twenty-six cycles, about three passes over every customer: no old purchase is handed over,
// however the history is spread, and within every limit.
TEST_P(OldPurchasesAtScale, AreNeverAnnounced) {
    std::size_t events = 0;
    for (int i = 0; i < 1'000; ++i) {
        if (const int n = GetParam().count(i); n > 0) {
            paced->setEvents(i, oldEvents(i, n));
            events += static_cast<std::size_t>(n);
        }
    }
    launch(26);

    EXPECT_GT(events, 0u);
    EXPECT_EQ(tally, (std::map<std::string, int>{}));
    // Every customer was looked up in at least two passes.
    EXPECT_GE(paced->count("/v2/projects/p1/customers/c999/events"), 2u);
    expectWithinEveryLimit();
}

INSTANTIATE_TEST_SUITE_P(Spreads, OldPurchasesAtScale,
                         ::testing::Values(OldHistory{"AFewCustomersWithManyEach",
                                                      [](int i) { return i % 250 == 7 ? 20 : 0; }},
                                           OldHistory{"OneOrTwoEachFifteenHundredInAll",
                                                      [](int i) { return 1 + i % 2; }},
                                           OldHistory{"TwentyEach", [](int) { return 20; }}),
                         [](const auto& spread) { return std::string(spread.param.name); });

// Purchases made after the launch are each handed over once, within a pass of being made: by
// the 900th and the 1,000th customer, one RevenueCat records half an hour late, and one by a
// customer who leaves the listing for a while and comes back. Old history of every customer
// stays silent throughout.
TEST_F(RevenueCatPurchaseAlertsAtScaleTest, NewPurchasesAreAnnouncedOnceWithinAPass) {
    for (int i = 0; i < 1'000; ++i) {
        paced->setEvents(i, oldEvents(i, 1 + i % 2));
    }
    std::map<std::string, int> madeAt;
    const auto atMinute = [&](int m) {
        const qint64 now = time.nowMs();
        if (m == 1) {
            purchase(899, "new-899", now - 1'000, 1 + 899 % 2);
            purchase(300, "new-300", now - 1'000, 1 + 300 % 2);
            madeAt["t-new-899"] = m;
            madeAt["t-new-300"] = m;
        }
        if (m == 5) {
            paced->setUnlisted({300});
        }
        if (m == 14) {
            // Recorded now, half an hour after it occurred: customer 5 was looked at in between.
            purchase(5, "late-5", now - 30 * 60'000, 1 + 5 % 2);
            madeAt["t-late-5"] = m;
            paced->setUnlisted({});
        }
        if (m == 15) {
            purchase(999, "new-999", now - 1'000, 1 + 999 % 2);
            madeAt["t-new-999"] = m;
        }
    };
    launch(28, atMinute);

    for (const auto& [id, made] : madeAt) {
        SCOPED_TRACE(id);
        EXPECT_EQ(tally[id], 1);
        // Handed over by a load within the pass after it was made (ten cycles at most).
        EXPECT_LE(firstMinute[id] - 1 - made, 10);
    }
    std::set<std::string> expected;
    for (const auto& [id, made] : madeAt) {
        expected.insert(id);
    }
    EXPECT_EQ(announcedOtherThan(expected), (std::map<std::string, int>{}));
    expectWithinEveryLimit();
}

// A launch that ends after one cycle, mid-pass, and the next a day later that reaches every
// customer: the old history of the customers the first never reached stays silent, and so do
// purchases made while the app was closed by customers it never looked at; a purchase made while
// it was closed by a customer it had looked at is announced once.
TEST_F(RevenueCatPurchaseAlertsAtScaleTest, ALaunchDayLaterAnnouncesOnlyWhatWasMadeSinceItsLook) {
    for (int i = 0; i < 1'000; ++i) {
        paced->setEvents(i, oldEvents(i, 1 + i % 2));
    }
    launch(1);
    ASSERT_EQ(paced->count("/v2/projects/p1/customers/c999/events"), 0u);  // ended mid-pass
    ASSERT_EQ(paced->count("/v2/projects/p1/customers/c0/events"), 1u);

    ASSERT_TRUE(test::runTask(
                    [](test::VirtualTime* t) -> QCoro::Task<bool> {
                        co_await t->sleepUntilIdle(t->now().addDays(1));
                        co_return true;
                    }(&time),
                    120s)
                    .value_or(false));
    const qint64 closedAt = time.nowMs() - 3'600'000;
    purchase(0, "while-closed-0", closedAt, 1);
    purchase(998, "while-closed-998", closedAt, 1 + 998 % 2);
    launch(12);

    EXPECT_GE(paced->count("/v2/projects/p1/customers/c999/events"), 1u);
    EXPECT_EQ(tally, (std::map<std::string, int>{{"t-while-closed-0", 1}}));
    expectWithinEveryLimit();
}

// The purchase alerts with the computer's clock off RevenueCat's, as a dual-boot machine's or a
// resumed virtual machine's may be: every time the alerts weigh is RevenueCat's, from its answers'
// Date. Old purchases (an hour before the launch, by RevenueCat's clock) of a tenth of the
// customers stay silent; purchases made after the launch, by a customer looked at already and by
// one the pass has not reached yet, are each handed over once.
struct ClockCase {
    const char* name;
    int customers;
    // How far the computer's clock is ahead of RevenueCat's (behind when negative).
    qint64 computerAheadMs;

    friend void PrintTo(const ClockCase& clockCase, std::ostream* out) { *out << clockCase.name; }
};

class PurchaseAlertsWhateverTheClock : public RevenueCatPurchaseAlertsAtScaleTest,
                                       public ::testing::WithParamInterface<ClockCase> {
protected:
    PurchaseAlertsWhateverTheClock() {
        serve(GetParam().customers);
        paced->setClockOffset(-GetParam().computerAheadMs);
    }

    // An old purchase an hour before the launch, by RevenueCat's clock, for every tenth customer.
    void oldHistory() {
        launchProviderMs = paced->providerNowMs();
        const int customers = GetParam().customers;
        for (int i = 0; i < customers; i += 10) {
            paced->setEvents(
                i, nlohmann::json::array({test::eventItem("hour-before-" + std::to_string(i),
                                                          launchProviderMs - 3'600'000)}));
        }
    }

    // Customer `i` makes a purchase now, by RevenueCat's clock, beside its old history.
    void buyNow(int i, const std::string& id) {
        nlohmann::json items =
            nlohmann::json::array({test::eventItem(id, paced->providerNowMs() - 1'000)});
        if (i % 10 == 0) {
            items.push_back(
                test::eventItem("hour-before-" + std::to_string(i), launchProviderMs - 3'600'000));
        }
        paced->setEvents(i, items);
    }

    qint64 launchProviderMs = 0;
};

TEST_P(PurchaseAlertsWhateverTheClock, EveryPurchaseSinceTheLaunchOnceAndNoneOlder) {
    const int customers = GetParam().customers;
    oldHistory();
    // The last customer is reached only at the end of the first pass: with 1,000 customers,
    // several cycles after the purchase.
    const int early = 10;
    const int late = customers - 1;
    const auto atMinute = [&](int m) {
        if (m == 1) {
            buyNow(late, "after-launch-late");
            buyNow(early + 3, "after-launch-early");
        }
        if (m == 3) {
            buyNow(early, "looked-at-before");
        }
    };
    launch(customers > 100 ? 16 : 6, atMinute);

    EXPECT_EQ(tally, (std::map<std::string, int>{{"t-after-launch-early", 1},
                                                 {"t-after-launch-late", 1},
                                                 {"t-looked-at-before", 1}}));
    expectWithinEveryLimit();
}

INSTANTIATE_TEST_SUITE_P(Clocks, PurchaseAlertsWhateverTheClock,
                         ::testing::Values(ClockCase{"TwentyInStep", 20, 0},
                                           ClockCase{"TwentyHalfAnHourAhead", 20, 30 * 60'000},
                                           ClockCase{"TwentyTwoHoursAhead", 20, 2 * 3'600'000},
                                           ClockCase{"TwentyTwoHoursBehind", 20, -2 * 3'600'000},
                                           ClockCase{"ThousandInStep", 1'000, 0},
                                           ClockCase{"ThousandHalfAnHourAhead", 1'000, 30 * 60'000},
                                           ClockCase{"ThousandTwoHoursAhead", 1'000, 2 * 3'600'000},
                                           ClockCase{"ThousandTwoHoursBehind", 1'000,
                                                     -2 * 3'600'000}),
                         [](const auto& clockCase) { return std::string(clockCase.param.name); });

// The computer's clock runs two hours ahead until time sync steps it back while the application
// runs: purchases made before and after the step, by customers looked at and not yet reached,
// are each handed over once, and nothing old.
TEST_F(RevenueCatPurchaseAlertsAtScaleTest, AClockSteppedBackWhileRunningLosesAndRepeatsNothing) {
    paced->setClockOffset(-2 * 3'600'000);
    for (int i = 0; i < 1'000; i += 10) {
        paced->setEvents(
            i, nlohmann::json::array({test::eventItem("hour-before-" + std::to_string(i),
                                                      paced->providerNowMs() - 3'600'000)}));
    }
    const auto buyNow = [&](int i, const std::string& id) {
        paced->setEvents(
            i, nlohmann::json::array({test::eventItem(id, paced->providerNowMs() - 1'000)}));
    };
    const auto atMinute = [&](int m) {
        if (m == 2) {
            buyNow(3, "before-step-looked");
            buyNow(951, "before-step-unreached");
        }
        if (m == 4) {
            paced->setClockOffset(0);
        }
        if (m == 5) {
            buyNow(5, "after-step-looked");
            buyNow(961, "after-step-unreached");
        }
    };
    launch(22, atMinute);

    EXPECT_EQ(tally, (std::map<std::string, int>{{"t-after-step-looked", 1},
                                                 {"t-after-step-unreached", 1},
                                                 {"t-before-step-looked", 1},
                                                 {"t-before-step-unreached", 1}}));
    expectWithinEveryLimit();
}

// One answer among the run's first carries a Date a day ahead (an edge server's wrong clock): it
// is set aside, so neither that customer's purchases nor those of customers reached later are
// taken for the past.
TEST_F(RevenueCatPurchaseAlertsAtScaleTest, OneAnswerDatedADayAheadLosesNoPurchase) {
    serve(20);
    paced->strayDateOnce("/v2/projects/p1/customers/c0/events", 86'400'000);
    paced->setUnlisted({19});
    const auto buyNow = [&](int i, const std::string& id) {
        paced->setEvents(
            i, nlohmann::json::array({test::eventItem(id, paced->providerNowMs() - 1'000)}));
    };
    launch(6, [&](int m) {
        if (m == 1) {
            buyNow(0, "stray-dated-customer");
            buyNow(19, "reached-later");
            paced->setUnlisted({});
        }
    });
    EXPECT_EQ(tally,
              (std::map<std::string, int>{{"t-reached-later", 1}, {"t-stray-dated-customer", 1}}));
}

// A baseline damaged between two launches takes the customers' looks with it: the next launch
// announces nothing the first one did (its looks would have let back the hour before each look),
// and what is bought after it starts is announced once.
TEST_F(RevenueCatPurchaseAlertsAtScaleTest, ADamagedBaselineAnnouncesNothingTwice) {
    serve(20);
    const auto buyNow = [&](int i, const std::string& id) {
        paced->setEvents(
            i, nlohmann::json::array({test::eventItem(id, paced->providerNowMs() - 1'000)}));
    };
    launch(4, [&](int m) {
        if (m == 1) {
            buyNow(3, "first-launch");
        }
    });
    ASSERT_EQ(tally, (std::map<std::string, int>{{"t-first-launch", 1}}));
    ASSERT_TRUE(
        preferences->contains(preference::revenueCatCustomerLooks.key(QStringLiteral("p1"))));
    preferences->set(preference::revenueCatPurchaseEvents, QStringLiteral("p1"),
                     QByteArray("not a property list"));

    launch(4, [&](int m) {
        if (m == 1) {
            buyNow(7, "second-launch");
        }
    });
    EXPECT_EQ(tally, (std::map<std::string, int>{{"t-first-launch", 1}, {"t-second-launch", 1}}));
}

// Answers without a Date fall back to the computer's clock, which is then all there is.
TEST_F(RevenueCatPurchaseAlertsAtScaleTest, AnswersWithoutADateGoByTheComputersClock) {
    serve(20);
    paced->sendDate(false);
    launch(4, [&](int m) {
        if (m == 1) {
            paced->setEvents(4, nlohmann::json::array({test::eventItem("undated", time.nowMs())}));
        }
    });
    EXPECT_EQ(tally, (std::map<std::string, int>{{"t-undated", 1}}));
}

}  // namespace
}  // namespace vk
