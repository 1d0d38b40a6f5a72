// What becomes of the RevenueCat grant when RevenueCat answers 401 for a token this computer
// believed fresh (a wall clock set back makes an expired token look fresh): the token counts as
// expired and the grant stays for its renewal; the grant goes only when that renewal is refused or
// the token it gave is refused too. And a token obtained in this run expires on the monotonic
// clock, whatever the wall clock says since.

#include "models/revenuecat/RevenueCatGrant.h"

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
// (the backend unreachable) keeps it for the next read, which renews.
TEST_F(RevenueCatGrantTest, ARenewalAfterARefusalEndsTheGrantOnlyWhenRefused) {
    ASSERT_EQ(read(), QStringLiteral("at-1"));
    refuse(QStringLiteral("at-1"));

    backend->queueFunctionError(BackendError::of(BackendErrorKind::relay));
    auto failed = runTask(grant.loadTokens(backend, clock->now()));
    ASSERT_TRUE(failed.has_value());
    EXPECT_FALSE(failed->has_value());
    EXPECT_EQ(storedAccess(), QStringLiteral("at-1"));

    backend->queueFunctionError(refusedRenewal);
    EXPECT_EQ(read(), std::nullopt);
    EXPECT_EQ(storedAccess(), std::nullopt);
    EXPECT_EQ(grant.noGrantReason(), RevenueCatReportingError::unauthorized);
}

// With no backend to renew it, a refused token is an expired one: no token is handed out, the
// access reads as expired, and the grant stays for a renewal.
TEST_F(RevenueCatGrantTest, WithoutABackendARefusedTokenIsExpiredAndTheGrantKept) {
    ASSERT_EQ(read(false), QStringLiteral("at-1"));
    refuse(QStringLiteral("at-1"));
    EXPECT_EQ(read(false), std::nullopt);
    EXPECT_EQ(grant.noGrantReason(), RevenueCatReportingError::unauthorized);
    EXPECT_EQ(storedAccess(), QStringLiteral("at-1"));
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
