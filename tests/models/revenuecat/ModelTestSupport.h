/*
 * Runs the real reporting model and HTTP client against local fakes, so a test covers the path
 * from web answer to saved report. A test usually sets up answers on rc, stores tokens, builds a
 * model with makeModel and calls refresh. Time comes from a shared fake clock, and tokens from a
 * shared in-memory keychain. Model creation and refresh both drain the keychain worker before they
 * return, because saved reports are read and written there in the background.
 */
#pragma once

// The RevenueCat model against a loopback RevenueCat: answers shaped like the published API v2
// (projects, overview metrics, revenue, charts, customers, subscriptions, customer events), an
// in-memory keychain, preference files in a temporary directory, a fixed clock, a real encrypted
// archive and a diagnostics store. Tokens used here are fakes.

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDateTime>
#include <QTemporaryDir>
#include <QTimeZone>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/LoopbackServer.h"
#include "common/RevenueCatTestBudget.h"
#include "common/TaskRunner.h"
#include "common/WorkerDrain.h"
#include "models/revenuecat/RevenueCatReportingModel.h"
#include "platform/Clock.h"
#include "platform/InMemoryKeychain.h"
#include "platform/NetworkHttpClient.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "reporting/ProviderFailureDiagnosticsStore.h"
#include "revenuecat/RevenueCatReportingClient.h"
#include "storage/CachedRevenueCatReport.h"
#include "storage/EncryptedReportingArchive.h"
#include "storage/ReportingArchiveKeyStore.h"

namespace vk::test {

inline constexpr const char* modelAccessToken = "rc-model-test-token-not-a-secret";

// The time zone is given explicitly so that results don't change with the machine's local zone.
inline QDateTime at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc());
}

// Every metric a chart could supply: an overview that lists them all leaves no chart to ask for.
inline const std::vector<std::string>& allChartMetricIDs() {
    // Built once on first use and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<std::string> ids{"mrr",
                                              "arr",
                                              "actives",
                                              "customers_new",
                                              "customers_active",
                                              "active_trials",
                                              "actives_movement",
                                              "actives_new",
                                              "churn",
                                              "conversion_to_paying",
                                              "mrr_movement",
                                              "ltv_per_customer",
                                              "ltv_per_paying_customer",
                                              "trial_conversion_rate",
                                              "refund_rate"};
    return ids;
}

// Writes one metric for each map entry, in id order, with the id doubling as its name. Passing
// nullopt as the currency leaves the member out altogether instead of writing null.
inline std::string overviewJson(const std::map<std::string, double>& values,
                                std::optional<std::string> currency = "USD") {
    // An explicit array, so that an empty map still encodes as [] and not as null.
    nlohmann::json metrics = nlohmann::json::array();
    for (const auto& [id, value] : values) {
        metrics.push_back({{"object", "overview_metric"},
                           {"id", id},
                           {"name", id},
                           {"description", "In total"},
                           {"unit", id == "mrr" || id == "arr" ? "$" : "#"},
                           {"period", "P28D"},
                           {"value", value},
                           {"last_updated_at", nullptr},
                           {"last_updated_at_iso8601", nullptr}});
    }
    nlohmann::json body{{"object", "overview_metrics"}, {"metrics", metrics}};
    if (currency) {
        body["currency"] = *currency;
    }
    return body.dump();
}

// An overview with every chart metric, each worth `base` plus its position.
inline std::string fullOverviewJson(double base = 10) {
    std::map<std::string, double> values;
    double step = 0;
    for (const std::string& id : allChartMetricIDs()) {
        // Follows the list order, not the map's: with base 10, mrr is 10, arr 11 and refund_rate,
        // the fifteenth, 24. Distinct values make mixed-up metrics visible.
        values[id] = base + step++;
    }
    return overviewJson(values);
}

// A null next_page marks the list as complete in one page.
inline std::string listJson(const nlohmann::json& items, const std::string& url) {
    return nlohmann::json{
        {"object", "list"}, {"items", items}, {"next_page", nullptr}, {"url", url}}
        .dump();
}

// Only the id, store, store identifier and status vary. The money is fixed and adds up: 9.99 gross
// less 2.99 commission and 0.75 tax leaves 6.25 proceeds.
inline nlohmann::json subscriptionItem(const std::string& id, const std::string& store,
                                       const std::string& identifier,
                                       const std::string& status = "active") {
    return {{"object", "subscription"},
            {"id", id},
            {"customer_id", "c"},
            {"original_customer_id", "c"},
            {"product_id", nullptr},
            {"starts_at", 1658399423658},
            {"current_period_starts_at", 1658399423658},
            {"current_period_ends_at", 1658399423658},
            {"ends_at", nullptr},
            {"gives_access", true},
            {"pending_payment", false},
            {"auto_renewal_status", "will_renew"},
            {"status", status},
            {"total_revenue_in_usd",
             {{"currency", "USD"},
              {"gross", 9.99},
              {"commission", 2.99},
              {"tax", 0.75},
              {"proceeds", 6.25}}},
            {"presented_offering_id", nullptr},
            {"entitlements",
             {{"object", "list"},
              {"items", nlohmann::json::array()},
              {"next_page", nullptr},
              {"url", "/v2/x"}}},
            {"environment", "production"},
            {"store", store},
            {"store_subscription_identifier", identifier},
            {"ownership", "purchased"},
            {"country", "US"},
            {"management_url", nullptr}};
}

// The time is in milliseconds since the epoch. The transaction id is derived from the event id, so
// "e1" gives "t-e1" and different events belong to different transactions.
inline nlohmann::json eventItem(const std::string& id, std::int64_t occurredAtMs,
                                const std::string& type = "INITIAL_PURCHASE",
                                const std::string& environment = "PRODUCTION") {
    return {{"object", "customer_event"},
            {"id", id},
            {"type", type},
            {"occurred_at", occurredAtMs},
            {"body",
             {{"product_id", "monthly_pro"},
              {"price", 9.99},
              {"currency", "USD"},
              {"environment", environment},
              {"transaction_id", "t-" + id}}}};
}

// A loopback RevenueCat whose projects, figures and customers a test sets up.
class FakeRevenueCat {
public:
    // Public so that a test can register its own handlers and the fixture can read the base
    // address.
    LoopbackServer server;

    void projects(const std::vector<std::pair<std::string, std::string>>& list) {
        nlohmann::json items = nlohmann::json::array();
        for (const auto& [id, name] : list) {
            items.push_back(
                {{"object", "project"}, {"id", id}, {"name", name}, {"created_at", 1658399423658}});
        }
        // Encoded now and copied into the handler, which runs after this call has returned and its
        // locals are gone.
        const std::string body = listJson(items, "/v2/projects");
        server.on("GET", "/v2/projects", [body](const LoopbackRequest&) {
            return LoopbackReply{200, body};
        });
    }
    // Takes the complete reply, so a test can answer the project list with an error status or a
    // malformed body.
    void projectsReply(LoopbackReply reply) {
        server.on("GET", "/v2/projects", [reply](const LoopbackRequest&) { return reply; });
    }

    // A project answering with every overview metric, a revenue, and no customers.
    void healthyProject(const std::string& id, double revenue = 12.5, double base = 10) {
        // With every chart metric in the overview, no chart routes are needed for this project.
        overview(id, LoopbackReply{200, fullOverviewJson(base)});
        revenueOf(id, LoopbackReply{200, revenueJson("USD", revenue)});
        customers(id, {});
    }

    static std::string revenueJson(const std::string& currency, double value) {
        return nlohmann::json{{"object", "revenue"}, {"currency", currency}, {"value", value}}
            .dump();
    }

    void overview(const std::string& id, LoopbackReply reply) {
        route("/v2/projects/" + id + "/metrics/overview", std::move(reply));
    }
    void revenueOf(const std::string& id, LoopbackReply reply) {
        route("/v2/projects/" + id + "/metrics/revenue", std::move(reply));
    }
    // Serves one chart of one project; a test needs it when the overview it set up leaves that
    // metric out.
    void chart(const std::string& id, const std::string& chartID, LoopbackReply reply) {
        route("/v2/projects/" + id + "/charts/" + chartID, std::move(reply));
    }
    // An empty list of ids still registers a successful answer, with no items in it.
    void customers(const std::string& id, const std::vector<std::string>& customerIDs) {
        nlohmann::json items = nlohmann::json::array();
        for (const std::string& customer : customerIDs) {
            items.push_back({{"object", "customer"},
                             {"id", customer},
                             {"project_id", id},
                             {"first_seen_at", 1658399423658},
                             {"last_seen_at", nullptr}});
        }
        route("/v2/projects/" + id + "/customers",
              LoopbackReply{200, listJson(items, "/v2/projects/" + id + "/customers")});
    }
    // The customer id is part of the path, so each customer needs a call of its own, and likewise
    // for events.
    void subscriptions(const std::string& id, const std::string& customer,
                       const nlohmann::json& items) {
        route("/v2/projects/" + id + "/customers/" + customer + "/subscriptions",
              LoopbackReply{200, listJson(items, "/v2/x")});
    }
    void events(const std::string& id, const std::string& customer, const nlohmann::json& items) {
        route("/v2/projects/" + id + "/customers/" + customer + "/events",
              LoopbackReply{200, listJson(items, "/v2/x")});
    }
    // Gives the same copied reply to each GET on this path. The other per-project helpers all end
    // here.
    void route(const std::string& path, LoopbackReply reply) {
        server.on("GET", path, [reply](const LoopbackRequest&) { return reply; });
    }

    // Takes the full path, starting with /v2. Comparing counts before and after a refresh shows
    // whether the model went to the network.
    std::size_t count(const std::string& path) const { return server.requestCount(path); }
};

// Waits on the event loop until `done` holds; false after the time-out.
inline bool waitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = defaultTaskTimeout) {
    // The parameters are taken by value and nothing is captured. A coroutine keeps copies of its
    // parameters while suspended, but a capture would live in the lambda object and a reference
    // could dangle.
    const auto poll = [](std::function<bool()> condition,
                         std::chrono::milliseconds limit) -> QCoro::Task<bool> {
        const auto end = std::chrono::steady_clock::now() + ceiling(limit);
        // The condition is tested before the deadline, so one that already holds returns without
        // sleeping, and one that came true during the last sleep still counts.
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) {
                co_return false;
            }
            // Suspending hands control back to the event loop, without which the sockets and tasks
            // being waited for could not move on.
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        }
        co_return true;
    };
    QCoro::Task<bool> task = poll(done, timeout);
    // The outer limit is a second longer, to let the poll report its own time-out first. A task
    // that yields no value counts as false.
    return runTask(std::move(task), timeout + std::chrono::seconds(1)).value_or(false);
}

// Members are built in the order they are declared and destroyed in reverse, and several depend on
// earlier ones: the preference files need dir, the token store needs the keychain and its worker,
// and diagnostics needs its defaults and the clock. Keep that order when adding or moving a
// member.
class RevenueCatModelTest : public ::testing::Test {
protected:
    // The HTTP client's sockets close through deferred deletion; closing them before the
    // loopback server stops keeps it from waiting out an idle connection's read time-out.
    void TearDown() override {
        // The null receiver covers all objects of this thread, and the event type limits the pass
        // to deferred deletions. It runs while the fixture's members, the server among them, still
        // exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    FakeRevenueCat rc;
    QTemporaryDir dir;
    std::shared_ptr<InMemoryKeychain> keychain = std::make_shared<InMemoryKeychain>();
    std::shared_ptr<KeychainWorker> keychainWorker = std::make_shared<KeychainWorker>();
    // Starts at noon UTC on 1 June 2024. The model, client and diagnostics share this object, so
    // they all see the same time.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(at(2024, 6, 1, 12));
    std::shared_ptr<UserDefaults> preferences =
        std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("VembaKrolt.conf")));
    // A separate file from preferences, so that diagnostics entries don't mix with the settings a
    // test inspects.
    std::shared_ptr<UserDefaults> diagnosticsDefaults =
        std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("diagnostics.conf")));
    std::unique_ptr<ProviderFailureDiagnosticsStore> diagnostics =
        std::make_unique<ProviderFailureDiagnosticsStore>(
            *diagnosticsDefaults, *clock, nullptr,
            SystemLog(QStringLiteral("test"),
                      [](SystemLogLevel, const QString&, const QString&) {}),
            QStringLiteral("1.0"));
    // Uses the same keychain as the archive, and a copy goes into each model, so tokens stored by
    // a test are the ones the model finds.
    KeychainRevenueCatTokenStore tokenStore = RevenueCatReportingModel::tokenStoreFor(
        keychain, keychainWorker, RevenueCatReportingModel::Launch::application);
    // Null unless a test sets it. This and the two members below are read when collaborators are
    // put together, so set them before calling makeModel.
    std::shared_ptr<UserDefaults> standardDefaults;
    // A QPointer becomes null by itself when the notifier is destroyed.
    QPointer<PurchaseSoundNotifier> notifier;
    bool withArchive = true;

    // Each call makes a new object over the same folder and keychain, so a test can open what the
    // model's own archive wrote.
    EncryptedReportingArchive archive() const {
        return EncryptedReportingArchive(dir.filePath(QStringLiteral("archive")),
                                         ReportingArchiveKeyStore::standard(keychain));
    }

    RevenueCatReportingClient client() const {
        RevenueCatReportingClient::Options options = unpacedRevenueCatOptions(clock);
        // Bounds how long a request can hold up a test when no answer comes.
        options.timeout = std::chrono::seconds(5);
        return RevenueCatReportingClient(std::make_shared<NetworkHttpClient>(),
                                         QString::fromLatin1(rc.server.baseUrl()), options);
    }

    // Gathers the fixture's current state for one model. Stores and clock are shared between
    // models, while the client and archive are made afresh for each.
    RevenueCatReportingModel::Collaborators collaborators(
        StripeReportingPeriod period = StripeReportingPeriod::today,
        QString currency = QStringLiteral("usd")) const {
        RevenueCatReportingModel::Collaborators c(client(), tokenStore);
        c.preferences = preferences;
        c.modePolicy = ProviderModePolicy(false);
        if (withArchive) {
            c.reportingArchive = archive();
        }
        c.initialPeriod = period;
        c.initialCurrency = std::move(currency);
        c.clock = clock;
        c.standardDefaults = standardDefaults;
        c.purchaseNotifier = notifier;
        // A plain pointer: the fixture keeps ownership, so a model must not outlive it.
        c.diagnostics = diagnostics.get();
        return c;
    }

    // A second call gives a new model over the same preferences, keychain and archive folder,
    // which lets a test imitate an application restart.
    std::unique_ptr<RevenueCatReportingModel> makeModel(
        StripeReportingPeriod period = StripeReportingPeriod::today,
        QString currency = QStringLiteral("usd")) const {
        auto model = std::make_unique<RevenueCatReportingModel>(collaborators(period, currency));
        // Its saved report comes from the worker; tests look at the model once it is there.
        drainWorker(*keychainWorker);
        return model;
    }

    // The expiry counts from the fake clock: with the default 3600 seconds, tokens stored at 12:00
    // expire at 13:00. Zero or a negative number stores tokens that have already run out.
    void storeTokens(qint64 validForSeconds = 3600,
                     const char* accessToken = modelAccessToken) const {
        RevenueCatOAuthTokens tokens{QString::fromLatin1(accessToken),
                                     QStringLiteral("rc-refresh-not-a-secret"),
                                     clock->now().addSecs(validForSeconds),
                                     QStringLiteral("project_configuration:projects:read")};
        // A fatal assertion needs a function returning void and leaves only this helper; the
        // calling test runs on.
        ASSERT_TRUE(tokenStore.save(tokens).has_value());
    }
    // Looks at the keychain entry directly, so it can show that tokens were removed without going
    // through the store's own loading.
    bool hasTokens() const {
        return keychain->contains(tokenStore.service(), tokenStore.account());
    }

    static bool run(QCoro::Task<> task) { return runVoidTask(std::move(task)); }

    // Passes the fake clock's time as the moment of the refresh, so moving the clock between calls
    // is enough to make a saved report older.
    void refresh(RevenueCatReportingModel& model, bool force,
                 StripeReportingPeriod period = StripeReportingPeriod::today,
                 const char* currency = "USD") const {
        // If the task doesn't finish, this returns before the drain, and background work may still
        // be under way.
        ASSERT_TRUE(run(
            model.refresh(nullptr, period, QString::fromLatin1(currency), force, clock->now())));
        // The offline copy is written in the background; tests read it (or its failure) next.
        drainWorker(*keychainWorker);
    }

    // Converts Qt's signed size so that tests can compare it with unsigned counts.
    std::size_t diagnosticsCount() const {
        return static_cast<std::size_t>(diagnostics->entries().size());
    }
};

}  // namespace vk::test
