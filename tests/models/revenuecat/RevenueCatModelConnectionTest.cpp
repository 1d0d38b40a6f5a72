// The connection states of the RevenueCat model as a new user meets them: never connected,
// connected, refused by RevenueCat, and a grant whose token nothing can renew in time. For each:
// the texts the report, the metric cards and the activity views show, what the diagnostics store
// records, and whether the stored grant survives. Then the connection state after a restart
// within a minute of the saved report.

#include "ModelTestSupport.h"

#include "reporting/RevenueCatConnectionStatus.h"

#include <semaphore>

namespace vk::test {
namespace {

using test::LoopbackReply;

const QString connectText = QStringLiteral("Connect RevenueCat to include its data.");
const QString expiredText =
    QStringLiteral("RevenueCat access expired. Reconnect RevenueCat to continue.");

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
        // RevenueCat refuses the token this computer believed fresh: the one refusal is
        // recorded and the token counts as expired. No backend can renew it, so every later load
        // says the access expired without asking or recording again; the grant stays for a
        // renewal.
        {"expired",
         [this] {
             storeTokens();
             rc.projectsReply(LoopbackReply{401, R"({"type":"authentication_error"})"});
         },
         false, expiredText, 1, true},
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
        if (c.connected) {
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

TEST_F(RevenueCatModelConnectionTest, ReconnectingAfterARefusalClearsTheExpiredText) {
    storeTokens();
    rc.projectsReply(LoopbackReply{401, "{}"});
    auto model = makeModel();
    refresh(*model, true);
    ASSERT_EQ(model->message(), expiredText);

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
