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
// Prints, per domain, the requests served, the 429s and the busiest minute; per chart when it was
// first asked and the longest wait between two asks; and how often the preferences file was
// replaced, per minute and by the values each replacement changed. Run by hand; nothing in CI
// runs it.

#include "models/revenuecat/RevenueCatReportingModel.h"

#include "common/TaskRunner.h"
#include "models/revenuecat/RateLimitedRevenueCat.h"
#include "platform/InMemoryKeychain.h"
#include "platform/NetworkHttpClient.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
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

// Watches the preferences file for replacements (the store writes a new file and renames it into
// place): when each came, and which values it changed.
class PreferencesFileWatch {
public:
    PreferencesFileWatch(QString path, qint64 start) : path_(std::move(path)), start_(start) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
        timer_.start(20);
    }

    void report(int seconds) const {
        std::map<int, int> perMinute;
        std::map<QString, int> perKey;
        for (const Replacement& replacement : replacements_) {
            ++perMinute[static_cast<int>(replacement.atMs / 60'000)];
            for (const QString& key : replacement.changed) {
                ++perKey[key];
            }
        }
        std::printf("preferences file: %zu replacements, %lld bytes now\n", replacements_.size(),
                    static_cast<long long>(size_));
        for (int minute = 0; 60 * minute < seconds; ++minute) {
            std::printf("  minute %2d: %d replacements\n", minute, perMinute[minute]);
        }
        for (const auto& [key, count] : perKey) {
            std::printf("  %4d changed %s\n", count, key.toUtf8().constData());
        }
    }

private:
    struct Replacement {
        qint64 atMs = 0;
        QStringList changed;
    };

    void look() {
        struct stat info {};
        if (::stat(QFile::encodeName(path_).constData(), &info) != 0 || info.st_ino == inode_) {
            return;
        }
        inode_ = info.st_ino;
        size_ = info.st_size;
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly)) {
            return;
        }
        QHash<QString, QByteArray> values;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const qsizetype at = line.indexOf('=');
            if (at > 0) {
                values.insert(QString::fromUtf8(line.left(at)), line.mid(at + 1));
            }
        }
        Replacement replacement{wallMs() - start_, {}};
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            if (values_.value(it.key()) != it.value()) {
                replacement.changed.append(it.key());
            }
        }
        for (auto it = values_.cbegin(); it != values_.cend(); ++it) {
            if (!values.contains(it.key())) {
                replacement.changed.append(it.key() + QStringLiteral(" (removed)"));
            }
        }
        if (replacement.changed.isEmpty()) {
            replacement.changed.append(QStringLiteral("(nothing)"));
        }
        values_ = std::move(values);
        replacements_.push_back(std::move(replacement));
    }

    QString path_;
    qint64 start_;
    QTimer timer_;
    ino_t inode_ = 0;
    qint64 size_ = 0;
    QHash<QString, QByteArray> values_;
    std::vector<Replacement> replacements_;
};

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
    const PreferencesFileWatch watch(dir.filePath(QStringLiteral("prefs.conf")), start);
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
    watch.report(seconds);
    std::printf("429s in total: %d%s\n", rejected, finished ? "" : " (the loop did not finish)");
    return rejected == 0 && finished ? 0 : 1;
}
