// The application's RevenueCat minute loop in real time (system clock, real timers, real
// sockets) against a loopback RevenueCat that enforces the published per-minute limits on the
// same wall clock and answers 429 past them: one project of 1,000 customers whose overview leaves
// thirteen metrics to the charts, three of which always fail.
//
//   build/bench/vk_bench_revenuecat_realtime [seconds=600] [customers=1000] [published]
//
// With "published" the loopback has only what the published description lists: the revenue
// endpoint and the customer events path answer 404, so revenue comes from the revenue chart.
//
// Prints, per domain, the requests served, the 429s and the busiest minute; and per chart when
// it was first asked and the longest wait between two asks. Run by hand; nothing in CI runs it.

#include "models/revenuecat/RevenueCatReportingModel.h"

#include "common/TaskRunner.h"
#include "models/revenuecat/RateLimitedRevenueCat.h"
#include "platform/InMemoryKeychain.h"
#include "platform/NetworkHttpClient.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDateTime>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vk;
using namespace std::chrono_literals;
using test::RateLimitedRevenueCat;

const std::vector<std::string> failingCharts{"churn", "refund_rate", "mrr_movement"};

qint64 wallMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

// A forced refresh, then the activity load, at the start of every minute, as the application's
// minute timer does.
QCoro::Task<> minuteLoop(RevenueCatReportingModel* model, int seconds) {
    QPointer<RevenueCatReportingModel> guarded(model);
    const qint64 start = wallMs();
    for (int minute = 0; 60LL * minute < seconds; ++minute) {
        const qint64 due = start + 60'000LL * minute;
        if (wallMs() < due) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(due - wallMs()));
        }
        if (!guarded) {
            co_return;
        }
        co_await guarded->refresh(nullptr, StripeReportingPeriod::today, QStringLiteral("USD"),
                                  true, QDateTime::currentDateTimeUtc());
        if (guarded) {
            co_await guarded->refreshActivities(nullptr, true, PurchaseRefreshOrigin::automatic,
                                                QDateTime::currentDateTimeUtc());
        }
        std::printf("minute %2d done after %5.1f s: %zu metrics, revenue %s\n", minute,
                    static_cast<double>(wallMs() - due) / 1000.0,
                    guarded ? guarded->metrics().size() : 0u,
                    guarded && guarded->revenue() ? "shown" : "missing");
        std::fflush(stdout);
    }
    const qint64 end = start + 1000LL * seconds;
    if (wallMs() < end) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(end - wallMs()));
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    const int customers = argc > 2 ? std::atoi(argv[2]) : 1'000;
    const bool publishedOnly = argc > 3 && std::string(argv[3]) == "published";

    RateLimitedRevenueCat rc(wallMs, customers);
    const std::string project = "/v2/projects/p1";
    for (const std::string& chart : failingCharts) {
        rc.answerAlways(project + "/charts/" + chart, 500);
    }
    if (publishedOnly) {
        rc.answerAlways(project + "/metrics/revenue", 404);
        rc.answerAlways("/events", 404);
    }
    QTemporaryDir dir;
    auto keychain = std::make_shared<InMemoryKeychain>();
    const KeychainRevenueCatTokenStore store =
        RevenueCatReportingModel::tokenStoreFor(keychain, std::make_shared<KeychainWorker>(),
                                                RevenueCatReportingModel::Launch::application);
    (void)store.save(RevenueCatOAuthTokens{QStringLiteral("bench-token-not-a-secret"),
                                           QStringLiteral("bench-refresh"),
                                           QDateTime::currentDateTimeUtc().addDays(1), QString()});
    // The application's own budget: the published limits on the system clock.
    RevenueCatReportingClient::Options options;
    options.budget = std::make_shared<RevenueCatRateBudget>();
    RevenueCatReportingModel::Collaborators collaborators(
        RevenueCatReportingClient(std::make_shared<NetworkHttpClient>(),
                                  QString::fromLatin1(rc.server.baseUrl()), options),
        store);
    collaborators.preferences =
        std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("prefs.conf")));
    RevenueCatReportingModel model(std::move(collaborators));

    const qint64 start = wallMs();
    std::printf("real-time run: %d s, %d customers, failing charts:", seconds, customers);
    for (const std::string& chart : failingCharts) {
        std::printf(" %s", chart.c_str());
    }
    std::printf("\n");
    const bool finished =
        test::runVoidTask(minuteLoop(&model, seconds), std::chrono::seconds(seconds + 120));

    int rejected = 0;
    for (int d = 0; d < RateLimitedRevenueCat::domainCount; ++d) {
        const auto domain = static_cast<RateLimitedRevenueCat::Domain>(d);
        std::printf("%-22s served %5d  429s %d  busiest minute %3d of %d\n",
                    RateLimitedRevenueCat::domainNames[d], rc.served(domain), rc.rejected(domain),
                    rc.busiestMinute(domain), RateLimitedRevenueCat::limits[d]);
        rejected += rc.rejected(domain);
    }
    std::printf("%-24s %8s %8s %14s\n", "chart", "asks", "first s", "longest wait s");
    double worstHealthyFirst = 0;
    double worstHealthyWait = 0;
    for (const auto& pair : RevenueCatReportingClient::chartMetricIDs()) {
        const std::string chart = pair.chartID.toString().toStdString();
        const std::vector<qint64> asked = rc.arrivals(project + "/charts/" + chart);
        if (std::find(RateLimitedRevenueCat::overviewMetricIDs.begin(),
                      RateLimitedRevenueCat::overviewMetricIDs.end(),
                      pair.metricID.toString().toStdString()) !=
            RateLimitedRevenueCat::overviewMetricIDs.end()) {
            continue;  // the overview gives it
        }
        const double first =
            asked.empty() ? -1 : static_cast<double>(asked.front() - start) / 1000.0;
        double wait = 0;
        for (std::size_t i = 1; i < asked.size(); ++i) {
            wait = std::max(wait, static_cast<double>(asked[i] - asked[i - 1]) / 1000.0);
        }
        // The wait after the last ask counts too: a chart dropped from the queue never comes.
        if (!asked.empty()) {
            wait = std::max(wait,
                            static_cast<double>(start + 1000LL * seconds - asked.back()) / 1000.0);
        }
        const bool failing =
            std::find(failingCharts.begin(), failingCharts.end(), chart) != failingCharts.end();
        std::printf("%-24s %8zu %8.1f %14.1f%s\n", chart.c_str(), asked.size(), first, wait,
                    failing ? "  (failing)" : "");
        if (!failing) {
            worstHealthyFirst = std::max(worstHealthyFirst, asked.empty() ? 1e9 : first);
            worstHealthyWait = std::max(worstHealthyWait, wait);
        }
    }
    std::printf("healthy charts: every one first asked within %.1f s, longest wait %.1f s\n",
                worstHealthyFirst, worstHealthyWait);
    std::printf("revenue endpoint asked %zu times, revenue chart %zu times; activity: %s\n",
                rc.count(project + "/metrics/revenue"), rc.count(project + "/charts/revenue"),
                model.activitiesMessage().value_or(QStringLiteral("(none)")).toUtf8().constData());
    std::printf("429s in total: %d%s\n", rejected, finished ? "" : " (the loop did not finish)");
    return rejected == 0 && finished ? 0 : 1;
}
