// How long the first combined total waits for RevenueCat's subscription reads when the activity
// load runs beside the report, as the application runs them: at launch the report and the
// activity load start together before any project is known, then every minute a forced report
// with the activity load beside it. One project of 1,000 customers whose events are answered,
// against a loopback that enforces the published per-minute limits, on a virtual clock.
//
//   build/bench/vk_bench_revenuecat_first_total [minutes=12] [customers=1000] [nofeed]
//
// Prints, per minute, the subscription reads, the events reads, the customer listing pages and
// the project listings served; then the minute the Stripe identifiers (which the first combined
// total waits for) were complete, and per domain the busiest minute and the 429s. With "nofeed"
// no activity load runs. Run by hand; nothing in CI runs it.

#include "models/revenuecat/RevenueCatReportingModel.h"

#include "common/TaskRunner.h"
#include "common/VirtualTime.h"
#include "models/revenuecat/PacedRevenueCatModel.h"
#include "models/revenuecat/RateLimitedRevenueCat.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimeZone>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace vk;
using namespace std::chrono_literals;
using test::RateLimitedRevenueCat;

struct Counts {
    int subscriptions = 0;
    int events = 0;
    int pages = 0;
    int projects = 0;
};

Counts countsUpTo(const RateLimitedRevenueCat& rc, int customers, qint64 endMs) {
    Counts counts;
    const auto before = [endMs](const std::vector<qint64>& arrivals) {
        int n = 0;
        for (const qint64 at : arrivals) {
            n += at < endMs ? 1 : 0;
        }
        return n;
    };
    const std::string project = "/v2/projects/p1/customers";
    for (int i = 0; i < customers; ++i) {
        const std::string base = project + "/" + RateLimitedRevenueCat::customerID(i);
        counts.subscriptions += before(rc.arrivals(base + "/subscriptions"));
        counts.events += before(rc.arrivals(base + "/events"));
    }
    counts.pages = before(rc.arrivals(project));
    counts.projects = before(rc.arrivals("/v2/projects"));
    return counts;
}

QCoro::Task<> cycle(QPointer<RevenueCatReportingModel> model, QDateTime now, bool force,
                    bool feed) {
    QCoro::Task<> report =
        model->refresh(nullptr, StripeReportingPeriod::today, QStringLiteral("USD"), force, now);
    if (feed && model) {
        co_await model->refreshActivities(nullptr, force, PurchaseRefreshOrigin::automatic, now);
    }
    co_await std::move(report);
}

QCoro::Task<> minuteLoop(test::VirtualTime* time, RevenueCatReportingModel* model, int minutes,
                         bool feed) {
    QPointer<RevenueCatReportingModel> guarded(model);
    time->setIdle(
        [guarded] { return !guarded || (!guarded->isLoading() && !guarded->activitiesLoading()); });
    const QDateTime start = time->now();
    for (int m = 0; m < minutes; ++m) {
        co_await time->sleepUntilIdle(start.addSecs(60LL * m));
        if (!guarded) {
            co_return;
        }
        QCoro::Task<> trigger = cycle(guarded, time->now(), m > 0, feed);
        (void)trigger;
    }
    co_await time->sleepUntilIdle(start.addSecs(60LL * minutes));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int minutes = argc > 1 ? std::atoi(argv[1]) : 12;
    const int customers = argc > 2 ? std::atoi(argv[2]) : 1'000;
    const bool feed = !(argc > 3 && std::string(argv[3]) == "nofeed");

    test::VirtualTime time(QDateTime(QDate(2024, 6, 1), QTime(12, 0), QTimeZone::utc()));
    RateLimitedRevenueCat rc([&time] { return time.nowMs(); }, customers);
    QTemporaryDir dir;
    const auto paced =
        test::pacedRevenueCatModel(time, QString::fromLatin1(rc.server.baseUrl()), dir, 5s);
    RevenueCatReportingModel& model = *paced;

    const qint64 start = time.nowMs();
    std::optional<qint64> firstTotal;
    QObject::connect(&model, &RevenueCatReportingModel::changed, [&] {
        if (!firstTotal && model.stripeStoreSubscriptionIdentifiers({QStringLiteral("p1")})) {
            firstTotal = time.nowMs();
        }
    });
    const bool finished =
        test::runVoidTask(minuteLoop(&time, &model, minutes, feed), std::chrono::minutes(10));

    std::printf("%d customers, %s, %d minutes%s\n", customers,
                feed ? "activity load beside the report" : "no activity load", minutes,
                finished ? "" : " (the loop did not finish)");
    std::printf("%6s %14s %8s %14s %9s\n", "minute", "subscriptions", "events", "listing pages",
                "projects");
    Counts previous;
    for (int m = 1; m <= minutes; ++m) {
        const Counts now = countsUpTo(rc, customers, start + 60'000LL * m);
        std::printf("%6d %14d %8d %14d %9d\n", m - 1, now.subscriptions - previous.subscriptions,
                    now.events - previous.events, now.pages - previous.pages,
                    now.projects - previous.projects);
        previous = now;
    }
    if (firstTotal) {
        std::printf("subscription reads complete (first total) after %.2f minutes\n",
                    static_cast<double>(*firstTotal - start) / 60'000.0);
    } else {
        std::printf("subscription reads not complete after %d minutes\n", minutes);
    }
    int rejected = 0;
    for (int d = 0; d < RateLimitedRevenueCat::domainCount; ++d) {
        const auto domain = static_cast<RateLimitedRevenueCat::Domain>(d);
        std::printf("%-22s busiest minute %3d of %3d, 429s %d\n",
                    RateLimitedRevenueCat::domainNames[d], rc.busiestMinute(domain),
                    RateLimitedRevenueCat::limits[d], rc.rejected(domain));
        rejected += rc.rejected(domain);
    }
    return rejected == 0 && finished ? 0 : 1;
}
