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
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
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
    standard->setBool(QString::fromLatin1(PurchaseSoundNotifier::purchaseAlertsEnabledKey), true);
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
// that has opened no connection yet, against a warm one (the same model's next refresh). Here the
// loopback charges what a far-away client pays before its first request on a new connection can
// reach the server: one round trip (the latency) each for the name lookup, the TCP handshake and
// the TLS handshake, counted from the moment the connection was opened. Every round builds new
// models over the same keyring, registry and loopback Stripe:
//
//   unprepared  the model loads its connection status and refreshes, as it did before it set up
//               its connections ahead (nothing opened until the first request)
//   prepared    the model asks for its connections as the application does when it builds the
//               model, loads its connection status, and refreshes once the launch's head start
//               has passed: the time from building the models to the refresh after the tray's
//               first figure (launchHeadStart, about what bench/first-figure.sh measures for a
//               small archive)
//   warm        the prepared model's next refresh
//
// Each counter is the median over the rounds of wall time / (requests x latency), with the
// fastest and slowest beside the cold ones; "connections" is how many connections the loopback
// accepted in a prepared round.
void BM_StripeColdRefresh(benchmark::State& state) {
    constexpr auto setUp = 3 * latency;
    constexpr auto launchHeadStart = 400ms;
    ensureApplication();
    QTemporaryDir dir;
    auto keychain = std::make_shared<InMemoryKeychain>();
    auto preferences = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("prefs.conf")));
    auto standard = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("standard.conf")));
    standard->setBool(QString::fromLatin1(PurchaseSoundNotifier::purchaseAlertsEnabledKey), true);
    test::FakeStripe stripe{test::LoopbackConnections::keptAlive};
    stripe.setLatency(latency);
    stripe.server.setConnectionSetUp(setUp);
    const auto accountsStore = KeychainStripeAccountsStore::applicationStore(keychain, standard);
    const QString id = QStringLiteral("ACCOUNT-0");
    const std::string key = "rk_test_benchAccount0000000000000";
    if (!accountsStore.keyStore(id).save(QString::fromStdString(key)) ||
        !accountsStore.saveAccounts(
            {{id, QStringLiteral("Account 0"), false, true, true, false}})) {
        state.SkipWithError("account not stored");
        return;
    }
    // The selection is stored, as after any earlier run of the application.
    preferences->setString(QString::fromLatin1(StripeSandboxDashboardModel::selectedAccountIDKey),
                           id);
    stripe.add(key, {.tag = "acct0"});
    const QString service = QString(KeychainStripeAccountsStore::applicationService);
    const double latencySeconds = std::chrono::duration<double>(latency).count();
    const auto makeModel = [&] {
        return std::make_unique<StripeSandboxDashboardModel>(
            StripeSandboxDashboardModel::Collaborators{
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
    };
    // The ratio of one timed refresh; nothing when it did not finish.
    const auto timedRefresh = [&](StripeSandboxDashboardModel& model) -> std::optional<double> {
        const std::size_t before = stripe.server.requestCount();
        const auto started = std::chrono::steady_clock::now();
        if (!test::runVoidTask(model.refresh(PurchaseRefreshOrigin::automatic),
                               std::chrono::seconds(60))) {
            return std::nullopt;
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const auto requests = static_cast<double>(stripe.server.requestCount() - before);
        return wall / (requests * latencySeconds);
    };
    const auto wait = [](std::chrono::steady_clock::time_point until) {
        while (std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(1ms);
        }
    };

    std::vector<double> unprepared;
    std::vector<double> prepared;
    std::vector<double> warm;
    double connections = 0;
    for (auto _ : state) {
        double wall = 0;
        {
            auto model = makeModel();
            if (!test::runVoidTask(model->loadConnectionStatus())) {
                state.SkipWithError("connection status did not load");
                return;
            }
            const std::optional<double> ratio = timedRefresh(*model);
            if (!ratio) {
                state.SkipWithError("refresh did not finish");
                return;
            }
            unprepared.push_back(*ratio);
        }
        // Past the loopback's idle time-out: the next model finds no connection left open.
        std::this_thread::sleep_for(1200ms);
        {
            const std::size_t before = stripe.server.connectionCount();
            const auto built = std::chrono::steady_clock::now();
            auto model = makeModel();
            model->prepareConnections();
            if (!test::runVoidTask(model->loadConnectionStatus())) {
                state.SkipWithError("connection status did not load");
                return;
            }
            wait(built + launchHeadStart);
            const auto started = std::chrono::steady_clock::now();
            const std::optional<double> cold = timedRefresh(*model);
            wall =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            const std::optional<double> again = timedRefresh(*model);
            if (!cold || !again) {
                state.SkipWithError("refresh did not finish");
                return;
            }
            prepared.push_back(*cold);
            warm.push_back(*again);
            connections = static_cast<double>(stripe.server.connectionCount() - before);
        }
        state.SetIterationTime(wall);
        std::this_thread::sleep_for(1200ms);
    }
    const auto median = [](std::vector<double> values) {
        std::ranges::sort(values);
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    const auto lowest = [](const std::vector<double>& values) {
        return values.empty() ? 0.0 : *std::ranges::min_element(values);
    };
    const auto highest = [](const std::vector<double>& values) {
        return values.empty() ? 0.0 : *std::ranges::max_element(values);
    };
    state.counters["unprepared_per_floor"] = median(unprepared);
    state.counters["unprepared_fastest"] = lowest(unprepared);
    state.counters["unprepared_slowest"] = highest(unprepared);
    state.counters["cold_per_floor"] = median(prepared);
    state.counters["cold_fastest"] = lowest(prepared);
    state.counters["cold_slowest"] = highest(prepared);
    state.counters["warm_per_floor"] = median(warm);
    state.counters["connections"] = connections;
}

BENCHMARK(BM_StripeColdRefresh)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
