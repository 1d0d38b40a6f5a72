// Requests a minute per RevenueCat domain in steady state, beside each domain's limit: the
// application's minute loop (a forced refresh, then the activity load) against a loopback
// RevenueCat that enforces the published limits, on a fake clock, for one project of 10, 100 and
// 1,000 customers whose overview leaves thirteen metrics to the charts.
//
// Counters: "rpm_<domain>" (mean requests a minute over minutes 6 to 15), "limit_<domain>",
// "busiest_<domain>" (most requests in any one minute of the run) and "rejected" (429s for
// requests beyond a limit; always 0 unless pacing is broken).
#include "models/revenuecat/RevenueCatReportingModel.h"

#include "BenchSupport.h"
#include "common/TaskRunner.h"
#include "common/VirtualTime.h"
#include "models/revenuecat/PacedRevenueCatModel.h"
#include "models/revenuecat/RateLimitedRevenueCat.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimeZone>

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <memory>

namespace {

using namespace vk;
using namespace std::chrono_literals;
using bench::ensureApplication;
using test::RateLimitedRevenueCat;

constexpr int warmMinutes = 6;
constexpr int measuredMinutes = 10;

QCoro::Task<> minuteTrigger(QPointer<RevenueCatReportingModel> model,
                            std::shared_ptr<FakeClock> clock) {
    co_await model->refresh(nullptr, StripeReportingPeriod::today, QStringLiteral("USD"), true,
                            clock->now());
    if (model) {
        co_await model->refreshActivities(nullptr, true, PurchaseRefreshOrigin::automatic,
                                          clock->now());
    }
}

using Counts = std::array<int, RateLimitedRevenueCat::domainCount>;

Counts served(const RateLimitedRevenueCat& rc) {
    Counts counts{};
    for (int d = 0; d < RateLimitedRevenueCat::domainCount; ++d) {
        counts[d] = rc.served(static_cast<RateLimitedRevenueCat::Domain>(d));
    }
    return counts;
}

// Runs the loop and returns the requests served per domain over the measured minutes.
QCoro::Task<Counts> runLoop(test::VirtualTime* time, RevenueCatReportingModel* model,
                            const RateLimitedRevenueCat* rc) {
    QPointer<RevenueCatReportingModel> guarded(model);
    time->setIdle(
        [guarded] { return !guarded || (!guarded->isLoading() && !guarded->activitiesLoading()); });
    const QDateTime start = time->now();
    Counts atWarm{};
    for (int m = 0; m < warmMinutes + measuredMinutes; ++m) {
        co_await time->sleepUntilIdle(start.addSecs(60LL * m));
        if (m == warmMinutes) {
            atWarm = served(*rc);
        }
        QCoro::Task<> trigger = minuteTrigger(guarded, time->clock());
        (void)trigger;
    }
    co_await time->sleepUntilIdle(start.addSecs(60LL * (warmMinutes + measuredMinutes)));
    Counts total = served(*rc);
    for (int d = 0; d < RateLimitedRevenueCat::domainCount; ++d) {
        total[d] -= atWarm[d];
    }
    co_return total;
}

void BM_RevenueCatRequestsPerMinute(benchmark::State& state) {
    ensureApplication();
    const int customers = static_cast<int>(state.range(0));
    for (auto _ : state) {
        test::VirtualTime time(QDateTime(QDate(2024, 6, 1), QTime(12, 0), QTimeZone::utc()));
        RateLimitedRevenueCat rc([&time] { return time.nowMs(); }, customers);
        QTemporaryDir dir;
        const auto paced =
            test::pacedRevenueCatModel(time, QString::fromLatin1(rc.server.baseUrl()), dir);
        RevenueCatReportingModel& model = *paced;

        const auto counts = test::runTask(runLoop(&time, &model, &rc), std::chrono::minutes(5));
        if (!counts) {
            state.SkipWithError("the minute loop timed out");
            return;
        }
        int rejected = 0;
        for (int d = 0; d < RateLimitedRevenueCat::domainCount; ++d) {
            const auto domain = static_cast<RateLimitedRevenueCat::Domain>(d);
            const std::string name = RateLimitedRevenueCat::domainNames[d];
            state.counters["rpm_" + name] = static_cast<double>((*counts)[d]) / measuredMinutes;
            state.counters["limit_" + name] = RateLimitedRevenueCat::limits[d];
            state.counters["busiest_" + name] = rc.busiestMinute(domain);
            rejected += rc.rejected(domain);
        }
        state.counters["rejected"] = rejected;
    }
}
BENCHMARK(BM_RevenueCatRequestsPerMinute)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
