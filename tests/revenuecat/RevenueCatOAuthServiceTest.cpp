/*
 * Drives a RevenueCatOAuthService through connecting, renewing and disconnecting, with a queued
 * fake backend, an in-memory keychain, a fixed clock and a scripted browser around it. A connect
 * asks the backend for the configuration, opens the authorisation page, waits for the callback
 * through the router, then exchanges the code and stores the grant. The fixture owns these parts,
 * and a test sets the stored grant, the queued answers and the browser's behaviour before starting
 * the service. Answers are used up in the order they were queued, so the configuration goes in
 * before the token answer. Coroutine helpers hold the backend's calls to arrange overlaps between
 * renewals, or between a renewal and a disconnect.
 */
#include "revenuecat/RevenueCatOAuthService.h"

#include "common/FakeBackendClient.h"
#include "common/TaskRunner.h"
#include "platform/InMemoryKeychain.h"
#include "revenuecat/Pkce.h"
#include "revenuecat/RevenueCatOAuthFlow.h"
#include "revenuecat/RevenueCatOAuthTestSupport.h"

#include <QTimeZone>
#include <QTimer>
#include <QUrlQuery>

#include <QCoroTimer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vk::test {
namespace {

using json = nlohmann::json;
using Stage = RevenueCatOAuthService::ConnectStage;
using ServiceError = RevenueCatOAuthServiceError;
using Kind = RevenueCatOAuthServiceError::Kind;
using Operation = InMemoryKeychain::Operation;
using test::FakeBackendClient;
using test::runTask;

// Six scopes, separated by single spaces. tokenAnswer sends this text by default and grant expects
// the same text, so a token answer and its expected grant compare equal only while both use it.
const std::string allScopes =
    "project_configuration:projects:read project_configuration:apps:read "
    "charts_metrics:charts:read charts_metrics:overview:read "
    "customer_information:customers:read customer_information:subscriptions:read";

// The defaults describe a grant that is accepted. Failure cases change one argument, such as a
// lifetime of 0 or a scope text with only one of the six scopes.
QByteArray tokenAnswer(const std::string& access, const std::string& refresh, int expiresIn = 3600,
                       const std::string& scope = allScopes) {
    return QByteArray::fromStdString(json{
        {"access_token", access},
        {"token_type", "Bearer"},
        {"expires_in", expiresIn},
        {"refresh_token", refresh},
        {"scope", scope}}.dump());
}

// The default redirect is also the address openBrowser comes back to, where it is written out
// again. Changing one without the other would send the callback to a different address than the
// one configured.
QByteArray configurationAnswer(const std::string& redirect = "vembakrolt://revenuecat/oauth",
                               const std::string& method = "basic",
                               const std::string& clientID = "rc-client") {
    return QByteArray::fromStdString(json{
        {"client_id", clientID},
        {"redirect_uri", redirect},
        {"token_auth_method", method}}.dump());
}

// Serialises a record as the body of a failed HTTP answer, the form in which the backend reports
// its error code.
QByteArray failureBody(const json& body) {
    return QByteArray::fromStdString(body.dump());
}

// Builds the expected grant with an absolute expiry, so callers add the answer's lifetime to the
// time they expect the service to count from: 3600 seconds at t0 becomes t0 + 3600 s.
RevenueCatOAuthTokens grant(const QString& access, const QString& refresh, QDateTime expiresAt) {
    return {access, refresh, std::move(expiresAt), QString::fromStdString(allScopes)};
}

// A call without a body is parsed as empty text, which makes json::parse throw. The test then
// fails on the exception instead of comparing against an empty record.
json bodyOf(const FakeBackendClient::FunctionCall& call) {
    return json::parse(call.options.body.value_or(QByteArray()).toStdString());
}

// How the browser behaves once the service opens the authorisation page.
enum class Browser {
    returnsCode,        // comes back with a code and the right state
    returnsDenial,      // comes back with error=access_denied and the right state
    returnsStaleFirst,  // older tabs come back first (someone else's state), then the right one
    userCancels,        // the user gives up (the connection view's cancel)
    failsToOpen,        // no browser could be started
    staysOpen,          // never comes back
};

class RevenueCatOAuthServiceTest : public ::testing::Test {
protected:
    // The members are already initialised when the constructor body runs, so the service can be
    // given the store, the router and the clock here.
    RevenueCatOAuthServiceTest() { makeService(); }

    // Replaces the service with one that has other options but the same store, router and clock.
    // Call it before connecting: the browser callback and the test helpers go through the service
    // member and so reach the new instance.
    void makeService(RevenueCatOAuthService::Options options = {}) {
        service = std::make_unique<RevenueCatOAuthService>(
            store, &router, [this](const QUrl& url) { return openBrowser(url); }, clock, options);
    }

    // Plays the browser. It runs inside the service's connect, notes what was opened, and queues
    // the answer on the event loop instead of delivering it at once, so the service gets its
    // return value before a callback or a cancel arrives. The return value says whether a browser
    // was started.
    bool openBrowser(const QUrl& url) {
        openedUrls.push_back(url);
        // Taken at this moment because the anchor goes back to the application's window once the
        // connect has ended.
        anchorWhileOpen = service->presentationAnchor();
        // Nothing is queued for this case: the false return alone has to end the connect.
        if (browser == Browser::failsToOpen) {
            return false;
        }
        // Read in its percent-encoded form, so that it can be pasted into the callback as it is. A
        // decoded value could hold characters that would change the meaning of the new query.
        const QString state = QUrlQuery(url).queryItemValue(u"state"_qs, QUrl::FullyEncoded);
        QByteArray callback = "vembakrolt://revenuecat/oauth?";
        switch (browser) {
            case Browser::returnsCode:
                callback += "code=the-code&state=" + state.toLatin1();
                break;
            case Browser::returnsDenial:
                callback += "error=access_denied&state=" + state.toLatin1();
                break;
            case Browser::returnsStaleFirst:
                // Callbacks that are not this connect's (earlier pages granting and denying, no
                // state, a second state), then this one's.
                for (const QByteArray& stale :
                     {QByteArray("code=stale-code&state=older-state"),
                      QByteArray("error=access_denied&state=older"),
                      QByteArray("code=no-state-at-all"),
                      QByteArray("code=c&state=") + state.toLatin1() + "&state=older-state"}) {
                    // The text is captured by value, since the loop's list is gone by the time the
                    // timer fires. These timers are queued before the matching callback's, so the
                    // service meets the stale ones while it is still waiting.
                    QTimer::singleShot(0, [this, stale] {
                        router.route(QByteArray("vembakrolt://revenuecat/oauth?") + stale);
                    });
                }
                callback += "code=the-code&state=" + state.toLatin1();
                break;
            case Browser::userCancels:
                // Cancelling from the event loop reaches the service once it is waiting for the
                // callback, the point at which a user could press cancel.
                QTimer::singleShot(0, [this] { service->cancelAuthorization(); });
                return true;
            // A browser that fails to open has already returned above. Naming it here lets the
            // switch cover each enumerator without a default branch.
            case Browser::failsToOpen:
            case Browser::staysOpen:
                return true;
        }
        // The browser comes back later, through the router, as the scheme handler would.
        QTimer::singleShot(0, [this, callback] { router.route(callback); });
        return true;
    }

    // Runs one connect to its end and records the stages it reports. The optional from runTask
    // tells whether the coroutine finished at all, the inner result whether the connect succeeded.
    RevenueCatOAuthService::Result<RevenueCatOAuthTokens> connect() {
        // Cleared first, so that the list holds the stages of this connect alone.
        stages.clear();
        auto result =
            runTask(service->connect(backend, [this](Stage stage) { stages.push_back(stage); }));
        if (!result) {
            // An unfinished connect fails the test here. The error returned next only gives the
            // caller something to look at, so a test that expects authorizationFailed still cannot
            // pass by way of a hang.
            ADD_FAILURE() << "connect did not finish";
            return std::unexpected(ServiceError::of(Kind::authorizationFailed));
        }
        return std::move(*result);
    }

    // Success with an empty optional means that there was no grant to return. A time is passed in
    // because expiry is judged against the caller's `now`, not against the fixture's clock.
    RevenueCatOAuthService::Result<std::optional<RevenueCatOAuthTokens>> refresh(QDateTime now) {
        auto result = runTask(service->refreshIfNeeded(backend, std::move(now)));
        if (!result) {
            // As in connect, the recorded failure is what counts, and the cancelled error merely
            // fills the return value.
            ADD_FAILURE() << "refreshIfNeeded did not finish";
            return std::unexpected(BackendError::of(BackendErrorKind::cancelled));
        }
        return std::move(*result);
    }

    // Reads the keychain directly, past the service, so tests compare what was really saved. A
    // failed load is recorded as a test failure and then reads as nothing stored.
    std::optional<RevenueCatOAuthTokens> stored() const {
        const auto loaded = store.load();
        EXPECT_TRUE(loaded.has_value());
        return loaded ? *loaded : std::nullopt;
    }

    // Must stay above the store, whose initialiser uses it: members are initialised in the order
    // of their declaration. Tests also reach through it to make single keychain operations fail.
    std::shared_ptr<InMemoryKeychain> keychain = std::make_shared<InMemoryKeychain>();
    KeychainRevenueCatTokenStore store{keychain, std::make_shared<KeychainWorker>(),
                                       u"vk-test.oauth-service"_qs,
                                       QString(KeychainRevenueCatTokenStore::tokensAccount)};
    // Shared by both sides of the hand-off: the service waits on it for its callback and
    // openBrowser routes into it. A pending claim count of 0 after a connect shows that the wait
    // was given up properly.
    CallbackUrlRouter router;
    // Stands at t0, which is why a connect that receives a lifetime of 3600 seconds is expected to
    // store t0 + 3600 s.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(t0);
    std::shared_ptr<FakeBackendClient> backend = std::make_shared<FakeBackendClient>();
    // Chosen by a test before it connects. Left alone, the browser comes back with a code.
    Browser browser = Browser::returnsCode;
    std::vector<QUrl> openedUrls;
    QObject* anchorWhileOpen = nullptr;
    std::vector<Stage> stages;
    // Declared last and therefore destroyed first, while the router it points to and the members
    // its browser callback uses still exist.
    std::unique_ptr<RevenueCatOAuthService> service;
};

// The path without failures, checked from three sides: the returned and stored grant, the address
// the browser was given, and the two backend calls.
TEST_F(RevenueCatOAuthServiceTest, ConnectAuthorizesExchangesAndStoresTheGrant) {
    backend->queueFunctionResponse(configurationAnswer());
    backend->queueFunctionResponse(tokenAnswer("at-new", "rt-new"));

    const auto connected = connect();
    ASSERT_TRUE(connected.has_value()) << ::testing::PrintToString(connected.error());

    EXPECT_EQ(stages, (std::vector{Stage::preparing, Stage::authorizing, Stage::exchanging}));
    // The lifetime in the answer is relative. The service turns it into a time by adding it to the
    // clock: t0 plus 3600 seconds.
    const auto expected = grant(u"at-new"_qs, u"rt-new"_qs, t0.addSecs(3600));
    EXPECT_TRUE(*connected == expected);
    EXPECT_TRUE(stored() == expected);
    EXPECT_FALSE(service->isAuthorizing());
    EXPECT_EQ(router.pendingClaimCount(), 0);

    // The browser was sent to RevenueCat with the configured client; the exchange carries the
    // verifier whose challenge that page received.
    ASSERT_EQ(openedUrls.size(), 1U);
    const QUrlQuery authorizationQuery(openedUrls[0]);
    EXPECT_EQ(openedUrls[0].host().toStdString(), "api.revenuecat.com");
    EXPECT_EQ(authorizationQuery.queryItemValue(u"client_id"_qs).toStdString(), "rc-client");

    const auto& calls = backend->functionCalls();
    ASSERT_EQ(calls.size(), 2U);
    for (const auto& call : calls) {
        EXPECT_EQ(call.name.toStdString(), "revenuecat-oauth");
        // The function name is the only routing a call carries. Method, region, time-out, query
        // and headers stay at their defaults, and what distinguishes the calls is the action in
        // the body.
        EXPECT_FALSE(call.options.method || call.options.region || call.options.timeout);
        EXPECT_TRUE(call.options.query.isEmpty() && call.options.headers.isEmpty());
    }
    EXPECT_EQ(bodyOf(calls[0]), (json{{"action", "configuration"}}));
    const json exchange = bodyOf(calls[1]);
    // Action, code, redirect and verifier are the four fields. Fixing the number makes a field
    // added by accident fail the test.
    EXPECT_EQ(exchange.size(), 4U);
    EXPECT_EQ(exchange.value("action", ""), "exchange");
    EXPECT_EQ(exchange.value("code", ""), "the-code");
    EXPECT_EQ(exchange.value("redirect_uri", ""), "vembakrolt://revenuecat/oauth");
    // The verifier is random to the test, so it is checked by its relation: hashing it again must
    // give the challenge that was sent in the authorisation address.
    const QString verifier = QString::fromStdString(exchange.value("code_verifier", ""));
    EXPECT_EQ(pkce::codeChallenge(verifier),
              authorizationQuery.queryItemValue(u"code_challenge"_qs));
}

// A callback whose state is not this connect's (a tab left open by an earlier connect) neither
// completes nor aborts it: the wait goes on until this connect's own callback comes.
TEST_F(RevenueCatOAuthServiceTest, CallbacksOfOtherConnectsAreIgnored) {
    backend->queueFunctionResponse(configurationAnswer());
    backend->queueFunctionResponse(tokenAnswer("at-new", "rt-new"));
    browser = Browser::returnsStaleFirst;

    const auto connected = connect();
    ASSERT_TRUE(connected.has_value()) << ::testing::PrintToString(connected.error());
    // Call 0 fetched the configuration and call 1 is the exchange. Its code shows which callback
    // was accepted, since the stale ones carried other codes.
    EXPECT_EQ(bodyOf(backend->functionCalls().at(1)).value("code", ""), "the-code");
    EXPECT_TRUE(stored() == grant(u"at-new"_qs, u"rt-new"_qs, t0.addSecs(3600)));
    EXPECT_EQ(router.pendingClaimCount(), 0);
}

// One row of the failure table. An empty `exchange` means that the connect must end before the
// exchange call, and `stages` lists what it reports until then, so the last entry is the step that
// fails.
struct ConnectCase {
    const char* name;
    BackendResult<BackendFunctionResponse> configuration;
    Browser browser;
    std::optional<BackendResult<BackendFunctionResponse>> exchange;
    RevenueCatOAuthFailure expected;
    std::vector<Stage> stages;

    // GoogleTest finds this by argument-dependent lookup and shows the row's name in its messages
    // instead of dumping the struct's bytes.
    friend void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }
};

// An answer with status 200, for rows and cases that fail through the content of the body rather
// than through the call.
BackendFunctionResponse ok(QByteArray body) {
    return {200, {}, std::move(body)};
}

// WithParamInterface adds GetParam to the existing fixture. TestWithParam would bring in a second
// ::testing::Test base next to the one the fixture already has.
class RevenueCatOAuthConnectFailureTest : public RevenueCatOAuthServiceTest,
                                          public ::testing::WithParamInterface<ConnectCase> {};

// Besides the error itself, each row checks that a failed connect leaves no trace: the grant from
// before is still stored, no authorisation is under way and no claim is left in the router.
TEST_P(RevenueCatOAuthConnectFailureTest, FailsAtItsStepAndKeepsTheEarlierGrant) {
    const ConnectCase& c = GetParam();
    const auto earlier = grant(u"at-old"_qs, u"rt-old"_qs, t0.addSecs(86400));
    ASSERT_TRUE(store.save(earlier).has_value());
    backend->queueFunctionResult(c.configuration);
    // Queued only for rows that get that far, after the configuration because answers are handed
    // out in order.
    if (c.exchange) {
        backend->queueFunctionResult(*c.exchange);
    }
    browser = c.browser;

    const auto connected = connect();
    ASSERT_FALSE(connected.has_value()) << "connected";
    EXPECT_EQ(connected.error(), c.expected);
    EXPECT_EQ(stages, c.stages);
    // Rows that stop earlier must make just the configuration call. A second one would mean that
    // the service tried an exchange without a usable code.
    EXPECT_EQ(backend->functionCalls().size(), c.exchange ? 2U : 1U);
    EXPECT_TRUE(stored() == earlier);
    EXPECT_FALSE(service->isAuthorizing());
    EXPECT_EQ(router.pendingClaimCount(), 0);
}

// The possible stage lists, each one a prefix of the next, named after the stage in which the
// connect stops.
const std::vector<Stage> uptoPreparing{Stage::preparing};
const std::vector<Stage> uptoAuthorizing{Stage::preparing, Stage::authorizing};
const std::vector<Stage> allStages{Stage::preparing, Stage::authorizing, Stage::exchanging};

INSTANTIATE_TEST_SUITE_P(
    Table, RevenueCatOAuthConnectFailureTest,
    ::testing::Values(
        ConnectCase{"configurationCallFails", std::unexpected(BackendError::http(500, "{}")),
                    Browser::returnsCode, std::nullopt,
                    ServiceError::of(Kind::configurationRequestFailed), uptoPreparing},
        ConnectCase{"configurationUnreadable", ok("{\"client_id\":\"rc-client\"}"),
                    Browser::returnsCode, std::nullopt,
                    ServiceError::of(Kind::invalidConfiguration), uptoPreparing},
        ConnectCase{"authMethodInOtherCase",
                    ok(configurationAnswer("vembakrolt://revenuecat/oauth", "Basic")),
                    Browser::returnsCode, std::nullopt,
                    ServiceError::of(Kind::invalidConfiguration), uptoPreparing},
        ConnectCase{"redirectWithExplicitPort",
                    ok(configurationAnswer("https://example.com:8443/cb")), Browser::returnsCode,
                    std::nullopt, ServiceError::of(Kind::invalidConfiguration), uptoPreparing},
        ConnectCase{"emptyClientID",
                    ok(configurationAnswer("vembakrolt://revenuecat/oauth", "basic", "")),
                    Browser::returnsCode, std::nullopt, RevenueCatOAuthError::invalidClientID,
                    uptoPreparing},
        ConnectCase{"browserFailsToOpen", ok(configurationAnswer()), Browser::failsToOpen,
                    std::nullopt, ServiceError::of(Kind::authorizationFailed), uptoAuthorizing},
        ConnectCase{"userCancels", ok(configurationAnswer()), Browser::userCancels, std::nullopt,
                    ServiceError::of(Kind::userCancelled), uptoAuthorizing},
        ConnectCase{"accessDenied", ok(configurationAnswer()), Browser::returnsDenial, std::nullopt,
                    ServiceError::of(Kind::authorizationDenied), uptoAuthorizing},
        ConnectCase{"exchangeUnauthorized", ok(configurationAnswer()), Browser::returnsCode,
                    std::unexpected(BackendError::http(401, "{\"error\":\"UNAUTHORIZED\"}")),
                    ServiceError::of(Kind::sessionExpired), allStages},
        ConnectCase{"grantLacksAScope", ok(configurationAnswer()), Browser::returnsCode,
                    ok(tokenAnswer("at", "rt", 3600, "charts_metrics:charts:read")),
                    ServiceError::scopeMismatch({}, {}), allStages},
        ConnectCase{"tokenAnswerOutOfBounds", ok(configurationAnswer()), Browser::returnsCode,
                    ok(tokenAnswer("at", "rt", 0)), ServiceError::of(Kind::invalidTokenResponse),
                    allStages}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The browser hand-off belongs to the window the connection was started from while it runs;
// otherwise to the application's active or main window; with neither, to a window the service
// makes and keeps.
TEST_F(RevenueCatOAuthServiceTest, PresentationAnchorIsTheStartingWindowElseTheApplications) {
    // Plain objects serve as windows here, since only the identity of the pointers is compared.
    QObject applicationWindow;
    QObject startedFrom;
    QObject* named = nullptr;
    RevenueCatOAuthService::Options options;
    // The lambda reads `named` at each call, so assigning it later changes the application's
    // window without building a new service.
    options.applicationWindow = [&named] { return named; };
    makeService(options);

    QObject* own = service->presentationAnchor();
    ASSERT_NE(own, nullptr);
    // Asking again must give the same object, not another new window.
    EXPECT_EQ(service->presentationAnchor(), own);
    named = &applicationWindow;
    EXPECT_EQ(service->presentationAnchor(), &applicationWindow);

    backend->queueFunctionResult(ok(configurationAnswer()));
    browser = Browser::userCancels;
    // Calls the service directly because the fixture's connect passes no starting window. The
    // result has two layers: the first assertion checks that the coroutine finished, the second
    // that the connect failed.
    const auto connected = runTask(service->connect(backend, {}, &startedFrom));
    ASSERT_TRUE(connected.has_value());
    ASSERT_FALSE(connected->has_value());
    EXPECT_EQ(connected->error(), RevenueCatOAuthFailure(ServiceError::of(Kind::userCancelled)));
    EXPECT_EQ(anchorWhileOpen, &startedFrom);
    // With the connect over, the starting window no longer counts and the application's window is
    // chosen again.
    EXPECT_EQ(service->presentationAnchor(), &applicationWindow);
}

TEST_F(RevenueCatOAuthServiceTest, BrowserThatNeverComesBackTimesOut) {
    RevenueCatOAuthService::Options options;
    // Short enough to keep the test quick. The service is rebuilt because options are given at
    // construction.
    options.authorizationTimeout = std::chrono::milliseconds(50);
    makeService(options);
    backend->queueFunctionResponse(configurationAnswer());
    browser = Browser::staysOpen;

    const auto connected = connect();
    ASSERT_FALSE(connected.has_value());
    EXPECT_EQ(connected.error(),
              RevenueCatOAuthFailure(ServiceError::of(Kind::authorizationFailed)));
    // The claim has to go with the time-out, otherwise the router would still have a taker for the
    // late callback below.
    EXPECT_EQ(router.pendingClaimCount(), 0);
    // A callback arriving after the time-out completes nothing.
    EXPECT_EQ(router.route(QByteArrayView("vembakrolt://revenuecat/oauth?code=x&state=y")),
              CallbackUrlRouter::Outcome::unclaimed);
}

// The mapping looks at the status and the code together. UNAUTHORIZED means an expired session
// only with 401, and RATE_LIMITED counts only with 429; with 403 or 503 the same codes give the
// general exchangeRequestFailed. That is also the result for unknown codes, unreadable bodies and
// failures without an HTTP answer. A scope list that is absent or null becomes an empty list,
// while one holding numbers makes the whole record unusable.
TEST(RevenueCatOAuthExchangeErrorTest, MapsTheBackendFailureRecord) {
    struct Case {
        const char* name;
        BackendError error;
        ServiceError expected;
    };
    const auto http = [](int status, const json& body) {
        return BackendError::http(status, failureBody(body));
    };
    const std::vector<Case> cases = {
        {"unauthorized 401", http(401, {{"error", "UNAUTHORIZED"}}),
         ServiceError::of(Kind::sessionExpired)},
        {"unauthorized 403", http(403, {{"error", "UNAUTHORIZED"}}),
         ServiceError::of(Kind::exchangeRequestFailed)},
        {"rate limited 429", http(429, {{"error", "RATE_LIMITED"}}),
         ServiceError::of(Kind::rateLimited)},
        {"rate limited 503", http(503, {{"error", "RATE_LIMITED"}}),
         ServiceError::of(Kind::exchangeRequestFailed)},
        {"provider refused",
         http(400,
              {{"error", "REVENUECAT_TOKEN_EXCHANGE_FAILED"}, {"provider_error", "invalid_grant"}}),
         ServiceError::providerRejected(u"invalid_grant"_qs)},
        {"provider refused, unknown code",
         http(400,
              {{"error", "REVENUECAT_TOKEN_EXCHANGE_FAILED"}, {"provider_error", "slow_down"}}),
         ServiceError::of(Kind::exchangeRequestFailed)},
        {"provider refused, no code", http(400, {{"error", "REVENUECAT_TOKEN_EXCHANGE_FAILED"}}),
         ServiceError::of(Kind::exchangeRequestFailed)},
        {"endpoint unreachable", http(502, {{"error", "REVENUECAT_TOKEN_ENDPOINT_UNREACHABLE"}}),
         ServiceError::of(Kind::providerUnavailable)},
        {"invalid provider response", http(502, {{"error", "INVALID_PROVIDER_RESPONSE"}}),
         ServiceError::of(Kind::invalidTokenResponse)},
        {"invalid request", http(400, {{"error", "INVALID_OAUTH_REQUEST"}}),
         ServiceError::of(Kind::invalidOAuthRequest)},
        {"scope mismatch without lists",
         http(403, {{"error", "REVENUECAT_SCOPE_MISMATCH"}, {"granted_scopes", {"a:b", "c:d"}}}),
         ServiceError::scopeMismatch({}, {u"a:b"_qs, u"c:d"_qs})},
        {"scope mismatch with lists",
         http(403, {{"error", "REVENUECAT_SCOPE_MISMATCH"},
                    {"missing_scopes", {"x:y"}},
                    {"granted_scopes", nullptr}}),
         ServiceError::scopeMismatch({u"x:y"_qs}, {})},
        {"scope list of numbers",
         http(403, {{"error", "REVENUECAT_SCOPE_MISMATCH"}, {"missing_scopes", {1}}}),
         ServiceError::of(Kind::exchangeRequestFailed)},
        {"unknown code", http(400, {{"error", "SOMETHING_ELSE"}}),
         ServiceError::of(Kind::exchangeRequestFailed)},
        {"body not a record", BackendError::http(500, "<html>"),
         ServiceError::of(Kind::exchangeRequestFailed)},
        {"relay failure", BackendError::of(BackendErrorKind::relay),
         ServiceError::of(Kind::exchangeRequestFailed)},
        {"transport failure", BackendError::of(BackendErrorKind::transport),
         ServiceError::of(Kind::exchangeRequestFailed)},
    };
    for (const Case& c : cases) {
        // mapExchangeError is called without a service, so no fixture is needed. The case name in
        // the message tells which entry differed.
        EXPECT_EQ(RevenueCatOAuthService::mapExchangeError(c.error), c.expected) << c.name;
    }
}

// The limit is inclusive: with 121 seconds left the stored grant is returned untouched, with 120
// it is renewed, and so is one that ran out 30 seconds ago.
TEST_F(RevenueCatOAuthServiceTest, RenewsOnlyWhenTheAccessTokenExpiresWithin120Seconds) {
    struct Case {
        const char* name;
        qint64 expiresIn;  // seconds after now
        bool renews;
    };
    for (const Case& c : {Case{"121 s left", 121, false}, Case{"120 s left", 120, true},
                          Case{"expired", -30, true}}) {
        SCOPED_TRACE(c.name);
        // A new backend for each case resets the call count and drops the answer that the case
        // without renewal leaves in its queue.
        backend = std::make_shared<FakeBackendClient>();
        // Deliberately different from the fixture's clock, which stays at t0. The renewed grant
        // must expire at now + 7200 s, that is t0 + 8200 s; counting from the clock would give t0
        // + 7200 s.
        const QDateTime now = t0.addSecs(1000);
        const auto old = grant(u"at-old"_qs, u"rt-old"_qs, now.addSecs(c.expiresIn));
        ASSERT_TRUE(store.save(old).has_value());
        backend->queueFunctionResponse(tokenAnswer("at-new", "rt-new", 7200));

        const auto result = refresh(now);
        ASSERT_TRUE(result.has_value()) << ::testing::PrintToString(result.error());
        ASSERT_TRUE(result->has_value());
        const auto expected = c.renews ? grant(u"at-new"_qs, u"rt-new"_qs, now.addSecs(7200)) : old;
        EXPECT_TRUE(**result == expected);
        EXPECT_TRUE(stored() == expected);
        ASSERT_EQ(backend->functionCalls().size(), c.renews ? 1U : 0U);
        if (c.renews) {
            EXPECT_EQ(backend->functionCalls()[0].name.toStdString(), "revenuecat-oauth");
            EXPECT_EQ(bodyOf(backend->functionCalls()[0]),
                      (json{{"action", "refresh"}, {"refresh_token", "rt-old"}}));
        }
    }
}

// Having no grant is a success with an empty optional, not an error, and the backend is not asked.
TEST_F(RevenueCatOAuthServiceTest, WithoutAStoredGrantNothingIsRenewed) {
    const auto result = refresh(t0);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->has_value());
    EXPECT_TRUE(backend->functionCalls().empty());
}

// Unlike an exchange during a connect, a renewal hands on the backend's error as it came, without
// mapExchangeError. Faults in a 200 answer are reported as RevenueCatOAuthError.
TEST_F(RevenueCatOAuthServiceTest, FailedRenewalPassesTheFailureOnAndKeepsTheGrant) {
    struct Case {
        const char* name;
        BackendResult<BackendFunctionResponse> answer;
        RevenueCatOAuthFailure expected;
    };
    const BackendError refused =
        BackendError::http(400, "{\"error\":\"REVENUECAT_TOKEN_EXCHANGE_FAILED\"}");
    const std::vector<Case> cases = {
        {"backend refuses", std::unexpected(refused), refused},
        {"relay failure", std::unexpected(BackendError::of(BackendErrorKind::relay)),
         BackendError::of(BackendErrorKind::relay)},
        {"scope missing", ok(tokenAnswer("at", "rt", 3600, "charts_metrics:charts:read")),
         RevenueCatOAuthError::scopeMismatch},
        {"unreadable answer", ok("not json"), RevenueCatOAuthError::invalidTokenResponse},
    };
    // Ten seconds left is within the limit, so each case tries a renewal. Saving once is enough,
    // because each failure must leave this grant in place for the next case.
    const auto old = grant(u"at-old"_qs, u"rt-old"_qs, t0.addSecs(10));
    ASSERT_TRUE(store.save(old).has_value());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend->queueFunctionResult(c.answer);
        const auto result = refresh(t0);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.expected);
        EXPECT_TRUE(stored() == old);
    }

    // Set immediately before the renewal, which has to read the keychain first. No answer is
    // queued, since the failed read ends the renewal before the backend is called.
    keychain->failNext(Operation::copy, keychain_status::interactionNotAllowed);
    const auto locked = refresh(t0);
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(
        locked.error(),
        RevenueCatOAuthFailure(KeychainRevenueCatTokenStore::Error::keychainFailure(
            KeychainTokenStoreError::operationFailed(keychain_status::interactionNotAllowed))));
}

// Waits (on the event loop) until the fake backend holds `count` calls.
QCoro::Task<bool> untilHeld(FakeBackendClient& backend, std::size_t count) {
    for (int i = 0; i < 1000 && backend.heldCallCount() < count; ++i) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(2));
    }
    co_return backend.heldCallCount() == count;
}

using RenewalResult = RevenueCatOAuthService::Result<std::optional<RevenueCatOAuthTokens>>;

// Returns the results in the order of the callers. The backend is taken as a shared pointer by
// value, so the coroutine's frame keeps it alive across the suspensions.
QCoro::Task<std::vector<RenewalResult>> overlappingRenewals(
    RevenueCatOAuthService& service, std::shared_ptr<FakeBackendClient> backend, QDateTime now) {
    // Must come before the first renewal. Otherwise its call could be answered before the third
    // caller arrives, and nothing would overlap.
    backend->hold();
    // Two callers at once (the second arrives while the first reads the keychain) and a third
    // while the refresh call is out.
    auto first = service.refreshIfNeeded(backend, now);
    // QCoro tasks start running when they are created, so both renewals are under way before
    // either is awaited.
    auto second = service.refreshIfNeeded(backend, now);
    const bool held = co_await untilHeld(*backend, 1);
    // EXPECT rather than ASSERT, because a fatal assertion contains a plain return, which a
    // coroutine does not allow.
    EXPECT_TRUE(held);
    auto third = service.refreshIfNeeded(backend, now.addSecs(1));
    // Released before the first co_await below, since the renewals cannot finish while their call
    // is held.
    backend->release();
    std::vector<RenewalResult> results;
    results.push_back(co_await std::move(first));
    results.push_back(co_await std::move(second));
    results.push_back(co_await std::move(third));
    co_return results;
}

TEST_F(RevenueCatOAuthServiceTest, OverlappingRenewalsShareOneRefreshCall) {
    // Every renewal revokes the old refresh token: a second call with it would lose the grant.
    ASSERT_TRUE(store.save(grant(u"at-old"_qs, u"rt-old"_qs, t0.addSecs(60))).has_value());
    // A single answer is queued for three callers, in line with the single call that is expected.
    backend->queueFunctionResponse(tokenAnswer("at-new", "rt-new", 3600));

    const auto results = runTask(overlappingRenewals(*service, backend, t0));
    ASSERT_TRUE(results.has_value());
    ASSERT_EQ(backend->functionCalls().size(), 1U);
    EXPECT_EQ(bodyOf(backend->functionCalls()[0]).value("refresh_token", ""), "rt-old");

    // The third caller passed t0 + 1 s but joins the renewal already running, so its grant also
    // expires at t0 + 3600 s, not one second later.
    const auto renewed = grant(u"at-new"_qs, u"rt-new"_qs, t0.addSecs(3600));
    ASSERT_EQ(results->size(), 3U);
    for (const RenewalResult& result : *results) {
        ASSERT_TRUE(result.has_value()) << ::testing::PrintToString(result.error());
        ASSERT_TRUE(result->has_value());
        EXPECT_TRUE(**result == renewed);
    }
    EXPECT_TRUE(stored() == renewed);
}

// The callers that joined must receive the same error and must not start a renewal of their own,
// so one call is expected here too.
TEST_F(RevenueCatOAuthServiceTest, OverlappingCallersShareAFailedRenewalToo) {
    ASSERT_TRUE(store.save(grant(u"at-old"_qs, u"rt-old"_qs, t0.addSecs(60))).has_value());
    backend->queueFunctionError(BackendError::of(BackendErrorKind::relay));

    const auto results = runTask(overlappingRenewals(*service, backend, t0));
    ASSERT_TRUE(results.has_value());
    EXPECT_EQ(backend->functionCalls().size(), 1U);
    for (const RenewalResult& result : *results) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(),
                  RevenueCatOAuthFailure(BackendError::of(BackendErrorKind::relay)));
    }
}

// Puts a complete disconnect between sending the refresh call and receiving its answer. The
// disconnect's result leaves through the reference parameter, because the return value carries the
// renewal's; the caller's variable must outlive the coroutine.
QCoro::Task<RenewalResult> renewalInterruptedByDisconnect(
    RevenueCatOAuthService& service, std::shared_ptr<FakeBackendClient> backend, QDateTime now,
    KeychainRevenueCatTokenStore::Result<void>& disconnected) {
    backend->hold();
    auto renewal = service.refreshIfNeeded(backend, now);
    const bool held = co_await untilHeld(*backend, 1);
    EXPECT_TRUE(held);
    // Awaited to its end before the release, so the grant is already deleted when the new tokens
    // arrive.
    disconnected = co_await service.disconnect();
    backend->release();
    co_return co_await std::move(renewal);
}

// Storing the late answer would silently undo the disconnect. The renewal is expected to end
// without an error but with an empty optional, and the keychain must stay empty.
TEST_F(RevenueCatOAuthServiceTest, RenewalFinishingAfterDisconnectDoesNotStoreItsGrant) {
    ASSERT_TRUE(store.save(grant(u"at-old"_qs, u"rt-old"_qs, t0.addSecs(60))).has_value());
    backend->queueFunctionResponse(tokenAnswer("at-new", "rt-new", 3600));

    KeychainRevenueCatTokenStore::Result<void> disconnected;
    const auto result =
        runTask(renewalInterruptedByDisconnect(*service, backend, t0, disconnected));
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(disconnected.has_value());
    ASSERT_TRUE(result->has_value()) << ::testing::PrintToString(result->error());
    EXPECT_FALSE(result->value().has_value()) << "a grant came back after the disconnect";
    EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(RevenueCatOAuthServiceTest, DisconnectDeletesTheGrantAndPassesKeychainFailuresOn) {
    // Unwraps the runTask layer. A disconnect that does not finish is recorded as a failure here,
    // and the default result only stands in for the missing one.
    const auto disconnect = [this] {
        auto result = runTask(service->disconnect());
        EXPECT_TRUE(result.has_value());
        return result.value_or(KeychainRevenueCatTokenStore::Result<void>{});
    };
    EXPECT_TRUE(disconnect().has_value()) << "nothing stored is not a failure";

    ASSERT_TRUE(store.save(grant(u"at"_qs, u"rt"_qs, t0.addSecs(3600))).has_value());
    EXPECT_TRUE(disconnect().has_value());
    EXPECT_EQ(stored(), std::nullopt);

    // Saved again because the disconnect before it removed the grant, and the failing removal
    // needs something to leave behind.
    ASSERT_TRUE(store.save(grant(u"at"_qs, u"rt"_qs, t0.addSecs(3600))).has_value());
    keychain->failNext(Operation::remove, keychain_status::userCanceled);
    const auto failed = disconnect();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(),
              KeychainRevenueCatTokenStore::Error::keychainFailure(
                  KeychainTokenStoreError::operationFailed(keychain_status::userCanceled)));
    // When the removal fails the grant is still there, which is why the caller has to be told of
    // the error.
    EXPECT_NE(stored(), std::nullopt);
}

}  // namespace
}  // namespace vk::test
