// The connection states of the RevenueCat model as a new user meets them: never connected,
// connected, refused by RevenueCat, and a grant whose token nothing can renew in time. For each:
// the texts the report, the metric cards and the activity views show, what the diagnostics store
// records, and whether the stored grant survives. A token refused while the grant stays: read on
// at every refresh, its figures kept and shown as saved while the access is renewed. Then the
// connection state after a restart within a minute of the saved report.

#include "ModelTestSupport.h"

#include "common/FakeBackendClient.h"
#include "models/revenuecat/RevenueCatAccountSession.h"
#include "reporting/RevenueCatConnectionStatus.h"

#include <mutex>
#include <semaphore>

namespace vk::test {
namespace {

using test::LoopbackReply;

const QString connectText = QStringLiteral("Connect RevenueCat to include its data.");
const QString expiredText =
    QStringLiteral("RevenueCat access expired. Reconnect RevenueCat to continue.");
const QString renewingText = QStringLiteral("Renewing RevenueCat access\u2026");

// An account session whose hosted backend answers no call (configured, but out of reach) unless
// a test queues its answers.
struct ScriptedBackend final : RevenueCatAccountSession {
    std::shared_ptr<FakeBackendClient> client = std::make_shared<FakeBackendClient>();
    std::shared_ptr<BackendClient> backendClientForRevenueCatOAuth() const override {
        return client;
    }
};

class RevenueCatModelConnectionTest : public test::RevenueCatModelTest {
protected:
    RevenueCatModelConnectionTest() {
        rc.projects({{"p1", "Alpha"}});
        rc.healthyProject("p1");
    }

    // What the app does in its first minute: the launch refresh, then the activity feed of the
    // popover opened a few times, then the next refresh.
    void firstMinute(RevenueCatReportingModel& model) {
        refresh(model, false);
        for (int opening = 0; opening < 3; ++opening) {
            ASSERT_TRUE(run(model.refreshActivities(nullptr, true, PurchaseRefreshOrigin::manual,
                                                    clock->now())));
        }
        refresh(model, true);
    }
};

TEST_F(RevenueCatModelConnectionTest, TextsDiagnosticsAndGrantByConnectionState) {
    const struct {
        const char* name;
        std::function<void()> arrange;
        bool connected;
        std::optional<QString> text;  // the report's and the activity feed's text
        std::size_t diagnostics;
        bool grantKept;
    } cases[] = {
        {"never connected", [] {}, false, connectText, 0, false},
        {"connected", [this] { storeTokens(); }, true, std::nullopt, 0, true},
        // RevenueCat refuses the token this computer believed fresh: the token counts as
        // expired, but no backend can renew it, so every later load asks again with it (each
        // refusal recorded: the launch's, the three openings' and the next refresh's),
        // RevenueCat stays connected, and the grant stays.
        {"refused",
         [this] {
             storeTokens();
             rc.projectsReply(LoopbackReply{401, R"({"type":"authentication_error"})"});
         },
         true, renewingText, 5, true},
        // The token runs out within two minutes and no hosted backend can renew it: the access
        // has expired as far as this computer can tell, but nothing was refused, so the grant
        // stays for a renewal once the backend is there.
        {"near expiry without a backend", [this] { storeTokens(60); }, false, expiredText, 0, true},
    };
    withArchive = false;  // each state starts without a saved report
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keychain->clear();
        diagnostics->clear();
        rc.projects({{"p1", "Alpha"}});
        c.arrange();
        auto model = makeModel();
        firstMinute(*model);

        EXPECT_EQ(model->isConnected(), c.connected);
        EXPECT_TRUE(model->hasLoadedConnectionStatus());
        EXPECT_EQ(model->message(), c.text);
        if (c.text == renewingText) {
            EXPECT_EQ(model->activitiesMessage(), renewingText);
        } else if (c.connected) {
            EXPECT_EQ(model->activitiesMessage(),
                      QStringLiteral("No customers were returned for the selected RevenueCat "
                                     "project."));
        } else {
            EXPECT_EQ(model->activitiesMessage(), c.text);
            EXPECT_TRUE(model->activities().empty());
        }
        EXPECT_EQ(diagnosticsCount(), c.diagnostics);
        EXPECT_EQ(hasTokens(), c.grantKept);
    }
}

TEST_F(RevenueCatModelConnectionTest, ReconnectingAfterARefusalClearsTheRenewingText) {
    storeTokens();
    rc.projectsReply(LoopbackReply{401, "{}"});
    auto model = makeModel();
    refresh(*model, true);
    ASSERT_EQ(model->message(), renewingText);

    rc.projects({{"p1", "Alpha"}});
    storeTokens(3600, "rc-model-test-token-reconnected");
    refresh(*model, true);
    EXPECT_TRUE(model->isConnected());
    EXPECT_FALSE(model->message().has_value());

    // Disconnected by the user later: the grant was not refused, so it reads as not connected.
    ASSERT_TRUE(runTask(model->disconnect()).value_or(false));
    refresh(*model, true);
    EXPECT_EQ(model->message(), connectText);
}

// RevenueCat refuses the token for a few minutes, then takes it again; nothing can renew it (no
// backend, or one out of reach). Every minute's refresh and activity load still ask RevenueCat;
// the grant stays; RevenueCat stays connected, its last figures kept and shown as saved, with the
// renewal as the reason and no word of reconnecting. Once RevenueCat takes the token again the
// figures are current and nothing is said, and no renewal is tried for it. The same after a
// restart while RevenueCat still refuses. RevenueCat refusing only after the projects were listed
// (the overview, then the activity load) is the same.
TEST_F(RevenueCatModelConnectionTest, ARefusedTokenIsAskedAgainEveryMinuteWithItsFiguresKept) {
    const auto refuseAll = [this](bool listing) {
        const LoopbackReply refused{401, R"({"type":"authentication_error"})"};
        if (listing) {
            rc.projectsReply(refused);
        }
        rc.overview("p1", refused);
        rc.revenueOf("p1", refused);
        rc.route("/v2/projects/p1/customers", refused);
    };
    for (const bool withBackend : {false, true}) {
        for (const bool listing : {true, false}) {
            SCOPED_TRACE(std::string(withBackend ? "an unreachable backend" : "no backend") +
                         (listing ? ", the listing refused" : ", the listing answered"));
            rc.projects({{"p1", "Alpha"}});
            rc.healthyProject("p1", 12.5);
            storeTokens();
            auto backend = std::make_shared<ScriptedBackend>();
            std::shared_ptr<RevenueCatAccountSession> session;
            if (withBackend) {
                session = backend;
            }
            auto model = makeModel();
            const auto minute = [&] {
                clock->advance(60);
                ASSERT_TRUE(run(model->refresh(session, StripeReportingPeriod::today,
                                               QStringLiteral("USD"), true, clock->now())));
                ASSERT_TRUE(run(model->refreshActivities(
                    session, true, PurchaseRefreshOrigin::automatic, clock->now())));
            };
            minute();
            ASSERT_TRUE(model->revenue().has_value());
            ASSERT_EQ(model->revenue()->value, 12.5);
            ASSERT_FALSE(model->message().has_value());

            refuseAll(listing);
            for (int refused = 0; refused < 4; ++refused) {
                SCOPED_TRACE(refused);
                const std::size_t asked = rc.server.requestCount();
                minute();
                EXPECT_GE(rc.server.requestCount(), asked + 2);  // the report and the activity
                EXPECT_TRUE(hasTokens());
                EXPECT_TRUE(model->isConnected());
                EXPECT_EQ(RevenueCatConnectionStatus(model->state()).kind,
                          RevenueCatConnectionStatus::Kind::connected);
                EXPECT_EQ(model->message(), renewingText);
                EXPECT_EQ(model->state().reportFailure, renewingText);
                EXPECT_EQ(model->activitiesMessage(), renewingText);
                ASSERT_TRUE(model->revenue().has_value());
                EXPECT_EQ(model->revenue()->value, 12.5);
                EXPECT_EQ(model->revenueByProjectID().at(QStringLiteral("p1")).value, 12.5);
                EXPECT_TRUE(model->revenueFailuresByProjectID().empty());
            }
            // The backend out of reach was asked to renew the refused token, and could not.
            if (withBackend) {
                EXPECT_GE(backend->client->functionCalls().size(), 4U);
            }
            // A restart while RevenueCat still refuses the token: the new run finds the same,
            // shows the saved figures, and reads on.
            model = makeModel();
            for (int refused = 0; refused < 3; ++refused) {
                SCOPED_TRACE("after a restart");
                const std::size_t asked = rc.server.requestCount();
                minute();
                EXPECT_GE(rc.server.requestCount(), asked + 2);
                EXPECT_TRUE(hasTokens());
                EXPECT_TRUE(model->isConnected());
                EXPECT_EQ(model->message(), renewingText);
                ASSERT_TRUE(model->revenue().has_value());
                EXPECT_EQ(model->revenue()->value, 12.5);
            }

            rc.projects({{"p1", "Alpha"}});
            rc.healthyProject("p1", 14.5);
            minute();
            EXPECT_TRUE(model->isConnected());
            EXPECT_FALSE(model->message().has_value());
            EXPECT_FALSE(model->state().reportFailure.has_value());
            ASSERT_TRUE(model->revenue().has_value());
            EXPECT_EQ(model->revenue()->value, 14.5);
            EXPECT_TRUE(hasTokens());
            // Taken again, the token is an ordinary one: no renewal is tried for it.
            const std::size_t calls = backend->client->functionCalls().size();
            minute();
            EXPECT_EQ(backend->client->functionCalls().size(), calls);
        }
    }
}

// With a backend that renews: the refused token is renewed and the figures come with the new
// one. RevenueCat refusing that renewed token later, once it has taken it, renews again; a renewal
// RevenueCat refuses ends the grant, and only then is a new connection asked for.
TEST_F(RevenueCatModelConnectionTest, ARenewedTokenTakenIsRenewedAgainAndARefusedRenewalEndsIt) {
    const auto tokenAnswer = [](const std::string& access) {
        return QByteArray::fromStdString(
            nlohmann::json{{"access_token", access},
                           {"token_type", "Bearer"},
                           {"expires_in", 3600},
                           {"refresh_token", "rt-" + access},
                           {"scope",
                            "project_configuration:projects:read "
                            "project_configuration:apps:read charts_metrics:charts:read "
                            "charts_metrics:overview:read customer_information:customers:read "
                            "customer_information:subscriptions:read"}}
                .dump());
    };
    // RevenueCat takes only the token named here.
    std::mutex lock;
    std::string taken = modelAccessToken;
    const auto answerFor = [&lock, &taken](std::string body) {
        return [&lock, &taken, body = std::move(body)](const LoopbackRequest& request) {
            const std::lock_guard<std::mutex> guard(lock);
            return request.header("Authorization") == "Bearer " + taken
                       ? LoopbackReply{200, body}
                       : LoopbackReply{401, R"({"type":"authentication_error"})"};
        };
    };
    const nlohmann::json project{
        {"object", "project"}, {"id", "p1"}, {"name", "Alpha"}, {"created_at", 1658399423658}};
    rc.server.on("GET", "/v2/projects",
                 answerFor(listJson(nlohmann::json::array({project}), "/v2/projects")));
    rc.server.on("GET", "/v2/projects/p1/metrics/overview", answerFor(fullOverviewJson()));
    rc.server.on("GET", "/v2/projects/p1/metrics/revenue",
                 answerFor(FakeRevenueCat::revenueJson("USD", 12.5)));
    rc.server.on("GET", "/v2/projects/p1/customers",
                 answerFor(listJson(nlohmann::json::array(), "/v2/projects/p1/customers")));
    const auto take = [&lock, &taken](const std::string& token) {
        const std::lock_guard<std::mutex> guard(lock);
        taken = token;
    };
    storeTokens();
    auto backend = std::make_shared<ScriptedBackend>();
    auto model = makeModel();
    const auto minute = [&] {
        clock->advance(60);
        ASSERT_TRUE(run(model->refresh(backend, StripeReportingPeriod::today, QStringLiteral("USD"),
                                       true, clock->now())));
    };
    minute();
    ASSERT_FALSE(model->message().has_value());

    for (const std::string renewed : {"at-2", "at-3"}) {
        SCOPED_TRACE(renewed);
        take("none");
        minute();
        EXPECT_EQ(model->message(), renewingText);
        take(renewed);
        backend->client->queueFunctionResponse(tokenAnswer(renewed));
        minute();
        EXPECT_FALSE(model->message().has_value());
        EXPECT_TRUE(model->isConnected());
        EXPECT_TRUE(hasTokens());
    }
    EXPECT_EQ(backend->client->functionCalls().size(), 2U);

    take("none");
    minute();
    ASSERT_EQ(model->message(), renewingText);
    backend->client->queueFunctionError(BackendError::http(
        400, R"({"error":"REVENUECAT_TOKEN_EXCHANGE_FAILED","provider_error":"invalid_grant"})"));
    minute();
    EXPECT_FALSE(model->isConnected());
    EXPECT_EQ(model->message(), expiredText);
    EXPECT_FALSE(hasTokens());
}

// A refresh fails (RevenueCat's revenue answer cannot be read), then the grant passes its renewal
// margin with no backend to renew it: RevenueCat is not connected and needs a new connection, and
// the failure texts of the earlier refresh go. Once the grant is usable again the expired text
// goes too.
TEST_F(RevenueCatModelConnectionTest, AGrantPastItsMarginAfterAFailureClearsTheStaleTexts) {
    rc.revenueOf("p1", LoopbackReply{200, "not json"});
    storeTokens(600);
    auto model = makeModel();
    refresh(*model, true);
    ASSERT_TRUE(model->isConnected());
    ASSERT_EQ(model->revenueFailuresByProjectID().count(QStringLiteral("p1")), 1U);
    ASSERT_TRUE(model->message().has_value());
    EXPECT_EQ(RevenueCatConnectionStatus(model->state()).kind,
              RevenueCatConnectionStatus::Kind::connected);

    clock->advance(600 - 100);  // within the two minutes of renewal margin
    refresh(*model, true);
    EXPECT_FALSE(model->isConnected());
    EXPECT_EQ(model->message(), expiredText);
    EXPECT_TRUE(model->revenueFailuresByProjectID().empty());
    EXPECT_TRUE(model->metricFailuresByProjectID().empty());
    EXPECT_TRUE(model->chartFailureCodesByProjectID().empty());
    const RevenueCatConnectionStatus expired(model->state());
    EXPECT_EQ(expired.kind, RevenueCatConnectionStatus::Kind::reconnectNeeded);
    EXPECT_EQ(expired.reason(), expiredText);
    EXPECT_TRUE(hasTokens());  // nothing was refused: the grant waits for a renewal

    // Usable again (renewed, or connected anew): connected, and nothing stale is said.
    rc.healthyProject("p1");
    storeTokens(3600);
    refresh(*model, true);
    EXPECT_TRUE(model->isConnected());
    EXPECT_FALSE(model->message().has_value());
    EXPECT_TRUE(model->revenueFailuresByProjectID().empty());
    EXPECT_EQ(RevenueCatConnectionStatus(model->state()).kind,
              RevenueCatConnectionStatus::Kind::connected);
}

// A restart within a minute of the saved report: the report is fresh enough to keep, but the
// grant is read all the same, so RevenueCat is not left looking disconnected.
TEST_F(RevenueCatModelConnectionTest, RestartWithinAMinuteOfTheSavedReportReadsTheGrant) {
    storeTokens();
    refresh(*makeModel(), true);
    clock->advance(20);

    auto restarted = makeModel();
    ASSERT_TRUE(restarted->lastUpdated().has_value());
    EXPECT_FALSE(restarted->hasLoadedConnectionStatus());
    const std::size_t requests = rc.server.requestCount();
    refresh(*restarted, false);
    EXPECT_TRUE(restarted->hasLoadedConnectionStatus());
    EXPECT_TRUE(restarted->isConnected());
    EXPECT_EQ(rc.server.requestCount(), requests);  // the fresh report is not loaded again
    EXPECT_TRUE(restarted->isRevenueCurrent(StripeReportingPeriod::today, QStringLiteral("USD")));

    // The same restart after the grant was removed elsewhere: settled as not connected.
    ASSERT_TRUE(tokenStore.remove().has_value());
    auto withoutGrant = makeModel();
    refresh(*withoutGrant, false);
    EXPECT_TRUE(withoutGrant->hasLoadedConnectionStatus());
    EXPECT_FALSE(withoutGrant->isConnected());
    EXPECT_EQ(withoutGrant->message(), connectText);
    EXPECT_EQ(diagnosticsCount(), 0U);
}

// A model that goes away while its loads read the grant from the keyring (a test's end, the
// application quitting): each load ends at the keyring's answer without touching the model or
// its grant, and asks RevenueCat nothing.
TEST_F(RevenueCatModelConnectionTest, LoadsWaitingForTheKeyringEndWithoutAModelThatIsGone) {
    storeTokens();
    auto model = makeModel();
    // The keyring's worker stays busy until the model is gone.
    std::binary_semaphore busy(0);
    QFuture<bool> held = keychainWorker->start([&busy] {
        busy.acquire();
        return true;
    });
    QCoro::Task<> status = model->loadConnectionStatus(nullptr, clock->now());
    QCoro::Task<> report = model->refresh(nullptr, StripeReportingPeriod::today,
                                          QStringLiteral("USD"), true, clock->now());
    QCoro::Task<> activity =
        model->refreshActivities(nullptr, true, PurchaseRefreshOrigin::automatic, clock->now());
    model.reset();
    busy.release();
    EXPECT_TRUE(run(std::move(status)));
    EXPECT_TRUE(run(std::move(report)));
    EXPECT_TRUE(run(std::move(activity)));
    drainWorker(*keychainWorker);
    EXPECT_EQ(rc.server.requestCount(), 0U);
}

}  // namespace
}  // namespace vk::test
