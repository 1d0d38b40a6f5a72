/*
 * Runs the HTTP client against servers on the loopback interface and checks both ends: the result
 * the caller gets and the requests the server recorded. The fixture's request() builds a call to
 * its own server, and send() runs the client's task to its end. A result is either a response,
 * which includes 4xx and 5xx answers, or an error with a kind, and the tests fix which outcome
 * falls on which side. The last tests cover a client destroyed early, a task nobody awaits, and a
 * client built on another thread.
 */
#include "platform/NetworkHttpClient.h"

#include "common/LoopbackServer.h"
#include "common/TaskRunner.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vk::test {
namespace {

using test::LoopbackReply;
using test::LoopbackRequest;
using test::LoopbackServer;
using test::LoopbackTransport;
using test::runTask;
using namespace std::chrono_literals;

// Used in failure messages. The kind appears as its enum number; the status helps with refused
// redirects, whose error carries the 3xx code.
std::string describe(const HttpResult& result) {
    if (result) {
        return "response " + std::to_string(result->status);
    }
    return "error kind " + std::to_string(static_cast<int>(result.error().kind)) + " status " +
           std::to_string(result.error().status);
}

class NetworkHttpClientTest : public ::testing::Test {
protected:
    // The path and query must already be percent-encoded: StrictMode makes a malformed URL invalid
    // instead of repairing it, so a mistake in a test does not go unnoticed.
    HttpRequest request(const QByteArray& method, const QByteArray& pathAndQuery) const {
        HttpRequest r;
        r.method = method;
        r.url = QUrl::fromEncoded(server.baseUrl() + pathAndQuery, QUrl::StrictMode);
        r.timeout = 10s;
        return r;
    }

    // The task's result; a task that never finishes fails the test instead of hanging it.
    HttpResult send(HttpRequest r) {
        auto result = runTask(client.send(std::move(r)));
        if (!result) {
            // ADD_FAILURE records the failure and carries on, where FAIL would not compile, as it
            // returns without a value. The cancelled error below just fills the return value; no
            // test here expects that kind.
            ADD_FAILURE() << "the request did not finish";
            return std::unexpected(HttpError{HttpErrorKind::cancelled});
        }
        return std::move(*result);
    }

    // Members are destroyed in reverse order, so the client goes first, while the server it may
    // still be talking to exists.
    LoopbackServer server;
    NetworkHttpClient client;
};

// --- answers -------------------------------------------------------------------------------------

TEST_F(NetworkHttpClientTest, SendsMethodHeadersAndBodyAndReturnsTheWholeAnswer) {
    struct Case {
        QByteArray method;
        QByteArray body;
    };
    // PATCH and a DELETE with a body go out as custom verbs; HEAD must not wait for a body.
    const Case cases[] = {{"GET", ""},          {"HEAD", ""},     {"POST", "a=1&b=2"},
                          {"PUT", "{\"x\":1}"}, {"PATCH", "p=1"}, {"DELETE", ""},
                          {"DELETE", "d=1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method.toStdString() + " body '" + c.body.toStdString() + "'");
        // A new server for each case means that its record holds this case's request alone, which
        // the size check below relies on.
        LoopbackServer echo;
        // The GET handler also answers HEAD, so HEAD is registered under GET; the recorded method
        // must still read HEAD.
        echo.on(c.method.toStdString() == "HEAD" ? "GET" : c.method.toStdString(), "/v1/thing",
                [](const LoopbackRequest& r) {
                    return LoopbackReply{201,
                                         "{\"got\":\"" + r.body + "\"}",
                                         {{"X-Request-Id", "req_123"}, {"X-Other", "two"}},
                                         "application/json"};
                });
        HttpRequest r;
        r.method = c.method;
        r.url = QUrl::fromEncoded(echo.baseUrl() + "/v1/thing");
        r.headers = {{"Authorization", "Bearer rk_test_abc"},
                     {"Content-Type", "application/x-www-form-urlencoded"},
                     {"Stripe-Version", "2024-06-20"}};
        r.body = c.body;

        const HttpResult result = send(r);

        ASSERT_TRUE(result.has_value()) << describe(result);
        EXPECT_EQ(result->status, 201);
        // The handler writes a body for HEAD too, but such an answer carries none, so the client
        // must finish with empty bytes.
        const std::string expectedBody =
            c.method == "HEAD" ? "" : "{\"got\":\"" + c.body.toStdString() + "\"}";
        EXPECT_EQ(result->body.toStdString(), expectedBody);
        // Lookup ignores the case of the name, and an absent header is nullopt, which keeps it
        // apart from one with an empty value.
        EXPECT_EQ(result->header("x-request-id"), QByteArray("req_123"));
        EXPECT_EQ(result->header("X-OTHER"), QByteArray("two"));
        EXPECT_EQ(result->header("X-Missing"), std::nullopt);

        const auto received = echo.requests();
        ASSERT_EQ(received.size(), 1u);
        // These checks look at what arrived, so a custom verb replaced by another, or a body
        // dropped from DELETE, fails here even if the answer looks right.
        EXPECT_EQ(received[0].method, c.method.toStdString());
        EXPECT_EQ(received[0].path, "/v1/thing");
        EXPECT_EQ(received[0].body, c.body.toStdString());
        EXPECT_EQ(received[0].header("authorization"), "Bearer rk_test_abc");
        EXPECT_EQ(received[0].header("Stripe-Version"), "2024-06-20");
    }
}

// When a server answered by its own clock: the three forms of an HTTP date a recipient must
// accept; anything else reads as no date.
TEST(HttpResponseDate, ReadsEveryFormOfAnHttpDateAndNothingElse) {
    const qint64 at = 784111777000;  // 1994-11-06 08:49:37 UTC
    // Two instants, because two-digit years need a century: 94 must become 1994 and 26 must become
    // 2026. The third form pads a one-digit day with a space. Hour 25 has the right shape but is
    // no time, and an ISO 8601 date is not an HTTP date, so both must give nullopt.
    const struct {
        const char* text;
        std::optional<qint64> ms;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", at},
        {"Sunday, 06-Nov-94 08:49:37 GMT", at},
        {"Sun Nov  6 08:49:37 1994", at},
        {"Thu, 17 Dec 2026 18:52:22 GMT", 1797533542000},
        {"Thursday, 17-Dec-26 18:52:22 GMT", 1797533542000},
        {"", std::nullopt},
        {"yesterday", std::nullopt},
        {"Sun, 06 Nov 1994 25:49:37 GMT", std::nullopt},
        {"1994-11-06T08:49:37Z", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseHttpDate(c.text), c.ms) << c.text;
    }
    HttpResponse response;
    EXPECT_EQ(response.date(), std::nullopt);
    // The lower-case name shows that date() finds the header whatever its case.
    response.headers.append({QByteArray("date"), QByteArray("Sun, 06 Nov 1994 08:49:37 GMT")});
    EXPECT_EQ(response.date(), std::optional<qint64>(at));
}

TEST_F(NetworkHttpClientTest, ErrorStatusesAreResponsesWithTheirBodies) {
    for (const int status : {400, 401, 403, 404, 409, 429, 500, 502, 503}) {
        SCOPED_TRACE(status);
        // Registering the same path again replaces the earlier handler; otherwise each pass after
        // the first would still see status 400.
        server.on("GET", "/v1/fail", [status](const LoopbackRequest&) {
            return LoopbackReply{status, R"({"error":{"type":"api_error"}})"};
        });

        const HttpResult result = send(request("GET", "/v1/fail"));

        // An error status is still an answer, so the caller gets the body, which here describes
        // the error, and not an HttpError.
        ASSERT_TRUE(result.has_value()) << describe(result);
        EXPECT_EQ(result->status, status);
        EXPECT_EQ(result->body.toStdString(), R"({"error":{"type":"api_error"}})");
    }
}

// --- what goes on the wire -----------------------------------------------------------------------

TEST_F(NetworkHttpClientTest, QueryReachesTheServerExactlyAsEncoded) {
    // Bracketed keys must stay %5B/%5D, and an encoded '+', '&' or '=' inside a value must not
    // turn into a separator.
    const std::string queries[] = {
        "created%5Bgte%5D=1&expand%5B%5D=data.source",
        "limit=100&starting_after=ch_1&email=a%2Bb%40example.com&q=x%26y%3Dz",
    };
    for (const auto& query : queries) {
        SCOPED_TRACE(query);
        server.on("GET", "/v1/charges", [](const LoopbackRequest&) {
            return LoopbackReply{200, "{}"};
        });

        const HttpResult result =
            send(request("GET", QByteArray::fromStdString("/v1/charges?" + query)));

        ASSERT_TRUE(result.has_value()) << describe(result);
        const auto received = server.requests();
        ASSERT_FALSE(received.empty());
        // The last entry is used because the fixture's server also keeps the request of the
        // earlier pass. The text is compared undecoded: if %2B became a bare plus on the way, a
        // form decoder would read "a b" instead of "a+b".
        EXPECT_EQ(received.back().query, query);
        EXPECT_EQ(received.back().target, "/v1/charges?" + query);
    }
}

TEST_F(NetworkHttpClientTest, CookiesSetByTheServerAreNeverSentBack) {
    server.on("POST", "/auth/v1/token", [](const LoopbackRequest&) {
        // Path=/ makes the cookie match the next URL as well, and both requests go through the
        // same client, so a client that stored cookies would send this one back.
        return LoopbackReply{200, "{}", {{"Set-Cookie", "session=abc123; Path=/; HttpOnly"}}};
    });
    server.on("GET", "/auth/v1/user", [](const LoopbackRequest&) {
        return LoopbackReply{200, "{}"};
    });

    ASSERT_TRUE(send(request("POST", "/auth/v1/token")).has_value());
    ASSERT_TRUE(send(request("GET", "/auth/v1/user")).has_value());

    const auto received = server.requests();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].header("Cookie"), std::nullopt);
}

// --- failures ------------------------------------------------------------------------------------

TEST_F(NetworkHttpClientTest, RedirectsAreRefusedAndNeverFollowed) {
    // The target really exists and would answer 200, so a followed redirect would show up both as
    // a success and in the request count at the end.
    server.on("GET", "/v1/elsewhere", [](const LoopbackRequest&) {
        return LoopbackReply{200, "{}"};
    });
    for (const int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        const std::string target = server.baseUrl().toStdString() + "/v1/elsewhere";
        server.on("GET", "/v1/moved", [status, target](const LoopbackRequest&) {
            return LoopbackReply::redirect(target, status);
        });

        const HttpResult result = send(request("GET", "/v1/moved"));

        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, HttpErrorKind::redirectRefused);
        // The error keeps the redirect's own code, so the caller can tell a 301 from a 307.
        EXPECT_EQ(result.error().status, status);
    }
    EXPECT_EQ(server.requestCount("/v1/elsewhere"), 0u);
}

TEST_F(NetworkHttpClientTest, AnswerSlowerThanTheTimeOutIsATimeout) {
    // The server waits 10 s, as long as request() allows by default, so the limit is cut to 300 ms
    // to make the client give up well before the answer.
    server.on("GET", "/v1/slow", server.slow(10s, LoopbackReply{200, "{}"}));
    HttpRequest r = request("GET", "/v1/slow");
    r.timeout = 300ms;

    const HttpResult result = send(r);

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, HttpErrorKind::timeout);
}

TEST_F(NetworkHttpClientTest, BodyCapIsEnforced) {
    struct Case {
        const char* name;
        std::size_t bodySize;
        bool chunked;  // no Content-Length: the cap must hold while reading
        bool accepted;
    };
    // The cap is inclusive: a body of exactly 4096 bytes passes. The refused bodies are 256 KiB,
    // 64 times the cap.
    constexpr qint64 cap = 4096;
    const Case cases[] = {
        {"announced too large", 256 * 1024, false, false},
        {"streamed too large", 256 * 1024, true, false},
        {"exactly the cap", cap, false, true},
        {"exactly the cap, streamed", cap, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackReply reply{200, std::string(c.bodySize, 'x'), {}, "application/octet-stream"};
        reply.chunked = c.chunked;
        // The reply is captured by value because the handler stays registered after this pass's
        // local variable is gone.
        server.on("GET", "/v1/big", [reply](const LoopbackRequest&) { return reply; });
        HttpRequest r = request("GET", "/v1/big");
        r.maxBodyBytes = cap;

        const HttpResult result = send(r);

        if (c.accepted) {
            ASSERT_TRUE(result.has_value()) << describe(result);
            EXPECT_EQ(result->body.size(), cap);
        } else {
            ASSERT_FALSE(result.has_value());
            // A body over the cap fails the whole request; the caller does not get the first 4096
            // bytes as if they were complete.
            EXPECT_EQ(result.error().kind, HttpErrorKind::bodyTooLarge);
        }
    }
}

TEST_F(NetworkHttpClientTest, UnreachableOrUntrustedServersAreTransportFailures) {
    QByteArray closedBase;
    {
        // This server lives just long enough to lend its port number. Once it is destroyed nothing
        // listens there, and the connection is refused.
        LoopbackServer gone;
        closedBase = gone.baseUrl();
    }
    {
        SCOPED_TRACE("connection refused");
        HttpRequest r = request("GET", "/");
        // Replaces the URL that request() pointed at the fixture's server, keeping its method and
        // time limit.
        r.url = QUrl::fromEncoded(closedBase + "/v1/balance");
        const HttpResult result = send(r);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, HttpErrorKind::transport);
    }
    {
        SCOPED_TRACE("self-signed certificate");
        LoopbackServer untrusted(LoopbackTransport::untrustedTls);
        untrusted.on("GET", "/v1/balance", [](const LoopbackRequest&) {
            return LoopbackReply{200, "{}"};
        });
        HttpRequest r = request("GET", "/");
        r.url = QUrl::fromEncoded(untrusted.baseUrl() + "/v1/balance");
        const HttpResult result = send(r);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, HttpErrorKind::transport);
        // The certificate is rejected during the handshake, before any HTTP is sent, so no
        // request, nor a header in it, reaches the server.
        EXPECT_EQ(untrusted.requestCount(), 0u);
    }
    {
        SCOPED_TRACE("TLS to a plain HTTP server");
        HttpRequest r = request("GET", "/");
        // The port belongs to the fixture's plain HTTP server, which cannot complete a TLS
        // handshake.
        r.url = QUrl::fromEncoded("https://127.0.0.1:" + QByteArray::number(server.port()) + "/");
        const HttpResult result = send(r);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, HttpErrorKind::transport);
    }
}

TEST_F(NetworkHttpClientTest, InvalidRequestsAreRejectedBeforeAnyTraffic) {
    const QByteArray base = server.baseUrl();
    // The defaults let each row name just the part that is wrong with it; a row that gives a URL
    // alone is a GET without headers.
    struct Case {
        const char* name;
        QByteArray url;
        QByteArray method = "GET";
        HttpHeaders headers = {};
    };
    // The line break cases matter because a CR LF inside a name or value would end the header line
    // and let the rest go out as a header of its own, here X-Injected. The ftp row uses a port
    // where a server does listen, so an attempt to connect would not fail by itself.
    const Case cases[] = {
        {"ftp scheme", "ftp://127.0.0.1:" + QByteArray::number(server.port()) + "/x"},
        {"file URL", "file:///etc/passwd"},
        {"no host", "http:///v1/balance"},
        {"no scheme", "/v1/balance"},
        {"empty URL", ""},
        {"method with a space", base + "/v1/balance", "GE T"},
        {"empty method", base + "/v1/balance", ""},
        {"line break in a header value", base + "/v1/balance", "GET",
         HttpHeaders{{"Authorization", "Bearer rk_test_abc\r\nX-Injected: 1"}}},
        {"header name with a colon", base + "/v1/balance", "GET",
         HttpHeaders{{"X-Bad: 1\r\nX", "v"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built by hand because request() would put the server's address in front of the URL under
        // test.
        HttpRequest r;
        r.method = c.method;
        r.url = QUrl::fromEncoded(c.url);
        r.headers = c.headers;

        const HttpResult result = send(r);

        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, HttpErrorKind::invalidRequest);
    }
    // One count covers the whole table, as the rows share the fixture's server.
    EXPECT_EQ(server.requestCount(), 0u);
}

// --- lifetime ------------------------------------------------------------------------------------

TEST_F(NetworkHttpClientTest, RequestCompletesWhenTheClientIsDestroyedMidFlight) {
    server.on("GET", "/v1/slow", server.slow(200ms, LoopbackReply{200, "late"}));
    // A client of its own, since the fixture's member cannot be destroyed in the middle of a test.
    auto owned = std::make_unique<NetworkHttpClient>();
    auto task = owned->send(request("GET", "/v1/slow"));
    // The answer is due after 200 ms, so the request is still open here. The task must keep alive
    // whatever it needs without the client.
    owned.reset();

    const auto result = runTask(std::move(task));

    // There are two layers: the outer value says that the task finished, the inner one that the
    // request succeeded.
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->has_value()) << describe(*result);
    EXPECT_EQ((*result)->body.toStdString(), "late");
}

TEST_F(NetworkHttpClientTest, AbandonedRequestFinishesQuietly) {
    server.on("GET", "/v1/first", server.slow(100ms, LoopbackReply{200, "first"}));
    // At 400 ms against 100 ms, the second request is still pending when the first answer arrives,
    // so the event loop is running to deliver it.
    server.on("GET", "/v1/second", server.slow(400ms, LoopbackReply{200, "second"}));
    {
        // Nobody awaits this one any more; its answer arrives while the next request is awaited.
        auto abandoned = client.send(request("GET", "/v1/first"));
    }

    const HttpResult result = send(request("GET", "/v1/second"));

    ASSERT_TRUE(result.has_value()) << describe(result);
    EXPECT_EQ(result->body.toStdString(), "second");
    // The dropped task still reached the server: send() starts the request when called, not when
    // its result is awaited.
    EXPECT_EQ(server.requestCount("/v1/first"), 1u);
}

}  // namespace
}  // namespace vk::test

namespace vk::test {
namespace {

TEST(NetworkHttpClientThreadTest, AClientBuiltOnAWorkerThreadSendsFromTheApplicationThread) {
    test::LoopbackServer server;
    server.on("GET", "/ping", [](const test::LoopbackRequest&) {
        return test::LoopbackReply{200, "pong"};
    });
    // A pool thread lives on without running an event loop, like the workers that do keychain
    // work in the background.
    std::unique_ptr<NetworkHttpClient> client;
    QThreadPool pool;
    // A negative expiry time keeps the idle thread from ending, so the thread that built the
    // client still exists when the request is sent.
    pool.setExpiryTimeout(-1);
    pool.start([&] { client = std::make_unique<NetworkHttpClient>(); });
    // Waiting here ensures that the pointer is set, and that the worker is done with it, before
    // this thread reads it.
    pool.waitForDone();

    HttpRequest ping;
    ping.url = QUrl::fromEncoded(server.baseUrl() + "/ping", QUrl::StrictMode);
    ping.timeout = 5s;
    // Qt delivers queued events to an object in the thread it belongs to. Anything the request
    // needs that stayed tied to the worker would wait for an event loop that never runs there, and
    // the task would not finish.
    const auto result = test::runTask(client->send(std::move(ping)));
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->has_value()) << describe(*result);
    EXPECT_EQ((*result)->body, QByteArray("pong"));
}

}  // namespace
}  // namespace vk::test
