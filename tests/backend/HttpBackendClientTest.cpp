/*
 * Exercises HttpBackendClient against a loopback HTTP server, an in-memory keychain and a clock
 * moved by hand. A typical test registers replies on the server, makes a client, runs its
 * coroutines to completion through run(), then inspects the recorded requests, the keychain item
 * and the queue of auth events. The keychain and the clock belong to the fixture, so a second
 * client made within one test behaves like the application after a restart. Auth events are read
 * in order, which is why tests take initialSession off the queue before looking at later ones. The
 * PKCE helpers near the sign-up test rebuild callback links from the requests the client sent.
 */
#include "backend/HttpBackendClient.h"

#include "backend/BackendRuntime.h"
#include "common/LoopbackServer.h"
#include "common/TaskRunner.h"
#include "platform/Crypto.h"
#include "platform/InMemoryKeychain.h"
#include "platform/NetworkHttpClient.h"

#include <QUrlQuery>

#include <QCoroTimer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

namespace vk::test {
namespace {

using json = nlohmann::json;
using test::LoopbackReply;
using test::LoopbackRequest;
using test::LoopbackServer;
using namespace std::chrono_literals;

// Expected in the apikey header of requests. TearDown also searches Authorization headers for it,
// so it has to be distinct from the access tokens the tests hand out.
const std::string publishableKey = "sb_publishable_test_key";
// Shared by the server answers and the expectations. It has to parse as a UUID, because the
// sign-in test compares user.id with QUuid::fromString of it.
const std::string userId = "6f1c2b8e-3b7a-4c1d-9a55-2f0e7d1c9b01";

// Waits for a task and unwraps its value. An empty optional from runTask becomes an exception,
// which gtest reports as a failure of that test, so a hung request does not lead to reading an
// empty optional.
template <typename T>
T run(QCoro::Task<T> task) {
    std::optional<T> result = test::runTask(std::move(task));
    if (!result) {
        throw std::runtime_error("task timed out");
    }
    return std::move(*result);
}

// With exceptions switched off, a body that is not JSON parses to a discarded value, which
// compares unequal to an expected object.
json bodyOf(const LoopbackRequest& request) {
    return json::parse(request.body, nullptr, false);
}

// FullyDecoded undoes the percent encoding, so a URL carried as a parameter comes back as a URL
// that can be parsed again. An absent key gives an empty string.
QString queryValue(const std::string& encodedQuery, const char* key) {
    return QUrlQuery(QString::fromStdString(encodedQuery))
        .queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
}

QString queryValue(const QUrl& url, const char* key) {
    return QUrlQuery(url).queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
}

// Counts headers by name without regard to letter case. A count shows a duplicate such as "APIKEY"
// beside "apikey", which looking up one value would not reveal.
int headerCount(const LoopbackRequest& request, std::string_view name) {
    int count = 0;
    for (const auto& [key, value] : request.headers) {
        // The lengths are compared first because this form of std::equal reads as many characters
        // from name as key has.
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                // std::tolower is undefined for negative values other than EOF, hence the cast of
                // a possibly signed char.
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            ++count;
        }
    }
    return count;
}

// Lets work started in the background (handleCallbackUrl) run its course.
QCoro::Task<> settle() {
    // A test that expects no request has no event to wait for, so it waits a fixed time in which a
    // loopback exchange would have shown up.
    co_await QCoro::sleepFor(100ms);
}

// Gives the form a PKCE challenge has. A 32-byte SHA-256 digest becomes 43 characters; with
// padding it would be 44 and would not compare equal.
std::string base64Url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

// gtest builds a new fixture for each test, so the server's record, the keychain and the clock
// start afresh. Within one test they are shared by every client that makeClient returns.
class HttpBackendClientTest : public ::testing::Test {
protected:
    // Runs after the body of a test even when a failed ASSERT ended it early, so the requests
    // recorded up to then are still examined.
    void TearDown() override {
        // Whatever a test did, the publishable key never went out as a bearer token.
        for (const LoopbackRequest& request : server.requests()) {
            const auto authorization = request.header("Authorization");
            EXPECT_FALSE(authorization && authorization->find(publishableKey) != std::string::npos)
                << request.target;
        }
    }

    // Clients from repeated calls share the keychain, its worker and the clock, so what one stored
    // the next can restore. create returns null for an origin it does not accept, so the server's
    // base URL has to pass that check.
    std::shared_ptr<HttpBackendClient> makeClient() {
        return HttpBackendClient::create(QUrl::fromEncoded(server.baseUrl()),
                                         QString::fromStdString(publishableKey),
                                         {http, keychain, keychainWorker, clock});
    }

    // Reads the fake clock that the client also gets, so token lifetimes are measured on the same
    // time line.
    qint64 now() const { return clock->now().toSecsSinceEpoch(); }

    // Derives both expiry fields from one lifetime: with the clock at 12:00 and 3600 seconds,
    // expires_at is 13:00. The clock is read when this is called, so an answer built before
    // clock->advance() keeps the earlier expiry.
    std::string tokenAnswer(const std::string& access, const std::string& refresh,
                            qint64 lifetime = 3600) const {
        return json{
            {"access_token", access},   {"token_type", "bearer"},
            {"expires_in", lifetime},   {"expires_at", now() + lifetime},
            {"refresh_token", refresh}, {"user", {{"id", userId}, {"email", "ada@example.com"}}}}
            .dump();
    }

    // Token grants answer by grant type; the refresh grant answers `refreshReply`.
    void serveTokens(LoopbackReply refreshReply) {
        // Both answers are built at registration and captured by value, so their expires_at counts
        // from then and not from the moment of the request.
        const std::string password = tokenAnswer("access-1", "refresh-1");
        const std::string pkce = tokenAnswer("access-pkce", "refresh-pkce");
        server.on("POST", "/auth/v1/token",
                  [password, pkce, refreshReply](const LoopbackRequest& request) {
                      if (request.query == "grant_type=password") {
                          return LoopbackReply{200, password};
                      }
                      if (request.query == "grant_type=pkce") {
                          return LoopbackReply{200, pkce};
                      }
                      // Reached for any query other than the two above, so passing a 500 makes an
                      // unexpected refresh fail visibly.
                      return refreshReply;
                  });
    }

    // Leaves the client holding access-1 and refresh-1, with access-2 and refresh-2 waiting for a
    // refresh. It installs its own token handler, so a test that wants another refresh answer has
    // to register it after this call.
    void signIn(HttpBackendClient& client) {
        serveTokens(LoopbackReply{200, tokenAnswer("access-2", "refresh-2")});
        const auto session =
            run(client.signInWithPassword(QStringLiteral("ada@example.com"), QStringLiteral("pw")));
        ASSERT_TRUE(session.has_value());
    }

    // Has three outcomes: nullopt when the keychain holds no item, a discarded value when the item
    // is not JSON, and otherwise the parsed session. Tests therefore check is_object() before
    // reading fields from it.
    std::optional<json> storedItem() const {
        const auto value = keychain->storedValue(QString(HttpBackendClient::keychainService),
                                                 QString(HttpBackendClient::sessionAccount));
        if (!value) {
            return std::nullopt;
        }
        return json::parse(value->toStdString(), nullptr, false);
    }

    // Compares the path without its query, so "/auth/v1/token" collects password, PKCE and refresh
    // grants together in the order recorded. The result holds copies, which later requests do not
    // affect.
    std::vector<LoopbackRequest> requestsTo(const std::string& path) const {
        std::vector<LoopbackRequest> found;
        for (const LoopbackRequest& request : server.requests()) {
            if (request.path == path) {
                found.push_back(request);
            }
        }
        return found;
    }

    // Takes one event off the client's sequence, waiting for it if none is queued. An ended
    // sequence or a timeout throws, so callers can use the event directly. Tests also call it just
    // to discard an event.
    BackendAuthStateChange nextChange(HttpBackendClient& client) {
        auto change = run(client.nextAuthStateChange());
        if (!change) {
            throw std::runtime_error("sequence ended");
        }
        return *change;
    }

    BackendResult<BackendFunctionResponse> callFunction(HttpBackendClient& client,
                                                        const char* name = "delete-account") {
        return run(client.invokeFunction(QString::fromLatin1(name), BackendFunctionOptions{}));
    }

    LoopbackServer server;
    std::shared_ptr<HttpClient> http = std::make_shared<NetworkHttpClient>();
    // The fixture keeps its own reference, so stored items outlive a destroyed client and a test
    // can seed, fail or inspect them.
    std::shared_ptr<InMemoryKeychain> keychain = std::make_shared<InMemoryKeychain>();
    std::shared_ptr<KeychainWorker> keychainWorker = std::make_shared<KeychainWorker>();
    // A fixed start keeps expiry independent of when the tests run. Tests move the clock with
    // advance(), counted in seconds.
    std::shared_ptr<FakeClock> clock =
        std::make_shared<FakeClock>(QDateTime(QDate(2025, 3, 1), QTime(12, 0), QTimeZone::utc()));
};

TEST_F(HttpBackendClientTest, OnlyHttpsOrLoopbackOriginsAreAccepted) {
    const std::pair<const char*, bool> cases[] = {
        {"https://abcdefgh.supabase.co", true},
        {"http://127.0.0.1:8080", true},
        {"http://localhost:8080", false},
        {"http://abcdefgh.supabase.co", false},
        {"ftp://127.0.0.1", false},
        {"", false},
    };
    for (const auto& [url, accepted] : cases) {
        SCOPED_TRACE(url);
        const auto client =
            HttpBackendClient::create(QUrl(QString::fromLatin1(url)), QStringLiteral("key"),
                                      {http, keychain, keychainWorker, clock});
        EXPECT_EQ(client != nullptr, accepted);
    }
    // An accepted origin is not enough: a null HTTP client or a null keychain worker also makes
    // create return null.
    EXPECT_EQ(HttpBackendClient::create(QUrl("https://abcdefgh.supabase.co"), "key",
                                        {nullptr, keychain, keychainWorker, clock}),
              nullptr);
    EXPECT_EQ(HttpBackendClient::create(QUrl("https://abcdefgh.supabase.co"), "key",
                                        {http, keychain, nullptr, clock}),
              nullptr);
}

TEST_F(HttpBackendClientTest, PasswordSignInSendsCredentialsAndKeepsSessionInKeychain) {
    // The 500 is for the refresh grant. A session just issued for an hour needs no refresh, and
    // the request count below confirms that none is sent.
    serveTokens(LoopbackReply{500});
    auto client = makeClient();
    // The blanks around and inside the password must arrive unchanged, which the comparison of the
    // request body checks.
    const auto session = run(client->signInWithPassword(QStringLiteral("ada@example.com"),
                                                        QStringLiteral(" pass word ")));
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->user.id, QUuid::fromString(QString::fromStdString(userId)));
    EXPECT_EQ(session->user.email, QStringLiteral("ada@example.com"));

    ASSERT_EQ(server.requestCount(), 1U);
    const LoopbackRequest request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/auth/v1/token?grant_type=password");
    EXPECT_EQ(request.header("apikey"), publishableKey);
    // Before a session exists there is no bearer token to send, and the publishable key must not
    // take its place.
    EXPECT_EQ(headerCount(request, "Authorization"), 0);
    EXPECT_EQ(bodyOf(request), (json{{"email", "ada@example.com"}, {"password", " pass word "}}));

    const auto stored = storedItem();
    ASSERT_TRUE(stored && stored->is_object());
    EXPECT_EQ(stored->value("accessToken", ""), "access-1");
    EXPECT_EQ(stored->value("refreshToken", ""), "refresh-1");
    EXPECT_EQ((*stored)["user"].value("id", ""), userId);

    // Both events were queued while nobody was reading. initialSession comes first and has no
    // session, because the keychain was empty when this client started; the sign-in follows as an
    // event of its own.
    const auto initial = nextChange(*client);
    EXPECT_EQ(initial.event, BackendAuthEvent::initialSession);
    EXPECT_FALSE(initial.session);
    const auto signedIn = nextChange(*client);
    EXPECT_EQ(signedIn.event, BackendAuthEvent::signedIn);
    EXPECT_EQ(signedIn.session, *session);
}

// A 400 to a password grant becomes rejected and keeps its status. The same status on a refresh
// grant is reported as noSession instead, as the refused refresh test shows.
TEST_F(HttpBackendClientTest, RefusedSignInIsRejectedAndStoresNothing) {
    server.on("POST", "/auth/v1/token", [](const LoopbackRequest&) {
        return LoopbackReply{400, R"({"code":400,"error_code":"invalid_credentials"})"};
    });
    auto client = makeClient();
    const auto session =
        run(client->signInWithPassword(QStringLiteral("ada@example.com"), QStringLiteral("no")));
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().kind, BackendErrorKind::rejected);
    EXPECT_EQ(session.error().status, 400);
    EXPECT_FALSE(storedItem());
}

TEST_F(HttpBackendClientTest, FunctionCallsCarryApikeyAlwaysAndBearerOnlyWhenSignedIn) {
    server.on("POST", "/functions/v1/delete-account", [](const LoopbackRequest&) {
        return LoopbackReply{200, R"({"ok":true})"};
    });
    auto client = makeClient();

    ASSERT_TRUE(callFunction(*client).has_value());
    const LoopbackRequest signedOut = server.requests().back();
    EXPECT_EQ(signedOut.header("apikey"), publishableKey);
    EXPECT_EQ(headerCount(signedOut, "Authorization"), 0);

    // Signing in on the same client shows that the bearer token is chosen per call and not fixed
    // when the client is made.
    signIn(*client);
    BackendFunctionOptions options;
    // The name and value contain characters that would otherwise split the query. The blank
    // becomes %20, the ampersand %26 and the equals sign %3D, giving a%20b=x%26y%3Dz.
    options.query = {{QStringLiteral("a b"), QStringLiteral("x&y=z")}};
    // The client's own Authorization and apikey must win over the caller's, whatever the letter
    // case, while an unrelated header passes through.
    options.headers = {{"Authorization", "Bearer forged"}, {"APIKEY", "other"}, {"X-Custom", "1"}};
    options.region = QStringLiteral("eu-west-1");
    options.body = R"({"reason":"test"})";
    options.timeout = 5s;
    const auto response = run(client->invokeFunction(QStringLiteral("delete-account"), options));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, R"({"ok":true})");

    const LoopbackRequest request = server.requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/functions/v1/delete-account?a%20b=x%26y%3Dz");
    // A count of one shows that the caller's value was replaced and not sent alongside the
    // client's own.
    EXPECT_EQ(headerCount(request, "Authorization"), 1);
    EXPECT_EQ(request.header("Authorization"), "Bearer access-1");
    EXPECT_EQ(headerCount(request, "apikey"), 1);
    EXPECT_EQ(request.header("apikey"), publishableKey);
    EXPECT_EQ(request.header("X-Custom"), "1");
    EXPECT_EQ(request.header("x-region"), "eu-west-1");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.body, R"({"reason":"test"})");
}

// The relay header outranks the status: a 200 carrying "true" is still an error, and a 502
// carrying it is relay rather than http. The value matters too, since "false" leaves a 200 as an
// ordinary response.
TEST_F(HttpBackendClientTest, FunctionAnswersMapRelayBeforeStatus) {
    struct Case {
        const char* name;
        LoopbackReply reply;
        std::optional<BackendErrorKind> error;  // none: a response
    };
    const Case cases[] = {
        {"relay with success status",
         {200, "{}", {{"x-relay-error", "true"}}},
         BackendErrorKind::relay},
        {"relay with failure status",
         {502, "{}", {{"x-relay-error", "true"}}},
         BackendErrorKind::relay},
        {"relay header false", {200, "{}", {{"x-relay-error", "false"}}}, std::nullopt},
        {"no content", {204, ""}, std::nullopt},
        {"failure status", {404, R"({"error":"missing"})"}, BackendErrorKind::http},
    };
    auto client = makeClient();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LoopbackReply reply = c.reply;
        // Registering the same method and path again takes over from the previous case's handler,
        // so one client can go through the whole table.
        server.on("POST", "/functions/v1/report-provider-failure",
                  [reply](const LoopbackRequest&) { return reply; });
        const auto result = callFunction(*client, "report-provider-failure");
        ASSERT_EQ(result.has_value(), !c.error.has_value());
        if (result) {
            EXPECT_EQ(result->status, c.reply.status);
            continue;
        }
        EXPECT_EQ(result.error().kind, *c.error);
        // An http error keeps the status and body of the answer. A relay error leaves them at 0
        // and empty, so callers must look at the kind before using either.
        if (*c.error == BackendErrorKind::http) {
            EXPECT_EQ(result.error().status, 404);
            EXPECT_EQ(result.error().body, R"({"error":"missing"})");
        } else {
            EXPECT_EQ(result.error().status, 0);
            EXPECT_TRUE(result.error().body.isEmpty());
        }
    }

    // Names outside [a-z0-9-] are never sent.
    const std::size_t sent = server.requestCount();
    // These names would change the request if put into the path: "../../auth/v1/user" climbs out
    // of the functions prefix, "a/b" adds a segment and "x?y" starts a query. They fail with the
    // transport kind although nothing goes over the network, as the unchanged request count shows.
    for (const char* name : {"Delete-Account", "../../auth/v1/user", "a/b", "", "a b", "x?y"}) {
        SCOPED_TRACE(name);
        const auto result = callFunction(*client, name);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, BackendErrorKind::transport);
    }
    EXPECT_EQ(server.requestCount(), sent);
}

TEST_F(HttpBackendClientTest, SessionIsRestoredFromKeychainAtStart) {
    {
        // The inner scope drops the first client, so the second can get the session only through
        // the shared keychain.
        auto first = makeClient();
        signIn(*first);
    }
    const std::size_t sent = server.requestCount();
    auto client = makeClient();
    const auto session = run(client->storedSession());
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->user.email, QStringLiteral("ada@example.com"));
    EXPECT_EQ(server.requestCount(), sent);  // nothing to refresh yet

    // A restored session arrives inside initialSession, unlike a fresh sign-in, where that event
    // is empty and signedIn follows.
    const auto initial = nextChange(*client);
    EXPECT_EQ(initial.event, BackendAuthEvent::initialSession);
    EXPECT_EQ(initial.session, *session);

    server.on("POST", "/functions/v1/delete-account", [](const LoopbackRequest&) {
        return LoopbackReply{200, "{}"};
    });
    ASSERT_TRUE(callFunction(*client).has_value());
    EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer access-1");
}

TEST_F(HttpBackendClientTest, AKeyringThatIsNotUpYetIsReadAgainOnTheNextCall) {
    {
        auto first = makeClient();
        signIn(*first);
    }
    // Armed before the client is made, so that its first read of the keychain fails whenever that
    // read takes place.
    keychain->failNext(InMemoryKeychain::Operation::copy, keychain_status::notAvailable);
    auto client = makeClient();
    const auto early = run(client->storedSession());
    ASSERT_FALSE(early.has_value());
    // initialSession is delivered even though the read failed, so a listener is not left waiting
    // for the keyring.
    EXPECT_EQ(nextChange(*client).event, BackendAuthEvent::initialSession);

    // The keyring is up now: the stored session is found, and the user was signed in after all.
    const auto later = run(client->storedSession());
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(later->user.email, QStringLiteral("ada@example.com"));
    // initialSession has already gone out without this session, so finding it later is announced
    // as signedIn.
    const auto change = nextChange(*client);
    EXPECT_EQ(change.event, BackendAuthEvent::signedIn);
    EXPECT_EQ(change.session, *later);
}

TEST_F(HttpBackendClientTest, UnreadableStoredSessionMeansSignedOut) {
    // Seeded before the client exists, so the bad item is what it finds at start. The outcome is
    // noSession, the same kind as being signed out, and no request is made.
    keychain->seed(QString(HttpBackendClient::keychainService),
                   QString(HttpBackendClient::sessionAccount), "not a session");
    auto client = makeClient();
    const auto session = run(client->storedSession());
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().kind, BackendErrorKind::noSession);
    EXPECT_EQ(server.requestCount(), 0U);
}

TEST_F(HttpBackendClientTest, SessionIsRefreshedShortlyBeforeItExpires) {
    auto client = makeClient();
    signIn(*client);
    const std::size_t sent = server.requestCount();

    // Twice the margin of the 3600 seconds is left after this step. With a margin of 60, for
    // example, the clock moves 3480 seconds and 120 remain, so the token is used as it is.
    clock->advance(3600 - 2 * HttpBackendClient::refreshMargin.count());
    ASSERT_TRUE(run(client->storedSession()).has_value());
    EXPECT_EQ(server.requestCount(), sent);  // still well within its lifetime

    // Brings the remaining time to one second less than the margin, 59 in the example with 60. The
    // token has not expired yet, but storedSession must already renew it.
    clock->advance(HttpBackendClient::refreshMargin.count() + 1);
    ASSERT_TRUE(run(client->storedSession()).has_value());
    // The path also matches the password sign-in, so two entries mean exactly one refresh.
    const auto refreshes = requestsTo("/auth/v1/token");
    ASSERT_EQ(refreshes.size(), 2U);
    const LoopbackRequest& refresh = refreshes.back();
    EXPECT_EQ(refresh.target, "/auth/v1/token?grant_type=refresh_token");
    // The refresh spends the token from the sign-in. The answer brings refresh-2, which has to
    // replace it in the keychain, because the next refresh must send the newer one.
    EXPECT_EQ(bodyOf(refresh), (json{{"refresh_token", "refresh-1"}}));
    EXPECT_EQ(refresh.header("apikey"), publishableKey);
    EXPECT_EQ(headerCount(refresh, "Authorization"), 0);

    const auto stored = storedItem();
    ASSERT_TRUE(stored && stored->is_object());
    EXPECT_EQ(stored->value("accessToken", ""), "access-2");
    EXPECT_EQ(stored->value("refreshToken", ""), "refresh-2");

    EXPECT_EQ(nextChange(*client).event, BackendAuthEvent::initialSession);
    EXPECT_EQ(nextChange(*client).event, BackendAuthEvent::signedIn);
    EXPECT_EQ(nextChange(*client).event, BackendAuthEvent::tokenRefreshed);
}

// Takes the client by reference, so the caller has to keep it alive until the task ends. The
// result is the number of calls that succeeded, 3 when all did.
QCoro::Task<int> overlappingCalls(HttpBackendClient& client) {
    // Tasks start at once, so all three are waiting on the session before any answer arrives.
    auto first = client.storedSession();
    auto second = client.storedSession();
    auto call = client.invokeFunction(QStringLiteral("delete-account"), BackendFunctionOptions{});
    int succeeded = 0;
    succeeded += (co_await std::move(first)).has_value() ? 1 : 0;
    succeeded += (co_await std::move(second)).has_value() ? 1 : 0;
    succeeded += (co_await std::move(call)).has_value() ? 1 : 0;
    co_return succeeded;
}

TEST_F(HttpBackendClientTest, OverlappingRefreshesShareOneRequest) {
    auto client = makeClient();
    signIn(*client);
    // The 200 ms delay holds the refresh open while the other calls arrive. The lifetime is 7200
    // because the answer is built before the clock moves: after 3600 seconds it still has 3600
    // left, whereas the default lifetime would put expires_at exactly at the new time. Registered
    // after signIn, which installs a token handler itself.
    server.on("POST", "/auth/v1/token",
              server.slow(200ms, LoopbackReply{200, tokenAnswer("access-2", "refresh-2", 7200)}));
    server.on("POST", "/functions/v1/delete-account", [](const LoopbackRequest&) {
        return LoopbackReply{200, "{}"};
    });
    clock->advance(3600);

    EXPECT_EQ(run(overlappingCalls(*client)), 3);
    EXPECT_EQ(requestsTo("/auth/v1/token").size(), 2U);  // the sign-in and one refresh
    // The function call waited for the shared refresh, so it goes out last and carries the new
    // token instead of the expired one.
    EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer access-2");
}

TEST_F(HttpBackendClientTest, RefusedRefreshSignsOutWhileFailedRefreshKeepsSession) {
    auto client = makeClient();
    signIn(*client);
    // Discards initialSession and signedIn, so that the next event read is the one caused by the
    // refresh attempts.
    nextChange(*client);
    nextChange(*client);
    clock->advance(3600);

    server.on("POST", "/auth/v1/token", [](const LoopbackRequest&) {
        return LoopbackReply{503, "busy"};
    });
    // A 503 says nothing about whether the refresh token is still good, so the call fails with
    // http and the session stays stored for another attempt.
    const auto unavailable = run(client->storedSession());
    ASSERT_FALSE(unavailable.has_value());
    EXPECT_EQ(unavailable.error().kind, BackendErrorKind::http);
    EXPECT_EQ(unavailable.error().status, 503);
    EXPECT_TRUE(storedItem());

    server.on("POST", "/auth/v1/token", [](const LoopbackRequest&) {
        return LoopbackReply{400, R"({"error_code":"refresh_token_already_used"})"};
    });
    // A 400 means the backend refuses this refresh token. The session is dropped from the keychain
    // and the caller gets noSession, not the http error.
    const auto refused = run(client->storedSession());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, BackendErrorKind::noSession);
    EXPECT_FALSE(storedItem());
    // Being the next event in the queue, signedOut also shows that the failed refresh before it
    // announced nothing.
    const auto change = nextChange(*client);
    EXPECT_EQ(change.event, BackendAuthEvent::signedOut);
    EXPECT_FALSE(change.session);
}

TEST_F(HttpBackendClientTest, SignOutEndsLocalSessionUnlessBackendCannotBeReached) {
    struct Case {
        int status;
        bool signedOut;
    };
    // A 401 counts as signed out, since the backend no longer accepts the token that was to be
    // ended. A 500 leaves that open, so the local session is kept and signOut reports an error.
    for (const Case c : {Case{204, true}, Case{401, true}, Case{500, false}}) {
        SCOPED_TRACE(c.status);
        // Removes what an earlier case may have left, so this client starts without a session and
        // the cases do not depend on their order.
        keychain->clear();
        auto client = makeClient();
        signIn(*client);
        server.on("POST", "/auth/v1/logout", [c](const LoopbackRequest&) {
            return LoopbackReply{c.status, ""};
        });
        const auto result = run(client->signOut(BackendSignOutScope::local));
        // The server keeps the requests of earlier cases too, so the last logout is the one that
        // belongs to this case.
        const LoopbackRequest request = requestsTo("/auth/v1/logout").back();
        EXPECT_EQ(request.target, "/auth/v1/logout?scope=local");
        EXPECT_EQ(request.header("Authorization"), "Bearer access-1");
        EXPECT_EQ(request.header("apikey"), publishableKey);

        EXPECT_EQ(result.has_value(), c.signedOut);
        EXPECT_EQ(storedItem().has_value(), !c.signedOut);
        // Asks the client as well as the keychain, because the session must also be gone from the
        // client's own view of it.
        EXPECT_EQ(run(client->storedSession()).has_value(), !c.signedOut);
        if (c.signedOut) {
            nextChange(*client);
            nextChange(*client);
            EXPECT_EQ(nextChange(*client).event, BackendAuthEvent::signedOut);
        }
    }
}

TEST_F(HttpBackendClientTest, UpdateUserSendsNewPasswordWithBearer) {
    server.on("PUT", "/auth/v1/user", [](const LoopbackRequest&) {
        return LoopbackReply{200, json{{"id", userId}, {"email", "new@example.com"}}.dump()};
    });
    auto client = makeClient();
    // Without a session there is no bearer token to send, so the call fails with noSession before
    // any request is made.
    const auto signedOut = run(client->updateUser({QStringLiteral("new secret")}));
    ASSERT_FALSE(signedOut.has_value());
    EXPECT_EQ(signedOut.error().kind, BackendErrorKind::noSession);
    EXPECT_EQ(server.requestCount(), 0U);

    signIn(*client);
    const auto user = run(client->updateUser({QStringLiteral("new secret")}));
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->email, QStringLiteral("new@example.com"));
    const LoopbackRequest request = server.requests().back();
    EXPECT_EQ(request.method, "PUT");
    EXPECT_EQ(request.target, "/auth/v1/user");
    EXPECT_EQ(request.header("Authorization"), "Bearer access-1");
    EXPECT_EQ(bodyOf(request), (json{{"password", "new secret"}}));
    // The user in the answer also updates the stored session, so the new address survives a
    // restart without another sign-in.
    EXPECT_EQ((*storedItem())["user"].value("email", ""), "new@example.com");
}

// The redirect URL a flow request carried, and its state.
std::pair<QUrl, QString> redirectOf(const std::string& encodedQuery) {
    const QUrl redirect(queryValue(encodedQuery, "redirect_to"));
    return {redirect, queryValue(redirect, "state")};
}

// Builds the callback a browser or e-mail link would deliver. The old query is dropped first, so
// the link has just the state passed in, which lets tests supply a wrong one.
QUrl linkWith(const QUrl& redirect, const QString& state, const QString& code) {
    QUrl link = redirect.adjusted(QUrl::RemoveQuery);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("state"), state);
    query.addQueryItem(QStringLiteral("code"), code);
    link.setQuery(query);
    return link;
}

// Ties the two halves of a PKCE flow together. The flow's first request carried only the
// challenge; the exchange reveals the verifier, and its SHA-256 hash in base64url must equal that
// challenge.
void expectPkceExchange(const LoopbackRequest& exchange, const std::string& challenge,
                        const char* code) {
    EXPECT_EQ(exchange.target, "/auth/v1/token?grant_type=pkce");
    const json body = bodyOf(exchange);
    EXPECT_EQ(body.value("auth_code", ""), code);
    const std::string verifier = body.value("code_verifier", "");
    // PKCE allows no verifier shorter than 43 characters.
    EXPECT_GE(verifier.size(), 43U);
    EXPECT_EQ(base64Url(crypto::sha256(QByteArray::fromStdString(verifier))), challenge);
}

TEST_F(HttpBackendClientTest, SignUpUsesPkceAndItsConfirmationLinkSignsIn) {
    serveTokens(LoopbackReply{500});
    // The answer is a bare user without tokens, meaning the address still has to be confirmed.
    // signUp therefore succeeds with an empty session and stores none.
    server.on("POST", "/auth/v1/signup", [](const LoopbackRequest&) {
        return LoopbackReply{200, json{{"id", userId}, {"email", "ada@example.com"}}.dump()};
    });
    auto client = makeClient();
    const auto result = run(client->signUp(QStringLiteral("ada@example.com"), QStringLiteral("pw"),
                                           BackendRuntime::emailVerificationRedirectURL()));
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->session);
    EXPECT_EQ(result->user.email, QStringLiteral("ada@example.com"));
    EXPECT_FALSE(storedItem());

    const LoopbackRequest signUp = requestsTo("/auth/v1/signup").at(0);
    const auto [redirect, state] = redirectOf(signUp.query);
    EXPECT_TRUE(BackendRuntime::isEmailVerificationURL(redirect));
    EXPECT_GE(state.size(), 43);
    EXPECT_EQ(headerCount(signUp, "Authorization"), 0);
    const json body = bodyOf(signUp);
    EXPECT_EQ(body.value("email", ""), "ada@example.com");
    EXPECT_EQ(body.value("password", ""), "pw");
    EXPECT_EQ(body.value("code_challenge_method", ""), "s256");
    // Optional fields that were not supplied are left out of the body altogether.
    EXPECT_FALSE(body.contains("data"));
    EXPECT_FALSE(body.contains("gotrue_meta_security"));

    const QUrl link = linkWith(redirect, state, QStringLiteral("auth-code-1"));
    const auto session = run(client->sessionFromUrl(link));
    ASSERT_TRUE(session.has_value());
    expectPkceExchange(requestsTo("/auth/v1/token").at(0), body.value("code_challenge", ""),
                       "auth-code-1");
    EXPECT_EQ((*storedItem()).value("accessToken", ""), "access-pkce");
    // Discards initialSession; the next event comes from the confirmation link.
    nextChange(*client);
    EXPECT_EQ(nextChange(*client).event, BackendAuthEvent::signedIn);

    // A link completes its flow once.
    const auto again = run(client->sessionFromUrl(link));
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind, BackendErrorKind::rejected);
    // The second use was refused by the client itself: the state no longer matches a pending flow,
    // so the code was not sent again.
    EXPECT_EQ(requestsTo("/auth/v1/token").size(), 1U);
}

TEST_F(HttpBackendClientTest, SignUpAnsweredWithSessionSignsInAtOnce) {
    // The same endpoint now returns tokens, and the shape of the answer decides that signUp yields
    // a session at once. The handler uses the fixture to build its answer when the request
    // arrives.
    server.on("POST", "/auth/v1/signup", [this](const LoopbackRequest&) {
        return LoopbackReply{200, tokenAnswer("access-new", "refresh-new")};
    });
    auto client = makeClient();
    const auto result = run(client->signUp(QStringLiteral("ada@example.com"), QStringLiteral("pw"),
                                           BackendRuntime::emailVerificationRedirectURL()));
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->session);
    EXPECT_EQ(result->session->user, result->user);
    EXPECT_EQ((*storedItem()).value("accessToken", ""), "access-new");
}

TEST_F(HttpBackendClientTest, RecoveryLinkGrantsRecoverySession) {
    serveTokens(LoopbackReply{500});
    server.on("POST", "/auth/v1/recover", [](const LoopbackRequest&) {
        return LoopbackReply{200, "{}"};
    });
    auto client = makeClient();
    ASSERT_TRUE(run(client->resetPasswordForEmail(QStringLiteral("ada@example.com"),
                                                  BackendRuntime::recoveryRedirectURL()))
                    .has_value());
    const LoopbackRequest recover = requestsTo("/auth/v1/recover").at(0);
    const auto [redirect, state] = redirectOf(recover.query);
    EXPECT_TRUE(BackendRuntime::isRecoveryURL(redirect));
    const json body = bodyOf(recover);
    EXPECT_EQ(body.value("email", ""), "ada@example.com");
    EXPECT_EQ(body.value("code_challenge_method", ""), "s256");

    const auto session =
        run(client->sessionFromUrl(linkWith(redirect, state, QStringLiteral("recovery-code"))));
    ASSERT_TRUE(session.has_value());
    expectPkceExchange(requestsTo("/auth/v1/token").at(0), body.value("code_challenge", ""),
                       "recovery-code");
    nextChange(*client);
    const auto change = nextChange(*client);
    // The token answer has the same form as for other PKCE flows, so the recovery event has to
    // come from the flow that the link completes.
    EXPECT_EQ(change.event, BackendAuthEvent::passwordRecovery);
    EXPECT_EQ(change.session, *session);
}

// The e-mail may be opened after the application was restarted (or the link may start it): the
// flow it completes comes back from the keychain, once, and not after the link's lifetime.
TEST_F(HttpBackendClientTest, EmailLinksCompleteAfterARestartOnceWithinADay) {
    serveTokens(LoopbackReply{500});
    server.on("POST", "/auth/v1/recover", [](const LoopbackRequest&) {
        return LoopbackReply{200, "{}"};
    });
    server.on("POST", "/auth/v1/signup", [](const LoopbackRequest&) {
        return LoopbackReply{200, json{{"id", userId}, {"email", "ada@example.com"}}.dump()};
    });
    auto first = makeClient();
    ASSERT_TRUE(run(first->resetPasswordForEmail(QStringLiteral("ada@example.com"),
                                                 BackendRuntime::recoveryRedirectURL()))
                    .has_value());
    ASSERT_TRUE(run(first->signUp(QStringLiteral("bo@example.com"), QStringLiteral("pw"),
                                  BackendRuntime::emailVerificationRedirectURL()))
                    .has_value());
    // Drops the client that started both flows. Their verifiers and states now exist only in the
    // keychain, so the next client depends on them having been stored before the calls above
    // returned.
    first.reset();
    const LoopbackRequest recover = requestsTo("/auth/v1/recover").at(0);
    const auto [recoveryRedirect, recoveryState] = redirectOf(recover.query);
    const auto [signUpRedirect, signUpState] =
        redirectOf(requestsTo("/auth/v1/signup").at(0).query);
    const QUrl recoveryLink =
        linkWith(recoveryRedirect, recoveryState, QStringLiteral("recovery-code"));

    auto restarted = makeClient();
    const auto session = run(restarted->sessionFromUrl(recoveryLink));
    ASSERT_TRUE(session.has_value()) << static_cast<int>(session.error().kind);
    expectPkceExchange(requestsTo("/auth/v1/token").at(0),
                       bodyOf(recover).value("code_challenge", ""), "recovery-code");
    nextChange(*restarted);
    EXPECT_EQ(nextChange(*restarted).event, BackendAuthEvent::passwordRecovery);
    // The third client has to learn from the keychain that the recovery flow has been used, since
    // the client that used it is gone.
    restarted.reset();

    // Used once, also across restarts; the sign-up link is past its day.
    clock->advance(24 * 3600);
    auto later = makeClient();
    EXPECT_EQ(run(later->sessionFromUrl(recoveryLink)).error().kind, BackendErrorKind::rejected);
    EXPECT_EQ(run(later->sessionFromUrl(linkWith(signUpRedirect, signUpState, QStringLiteral("c"))))
                  .error()
                  .kind,
              BackendErrorKind::rejected);
    // Still the single exchange from the successful recovery; the two rejected links caused no
    // token request.
    EXPECT_EQ(requestsTo("/auth/v1/token").size(), 1U);
    // Once no usable flow is left, the keychain item is removed and not kept as an empty list.
    EXPECT_FALSE(keychain->storedValue(QString(HttpBackendClient::keychainService),
                                       QString(HttpBackendClient::pendingFlowsAccount)));
}

// At most sixteen links are kept: the oldest gives way.
TEST_F(HttpBackendClientTest, KeptEmailLinksAreBounded) {
    serveTokens(LoopbackReply{500});
    server.on("POST", "/auth/v1/recover", [](const LoopbackRequest&) {
        return LoopbackReply{200, "{}"};
    });
    auto first = makeClient();
    // Starts flows 0 to 16, one more than is kept. The clock is not advanced in between, so the
    // order in which they were started has to decide which one goes.
    for (int i = 0; i < 17; ++i) {
        ASSERT_TRUE(run(first->resetPasswordForEmail(QStringLiteral("ada@example.com"),
                                                     BackendRuntime::recoveryRedirectURL()))
                        .has_value());
    }
    first.reset();
    const auto recovers = requestsTo("/auth/v1/recover");
    // Rebuilds the link of the flow with this index from its recorded request, since each request
    // carried a state of its own.
    const auto linkOf = [&](std::size_t index) {
        const auto [redirect, state] = redirectOf(recovers.at(index).query);
        return linkWith(redirect, state, QStringLiteral("code"));
    };
    auto restarted = makeClient();
    // Flow 0 was pushed out by flow 16. Flow 1 is the oldest one kept and flow 16 the newest, so
    // these calls check both ends of the range.
    EXPECT_EQ(run(restarted->sessionFromUrl(linkOf(0))).error().kind, BackendErrorKind::rejected);
    EXPECT_TRUE(run(restarted->sessionFromUrl(linkOf(1))).has_value());
    EXPECT_TRUE(run(restarted->sessionFromUrl(linkOf(16))).has_value());
}

TEST_F(HttpBackendClientTest, OAuthSignInBuildsAuthorizeUrlAndExchangesCode) {
    serveTokens(LoopbackReply{500});
    for (const auto provider : {BackendOAuthProvider::google, BackendOAuthProvider::apple}) {
        auto client = makeClient();
        QUrl authorizeUrl;
        // Plays the browser: it receives the authorize URL and answers at once with the redirect
        // that follows consent. It records the URL through a reference, so authorizeUrl has to
        // outlive the run below.
        BackendOAuthLaunchFlow browser = [&](QUrl url) -> QCoro::Task<BackendResult<QUrl>> {
            authorizeUrl = url;
            const QUrl redirect(queryValue(url, "redirect_to"));
            co_return linkWith(redirect, queryValue(redirect, "state"),
                               QStringLiteral("oauth-code"));
        };
        const auto session =
            run(client->signInWithOAuth(provider, BackendRuntime::oauthRedirectURL(), browser));
        ASSERT_TRUE(session.has_value());

        EXPECT_EQ(authorizeUrl.path(), "/auth/v1/authorize");
        EXPECT_EQ(queryValue(authorizeUrl, "provider"),
                  provider == BackendOAuthProvider::google ? "google" : "apple");
        EXPECT_EQ(queryValue(authorizeUrl, "code_challenge_method"), "s256");
        EXPECT_FALSE(queryValue(authorizeUrl, "scopes").size());
        EXPECT_TRUE(
            BackendRuntime::isOAuthCallbackURL(QUrl(queryValue(authorizeUrl, "redirect_to"))));
        // The exchange from the previous provider is still recorded, hence the last entry.
        expectPkceExchange(requestsTo("/auth/v1/token").back(),
                           queryValue(authorizeUrl, "code_challenge").toStdString(), "oauth-code");
    }
}

TEST_F(HttpBackendClientTest, CallbackWithWrongStateCompletesNothing) {
    serveTokens(LoopbackReply{500});
    server.on("POST", "/auth/v1/recover", [](const LoopbackRequest&) {
        return LoopbackReply{200, "{}"};
    });
    auto client = makeClient();

    // The browser comes back with a state this sign-in did not send.
    BackendOAuthLaunchFlow forged = [](QUrl url) -> QCoro::Task<BackendResult<QUrl>> {
        const QUrl redirect(queryValue(url, "redirect_to"));
        co_return linkWith(redirect, QStringLiteral("forged-state"), QStringLiteral("code"));
    };
    // The token handler would answer with a session, so this rejection comes from the client
    // comparing the state.
    const auto oauth = run(client->signInWithOAuth(BackendOAuthProvider::google,
                                                   BackendRuntime::oauthRedirectURL(), forged));
    ASSERT_FALSE(oauth.has_value());
    EXPECT_EQ(oauth.error().kind, BackendErrorKind::rejected);

    ASSERT_TRUE(run(client->resetPasswordForEmail(QStringLiteral("ada@example.com"),
                                                  BackendRuntime::recoveryRedirectURL()))
                    .has_value());
    const auto [redirect, state] = redirectOf(requestsTo("/auth/v1/recover").at(0).query);
    const QString code = QStringLiteral("code");
    // These links fail through their state or their path, not through the code. In the second, the
    // last character always changes: a state ending in A gets B, and any other ending gets A, so a
    // comparison of length or prefix would not catch it.
    const QUrl wrongLinks[] = {
        linkWith(redirect, state + QStringLiteral("x"), code),
        // Same length, last character changed.
        linkWith(redirect,
                 state.left(state.size() - 1) +
                     (state.endsWith(QLatin1Char('A')) ? QLatin1Char('B') : QLatin1Char('A')),
                 code),
        linkWith(redirect, QString(), code),
        // The recovery flow's state on another callback path.
        linkWith(BackendRuntime::oauthRedirectURL(), state, code),
        linkWith(BackendRuntime::emailVerificationRedirectURL(), state, code),
    };
    for (const QUrl& link : wrongLinks) {
        const auto result = run(client->sessionFromUrl(link));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, BackendErrorKind::rejected);
        // Sends the same link down the background path as well. It hands no result back here, so
        // its effect is checked only after settle().
        client->handleCallbackUrl(link);
    }
    // A callback the backend marked as failed completes nothing either (and ends the flow).
    QUrl refused = redirect.adjusted(QUrl::RemoveQuery);
    // Carries the right state together with an error and no code. It matches the pending flow and
    // ends it, so the correct link on the next line fails too.
    refused.setQuery(QStringLiteral("state=") + state + QStringLiteral("&error=access_denied"));
    EXPECT_FALSE(run(client->sessionFromUrl(refused)).has_value());
    EXPECT_FALSE(run(client->sessionFromUrl(linkWith(redirect, state, code))).has_value());

    // Gives the background callbacks time to act; without the wait, the checks below could pass
    // before a wrongly sent request arrived.
    ASSERT_TRUE(test::runVoidTask(settle()));
    EXPECT_TRUE(requestsTo("/auth/v1/token").empty());
    EXPECT_FALSE(storedItem());
}

TEST_F(HttpBackendClientTest, LateOAuthCallbackCompletesInBackground) {
    serveTokens(LoopbackReply{500});
    auto client = makeClient();
    QUrl authorizeUrl;
    // Reports a cancelled launch but records the URL, as when the wait for the browser ends before
    // the user has finished.
    BackendOAuthLaunchFlow timedOut = [&](QUrl url) -> QCoro::Task<BackendResult<QUrl>> {
        authorizeUrl = url;
        co_return std::unexpected(BackendError::of(BackendErrorKind::cancelled));
    };
    const auto attempt = run(client->signInWithOAuth(BackendOAuthProvider::google,
                                                     BackendRuntime::oauthRedirectURL(), timedOut));
    ASSERT_FALSE(attempt.has_value());
    EXPECT_EQ(attempt.error().kind, BackendErrorKind::cancelled);

    const QUrl redirect(queryValue(authorizeUrl, "redirect_to"));
    // The flow stays pending after the cancelled attempt, so the late callback still finds its
    // state. The exchange runs in the background and shows up as an event.
    client->handleCallbackUrl(
        linkWith(redirect, queryValue(redirect, "state"), QStringLiteral("late-code")));
    EXPECT_EQ(nextChange(*client).event, BackendAuthEvent::initialSession);
    // Waits until the background exchange is done, so no fixed delay is needed here.
    const auto change = nextChange(*client);
    EXPECT_EQ(change.event, BackendAuthEvent::signedIn);
    EXPECT_TRUE(change.session);
    EXPECT_TRUE(run(client->storedSession()).has_value());
}

TEST_F(HttpBackendClientTest, DestroyingClientEndsWaitingSequenceReads) {
    auto client = makeClient();
    // Empties the queue, so the next read has nothing to return and really has to wait.
    EXPECT_EQ(nextChange(*client).event, BackendAuthEvent::initialSession);
    // The task starts at once and is already waiting when the client goes away on the next line.
    auto waiting = client->nextAuthStateChange();
    client.reset();
    // The pending read must finish with cancelled and not hang. It is run directly because
    // nextChange would turn the end of the sequence into an exception.
    const auto ended = run(std::move(waiting));
    ASSERT_FALSE(ended.has_value());
    EXPECT_EQ(ended.error().kind, BackendErrorKind::cancelled);
}

}  // namespace
}  // namespace vk::test
