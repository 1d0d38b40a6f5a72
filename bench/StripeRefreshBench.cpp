// A full automatic refresh of 1, 3, 5 and 10 included Stripe accounts against a loopback Stripe
// that holds every answer back by a fixed latency. "per_floor" is the wall time divided by
// requests x latency, what the requests would take one after another: below 1 as far as they
// overlap (the stages of one account that need nothing of each other, and the accounts, are read
// side by side). The honest floor is the longest chain of requests of which each arrived only
// once the one before was answered ("chain", as the loopback saw it): "per_chain_floor" (wall time
// divided by chain x latency) shows how much the model adds on top and should stay close to 1;
// "in_flight" is the most requests the loopback held at once. A heartbeat on the main thread
// beats every millisecond meanwhile; "longest_gap_ms" is the longest the event loop went without
// it (the model's own work between requests, at its worst).
#include "models/stripe/StripeSandboxDashboardModel.h"

#include "BenchSupport.h"
#include "common/TaskRunner.h"
#include "models/stripe/FakeStripe.h"
#include "platform/InMemoryKeychain.h"
#include "platform/NetworkHttpClient.h"
#include "reporting/PurchaseSoundNotifier.h"
#include "storage/ReportingArchiveKeyStore.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vk;
using namespace std::chrono_literals;
using bench::ensureApplication;

constexpr auto latency = 20ms;

// The longest gap between two beats of a 1 ms timer on the main thread while it runs.
class Heartbeat {
public:
    Heartbeat() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { beat(); });
        last_ = std::chrono::steady_clock::now();
        timer_.start();
    }
    double longestMilliseconds() {
        beat();
        return std::chrono::duration<double, std::milli>(longest_).count();
    }

private:
    void beat() {
        const auto now = std::chrono::steady_clock::now();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }

    QTimer timer_;
    std::chrono::steady_clock::time_point last_;
    std::chrono::steady_clock::duration longest_{};
};

void BM_StripeAutomaticRefresh(benchmark::State& state) {
    ensureApplication();
    const int accounts = static_cast<int>(state.range(0));

    QTemporaryDir dir;
    auto keychain = std::make_shared<InMemoryKeychain>();
    auto preferences = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("prefs.conf")));
    auto standard = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("standard.conf")));
    // Alerts on: the other accounts' newest payments are read too, as in the application.
    standard->set(preference::purchaseAlertsEnabled, true);
    test::FakeStripe stripe{test::LoopbackConnections::keptAlive};
    stripe.setLatency(latency);

    const auto accountsStore = KeychainStripeAccountsStore::applicationStore(keychain, standard);
    std::vector<StripeConnectedAccount> registry;
    for (int i = 0; i < accounts; ++i) {
        const QString id = QStringLiteral("ACCOUNT-%1").arg(i);
        const std::string key = "rk_test_benchAccount" + std::to_string(i) + "000000000000";
        registry.push_back({id, QStringLiteral("Account %1").arg(i), false, true, true, false});
        if (!accountsStore.keyStore(id).save(QString::fromStdString(key))) {
            state.SkipWithError("key item not stored");
            return;
        }
        stripe.add(key, {.tag = "acct" + std::to_string(i)});
    }
    if (!accountsStore.saveAccounts(registry)) {
        state.SkipWithError("registry not stored");
        return;
    }

    const QString service = QString(KeychainStripeAccountsStore::applicationService);
    StripeSandboxDashboardModel model(StripeSandboxDashboardModel::Collaborators{
        .store = KeychainStripeTestKeyStore(keychain, service,
                                            QString(KeychainStripeAccountsStore::legacyKeyAccount)),
        .balanceHistoryStore = KeychainStripeBalanceHistoryStore::legacyStore(keychain),
        .accountsStore = accountsStore,
        .preferences = preferences,
        .standardDefaults = standard,
        .modePolicy = ProviderModePolicy(true),
        .keychain = keychain,
        .keychainWorker = std::make_shared<KeychainWorker>(),
        .session = std::make_shared<NetworkHttpClient>(),
        .stripeOrigin = stripe.origin(),
        .clientOptions = {},
        .reportingArchive = EncryptedReportingArchive(dir.filePath(QStringLiteral("archive")),
                                                      ReportingArchiveKeyStore::standard(keychain)),
        .clock = std::make_shared<FakeClock>(
            QDateTime(QDate(2026, 3, 10), QTime(12, 0), QTimeZone::utc())),
        .diagnostics = nullptr,
        .purchaseNotifier = nullptr,
    });
    if (!test::runVoidTask(model.loadConnectionStatus())) {
        state.SkipWithError("connection status did not load");
        return;
    }

    double wallSeconds = 0;
    std::size_t requests = 0;
    std::size_t chains = 0;
    std::size_t inFlight = 0;
    double longestGap = 0;
    for (auto _ : state) {
        Heartbeat heartbeat;
        stripe.clearTimeline();
        const std::size_t before = stripe.server.requestCount();
        const auto started = std::chrono::steady_clock::now();
        if (!test::runVoidTask(model.refresh(PurchaseRefreshOrigin::automatic),
                               std::chrono::seconds(60))) {
            state.SkipWithError("refresh did not finish");
            return;
        }
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - started;
        state.SetIterationTime(wall.count());
        longestGap = std::max(longestGap, heartbeat.longestMilliseconds());
        wallSeconds += wall.count();
        requests += stripe.server.requestCount() - before;
        chains += stripe.longestChain();
        inFlight = std::max(inFlight, stripe.mostInFlight());
    }
    const double iterations = static_cast<double>(state.iterations());
    const double perRun = static_cast<double>(requests) / iterations;
    const double wall = wallSeconds / iterations;
    const double chain = static_cast<double>(chains) / iterations;
    const double latencySeconds = std::chrono::duration<double>(latency).count();
    const double floor = perRun * latencySeconds;
    const double chainFloor = chain * latencySeconds;
    state.counters["wall_s"] = wall;
    state.counters["requests"] = perRun;
    state.counters["per_floor"] = floor > 0 ? wall / floor : 0;
    state.counters["chain"] = chain;
    state.counters["per_chain_floor"] = chainFloor > 0 ? wall / chainFloor : 0;
    state.counters["in_flight"] = static_cast<double>(inFlight);
    state.counters["longest_gap_ms"] = longestGap;
}

BENCHMARK(BM_StripeAutomaticRefresh)
    ->Arg(1)
    ->Arg(3)
    ->Arg(5)
    ->Arg(10)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A cold refresh: the first one of a model that has just started, on a network client of its own
// that has opened no connection yet, beside a warm one (the same model's next refresh), in pairs.
// Every round builds a new model over the same keyring, registry and loopback Stripe, loads its
// connection status, then times its first refresh and its second. "cold_per_floor" and
// "warm_per_floor" are the medians of wall time / (requests x latency) of each, with the fastest
// and slowest cold ratio beside them; "cold_extra_ms" is the median of cold minus warm wall time
// within a round.
void BM_StripeColdRefresh(benchmark::State& state) {
    ensureApplication();
    QTemporaryDir dir;
    auto keychain = std::make_shared<InMemoryKeychain>();
    auto preferences = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("prefs.conf")));
    auto standard = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("standard.conf")));
    standard->set(preference::purchaseAlertsEnabled, true);
    test::FakeStripe stripe{test::LoopbackConnections::keptAlive};
    stripe.setLatency(latency);
    const auto accountsStore = KeychainStripeAccountsStore::applicationStore(keychain, standard);
    const QString id = QStringLiteral("ACCOUNT-0");
    const std::string key = "rk_test_benchAccount0000000000000";
    if (!accountsStore.keyStore(id).save(QString::fromStdString(key)) ||
        !accountsStore.saveAccounts(
            {{id, QStringLiteral("Account 0"), false, true, true, false}})) {
        state.SkipWithError("account not stored");
        return;
    }
    stripe.add(key, {.tag = "acct0"});
    const QString service = QString(KeychainStripeAccountsStore::applicationService);
    const double latencySeconds = std::chrono::duration<double>(latency).count();

    std::vector<double> cold;
    std::vector<double> warm;
    std::vector<double> extra;
    for (auto _ : state) {
        StripeSandboxDashboardModel model(StripeSandboxDashboardModel::Collaborators{
            .store = KeychainStripeTestKeyStore(
                keychain, service, QString(KeychainStripeAccountsStore::legacyKeyAccount)),
            .balanceHistoryStore = KeychainStripeBalanceHistoryStore::legacyStore(keychain),
            .accountsStore = accountsStore,
            .preferences = preferences,
            .standardDefaults = standard,
            .modePolicy = ProviderModePolicy(true),
            .keychain = keychain,
            .keychainWorker = std::make_shared<KeychainWorker>(),
            .session = std::make_shared<NetworkHttpClient>(),
            .stripeOrigin = stripe.origin(),
            .clientOptions = {},
            .reportingArchive =
                EncryptedReportingArchive(dir.filePath(QStringLiteral("archive")),
                                          ReportingArchiveKeyStore::standard(keychain)),
            .clock = std::make_shared<FakeClock>(
                QDateTime(QDate(2026, 3, 10), QTime(12, 0), QTimeZone::utc())),
            .diagnostics = nullptr,
            .purchaseNotifier = nullptr,
        });
        if (!test::runVoidTask(model.loadConnectionStatus())) {
            state.SkipWithError("connection status did not load");
            return;
        }
        std::array<double, 2> walls{};
        std::array<double, 2> ratios{};
        for (int run = 0; run < 2; ++run) {
            const std::size_t before = stripe.server.requestCount();
            const auto started = std::chrono::steady_clock::now();
            if (!test::runVoidTask(model.refresh(PurchaseRefreshOrigin::automatic),
                                   std::chrono::seconds(60))) {
                state.SkipWithError("refresh did not finish");
                return;
            }
            walls[run] =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            const auto requests = static_cast<double>(stripe.server.requestCount() - before);
            ratios[run] = walls[run] / (requests * latencySeconds);
        }
        state.SetIterationTime(walls[0]);
        cold.push_back(ratios[0]);
        warm.push_back(ratios[1]);
        extra.push_back((walls[0] - walls[1]) * 1000);
    }
    const auto median = [](std::vector<double> values) {
        std::ranges::sort(values);
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    state.counters["cold_per_floor"] = median(cold);
    state.counters["cold_fastest"] = cold.empty() ? 0 : *std::ranges::min_element(cold);
    state.counters["cold_slowest"] = cold.empty() ? 0 : *std::ranges::max_element(cold);
    state.counters["warm_per_floor"] = median(warm);
    state.counters["cold_extra_ms"] = median(extra);
}

BENCHMARK(BM_StripeColdRefresh)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
