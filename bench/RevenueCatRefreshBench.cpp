// A forced RevenueCat refresh and an activity load of one project with 1,000 customers against a
// loopback RevenueCat that holds every answer back by a fixed latency: 5 ms, where the client's own
// work per answer shows most, and 20 ms, the Stripe benchmark's latency and still far below a
// real round trip to the provider. The loopback speaks TLS and keeps connections alive, as the
// provider does; the client trusts its certificate and nothing else.
//
// Requests of one kind wait for each other except where the client fans out: 4 charts (a domain
// of five requests a minute) and, for customers' subscriptions and events, as many as Qt opens
// connections to one host (6). The floor is therefore
//   refresh:  (projects + overview + ceil(charts / 4) + revenue + customer pages
//              + ceil(customers / 6)) x latency
//   activity: (customer pages + ceil(customers / 6)) x latency
// and "per_floor" (wall time / floor) shows what the model, the client and the HTTP stack add on
// top. Two references run the activity load's event reads alone: BM_RevenueCatQtPipeline through
// a bare QNetworkAccessManager (the HTTP stack's part), BM_RevenueCatLoopbackFloor from blocking
// clients on threads of their own (the loopback's and the kernel's part). Counters: requests per
// endpoint ("req_*") and the peak of requests in flight per kind ("peak_*"). A peak below the
// fan-out limit means something below the model (the HTTP client's connections per host, the
// server's threads) caps it.
#include "models/revenuecat/RevenueCatReportingModel.h"
#include "revenuecat/BoundedFanOut.h"

#include "BenchSupport.h"
#include "common/LoopbackServer.h"
#include "common/RevenueCatTestBudget.h"
#include "common/TaskRunner.h"
#include "platform/InMemoryKeychain.h"
#include "platform/NetworkHttpClient.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimeZone>

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vk;
using namespace std::chrono_literals;
using bench::ensureApplication;
using bench::listJson;

constexpr int customerCount = 1'000;
constexpr int pageSize = 100;
constexpr int chartCount = 15;  // the overview below lists no metric a chart could supply
constexpr int perHost = static_cast<int>(maxRequestsPerHost);

constexpr int ceilDiv(int count, int width) {
    return (count + width - 1) / width;
}

// Counts requests and the peak in flight per kind; handlers run on the server's threads.
class Meter {
public:
    void begin(const std::string& kind) {
        const std::lock_guard lock(mutex_);
        Kind& k = kinds_[kind];
        ++k.requests;
        k.peak = std::max(k.peak, ++k.inFlight);
    }
    void end(const std::string& kind) {
        const std::lock_guard lock(mutex_);
        --kinds_[kind].inFlight;
    }
    void report(benchmark::State& state, int runs) {
        const std::lock_guard lock(mutex_);
        for (const auto& [kind, k] : kinds_) {
            state.counters["req_" + kind] = static_cast<double>(k.requests) / runs;
            state.counters["peak_" + kind] = k.peak;
        }
    }
    void reset() {
        const std::lock_guard lock(mutex_);
        kinds_.clear();
    }

private:
    struct Kind {
        int requests = 0;
        int inFlight = 0;
        int peak = 0;
    };
    std::mutex mutex_;
    std::map<std::string, Kind> kinds_;
};

// One project "proj1" with 1,000 customers, each with one subscription and one event.
struct LoopbackRevenueCat {
    test::LoopbackServer server;
    Meter meter;
    std::chrono::milliseconds latency;

    explicit LoopbackRevenueCat(
        std::chrono::milliseconds answerLatency,
        test::LoopbackTransport transport = test::LoopbackTransport::untrustedTls)
        : server(transport, test::LoopbackConnections::keptAlive), latency(answerLatency) {
        if (transport == test::LoopbackTransport::untrustedTls) {
            // Every loopback's certificate is its own but all are named 127.0.0.1, so the list
            // holds this one alone; the clients made from here on take it from the default
            // configuration.
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.setCaCertificates(
                QSslCertificate::fromData(QByteArray::fromStdString(server.certificatePem())));
            QSslConfiguration::setDefaultConfiguration(config);
        }
        serve("/v2/projects", "projects", [](const test::LoopbackRequest&) {
            return listJson(nlohmann::json::array({{{"id", "proj1"}, {"name", "Bench"}}}), nullptr);
        });
        serve("/v2/projects/proj1/metrics/overview", "overview", [](const test::LoopbackRequest&) {
            return nlohmann::json{{"object", "overview_metrics"},
                                  {"currency", "USD"},
                                  {"metrics", nlohmann::json::array()}}
                .dump();
        });
        serve("/v2/projects/proj1/metrics/revenue", "revenue", [](const test::LoopbackRequest&) {
            return std::string(R"({"object":"revenue","currency":"USD","value":1234.5})");
        });
        for (const auto& pair : RevenueCatReportingClient::chartMetricIDs()) {
            // An empty chart: decodes to no value, which the client reports as a failed chart.
            serve("/v2/projects/proj1/charts/" + pair.chartID.toString().toStdString(), "charts",
                  [](const test::LoopbackRequest&) { return std::string("{}"); });
        }
        serve("/v2/projects/proj1/customers", "customers",
              [](const test::LoopbackRequest& request) {
                  const std::size_t at = request.query.find("starting_after=");
                  const int first =
                      at == std::string::npos ? 0 : std::stoi(request.query.substr(at + 15)) + 1;
                  nlohmann::json items = nlohmann::json::array();
                  for (int i = first; i < std::min(first + pageSize, customerCount); ++i) {
                      items.push_back({{"object", "customer"}, {"id", "cust" + std::to_string(i)}});
                  }
                  const int last = first + pageSize - 1;
                  nlohmann::json next = nullptr;
                  if (last + 1 < customerCount) {
                      next = "/v2/projects/proj1/customers?starting_after=" + std::to_string(last);
                  }
                  return listJson(items, next);
              });
        for (int i = 0; i < customerCount; ++i) {
            const std::string customer = "cust" + std::to_string(i);
            const std::string base = "/v2/projects/proj1/customers/" + customer;
            serve(base + "/subscriptions", "subscriptions", [i](const test::LoopbackRequest&) {
                return listJson(nlohmann::json::array({{{"object", "subscription"},
                                                        {"id", "sub" + std::to_string(i)},
                                                        {"status", "active"},
                                                        {"store", "app_store"},
                                                        {"environment", "production"},
                                                        {"store_subscription_identifier",
                                                         std::to_string(100000 + i)}}}),
                                nullptr);
            });
            serve(base + "/events", "events", [i](const test::LoopbackRequest&) {
                return listJson(
                    nlohmann::json::array({{{"object", "customer_event"},
                                            {"id", "evt" + std::to_string(i)},
                                            {"type", "RENEWAL"},
                                            {"occurred_at", 1717200000000LL + i * 1000LL},
                                            {"body", {{"price", 9.99}, {"currency", "USD"}}}}}),
                    nullptr);
            });
        }
    }

    void serve(const std::string& path, std::string kind,
               std::function<std::string(const test::LoopbackRequest&)> body) {
        server.on("GET", path,
                  [this, kind = std::move(kind),
                   body = std::move(body)](const test::LoopbackRequest& request) {
                      meter.begin(kind);
                      std::this_thread::sleep_for(latency);
                      test::LoopbackReply reply{200, body(request)};
                      meter.end(kind);
                      return reply;
                  });
    }
};

struct BenchModel {
    QTemporaryDir dir;
    std::shared_ptr<InMemoryKeychain> keychain = std::make_shared<InMemoryKeychain>();
    std::shared_ptr<KeychainWorker> keychainWorker = std::make_shared<KeychainWorker>();
    std::shared_ptr<FakeClock> clock =
        std::make_shared<FakeClock>(QDateTime(QDate(2024, 6, 1), QTime(12, 0), QTimeZone::utc()));
    std::unique_ptr<RevenueCatReportingModel> model;

    explicit BenchModel(const LoopbackRevenueCat& rc) {
        const KeychainRevenueCatTokenStore store = RevenueCatReportingModel::tokenStoreFor(
            keychain, keychainWorker, RevenueCatReportingModel::Launch::application);
        (void)store.save(RevenueCatOAuthTokens{QStringLiteral("bench-token-not-a-secret"),
                                               QStringLiteral("bench-refresh"),
                                               clock->now().addSecs(3600), QString()});
        // Without pacing: this measures the pipeline; the rate budget has a benchmark of its own.
        RevenueCatReportingClient::Options options = test::unpacedRevenueCatOptions(clock);
        RevenueCatReportingModel::Collaborators collaborators(
            RevenueCatReportingClient(std::make_shared<NetworkHttpClient>(),
                                      QString::fromLatin1(rc.server.baseUrl()), options),
            store);
        collaborators.preferences =
            std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("prefs.conf")));
        collaborators.clock = clock;
        model = std::make_unique<RevenueCatReportingModel>(std::move(collaborators));
    }
};

void report(benchmark::State& state, LoopbackRevenueCat& rc, double wallSeconds, int runs,
            double floorSteps) {
    rc.meter.report(state, runs);
    const double perRun = wallSeconds / runs;
    state.counters["wall_ms"] = perRun * 1000;
    state.counters["per_floor"] =
        perRun / (floorSteps * std::chrono::duration<double>(rc.latency).count());
}

void BM_RevenueCatForcedRefresh(benchmark::State& state) {
    ensureApplication();
    LoopbackRevenueCat rc{std::chrono::milliseconds(state.range(0))};
    double wall = 0;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        BenchModel bench(rc);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        QCoro::Task<> refresh =
            bench.model->refresh(nullptr, StripeReportingPeriod::thisMonth, QStringLiteral("USD"),
                                 true, bench.clock->now());
        if (!test::runVoidTask(std::move(refresh), std::chrono::minutes(2))) {
            state.SkipWithError("refresh timed out");
            return;
        }
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++runs;
        if (bench.model->billingSubscriptionKeysByProjectID().at(QStringLiteral("proj1")).size() !=
            customerCount) {
            state.SkipWithError("identifiers incomplete");
            return;
        }
    }
    const double pages = (customerCount + pageSize - 1) / pageSize;
    report(state, rc, wall, runs,
           1 + 1 + (chartCount + 3) / 4 + 1 + pages + ceilDiv(customerCount, perHost));
}
BENCHMARK(BM_RevenueCatForcedRefresh)
    ->Arg(5)
    ->Arg(20)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RevenueCatActivityLoad(benchmark::State& state) {
    ensureApplication();
    LoopbackRevenueCat rc{std::chrono::milliseconds(state.range(0))};
    double wall = 0;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        BenchModel bench(rc);
        // The project list comes from an earlier refresh in the application; here from a
        // first load, which is not measured.
        QCoro::Task<> warm = bench.model->refreshActivities(
            nullptr, true, PurchaseRefreshOrigin::manual, bench.clock->now());
        (void)test::runVoidTask(std::move(warm), std::chrono::minutes(2));
        rc.meter.reset();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        QCoro::Task<> load = bench.model->refreshActivities(
            nullptr, true, PurchaseRefreshOrigin::manual, bench.clock->now());
        if (!test::runVoidTask(std::move(load), std::chrono::minutes(2))) {
            state.SkipWithError("activity load timed out");
            return;
        }
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++runs;
        if (bench.model->activities().size() != 200) {  // the client keeps the 200 newest
            state.SkipWithError("events missing");
            return;
        }
    }
    const double pages = (customerCount + pageSize - 1) / pageSize;
    report(state, rc, wall, runs, pages + ceilDiv(customerCount, perHost));
}
BENCHMARK(BM_RevenueCatActivityLoad)
    ->Arg(5)
    ->Arg(20)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

const QString eventsPath = QStringLiteral("/v2/projects/proj1/customers/cust%1/events");

// Times `readEvents` (the activity load's 1,000 event reads, 6 at a time; true when every read was
// answered) against the activity load's floor without its customer pages.
template <typename ReadEvents>
void timeEventReads(benchmark::State& state, LoopbackRevenueCat& rc, ReadEvents readEvents) {
    double wall = 0;
    int runs = 0;
    for (auto _ : state) {
        rc.meter.reset();
        const auto start = std::chrono::steady_clock::now();
        const bool answered = readEvents();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++runs;
        if (!answered) {
            state.SkipWithError("a read failed");
            return;
        }
    }
    report(state, rc, wall, runs, ceilDiv(customerCount, perHost));
}

// The activity load's event reads with nothing of ours in the way: the same 1,000 requests
// straight through a QNetworkAccessManager, 6 at a time, each next one sent from the last one's
// finished signal. Its per_floor is what Qt's HTTP stack and the loopback add on their own (their
// thread hand-offs and the server's sleep), the part of the activity load's figure that the
// client and the model cannot take away.
void BM_RevenueCatQtPipeline(benchmark::State& state) {
    ensureApplication();
    LoopbackRevenueCat rc{std::chrono::milliseconds(state.range(0))};
    QNetworkAccessManager manager;
    const QString base = QString::fromLatin1(rc.server.baseUrl());
    timeEventReads(state, rc, [&] {
        int next = 0;
        int done = 0;
        bool failed = false;
        QEventLoop loop;
        std::function<void()> send = [&] {
            if (next >= customerCount) {
                return;
            }
            QNetworkReply* reply =
                manager.get(QNetworkRequest(QUrl(base + eventsPath.arg(next++))));
            QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply] {
                failed = failed || reply->error() != QNetworkReply::NoError;
                reply->readAll();
                reply->deleteLater();
                if (++done == customerCount) {
                    loop.quit();
                } else {
                    send();
                }
            });
        };
        for (int i = 0; i < perHost; ++i) {
            send();
        }
        loop.exec();
        return !failed;
    });
}
BENCHMARK(BM_RevenueCatQtPipeline)
    ->Arg(5)
    ->Arg(20)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The event reads of BM_RevenueCatQtPipeline from six blocking clients on threads of their own,
// each with one kept-alive connection: what the loopback and the kernel take per answer, with no
// HTTP stack's thread hand-offs in the way. Over plain HTTP, so a lower bound: cpp-httplib's
// verifying TLS client adds about 1 ms a request of its own on this loopback.
void BM_RevenueCatLoopbackFloor(benchmark::State& state) {
    LoopbackRevenueCat rc{std::chrono::milliseconds(state.range(0)),
                          test::LoopbackTransport::plain};
    const std::string origin = rc.server.baseUrl().toStdString();
    timeEventReads(state, rc, [&] {
        std::atomic<int> next{0};
        std::atomic<bool> failed{false};
        std::vector<std::thread> clients;
        for (int c = 0; c < perHost; ++c) {
            clients.emplace_back([&] {
                httplib::Client client(origin);
                client.set_keep_alive(true);
                client.set_tcp_nodelay(true);
                for (int i = next++; i < customerCount; i = next++) {
                    const httplib::Result result = client.Get(eventsPath.arg(i).toStdString());
                    if (!result || result->status != 200) {
                        failed = true;
                    }
                }
            });
        }
        for (std::thread& client : clients) {
            client.join();
        }
        return !failed;
    });
}
BENCHMARK(BM_RevenueCatLoopbackFloor)
    ->Arg(5)
    ->Arg(20)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
