// The steady state of the refresh coordinator: how many requests per minute its scheduled
// triggers cause with one Stripe account and one RevenueCat project of 100 customers, counted by
// the loopback servers and printed per endpoint. The minute clock is opened by hand and the wall
// clock is a fake one moved a minute per wake-up, so a simulated hour takes as long as its
// requests do. The launch activation and the first minutes settle the caches and are not counted.
#include "app/ReportingRefreshCoordinator.h"
#include "app/SystemRefreshTriggerHandler.h"
#include "models/revenuecat/RevenueCatReportingModel.h"
#include "models/stripe/StripeSandboxDashboardModel.h"

#include "BenchSupport.h"
#include "common/LoopbackServer.h"
#include "common/TaskRunner.h"
#include "models/stripe/FakeStripe.h"
#include "platform/InMemoryKeychain.h"
#include "platform/KeychainWorker.h"
#include "platform/NetworkHttpClient.h"
#include "reporting/ManualSleep.h"
#include "storage/ReportingArchiveKeyStore.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimeZone>

#include <QCoroTimer>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <string>

namespace {

using namespace vk;
using namespace std::chrono_literals;
using bench::ensureApplication;
using bench::listJson;

// Each customer gets two paths of its own on the server, 200 in all, which endpointOf folds into
// two printed lines.
constexpr int coordinatorCustomers = 100;
constexpr int coordinatorPageSize = 100;
// The first 3 of the 13 simulated minutes run like the rest, but their requests are subtracted
// from the result.
constexpr int warmUpMinutes = 3;
constexpr int coordinatorMinutes = 10;

// One project "proj1" with 100 customers, each with one subscription and one event.
struct CoordinatorRevenueCat {
    test::LoopbackServer server{test::LoopbackTransport::plain,
                                test::LoopbackConnections::keptAlive};

    // Registers every path before the model makes its first request. All lists end with a null
    // next page, so reading one takes a single request and the counts are not inflated by paging.
    CoordinatorRevenueCat() {
        serve("/v2/projects", [](const test::LoopbackRequest&) {
            return listJson(nlohmann::json::array({{{"id", "proj1"}, {"name", "Bench"}}}), nullptr);
        });
        serve("/v2/projects/proj1/metrics/overview", [](const test::LoopbackRequest&) {
            return nlohmann::json{{"object", "overview_metrics"},
                                  {"currency", "USD"},
                                  {"metrics", nlohmann::json::array()}}
                .dump();
        });
        serve("/v2/projects/proj1/metrics/revenue", [](const test::LoopbackRequest&) {
            return std::string(R"({"object":"revenue","currency":"USD","value":1234.5})");
        });
        // The paths come from the client's own table of charts, so a chart added there gets its
        // reply here without further change.
        for (const auto& pair : RevenueCatReportingClient::chartMetricIDs()) {
            serve("/v2/projects/proj1/charts/" + pair.chartID.toString().toStdString(),
                  [](const test::LoopbackRequest&) { return std::string("{}"); });
        }
        // All customers come on one page, with the ids "cust0" to "cust99" that the paths
        // registered below are built from.
        serve("/v2/projects/proj1/customers", [](const test::LoopbackRequest&) {
            nlohmann::json items = nlohmann::json::array();
            for (int i = 0; i < coordinatorCustomers; ++i) {
                items.push_back({{"object", "customer"}, {"id", "cust" + std::to_string(i)}});
            }
            return listJson(items, nullptr);
        });
        for (int i = 0; i < coordinatorCustomers; ++i) {
            const std::string base = "/v2/projects/proj1/customers/cust" + std::to_string(i);
            // The handlers run long after this loop has ended, so i is captured by value; a
            // reference would dangle.
            serve(base + "/subscriptions", [i](const test::LoopbackRequest&) {
                return listJson(nlohmann::json::array({{{"object", "subscription"},
                                                        {"id", "sub" + std::to_string(i)},
                                                        {"status", "active"},
                                                        {"store", "app_store"},
                                                        {"environment", "production"},
                                                        {"store_subscription_identifier",
                                                         std::to_string(100000 + i)}}}),
                                nullptr);
            });
            // The times are in milliseconds and one second apart, from 23:46:40 UTC on 9 March
            // 2026. That is about twelve hours before the fake clock's start, so no event lies in
            // the future.
            serve(base + "/events", [i](const test::LoopbackRequest&) {
                return listJson(
                    nlohmann::json::array({{{"object", "customer_event"},
                                            {"id", "evt" + std::to_string(i)},
                                            {"type", "RENEWAL"},
                                            {"occurred_at", 1773100000000LL + i * 1000LL},
                                            {"body", {{"price", 9.99}, {"currency", "USD"}}}}}),
                    nullptr);
            });
        }
    }

    // Wraps a function that returns only a body into a GET handler that always answers with status
    // 200. The body is moved into the handler, which then owns it.
    void serve(const std::string& path,
               std::function<std::string(const test::LoopbackRequest&)> body) {
        server.on("GET", path, [body = std::move(body)](const test::LoopbackRequest& request) {
            return test::LoopbackReply{200, body(request)};
        });
    }
};

// Endpoint names with the ids of customers left out.
std::string endpointOf(const std::string& path) {
    // Compiled once, as building a regex is costly next to using it. The match ends at the next
    // slash, so ".../customers/cust7/events" becomes ".../customers/{id}/events", while the plain
    // ".../customers" list has no id and stays as it is.
    static const std::regex customer("/customers/[^/]+");
    return std::regex_replace(path, customer, "/customers/{id}");
}

using RequestCounts = std::map<std::string, std::size_t>;

// Adds to what the map already holds, so both servers can be counted into one map; the provider's
// name in front keeps their endpoints apart. It goes through the server's whole list of requests,
// which is why a stretch of time is measured as the difference of two counts.
void countInto(RequestCounts& counts, const test::LoopbackServer& server, const char* provider) {
    for (const test::LoopbackRequest& request : server.requests()) {
        ++counts[std::string(provider) + " " + endpointOf(request.path)];
    }
}

// Waits until both models are idle for a few turns of the event loop in a row.
QCoro::Task<> settle(const StripeSandboxDashboardModel& stripe,
                     const RevenueCatReportingModel& revenueCat) {
    // One idle look could fall into the gap between the end of one load and the start of the next.
    // Any busy look sets the count back to zero, so the models must be idle at five looks in a
    // row, about 10 ms.
    int quietTurns = 0;
    while (quietTurns < 5) {
        co_await QCoro::sleepFor(2ms);
        const bool busy =
            stripe.isLoading() || revenueCat.isLoading() || revenueCat.activitiesLoading();
        quietTurns = busy ? 0 : quietTurns + 1;
    }
}

// Sets up both providers against loopback servers, connects them, then drives the coordinator
// minute by minute and prints the difference between two request counts. Any failure to store or
// load the Stripe account ends it before the loop, since counts without a connected account would
// mean nothing.
void BM_RefreshCoordinatorSteadyState(benchmark::State& state) {
    // Must come first: the models, their network clients and the timers in settle need an
    // application object.
    ensureApplication();
    // Declared before everything that keeps files in it, so it is removed only after those objects
    // are gone.
    QTemporaryDir dir;
    // One clock is shared by the models, the RevenueCat client and the coordinator, so moving it
    // ages caches and schedules together.
    auto clock =
        std::make_shared<FakeClock>(QDateTime(QDate(2026, 3, 10), QTime(12, 0), QTimeZone::utc()));
    auto keychain = std::make_shared<InMemoryKeychain>();
    auto worker = std::make_shared<KeychainWorker>();
    auto standard = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("standard.conf")));

    // Stripe: one account.
    test::FakeStripe stripeServer{test::LoopbackConnections::keptAlive};
    const std::string key = "rk_test_benchCoordinator0000000000";
    // The server must know the same key that is saved below for the account, or the model's
    // requests would not match an account there.
    stripeServer.add(key, {.tag = "acct"});
    const auto accountsStore = KeychainStripeAccountsStore::applicationStore(keychain, standard);
    const QString accountID = QStringLiteral("ACCOUNT-1");
    // The key is stored under accountID and the account list refers to that same id; the two
    // belong together, so either failure skips the benchmark.
    if (!accountsStore.keyStore(accountID).save(QString::fromStdString(key)) ||
        !accountsStore.saveAccounts(
            {{accountID, QStringLiteral("Bench"), false, true, true, false}})) {
        state.SkipWithError("Stripe account not stored");
        return;
    }
    const QString service = QString(KeychainStripeAccountsStore::applicationService);
    StripeSandboxDashboardModel stripe(StripeSandboxDashboardModel::Collaborators{
        .store = KeychainStripeTestKeyStore(keychain, service,
                                            QString(KeychainStripeAccountsStore::legacyKeyAccount)),
        .balanceHistoryStore = KeychainStripeBalanceHistoryStore::legacyStore(keychain),
        .accountsStore = accountsStore,
        .preferences = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("s.conf"))),
        .standardDefaults = standard,
        .modePolicy = ProviderModePolicy(true),
        .keychain = keychain,
        .keychainWorker = worker,
        .session = std::make_shared<NetworkHttpClient>(),
        .stripeOrigin = stripeServer.origin(),
        .clientOptions = {},
        .reportingArchive = EncryptedReportingArchive(dir.filePath(QStringLiteral("archive")),
                                                      ReportingArchiveKeyStore::standard(keychain)),
        .clock = clock,
        .diagnostics = nullptr,
        .purchaseNotifier = nullptr,
    });
    if (!test::runVoidTask(stripe.loadConnectionStatus())) {
        state.SkipWithError("Stripe connection status did not load");
        return;
    }

    // RevenueCat: a grant that outlives the run, so no renewal is needed.
    CoordinatorRevenueCat revenueCatServer;
    // The grant is saved here and the same store is handed to the model below, which is how the
    // model finds it on its first refresh.
    const KeychainRevenueCatTokenStore tokens = RevenueCatReportingModel::tokenStoreFor(
        keychain, worker, RevenueCatReportingModel::Launch::application);
    (void)tokens.save(RevenueCatOAuthTokens{QStringLiteral("bench-token-not-a-secret"),
                                            QStringLiteral("bench-refresh"),
                                            clock->now().addDays(30), QString()});
    RevenueCatReportingClient::Options options;
    // The client judges time by the fake clock too, so the 30-day grant is measured against the 13
    // simulated minutes and not against the real date.
    options.clock = clock;
    RevenueCatReportingModel::Collaborators collaborators(
        RevenueCatReportingClient(std::make_shared<NetworkHttpClient>(),
                                  QString::fromLatin1(revenueCatServer.server.baseUrl()), options),
        tokens);
    collaborators.preferences =
        std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("rc.conf")));
    collaborators.clock = clock;
    // A directory of its own keeps these records apart from the Stripe model's archive, though
    // both take their keys from the same keychain.
    collaborators.reportingArchive = EncryptedReportingArchive(
        dir.filePath(QStringLiteral("rc-archive")), ReportingArchiveKeyStore::standard(keychain));
    RevenueCatReportingModel revenueCat(std::move(collaborators));
    // Connected as after a sign-in: a first forced load finds the grant and the project.
    (void)test::runVoidTask(revenueCat.refresh(nullptr, stripe.menuBarPeriod(),
                                               QStringLiteral("USD"), true, clock->now()),
                            std::chrono::minutes(1));

    // Stands in for the coordinator's minute timer: the coordinator waits on it until the loop
    // below opens it.
    test::ManualSleep sleep;
    SystemRefreshEvents events;
    // The callbacks hold references to the models, the clock and the sleep, so the coordinator is
    // declared after them and destroyed before them.
    ReportingRefreshCoordinator coordinator(
        &events, 30, [] { return 60.0; },
        [&](ReportingRefreshCoordinator::Trigger trigger) {
            // Triggers go through the application's own handler, so the count reflects its choice
            // of what to refresh for each one.
            handleSystemRefreshTrigger(trigger, stripe, revenueCat, nullptr, nullptr,
                                       [&clock] { return clock->now(); });
        },
        [&clock] { return clock->now(); }, sleep.function(), [&clock] { return clock->elapsed(); });

    const auto countAll = [&] {
        RequestCounts counts;
        countInto(counts, stripeServer.server, "Stripe");
        countInto(counts, revenueCatServer.server, "RevenueCat");
        return counts;
    };
    // Both live outside the loop because the report after it needs them.
    RequestCounts before;
    RequestCounts after;
    // The body runs once, as fixed at the registration below. A second pass would start the
    // coordinator again and overwrite both counts.
    for (auto _ : state) {
        coordinator.start();
        Q_EMIT events.activated();  // the launch activation
        (void)test::runVoidTask(settle(stripe, revenueCat), std::chrono::minutes(1));
        for (int minute = 0; minute < warmUpMinutes + coordinatorMinutes; ++minute) {
            // Taken at the start of minute 3, before the clock moves, so minutes 0 to 2 fall into
            // before and exactly the ten minutes 3 to 12 are measured.
            if (minute == warmUpMinutes) {
                before = countAll();
            }
            // The clock moves before the sleep opens, so the woken coordinator already sees the
            // new minute. In the other order it could decide by the old time that nothing is due.
            clock->advance(60);
            sleep.open();
            (void)test::runVoidTask(settle(stripe, revenueCat), std::chrono::minutes(1));
        }
        after = countAll();
    }

    std::size_t total = 0;
    std::printf(
        "\nRequests per minute in the coordinator's steady state "
        "(1 Stripe account, 1 RevenueCat project of %d customers, %d minutes):\n",
        coordinatorCustomers, coordinatorMinutes);
    for (const auto& [endpoint, n] : after) {
        // An endpoint first used after the warm-up is missing from before and counts from zero.
        // With 103 requests before and 143 after, 40 were measured, or 4.0 a minute. The
        // subtraction is unsigned and relies on counts that only grow.
        const std::size_t measured = n - (before.contains(endpoint) ? before.at(endpoint) : 0);
        total += measured;
        const double perMinute = static_cast<double>(measured) / coordinatorMinutes;
        std::printf("  %8.1f  %s\n", perMinute, endpoint.c_str());
    }
    std::printf("  %8.1f  in all\n", static_cast<double>(total) / coordinatorMinutes);
    // Repeats the printed total as a counter, so it also appears in the benchmark library's own
    // output.
    state.counters["rpm_total"] = static_cast<double>(total) / coordinatorMinutes;
}
// One iteration is enough, because the result is a count and not a time; the reported milliseconds
// only tell how long the simulated minutes took to run.
BENCHMARK(BM_RefreshCoordinatorSteadyState)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
