#pragma once

// What the activity and dashboard view tests share: the Stripe model of the Stripe view tests and
// a RevenueCat model on an in-memory keychain and private preference files, with the feed,
// revenue and project state of the RevenueCat model set through its update, records to fill
// them with, and counters of the refreshes the views start.

#include "models/revenuecat/RevenueCatReportingModel.h"
#include "reporting/UnifiedActivity.h"

#include "common/TaskRunner.h"
#include "ui/stripe/StripeViewFixture.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <stdexcept>
#include <vector>

namespace vk {

// Puts feed, revenue and project state in place through the model's own update.
struct RevenueCatReportingModelActivityTestAccess {
    using Model = RevenueCatReportingModel;
    using State = RevenueCatReportingState;
    template <typename T, typename V>
    static void set(Model& m, T State::*field, V value) {
        m.update([&](State& s) { return replaceIfDifferent(s.*field, std::move(value)); });
    }
    static void announce(Model& m) { Q_EMIT m.changed(); }
    static void setConnected(Model& m, bool value) { set(m, &State::isConnected, value); }
    static void setConnectionStatusLoaded(Model& m, bool value) {
        set(m, &State::hasLoadedConnectionStatus, value);
    }
    static void setLoading(Model& m, bool value) { set(m, &State::isLoading, value); }
    static void setProjects(Model& m, std::vector<RevenueCatProject> projects,
                            std::set<QString> visible, std::set<QString> included) {
        set(m, &State::projects, std::move(projects));
        set(m, &State::visibleProjectIDs, std::move(visible));
        set(m, &State::includedProjectIDs, std::move(included));
    }
    static void setSelection(Model& m, std::optional<QString> id, bool all) {
        set(m, &State::selectedProjectID, std::move(id));
        set(m, &State::isShowingAllProjects, all);
    }
    static void setActivities(Model& m, std::vector<RevenueCatCustomerEvent> events,
                              std::optional<QDateTime> updatedAt) {
        set(m, &State::activities, std::move(events));
        set(m, &State::activitiesUpdatedAt, std::move(updatedAt));
    }
    static void setActivitiesLoading(Model& m, bool value) {
        set(m, &State::activitiesLoading, value);
    }
    static void setActivitiesMessage(Model& m, std::optional<QString> value) {
        set(m, &State::activitiesMessage, std::move(value));
    }
    // The selected project's revenue of the model's period, in `currency`.
    static void setRevenue(Model& m, double value, const QString& currency) {
        set(m, &State::revenue,
            std::optional<RevenueCatPeriodRevenue>(RevenueCatPeriodRevenue{currency, value}));
        set(m, &State::loadedPeriod,
            std::optional<StripeReportingPeriod>(m.state().reportingPeriod));
        set(m, &State::loadedCurrency, std::optional<QString>(currency));
    }
};

namespace test {

using RevenueCatActivityAccess = RevenueCatReportingModelActivityTestAccess;

// An event as the decoder makes it from RevenueCat's answer.
inline RevenueCatCustomerEvent customerEvent(const char* id, const char* type,
                                             std::int64_t occurredAtMs,
                                             nlohmann::json body = nlohmann::json::object(),
                                             const char* project = "proj_a") {
    const nlohmann::json object = {
        {"id", id}, {"type", type}, {"occurred_at", occurredAtMs}, {"body", body}};
    auto decoded = RevenueCatCustomerEvent::fromJson(object);
    if (!decoded) {
        throw std::logic_error("test event does not decode");
    }
    return decoded->inProject(QString::fromLatin1(project));
}

inline StripePaymentIntent paymentIntent(const QString& id, std::int64_t amount,
                                         const QString& status, std::int64_t created) {
    StripePaymentIntent payment;
    payment.id = id;
    payment.amount_received = amount;
    payment.currency = QStringLiteral("usd");
    payment.status = status;
    payment.created = created;
    return payment;
}

// Stripe for one restricted key: the account, a balance, `payments` payment intents (newest
// first, one a minute) and `refunds` refunds among the balance transactions; every other list
// answers empty. Answers arrive later, as over a network.
class StripeActivityHttp final : public HttpClient {
public:
    static constexpr auto key = "rk_test_activity";
    int payments = 20;
    int refunds = 3;
    bool paymentsHaveMore = false;
    // Seconds since 1970 of the newest payment.
    std::int64_t newest = 1'773'144'000;
    // Reads of the account: one per refresh run (and one per connection).
    int accountReads = 0;

    QCoro::Task<HttpResult> send(HttpRequest request) override {
        const QString path = request.url.path();
        accountReads += path == QLatin1String("/v1/account") ? 1 : 0;
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return answer(path);
    }

private:
    HttpResponse answer(const QString& path) const {
        using json = nlohmann::json;
        json body;
        if (path == QLatin1String("/v1/account")) {
            body = {{"id", "acct_activity"},
                    {"object", "account"},
                    {"business_profile", {{"name", "Main Store"}}}};
        } else if (path == QLatin1String("/v1/balance")) {
            body = {{"object", "balance"},
                    {"livemode", false},
                    {"available", json::array({{{"amount", 5000}, {"currency", "usd"}}})},
                    {"pending", json::array()}};
        } else if (path == QLatin1String("/v1/payment_intents")) {
            json data = json::array();
            for (int i = 0; i < payments; ++i) {
                data.push_back({{"id", "pi_" + std::to_string(i)},
                                {"object", "payment_intent"},
                                {"livemode", false},
                                {"amount_received", 1000 + i},
                                {"currency", "usd"},
                                {"status", i % 5 == 4 ? "requires_payment_method" : "succeeded"},
                                {"created", newest - 60 * i}});
            }
            body = {{"object", "list"},
                    {"data", data},
                    {"has_more", paymentsHaveMore},
                    {"url", "/v1/payment_intents"}};
        } else if (path == QLatin1String("/v1/balance_transactions")) {
            json data = json::array();
            for (int i = 0; i < refunds; ++i) {
                data.push_back({{"id", "txn_refund_" + std::to_string(i)},
                                {"object", "balance_transaction"},
                                {"amount", -500},
                                {"net", -500},
                                {"currency", "usd"},
                                {"type", "refund"},
                                {"reporting_category", "refund"},
                                {"created", newest - 90 - 600 * i}});
            }
            body = {{"object", "list"},
                    {"data", data},
                    {"has_more", false},
                    {"url", "/v1/balance_transactions"}};
        } else {
            body = {
                {"object", "list"}, {"data", json::array()}, {"has_more", false}, {"url", "/v1"}};
        }
        return {200, {}, QByteArray::fromStdString(body.dump())};
    }
};

class ActivityViewTest : public StripeViewTest {
public:
    // A refresh that a shown view started ends before the test's models and fakes go.
    ~ActivityViewTest() override {
        if (model_) {
            runEventsUntil([this] { return !model_->isLoading(); });
        }
    }

    // Makes the Stripe model on `stripeHttp` (before anything else asks for the model), connects
    // the account with its restricted key and waits for the loads that follow.
    void connectStripeWithActivity() {
        model_ = makeStripeModel(stripeHttp);
        ASSERT_TRUE(runVoidTask(
            model_->connectAccount(QLatin1String(StripeActivityHttp::key), std::nullopt)));
        ASSERT_TRUE(runEventsUntil([this] { return !model_->isLoading(); }));
        ASSERT_TRUE(model_->isConnected()) << model_->message().value_or(QString()).toStdString();
        if (model_->paymentIntents().empty()) {
            ASSERT_TRUE(runVoidTask(model_->refresh(PurchaseRefreshOrigin::manual)));
        }
        settleEvents();
    }

    RevenueCatReportingModel& rcModel() {
        if (!rcModel_) {
            RevenueCatReportingModel::Collaborators c(
                RevenueCatReportingClient(std::shared_ptr<HttpClient>()),
                RevenueCatReportingModel::tokenStoreFor(rcKeychain,
                                                        std::make_shared<KeychainWorker>(),
                                                        RevenueCatReportingModel::Launch::uiTest));
            c.preferences = rcPreferences.defaults;
            c.modePolicy = ProviderModePolicy(true);
            c.initialPeriod = StripeReportingPeriod::thisMonth;
            c.initialCurrency = QStringLiteral("USD");
            c.clock = clock;
            rcModel_ = std::make_unique<RevenueCatReportingModel>(std::move(c));
            // As after the launch refresh read the (absent) grant.
            RevenueCatActivityAccess::setConnectionStatusLoaded(*rcModel_, true);
            QObject::connect(rcModel_.get(), &RevenueCatReportingModel::changed, [this] {
                const bool loading = rcModel_->activitiesLoading();
                activityLoads += loading && !wasLoadingActivities_ ? 1 : 0;
                wasLoadingActivities_ = loading;
            });
        }
        return *rcModel_;
    }
    // Counts the Stripe refreshes the views start (each rise of the loading flag).
    void countStripeRefreshes() {
        QObject::connect(&model(), &StripeSandboxDashboardModel::changed, [this] {
            const bool loading = model().isLoading();
            stripeLoads += loading && !wasLoadingStripe_ ? 1 : 0;
            wasLoadingStripe_ = loading;
        });
    }
    void rcAnnounce() {
        RevenueCatActivityAccess::announce(rcModel());
        settleEvents();
    }
    // Two projects, both shown and counted, the first one selected; the feed loaded just now (the
    // views read the wall clock), so a view's appearance does not load it again.
    void showProjects(bool all = false) {
        RevenueCatActivityAccess::setProjects(
            rcModel(),
            {RevenueCatProject{QStringLiteral("proj_a"), QStringLiteral("Alpha App")},
             RevenueCatProject{QStringLiteral("proj_b"), QStringLiteral("Beta App")}},
            {QStringLiteral("proj_a"), QStringLiteral("proj_b")},
            {QStringLiteral("proj_a"), QStringLiteral("proj_b")});
        RevenueCatActivityAccess::setSelection(rcModel(), QStringLiteral("proj_a"), all);
        RevenueCatActivityAccess::setConnected(rcModel(), true);
        RevenueCatActivityAccess::setActivities(rcModel(), {}, QDateTime::currentDateTimeUtc());
    }
    void showEvents(std::vector<RevenueCatCustomerEvent> events) {
        RevenueCatActivityAccess::setActivities(rcModel(), std::move(events),
                                                QDateTime::currentDateTimeUtc());
        rcAnnounce();
    }

    std::shared_ptr<StripeActivityHttp> stripeHttp = std::make_shared<StripeActivityHttp>();
    int activityLoads = 0;
    int stripeLoads = 0;
    std::shared_ptr<InMemoryKeychain> rcKeychain = std::make_shared<InMemoryKeychain>();
    TemporaryDefaults rcPreferences;
    std::unique_ptr<RevenueCatReportingModel> rcModel_;

private:
    bool wasLoadingActivities_ = false;
    bool wasLoadingStripe_ = false;
};

}  // namespace test
}  // namespace vk
