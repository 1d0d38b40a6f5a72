// What becomes of the RevenueCat grant when RevenueCat answers 401 for a token this computer
// believed fresh (a wall clock set back makes an expired token look fresh): the token counts as
// expired and the grant stays for its renewal, or, where nothing can renew it, RevenueCat is asked
// again with it; the grant goes only when that renewal is refused or the token it gave is refused
// before RevenueCat ever took it. And a token obtained in this run expires on the monotonic
// clock, whatever the wall clock says since.

#include "models/revenuecat/RevenueCatGrant.h"

#include "common/Eventually.h"
#include "common/FakeBackendClient.h"
#include "common/TaskRunner.h"
#include "platform/InMemoryKeychain.h"
#include "platform/KeychainWorker.h"
#include "revenuecat/RevenueCatOAuthTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

namespace vk {
namespace {

using test::FakeBackendClient;
using test::runTask;

const QString scopes = QStringLiteral(
    "project_configuration:projects:read project_configuration:apps:read "
    "charts_metrics:charts:read charts_metrics:overview:read "
    "customer_information:customers:read customer_information:subscriptions:read");

QByteArray tokenAnswer(const std::string& access, const std::string& refresh, int expiresIn) {
    return QByteArray::fromStdString(nlohmann::json{
        {"access_token", access},
        {"token_type", "Bearer"},
        {"expires_in", expiresIn},
        {"refresh_token", refresh},
        {"scope", scopes.toStdString()}}.dump());
}

const BackendError refusedRenewal = BackendError::http(
    400, R"({"error":"REVENUECAT_TOKEN_EXCHANGE_FAILED","provider_error":"invalid_grant"})");

class RevenueCatGrantTest : public ::testing::Test {
protected:
    // The stored grant: its access token "at-1" expires in an hour by the wall clock.
    RevenueCatGrantTest() {
        EXPECT_TRUE(
            store.save({QStringLiteral("at-1"), QStringLiteral("rt-1"), t0().addSecs(3600), scopes})
                .has_value());
    }

    static QDateTime t0() { return test::t0; }

    // The access token a read hands out; none when it found no usable grant.
    std::optional<QString> read(bool withBackend = true) {
        auto result = runTask(grant.loadTokens(withBackend ? backend : nullptr, clock->now()));
        if (!result || !*result) {
            ADD_FAILURE() << "the read failed";
            return std::nullopt;
        }
        return **result ? std::optional((**result)->accessToken) : std::nullopt;
    }
    void refuse(const QString& token) {
        EXPECT_TRUE(test::runVoidTask(grant.forgetAfterUnauthorized(token)));
    }
    std::optional<QString> storedAccess() const {
        const auto loaded = store.load();
        return loaded && *loaded ? std::optional((*loaded)->accessToken) : std::nullopt;
    }

    std::shared_ptr<InMemoryKeychain> keychain = std::make_shared<InMemoryKeychain>();
    KeychainRevenueCatTokenStore store{keychain, std::make_shared<KeychainWorker>(),
                                       QStringLiteral("vk-test.grant"),
                                       QString(KeychainRevenueCatTokenStore::tokensAccount)};
    CallbackUrlRouter router;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(t0());
    std::shared_ptr<RevenueCatOAuthService> service = std::make_shared<RevenueCatOAuthService>(
        store, &router, [](const QUrl&) { return false; }, clock);
    RevenueCatGrant grant{service, store, nullptr};
    std::shared_ptr<FakeBackendClient> backend = std::make_shared<FakeBackendClient>();
};

TEST_F(RevenueCatGrantTest, ATokenBelievedFreshAndRefusedIsRenewedAndTheGrantKept) {
    ASSERT_EQ(read(), QStringLiteral("at-1"));
    refuse(QStringLiteral("at-1"));
    EXPECT_EQ(storedAccess(), QStringLiteral("at-1"));
    EXPECT_TRUE(backend->functionCalls().empty());

    backend->queueFunctionResponse(tokenAnswer("at-2", "rt-2", 3600));
    EXPECT_EQ(read(), QStringLiteral("at-2"));
    ASSERT_EQ(backend->functionCalls().size(), 1U);
    EXPECT_EQ(storedAccess(), QStringLiteral("at-2"));

    // The refused token's own late answers change nothing more.
    refuse(QStringLiteral("at-1"));
    EXPECT_EQ(read(), QStringLiteral("at-2"));
    EXPECT_EQ(backend->functionCalls().size(), 1U);
    EXPECT_EQ(storedAccess(), QStringLiteral("at-2"));
}

TEST_F(RevenueCatGrantTest, TheTokenRenewedAfterARefusalRefusedTooEndsTheGrant) {
    ASSERT_EQ(read(), QStringLiteral("at-1"));
    refuse(QStringLiteral("at-1"));
    backend->queueFunctionResponse(tokenAnswer("at-2", "rt-2", 3600));
    ASSERT_EQ(read(), QStringLiteral("at-2"));

    refuse(QStringLiteral("at-2"));
    EXPECT_EQ(storedAccess(), std::nullopt);
    EXPECT_EQ(read(), std::nullopt);
    EXPECT_EQ(grant.noGrantReason(), RevenueCatReportingError::unauthorized);
}

// The renewal after a refusal fails: refused by RevenueCat, the grant goes; a failure on the way
// (the backend unreachable) keeps it, RevenueCat is asked again with the refused token, and the
// next read renews.
TEST_F(RevenueCatGrantTest, ARenewalAfterARefusalEndsTheGrantOnlyWhenRefused) {
    ASSERT_EQ(read(), QStringLiteral("at-1"));
    refuse(QStringLiteral("at-1"));

    backend->queueFunctionError(BackendError::of(BackendErrorKind::relay));
    EXPECT_EQ(read(), QStringLiteral("at-1"));
    EXPECT_EQ(backend->functionCalls().size(), 1U);
    EXPECT_EQ(storedAccess(), QStringLiteral("at-1"));

    refuse(QStringLiteral("at-1"));
    backend->queueFunctionError(refusedRenewal);
    EXPECT_EQ(read(), std::nullopt);
    EXPECT_EQ(storedAccess(), std::nullopt);
    EXPECT_EQ(grant.noGrantReason(), RevenueCatReportingError::unauthorized);
}

// Nothing renews a refused token (no backend, or one that cannot be reached): every read hands
// it out again while it outlives the renewal margin, and the grant stays, through any number of
// refusals. Once RevenueCat takes it again it is an ordinary token: no renewal is tried for it.
// Past the margin it has expired like any token nothing renews. The same after a restart (a new
// grant on the stored tokens): the first refusal is judged afresh.
TEST_F(RevenueCatGrantTest, ARefusedTokenNothingRenewsIsAskedAgainWhileItLasts) {
    for (const bool reachable : {false, true}) {
        SCOPED_TRACE(reachable ? "an unreachable backend" : "no backend");
        keychain->clear();
        ASSERT_TRUE(store
                        .save({QStringLiteral("at-1"), QStringLiteral("rt-1"),
                               clock->now().addSecs(3600), scopes})
                        .has_value());
        for (int launch = 0; launch < 2; ++launch) {
            SCOPED_TRACE(launch);
            auto restartedService = std::make_shared<RevenueCatOAuthService>(
                store, &router, [](const QUrl&) { return false; }, clock);
            RevenueCatGrant restarted{restartedService, store, nullptr};
            const auto readOnce = [&]() -> std::optional<QString> {
                auto result =
                    runTask(restarted.loadTokens(reachable ? backend : nullptr, clock->now()));
                if (!result || !*result) {
                    ADD_FAILURE() << "the read failed";
                    return std::nullopt;
                }
                return **result ? std::optional((**result)->accessToken) : std::nullopt;
            };
            const std::size_t calls = backend->functionCalls().size();
            ASSERT_EQ(readOnce(), QStringLiteral("at-1"));
            for (int refusal = 0; refusal < 3; ++refusal) {
                EXPECT_TRUE(restarted.keptAfterUnauthorized(QStringLiteral("at-1")));
                EXPECT_TRUE(
                    test::runVoidTask(restarted.forgetAfterUnauthorized(QStringLiteral("at-1"))));
                clock->advance(60);
                EXPECT_EQ(readOnce(), QStringLiteral("at-1"));
                EXPECT_EQ(storedAccess(), QStringLiteral("at-1"));
            }
            // An unreachable backend was asked to renew at each read after a refusal.
            EXPECT_EQ(backend->functionCalls().size(), calls + (reachable ? 3U : 0U));

            restarted.accepted(QStringLiteral("at-1"));
            EXPECT_EQ(readOnce(), QStringLiteral("at-1"));
            EXPECT_EQ(backend->functionCalls().size(), calls + (reachable ? 3U : 0U));
        }

        // Refused again, and then past its margin: nothing renews it, so it has expired.
        refuse(QStringLiteral("at-1"));
        clock->advance(3600);
        if (reachable) {
            auto failed = runTask(grant.loadTokens(backend, clock->now()));
            ASSERT_TRUE(failed.has_value());
            EXPECT_FALSE(failed->has_value());
        } else {
            EXPECT_EQ(read(false), std::nullopt);
            EXPECT_EQ(grant.noGrantReason(), RevenueCatReportingError::unauthorized);
        }
        EXPECT_EQ(storedAccess(), QStringLiteral("at-1"));
        clock->advance(-3600);
    }
}

// A read renewing a refused token through a backend out of reach while another load sees
// RevenueCat take the token again: the read hands the token out, now an ordinary one, rather than
// failing for the renewal it no longer needs.
TEST_F(RevenueCatGrantTest, ARefusedTokenTakenAgainDuringAFailedRenewalIsHandedOut) {
    ASSERT_EQ(read(), QStringLiteral("at-1"));
    refuse(QStringLiteral("at-1"));
    backend->hold();
    QCoro::Task<RevenueCatGrant::Tokens> renewing = grant.loadTokens(backend, clock->now());
    ASSERT_TRUE(test::eventually([this] { return backend->heldCallCount() == 1; }));
    grant.accepted(QStringLiteral("at-1"));
    backend->release();
    auto result = runTask(std::move(renewing));
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->has_value());
    ASSERT_TRUE(result->value().has_value());
    EXPECT_EQ(result->value()->accessToken, QStringLiteral("at-1"));
    EXPECT_EQ(read(), QStringLiteral("at-1"));
    EXPECT_EQ(backend->functionCalls().size(), 1U);
}

// The token renewal gave after a refusal, once RevenueCat has taken it, is an ordinary token: a
// later refusal of it is renewed again rather than ending the grant.
TEST_F(RevenueCatGrantTest, TheRenewedTokenOnceTakenIsRenewedAgainAfterALaterRefusal) {
    ASSERT_EQ(read(), QStringLiteral("at-1"));
    refuse(QStringLiteral("at-1"));
    backend->queueFunctionResponse(tokenAnswer("at-2", "rt-2", 3600));
    ASSERT_EQ(read(), QStringLiteral("at-2"));
    EXPECT_FALSE(grant.keptAfterUnauthorized(QStringLiteral("at-2")));

    grant.accepted(QStringLiteral("at-2"));
    EXPECT_TRUE(grant.keptAfterUnauthorized(QStringLiteral("at-2")));
    refuse(QStringLiteral("at-2"));
    EXPECT_EQ(storedAccess(), QStringLiteral("at-2"));
    backend->queueFunctionResponse(tokenAnswer("at-3", "rt-3", 3600));
    EXPECT_EQ(read(), QStringLiteral("at-3"));
    EXPECT_EQ(backend->functionCalls().size(), 2U);

    // at-3 is refused before RevenueCat took it: the grant goes.
    refuse(QStringLiteral("at-3"));
    EXPECT_EQ(storedAccess(), std::nullopt);
    EXPECT_EQ(read(), std::nullopt);
}

// Granted while the wall clock ran two hours fast, then set right: the wall clock says the token
// has two hours more than it has. Its lifetime is counted on the monotonic clock too, so it is
// renewed 120 s before RevenueCat expires it, as with no step.
TEST_F(RevenueCatGrantTest, AWallClockSetBackCannotMakeATokenObtainedHereLookFresh) {
    clock->stepWall(2 * 3600);
    clock->advance(3600);  // at-1 is expired by every clock
    backend->queueFunctionResponse(tokenAnswer("at-2", "rt-2", 3600));
    ASSERT_EQ(read(), QStringLiteral("at-2"));

    clock->stepWall(-2 * 3600);
    clock->advance(3600 - 121);
    EXPECT_EQ(read(), QStringLiteral("at-2"));
    clock->advance(2);
    backend->queueFunctionResponse(tokenAnswer("at-3", "rt-3", 3600));
    EXPECT_EQ(read(), QStringLiteral("at-3"));
    EXPECT_EQ(backend->functionCalls().size(), 2U);
    EXPECT_EQ(storedAccess(), QStringLiteral("at-3"));
}

}  // namespace
}  // namespace vk
