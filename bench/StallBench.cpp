// The longest stall of the main thread while the models do their heaviest work. A heartbeat timer
// beats every 5 ms on the main thread; the longest gap between two beats is the longest time the
// event loop could not redraw or take input. Each scenario runs the real model against the tests'
// loopback providers (or the encrypted archive in a temporary directory) and prints one row:
//
//   idle        the heartbeat alone: the machine's own noise, the floor of every other row
//   stripe      a refresh of 10 included Stripe accounts, each with 100 full pages of sales
//   revenuecat  a forced refresh, then an activity load, of one project with 10,000 customers
//   archive     a cached Stripe report of about 10 MB saved through the encrypted archive, then
//               restored by a new model at start until its figure is shown
//   dashboard   the dashboard window opened (built, shown, painted, its start-up run) over the
//               sales of 1 account x 100 and of 3 accounts x 10,000
//
// Run by hand (build/bench/vk_bench_stall [scenario...]; without a display it draws offscreen);
// nothing in CI times it. The application always runs with a session bus (its tray item lives
// there); without one, the first label's text here would wait for Qt's accessibility bridge to
// launch a bus (tens of milliseconds inside the dashboard's first step), so the bench starts
// itself again under dbus-run-session when no session bus is given. Every scenario
// should stay at or below 50 ms. The figures include whatever else the machine runs, so read them
// beside the idle row. A bench, not a test: it always exits 0, and a scenario that could not run
// says so in its row.
#include "models/revenuecat/RevenueCatReportingModel.h"
#include "models/stripe/FakeStripe.h"
#include "models/stripe/StripeSandboxDashboardModel.h"
#include "reporting/DashboardSection.h"
#include "ui/common/FontDatabaseWarmUp.h"
#include "ui/common/Theme.h"
#include "ui/dashboard/DashboardSectionViews.h"
#include "ui/dashboard/MainDashboardWindowView.h"

#include "BenchSupport.h"
#include "common/LoopbackServer.h"
#include "common/RevenueCatTestBudget.h"
#include "common/TaskRunner.h"
#include "platform/InMemoryKeychain.h"
#include "platform/KeychainWorker.h"
#include "platform/NetworkHttpClient.h"
#include "reporting/PurchaseSoundNotifier.h"
#include "storage/CachedStripeReport.h"
#include "storage/ReportingArchiveKeyStore.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QList>
#include <QLocale>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace vk;
using namespace std::chrono_literals;
using bench::listJson;
using Clock = std::chrono::steady_clock;

constexpr auto beatInterval = 5ms;
constexpr auto stallGoal = 50ms;
// Long enough for the slowest scenario on a loaded machine; a scenario that takes longer is
// reported as not finished.
constexpr auto scenarioCeiling = std::chrono::minutes(10);

// --- the heartbeat ------------------------------------------------------------------------------
// With VK_STALL_TRACE set: what the main thread delivered between two beats (how many events,
// and the time spent in them) and the CPU time it had, printed for every gap at least that long.
// A long gap in which the main thread had little CPU time is a main thread that waited (for a
// core, or a lock), not one that worked.
class GapLog {
public:
    void note(double ms) {
        ++events_;
        busyMs_ += ms;
    }
    void beat(double gapMs) {
        const double cpu = cpuMs();
        const int thresholdMs = qEnvironmentVariableIntValue("VK_STALL_TRACE");
        if (thresholdMs > 0 && gapMs >= double(thresholdMs)) {
            std::fprintf(stderr,
                         "  gap of %.1f ms: %d main-thread events took %.1f ms, %.1f ms of CPU\n",
                         gapMs, events_, busyMs_, cpu - cpuAtBeat_);
        }
        events_ = 0;
        busyMs_ = 0;
        cpuAtBeat_ = cpu;
    }

private:
    static double cpuMs() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    }

    int events_ = 0;
    double busyMs_ = 0;
    double cpuAtBeat_ = 0;
};

GapLog gapLog;

class Heartbeat {
public:
    Heartbeat() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(beatInterval);
        QObject::connect(&timer_, &QTimer::timeout, [this] { beat(); });
    }

    void start() {
        longest_ = Clock::duration::zero();
        longestOwn_ = 0;
        overGoal_ = 0;
        started_ = last_ = Clock::now();
        waitedAtLast_ = runQueueWaitMs();
        timer_.start();
    }
    // The time since the last beat counts as a gap too: the main thread was busy up to here.
    void stop() {
        beat();
        timer_.stop();
    }

    double longestMs() const { return std::chrono::duration<double, std::milli>(longest_).count(); }
    // The longest gap less the time the main thread spent in it waiting for a core (runnable, but
    // other work ran): what the application itself held the main thread for, whatever else the
    // machine runs. Zero where the kernel keeps no such count.
    double longestOwnMs() const { return longestOwn_; }
    int gapsOverGoal() const { return overGoal_; }
    double wallSeconds() const { return std::chrono::duration<double>(last_ - started_).count(); }

private:
    void beat() {
        const Clock::time_point now = Clock::now();
        const Clock::duration gap = now - last_;
        longest_ = std::max(longest_, gap);
        const double gapMs = std::chrono::duration<double, std::milli>(gap).count();
        const double waited = runQueueWaitMs();
        longestOwn_ = std::max(longestOwn_, gapMs - (waited - waitedAtLast_));
        waitedAtLast_ = waited;
        gapLog.beat(gapMs);
        if (gap > stallGoal) {
            ++overGoal_;
        }
        last_ = now;
    }

    // The main thread's time spent runnable but not running so far (the kernel's scheduler
    // statistics; Linux only), in milliseconds.
    static double runQueueWaitMs() {
        QFile file(QStringLiteral("/proc/thread-self/schedstat"));
        if (!file.open(QIODevice::ReadOnly)) {
            return 0;
        }
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        return fields.size() >= 2 ? fields[1].toDouble() / 1e6 : 0;
    }

    QTimer timer_;
    Clock::time_point started_;
    Clock::time_point last_;
    Clock::duration longest_{};
    double longestOwn_ = 0;
    double waitedAtLast_ = 0;
    int overGoal_ = 0;
};

// What a scenario reports besides the heartbeat's figures: whether it did all its work, and what
// that work was.
struct Outcome {
    bool complete = false;
    std::string note;
};

struct Row {
    std::string scenario;
    double longestMs = 0;
    int gapsOverGoal = 0;
    double wallSeconds = 0;
    Outcome outcome;
    double longestOwnMs = 0;
};

std::vector<Row> rows;

void measure(std::string scenario, const std::function<Outcome()>& work) {
    std::fprintf(stderr, "running: %s\n", scenario.c_str());
    Heartbeat heartbeat;
    heartbeat.start();
    Outcome outcome = work();
    heartbeat.stop();
    rows.push_back({std::move(scenario), heartbeat.longestMs(), heartbeat.gapsOverGoal(),
                    heartbeat.wallSeconds(), std::move(outcome), heartbeat.longestOwnMs()});
}

// Waits, with the event loop running, until everything started on `worker` so far is done and its
// results have reached the main thread.
bool settle(KeychainWorker& worker) {
    QFuture<bool> marker = worker.start([] { return true; });
    return test::runEventsUntil([&marker] { return marker.isFinished(); }, scenarioCeiling) &&
           test::postedEventArrives();
}

std::string grouped(std::size_t n) {
    return QLocale(QLocale::English).toString(qulonglong(n)).toStdString();
}

// Stands in for the tray label: reads the model's figure once per event-loop turn in which the
// model announced a change, as the application's views redraw. Made after the model, so it goes
// first.
class TrayLabel {
public:
    // Shows the model's figure at once, as the application's tray item does before any window
    // is built, then follows the model.
    explicit TrayLabel(const StripeSandboxDashboardModel& model)
        : model_(model), text_(model.menuBarDisplayText()) {
        QObject::connect(&model, &StripeSandboxDashboardModel::changed, &context_, [this] {
            if (pending_) {
                return;
            }
            pending_ = true;
            QTimer::singleShot(0, &context_, [this] {
                pending_ = false;
                text_ = model_.menuBarDisplayText();
            });
        });
    }
    const std::optional<QString>& text() const { return text_; }
    std::string shown() const { return text_ ? text_->toStdString() : std::string("nothing"); }

private:
    const StripeSandboxDashboardModel& model_;
    QObject context_;
    bool pending_ = false;
    std::optional<QString> text_;
};

// --- idle
// -----------------------------------------------------------------------------------------

void runIdle() {
    measure("idle event loop, 1 s (noise floor)", [] {
        (void)test::runEventsUntil([] { return false; }, 1s);
        return Outcome{true, {}};
    });
}

// --- stripe: 10 accounts x 100 pages -------------------------------------------------------------

constexpr int stripeAccounts = 10;
constexpr int stripePages = 100;  // the most one listing may take

// Replaces the fake's balance-transaction listing: every period listing of an account runs to
// exactly `stripePages` full pages of sales inside the requested bounds; the recent listing is one
// short page.
class PagedSales {
public:
    explicit PagedSales(int pages = stripePages) : pages_(pages) {}
    void add(const std::string& key, std::string tag) { tags_[key] = std::move(tag); }

    test::LoopbackReply answer(const test::LoopbackRequest& request) const {
        const auto found = tags_.find(keyOf(request));
        if (found == tags_.end()) {
            return {401, R"({"error":{"type":"invalid_request_error"}})"};
        }
        const std::string& tag = found->second;
        const bool period = request.query.find("created%5Bgte%5D=") != std::string::npos;
        const long long from = number(request, "created%5Bgte%5D=", 0);
        const long long to = number(request, "created%5Blte%5D=", from);
        const int limit = static_cast<int>(number(request, "limit=", 10));
        const std::string cursor = text(request, "starting_after=");
        const long long first =
            cursor.empty() ? 0 : std::stoll(cursor.substr(cursor.rfind('_') + 1)) + 1;
        const long long total = period ? static_cast<long long>(pages_) * limit : limit;
        nlohmann::json data = nlohmann::json::array();
        for (long long n = first; n < std::min(first + limit, total); ++n) {
            const long long created = to > from ? from + n % (to - from + 1) : from;
            data.push_back(sale(tag, period ? "sale" : "recent", n, created));
        }
        const bool hasMore = first + limit < total;
        return {200, nlohmann::json{{"object", "list"},
                                    {"data", std::move(data)},
                                    {"has_more", hasMore},
                                    {"url", "/v1/balance_transactions"}}
                         .dump()};
    }

private:
    static nlohmann::json sale(const std::string& tag, const char* kind, long long n,
                               long long created) {
        const long long amount = 500 + n % 9500;
        return {{"id", "txn_" + tag + "_" + kind + "_" + std::to_string(n)},
                {"object", "balance_transaction"},
                {"amount", amount},
                {"net", amount - 30 - amount / 34},
                {"currency", "usd"},
                {"type", "charge"},
                {"reporting_category", "charge"},
                {"created", created},
                {"source",
                 {{"id", "ch_" + tag + "_" + std::to_string(n)},
                  {"object", "charge"},
                  {"invoice", nullptr}}}};
    }

    static std::string keyOf(const test::LoopbackRequest& request) {
        const auto header = request.header("Authorization");
        if (!header || header->rfind("Basic ", 0) != 0) {
            return {};
        }
        const QByteArray decoded =
            QByteArray::fromBase64(QByteArray::fromStdString(header->substr(6)));
        return decoded.left(decoded.indexOf(':')).toStdString();
    }
    static std::string text(const test::LoopbackRequest& request, const std::string& mark) {
        const auto at = request.query.find(mark);
        if (at == std::string::npos) {
            return {};
        }
        const auto begin = at + mark.size();
        const auto end = request.query.find('&', begin);
        return request.query.substr(begin, end == std::string::npos ? end : end - begin);
    }
    static long long number(const test::LoopbackRequest& request, const std::string& mark,
                            long long fallback) {
        const std::string value = text(request, mark);
        return value.empty() ? fallback : std::stoll(value);
    }

    int pages_;
    std::map<std::string, std::string> tags_;
};

// The stores, the fake Stripe and a model over them, as the application composes them.
struct StripeSetup {
    QTemporaryDir dir;
    std::shared_ptr<InMemoryKeychain> keychain = std::make_shared<InMemoryKeychain>();
    std::shared_ptr<KeychainWorker> worker = std::make_shared<KeychainWorker>();
    std::shared_ptr<UserDefaults> preferences =
        std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("prefs.conf")));
    std::shared_ptr<UserDefaults> standard =
        std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("standard.conf")));
    std::shared_ptr<FakeClock> clock =
        std::make_shared<FakeClock>(QDateTime(QDate(2026, 3, 10), QTime(12, 0), QTimeZone::utc()));
    KeychainStripeAccountsStore accountsStore =
        KeychainStripeAccountsStore::applicationStore(keychain, standard);
    test::FakeStripe stripe{test::LoopbackConnections::keptAlive};

    // Registers the accounts with made-up test keys that only the fake knows.
    bool addAccounts(int count, PagedSales* sales) {
        std::vector<StripeConnectedAccount> registry;
        for (int i = 0; i < count; ++i) {
            const QString id = QStringLiteral("ACCOUNT-%1").arg(i);
            const std::string key = "rk_test_stallBench" + std::to_string(i) + "000000000000";
            registry.push_back({id, QStringLiteral("Account %1").arg(i), false, true, true, false});
            if (!accountsStore.keyStore(id).save(QString::fromStdString(key))) {
                return false;
            }
            stripe.add(key, {.tag = "acct" + std::to_string(i)});
            if (sales != nullptr) {
                sales->add(key, "acct" + std::to_string(i));
            }
        }
        return accountsStore.saveAccounts(registry).has_value();
    }

    std::unique_ptr<StripeSandboxDashboardModel> makeModel() {
        const QString service = QString(KeychainStripeAccountsStore::applicationService);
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
                .keychainWorker = worker,
                .session = std::make_shared<NetworkHttpClient>(),
                .stripeOrigin = stripe.origin(),
                .clientOptions = {},
                .reportingArchive = archive(),
                .clock = clock,
                .diagnostics = nullptr,
                .purchaseNotifier = nullptr,
            });
    }

    EncryptedReportingArchive archive() const {
        return EncryptedReportingArchive(dir.filePath(QStringLiteral("archive")),
                                         ReportingArchiveKeyStore::standard(keychain));
    }
};

void runStripe() {
    const std::string name = "a. Stripe refresh: " + std::to_string(stripeAccounts) +
                             " accounts x " + std::to_string(stripePages) + " pages";
    PagedSales sales;  // before the setup: the server's handler reads it until the server stops
    StripeSetup setup;
    // Alerts on: the other accounts' newest payments are read too, as in the application.
    setup.standard->set(preference::purchaseAlertsEnabled, true);
    const bool registered = setup.addAccounts(stripeAccounts, &sales);
    setup.stripe.server.on("GET", "/v1/balance_transactions",
                           [&sales](const test::LoopbackRequest& r) { return sales.answer(r); });
    std::unique_ptr<StripeSandboxDashboardModel> model = setup.makeModel();
    if (!registered || !test::runVoidTask(model->loadConnectionStatus(), scenarioCeiling)) {
        rows.push_back({name, 0, 0, 0, {false, "the accounts could not be set up"}});
        return;
    }
    const std::size_t before = setup.stripe.server.requestCount();
    const TrayLabel label(*model);

    measure(name, [&] {
        const bool finished =
            test::runVoidTask(model->refresh(PurchaseRefreshOrigin::automatic), scenarioCeiling) &&
            settle(*setup.worker);
        std::size_t held = 0;
        for (const auto& [account, transactions] : model->reportingTransactionsByAccount()) {
            held += transactions.size();
        }
        const std::size_t expected = std::size_t{stripeAccounts} * stripePages * 100;
        std::string note = grouped(setup.stripe.server.requestCount() - before) + " requests, " +
                           grouped(held) + " sales; the tray shows " + label.shown();
        if (!model->accountSalesFailures().empty()) {
            note += ", " + grouped(model->accountSalesFailures().size()) + " accounts failed";
        }
        return Outcome{finished && held == expected, note};
    });
}

// --- revenuecat: one project of 10,000 customers -------------------------------------------------

constexpr int customerCount = 10'000;
constexpr int customerPageSize = 100;

// One project "proj1" whose customers each have one active subscription and one renewal.
struct LoopbackRevenueCat {
    test::LoopbackServer server{test::LoopbackTransport::plain,
                                test::LoopbackConnections::keptAlive};

    LoopbackRevenueCat() {
        serve("/v2/projects", [](const test::LoopbackRequest&) {
            return listJson(nlohmann::json::array({{{"id", "proj1"}, {"name", "Stall"}}}), nullptr);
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
        for (const auto& pair : RevenueCatReportingClient::chartMetricIDs()) {
            serve("/v2/projects/proj1/charts/" + pair.chartID.toString().toStdString(),
                  [](const test::LoopbackRequest&) { return std::string("{}"); });
        }
        serve("/v2/projects/proj1/customers", customersPage);
        for (int i = 0; i < customerCount; ++i) {
            const std::string base = "/v2/projects/proj1/customers/cust" + std::to_string(i);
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
            serve(base + "/events", [i](const test::LoopbackRequest&) {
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

    static std::string customersPage(const test::LoopbackRequest& request) {
        const std::size_t at = request.query.find("starting_after=");
        const int first =
            at == std::string::npos ? 0 : std::stoi(request.query.substr(at + 15)) + 1;
        nlohmann::json items = nlohmann::json::array();
        for (int i = first; i < std::min(first + customerPageSize, customerCount); ++i) {
            items.push_back({{"object", "customer"}, {"id", "cust" + std::to_string(i)}});
        }
        const int last = first + customerPageSize - 1;
        nlohmann::json next = nullptr;
        if (last + 1 < customerCount) {
            next = "/v2/projects/proj1/customers?starting_after=" + std::to_string(last);
        }
        return listJson(items, next);
    }

    void serve(const std::string& path,
               std::function<std::string(const test::LoopbackRequest&)> body) {
        server.on("GET", path, [body = std::move(body)](const test::LoopbackRequest& request) {
            return test::LoopbackReply{200, body(request)};
        });
    }
};

void runRevenueCat() {
    const std::string customers = grouped(customerCount) + " customers";
    LoopbackRevenueCat rc;
    QTemporaryDir dir;
    auto keychain = std::make_shared<InMemoryKeychain>();
    auto worker = std::make_shared<KeychainWorker>();
    auto clock =
        std::make_shared<FakeClock>(QDateTime(QDate(2024, 6, 1), QTime(12, 0), QTimeZone::utc()));
    const KeychainRevenueCatTokenStore store = RevenueCatReportingModel::tokenStoreFor(
        keychain, worker, RevenueCatReportingModel::Launch::application);
    (void)store.save(RevenueCatOAuthTokens{QStringLiteral("stall-token-not-a-secret"),
                                           QStringLiteral("stall-refresh"),
                                           clock->now().addSecs(3600), QString()});
    // Without pacing: the rate budget would stretch the run, not change what the main thread does
    // per answer.
    RevenueCatReportingModel::Collaborators collaborators(
        RevenueCatReportingClient(std::make_shared<NetworkHttpClient>(),
                                  QString::fromLatin1(rc.server.baseUrl()),
                                  test::unpacedRevenueCatOptions(clock)),
        store);
    collaborators.preferences =
        std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("prefs.conf")));
    collaborators.reportingArchive = EncryptedReportingArchive(
        dir.filePath(QStringLiteral("archive")), ReportingArchiveKeyStore::standard(keychain));
    collaborators.clock = clock;
    RevenueCatReportingModel model(std::move(collaborators));

    measure("b. RevenueCat forced refresh: " + customers, [&] {
        const bool finished =
            test::runVoidTask(model.refresh(nullptr, StripeReportingPeriod::thisMonth,
                                            QStringLiteral("USD"), true, clock->now()),
                              scenarioCeiling) &&
            settle(*worker);
        const auto keys = model.billingSubscriptionKeysByProjectID().find(QStringLiteral("proj1"));
        const std::size_t found =
            keys == model.billingSubscriptionKeysByProjectID().end() ? 0 : keys->second.size();
        return Outcome{
            finished && found == std::size_t{customerCount},
            grouped(rc.server.requestCount()) + " requests, " + grouped(found) + " subscriptions"};
    });
    const std::size_t before = rc.server.requestCount();
    measure("b. RevenueCat activity load: " + customers, [&] {
        const bool finished =
            test::runVoidTask(
                model.refreshActivities(nullptr, true, PurchaseRefreshOrigin::manual, clock->now()),
                scenarioCeiling) &&
            settle(*worker);
        // The feed keeps the 200 newest events.
        return Outcome{finished && model.activities().size() == 200,
                       grouped(rc.server.requestCount() - before) + " requests, " +
                           grouped(model.activities().size()) + " events kept"};
    });
}

// --- archive: a 10 MB cached report saved, then restored at start --------------------------------

constexpr std::size_t reportBytes = 10 * 1000 * 1000;

CachedStripeTransaction cachedSale(int account, int n, std::int64_t created) {
    const std::int64_t amount = 500 + n % 9500;
    return {.id = QStringLiteral("txn_cached%1_sale_%2").arg(account).arg(n),
            .livemode = false,
            .amount = amount,
            .net = amount - 30 - amount / 34,
            .currency = QStringLiteral("usd"),
            .type = QStringLiteral("charge"),
            .reportingCategory = QStringLiteral("charge"),
            .created = created,
            .sourceID = QStringLiteral("ch_cached%1_%2").arg(account).arg(n),
            .sourceClassificationComplete = true};
}

// The report a refresh of the included accounts leaves for the shown period: every account's
// sales, as many as make `reportBytes` of JSON, and the newest few as the recent transactions.
CachedStripeReport largeReport(const std::vector<StripeConnectedAccount>& accounts,
                               StripeReportingPeriod period, const QDateTime& now) {
    CachedStripeReport report;
    report.reportingPeriod = rawValue(period);
    report.lastUpdated = now;
    const std::int64_t created = now.toSecsSinceEpoch() - 3600;
    const auto fill = [&](int perAccount) {
        for (std::size_t a = 0; a < accounts.size(); ++a) {
            std::vector<CachedStripeTransaction>& sales = report.salesByAccount[accounts[a].id];
            sales.clear();
            for (int n = 0; n < perAccount; ++n) {
                sales.push_back(cachedSale(static_cast<int>(a), n, created));
            }
        }
    };
    constexpr int sample = 100;
    fill(sample);
    const std::size_t perSale = report.toJson().dump().size() / (accounts.size() * sample);
    fill(static_cast<int>(reportBytes / perSale / accounts.size()));
    const auto& newest = report.salesByAccount.at(accounts.front().id);
    report.transactions.assign(
        newest.begin(), newest.begin() + StripeSandboxDashboardModel::recentTransactionLimit);
    return report;
}

void runArchive() {
    constexpr int accounts = 10;
    StripeSetup setup;
    const bool registered = setup.addAccounts(accounts, nullptr);
    QString key;
    CachedStripeReport report;
    {
        std::unique_ptr<StripeSandboxDashboardModel> model = setup.makeModel();
        if (!registered || !test::runVoidTask(model->loadConnectionStatus(), scenarioCeiling) ||
            model->connectedAccounts().size() != accounts) {
            rows.push_back({"c. archive", 0, 0, 0, {false, "the accounts could not be set up"}});
            return;
        }
        const QString selected = model->connectedAccounts().front().id;
        model->selectAccount(selected);
        key = model->archiveKey(selected);
        report =
            largeReport(model->connectedAccounts(), model->menuBarPeriod(), setup.clock->now());
        (void)settle(*setup.worker);
    }
    const std::size_t perAccount = report.salesByAccount.begin()->second.size();
    char size[96];
    std::snprintf(size, sizeof size, "%.1f MB of JSON, %d accounts x ",
                  static_cast<double>(report.toJson().dump().size()) / 1e6, accounts);
    const std::string described = size + grouped(perAccount) + " sales";

    // Saved the way the models save their reports: encoded and sealed on the keychain worker,
    // which also reads the archive key.
    measure("c. save the report (encrypted archive)", [&] {
        const EncryptedReportingArchive archive = setup.archive();
        QFuture<bool> saved = setup.worker->start([archive, key, record = std::move(report)] {
            return archive.save(record, key).has_value();
        });
        const bool finished =
            test::runEventsUntil([&saved] { return saved.isFinished(); }, scenarioCeiling);
        return Outcome{finished && saved.result() && QFile::exists(archive.archivePath(key)),
                       described};
    });
    std::unique_ptr<StripeSandboxDashboardModel> model;
    std::unique_ptr<TrayLabel> label;
    measure("c. restore it at start (Stripe model)", [&] {
        const Clock::time_point started = Clock::now();
        model = setup.makeModel();
        label = std::make_unique<TrayLabel>(*model);
        const bool loaded = test::runVoidTask(model->loadConnectionStatus(), scenarioCeiling);
        const bool shown =
            test::runEventsUntil([&] { return label->text().has_value(); }, scenarioCeiling);
        const std::chrono::duration<double> untilShown = Clock::now() - started;
        const bool settled = settle(*setup.worker);
        const bool complete = model->reportingTransactionsByAccount().size() == accounts &&
                              model->reportingTransactions().size() == perAccount;
        char when[64];
        std::snprintf(when, sizeof when, "; the tray shows %s after %.2f s", label->shown().c_str(),
                      untilShown.count());
        return Outcome{loaded && shown && settled && complete, described + when};
    });
}

// With VK_STALL_TRACE set, a piece of work run outside an event (as building the window is) is
// printed like a slow event when it took at least that long.
void traceSpan(const char* what, Clock::time_point from, Clock::time_point to) {
    const int thresholdMs = qEnvironmentVariableIntValue("VK_STALL_TRACE");
    const double ms = std::chrono::duration<double, std::milli>(to - from).count();
    if (thresholdMs > 0 && ms >= thresholdMs) {
        std::fprintf(stderr, "  %7.1f ms  %s\n", ms, what);
    }
}

// --- dashboard: the window opened over 100 and over 30,000 sales ---------------------------------

void runDashboard(int accounts, int pages) {
    const std::string described = std::to_string(accounts) + " account" +
                                  (accounts == 1 ? "" : "s") + " x " +
                                  grouped(std::size_t(pages) * 100) + " sales";
    const std::string name = "d. open the dashboard: " + described;
    PagedSales sales(pages);
    StripeSetup setup;
    const bool registered = setup.addAccounts(accounts, &sales);
    setup.stripe.server.on("GET", "/v1/balance_transactions",
                           [&sales](const test::LoopbackRequest& r) { return sales.answer(r); });
    std::unique_ptr<StripeSandboxDashboardModel> model = setup.makeModel();
    if (!registered || !test::runVoidTask(model->loadConnectionStatus(), scenarioCeiling) ||
        !test::runVoidTask(model->refresh(PurchaseRefreshOrigin::automatic), scenarioCeiling) ||
        !settle(*setup.worker)) {
        rows.push_back({name, 0, 0, 0, {false, "the accounts could not be set up"}});
        return;
    }
    // All accounts, as the overview's default source (All) shows them.
    model->selectAllAccounts();
    (void)settle(*setup.worker);

    // RevenueCat not connected: its model only answers that.
    auto rcKeychain = std::make_shared<InMemoryKeychain>();
    RevenueCatReportingModel::Collaborators rc(
        RevenueCatReportingClient(std::shared_ptr<HttpClient>()),
        RevenueCatReportingModel::tokenStoreFor(rcKeychain, std::make_shared<KeychainWorker>(),
                                                RevenueCatReportingModel::Launch::uiTest));
    rc.preferences = std::make_shared<UserDefaults>(setup.dir.filePath(QStringLiteral("rc.conf")));
    rc.modePolicy = ProviderModePolicy(true);
    rc.initialPeriod = model->menuBarPeriod();
    rc.clock = setup.clock;
    RevenueCatReportingModel revenueCat(std::move(rc));

    // Set up as after the first-run setup, on the overview.
    setup.standard->set(preference::onboardingCompleted, true);
    setup.standard->set(preference::dashboardSelectedSection, QStringLiteral("overview"));
    const TrayLabel label(*model);
    std::size_t held = 0;
    for (const auto& [account, transactions] : model->reportingTransactionsByAccount()) {
        held += transactions.size();
    }

    measure(name, [&] {
        int startUps = 0;
        ui::MainDashboardWindowView::Collaborators c;
        c.stripeModel = model.get();
        c.revenueCatModel = &revenueCat;
        c.defaults = setup.standard;
        ui::DashboardSectionServices services;
        services.stripeModel = model.get();
        services.revenueCatModel = &revenueCat;
        services.defaults = setup.standard;
        c.sectionFactory = ui::dashboardSectionFactory(services);
        // The model's clock: its figures are fresh, so the opening refreshes nothing.
        c.now = [clock = setup.clock] { return clock->now(); };
        const Clock::time_point building = Clock::now();
        auto window = std::make_unique<ui::MainDashboardWindowView>(std::move(c));
        QObject::connect(window.get(), &ui::MainDashboardWindowView::startupFinished,
                         [&startUps] { ++startUps; });
        window->resize(1040, 720);
        const Clock::time_point showing = Clock::now();
        window->show();
        traceSpan("window built", building, showing);
        traceSpan("window shown", showing, Clock::now());
        const bool started =
            test::runEventsUntil([&startUps] { return startUps > 0; }, scenarioCeiling);
        // Whatever the opening left for later turns (sections, redraws, paints) runs here.
        (void)test::runEventsUntil([] { return false; }, 500ms);
        window.reset();
        (void)test::runEventsUntil([] { return false; }, 100ms);
        return Outcome{started && held == std::size_t(accounts) * pages * 100,
                       grouped(held) + " sales held; the tray shows " + label.shown()};
    });
}

void runDashboards() {
    runDashboard(1, 1);
    runDashboard(3, 100);
}

// --- the table -----------------------------------------------------------------------------------

void printTable() {
    std::printf("\nLongest main-thread stall (heartbeat every %lld ms; goal <= %lld ms)\n",
                static_cast<long long>(beatInterval.count()),
                static_cast<long long>(stallGoal.count()));
    std::printf(
        "(own ms: the longest gap less the time the main thread waited in it for a core)\n");
    std::printf("%-46s %12s %8s %10s %9s  %-6s %s\n", "scenario", "longest ms", "own ms",
                "gaps>goal", "wall s", "result", "work");
    for (const Row& row : rows) {
        const char* result = !row.outcome.complete                        ? "FAILED"
                             : row.longestMs <= double(stallGoal.count()) ? "ok"
                                                                          : "over";
        std::printf("%-46s %12.1f %8.1f %10d %9.2f  %-6s %s\n", row.scenario.c_str(), row.longestMs,
                    row.longestOwnMs, row.gapsOverGoal, row.wallSeconds, result,
                    row.outcome.note.c_str());
    }
}

std::string loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) {
        return "unknown";
    }
    return file.readLine().trimmed().toStdString();
}

// With VK_STALL_TRACE set, every event the main thread took longer than that many milliseconds
// to deliver (outermost deliveries only) is printed with its receiver: where a stall went. Events
// of other threads (the network thread, the loopback server, the pool) pass through notify() too;
// they hold no redraw and are left out.
class TracingApplication final : public QApplication {
public:
    TracingApplication(int& argc, char** argv)
        : QApplication(argc, argv), thresholdMs_(qEnvironmentVariableIntValue("VK_STALL_TRACE")) {}

    bool notify(QObject* receiver, QEvent* event) override {
        if (thresholdMs_ <= 0 || depth_ > 0 || QThread::currentThread() != thread()) {
            return QApplication::notify(receiver, event);
        }
        const int type = event->type();
        const QString name = receiver->objectName();
        const char* className = receiver->metaObject()->className();
        ++depth_;
        const Clock::time_point started = Clock::now();
        const bool done = QApplication::notify(receiver, event);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        --depth_;
        gapLog.note(ms);
        if (ms >= thresholdMs_) {
            char line[256];
            std::snprintf(line, sizeof line, "  %7.1f ms  event %d to %s \"%s\"", ms, type,
                          className, qPrintable(name));
            std::fprintf(stderr, "%s\n", line);
        }
        return done;
    }

private:
    int thresholdMs_;
    int depth_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") &&
        qEnvironmentVariableIsEmpty("VK_STALL_BUS_TRIED")) {
        std::vector<char*> again{const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
        again.insert(again.end(), argv, argv + argc);
        again.push_back(nullptr);
        qputenv("VK_STALL_BUS_TRIED", "1");  // not again, whatever dbus-run-session does
        execvp(again.front(), again.data());
        std::fprintf(stderr,
                     "no session bus, and dbus-run-session could not be started: the "
                     "dashboard rows include the accessibility bridge's bus launch\n");
    }
    // Without a display the dashboard is drawn offscreen, as in the tests.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    TracingApplication app(argc, argv);
    // The application's look, as the application puts it on at start: the dashboards are built
    // and drawn with its style and style sheet.
    ui::theme::applyToApplication(app);
    // The fonts are read off the main thread, as the application reads them at its start.
    const ui::FontDatabaseWarmUp fontWarmUp;
    const std::map<std::string, void (*)()> scenarios = {{"idle", runIdle},
                                                         {"stripe", runStripe},
                                                         {"revenuecat", runRevenueCat},
                                                         {"archive", runArchive},
                                                         {"dashboard", runDashboards}};
    std::vector<std::string> chosen;
    for (int i = 1; i < argc; ++i) {
        if (!scenarios.contains(argv[i])) {
            std::fprintf(stderr, "usage: %s [idle|stripe|revenuecat|archive|dashboard]...\n",
                         argv[0]);
            return 0;
        }
        chosen.emplace_back(argv[i]);
    }
    if (chosen.empty()) {
        chosen = {"idle", "stripe", "revenuecat", "archive", "dashboard"};
    }
    std::printf("load average at start: %s\n", loadAverage().c_str());
    for (const std::string& name : chosen) {
        scenarios.at(name)();
    }
    printTable();
    return 0;
}
