// The request routine on the wire (loopback server, real HTTP client): headers, origin, status
// mapping, size cap, time-out, and the project listing with its paging.

#include "common/RevenueCatTestBudget.h"
#include "revenuecat/RevenueCatReportingClient.h"

#include "common/LoopbackServer.h"
#include "common/TaskRunner.h"
#include "platform/NetworkHttpClient.h"
#include "revenuecat/RevenueCatProjectList.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "RevenueCatTestSupport.h"

namespace vk::test {
namespace {

using test::fakeAccessToken;
using test::LoopbackReply;
using test::LoopbackRequest;
using test::runTask;
using test::utc;
using E = RevenueCatReportingError;

// Builds one page holding proj<first> up to proj<first + count - 1>, so projectsPage(2, 3, ...)
// yields proj2, proj3 and proj4, and a count of 0 yields an empty items array. Without `next` the
// link is JSON null, which marks the last page.
std::string projectsPage(int first, int count, std::optional<std::string> next) {
    // Written as text: pages of thousands of projects are built many times.
    std::string items;
    for (int i = first; i < first + count; ++i) {
        const std::string n = std::to_string(i);
        // The comma goes in front of every item but the first, so no trailing comma can make the
        // page invalid JSON.
        items += (items.empty() ? "" : ",") + std::string(R"({"object":"project","id":"proj)") + n +
                 R"(","name":"Project )" + n + R"(","created_at":1658399423658})";
    }
    // The link is dumped through the JSON library so that it arrives quoted and escaped; some
    // tests pass deliberately odd links that must reach the client unchanged.
    const std::string link = next ? nlohmann::json(*next).dump() : "null";
    return R"({"object":"list","items":[)" + items + R"(],"next_page":)" + link +
           R"(,"url":"/v2/projects"})";
}

// Keeps the order of the listing, so a comparison with an expected vector checks order as well as
// content.
std::vector<QString> ids(const std::vector<RevenueCatProject>& projects) {
    std::vector<QString> result;
    for (const RevenueCatProject& project : projects) {
        result.push_back(project.id);
    }
    return result;
}

// GoogleTest builds a fresh fixture for each test, so request counts start at zero and handlers
// never carry over. The members depend on their order: `client` is built from `http` and from the
// address of `server`, and both must exist first.
class RevenueCatReportingClientTest : public ::testing::Test {
protected:
    test::LoopbackServer server;
    std::shared_ptr<HttpClient> http = std::make_shared<NetworkHttpClient>();
    // Takes the loopback server's address as its origin, so requests built with url() pass the
    // client's origin check.
    RevenueCatReportingClient client{http, QString::fromLatin1(server.baseUrl()),
                                     test::unpacedRevenueCatOptions()};

    QByteArray url(const char* pathAndQuery) const { return server.baseUrl() + pathAndQuery; }

    RevenueCatReportingClient::Result<RevenueCatReportingClient::Body> getData(
        const QByteArray& address, const RevenueCatReportingClient& with) {
        // runTask leaves its result empty when the task does not finish in time, which is a
        // separate layer from the client's own error. A time-out is recorded as a test failure,
        // then turned into notConnected so that callers need not handle the empty case. No test
        // expects notConnected from a request, so it cannot pass for a wanted answer.
        auto result = runTask(with.getData(address, fakeAccessToken));
        EXPECT_TRUE(result.has_value()) << "timed out";
        return result.value_or(std::unexpected(E::notConnected));
    }
    RevenueCatReportingClient::Result<RevenueCatReportingClient::Body> getData(
        const QByteArray& address) {
        return getData(address, client);
    }

    RevenueCatReportingClient::Result<std::vector<RevenueCatProject>> projects() {
        // Every call fetches the whole listing again, so a test that calls this twice also sends
        // its requests twice.
        auto result = runTask(client.fetchProjects(fakeAccessToken));
        EXPECT_TRUE(result.has_value()) << "timed out";
        return result.value_or(std::unexpected(E::notConnected));
    }

    // Answers /v2/projects by the "page" query value; "first" without one.
    void servePages(std::map<std::string, std::string> pages) {
        // The map is captured by value because the handler outlives this function's parameter.
        server.on("GET", "/v2/projects", [pages](const LoopbackRequest& request) {
            const std::size_t at = request.query.find("page=");
            const std::string key =
                at == std::string::npos
                    ? "first"
                    : request.query.substr(at + 5, request.query.find('&', at) - at - 5);
            const auto found = pages.find(key);
            // A page nobody registered answers 404, which the client reports as notFound, so
            // following an unexpected link shows up as a different error instead of an empty list.
            return found == pages.end() ? LoopbackReply{404, "{}"}
                                        : LoopbackReply{200, found->second};
        });
    }
};

TEST_F(RevenueCatReportingClientTest, SendsOneBearerAuthenticatedGetToTheOrigin) {
    server.on("GET", "/v2/projects", [](const LoopbackRequest&) {
        return LoopbackReply{200, R"({"items":[]})"};
    });
    const auto body = getData(url("/v2/projects?limit=100"));
    ASSERT_TRUE(body.has_value());
    // The body comes back byte for byte; getData checks status and size but does not parse.
    EXPECT_EQ(body->bytes, R"({"items":[]})");

    const auto requests = server.requests();
    // Must be an ASSERT: the lines below index the first request and would read past the end of an
    // empty vector.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/v2/projects?limit=100");
    EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + fakeAccessToken);
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[0].body, "");
}

TEST_F(RevenueCatReportingClientTest, RequestCarriesOnlyItsTwoHeadersAndTheTimeOut) {
    // The fake sees the HttpRequest as the client built it. On the wire the HTTP stack adds
    // headers of its own, such as Host, so a check for exactly two headers has to happen here.
    auto fake = std::make_shared<test::RevenueCatFakeHttp>();
    fake->on("/v2/projects", [](const HttpRequest&) { return test::answer(200, "{}"); });
    const RevenueCatReportingClient direct(fake, "https://api.revenuecat.com",
                                           test::unpacedRevenueCatOptions());
    ASSERT_TRUE(getData("https://api.revenuecat.com/v2/projects?limit=100", direct));
    ASSERT_EQ(fake->requests.size(), 1u);
    const HttpRequest& request = fake->requests[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.url.toEncoded(), "https://api.revenuecat.com/v2/projects?limit=100");
    const HttpHeaders expected{{"Authorization", QByteArray("Bearer ") + fakeAccessToken},
                               {"Accept", "application/json"}};
    // Compares the whole header collection, so an extra header fails the test just as a missing
    // one does.
    EXPECT_EQ(request.headers, expected);
    EXPECT_TRUE(request.body.isEmpty());
    // The time-out and the size cap travel with the request and are applied by the HTTP client, so
    // dropping either here would leave the real request without its limit.
    EXPECT_EQ(request.timeout, std::chrono::seconds(20));
    EXPECT_EQ(request.maxBodyBytes, 2'000'000);
}

TEST_F(RevenueCatReportingClientTest, StatusesMapToTheirErrors) {
    // An empty `error` means success. All of 2xx succeeds, five statuses have an error of their
    // own, and the remaining ones listed here, such as 402, 409 and 503, fall together into
    // unavailable.
    const struct {
        int status;
        std::optional<E> error;
    } cases[] = {
        {200, std::nullopt},      {204, std::nullopt},    {299, std::nullopt},
        {400, E::invalidRequest}, {401, E::unauthorized}, {403, E::accessDenied},
        {404, E::notFound},       {429, E::rateLimited},  {402, E::unavailable},
        {409, E::unavailable},    {500, E::unavailable},  {503, E::unavailable},
    };
    for (const auto& c : cases) {
        const std::string path = "/status/" + std::to_string(c.status);
        // The status is copied into the handler, which stays registered after this turn of the
        // loop; a 204 is sent without a body.
        server.on("GET", path, [status = c.status](const LoopbackRequest&) {
            return LoopbackReply{status, status == 204 ? "" : R"({"message":"x"})"};
        });
        const auto body = getData(url(path.c_str()));
        if (c.error) {
            ASSERT_FALSE(body.has_value()) << c.status;
            EXPECT_EQ(body.error(), *c.error) << c.status;
        } else {
            EXPECT_TRUE(body.has_value()) << c.status;
        }
    }
    // An empty 2xx body is returned as it is, but it is no record.
    const auto empty =
        runTask(client.get<RevenueCatProjectList>(url("/status/204"), fakeAccessToken));
    ASSERT_TRUE(empty.has_value());
    ASSERT_FALSE(empty->has_value());
    EXPECT_EQ(empty->error(), E::invalidResponse);
}

// Following a redirect would send the bearer token to an address the origin check never saw. The
// redirect status itself is therefore the answer, and it maps to unavailable like other statuses
// without an error of their own.
TEST_F(RevenueCatReportingClientTest, RedirectIsNotFollowed) {
    server.on("GET", "/v2/projects", [this](const LoopbackRequest&) {
        return LoopbackReply::redirect(url("/elsewhere").toStdString());
    });
    const auto body = getData(url("/v2/projects?limit=100"));
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error(), E::unavailable);
    // The error alone would not prove this: the client could have followed the link and failed
    // there. The count shows that the target was never asked.
    EXPECT_EQ(server.requestCount("/elsewhere"), 0u);
}

TEST_F(RevenueCatReportingClientTest, BodiesAreCappedAtTwoMillionBytesWhateverTheStatus) {
    // The two bodies differ by one byte, which pins the limit as inclusive: 2,000,000 bytes pass
    // and 2,000,001 do not.
    const std::string atCap(2'000'000, ' ');
    const std::string overCap(2'000'001, ' ');
    server.on("GET", "/at", [&](const LoopbackRequest&) { return LoopbackReply{200, atCap}; });
    server.on("GET", "/over", [&](const LoopbackRequest&) { return LoopbackReply{200, overCap}; });
    // An oversized 401 must come back as invalidResponse and not as unauthorized, so the size
    // check has to win over the status mapping.
    server.on("GET", "/over401", [&](const LoopbackRequest&) {
        return LoopbackReply{401, overCap};
    });
    server.on("GET", "/overChunked", [&](const LoopbackRequest&) {
        LoopbackReply reply{200, overCap};
        // A chunked reply declares no length up front, so the cap must also hold while the bytes
        // are counted as they arrive.
        reply.chunked = true;
        return reply;
    });
    const auto at = getData(url("/at"));
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(at->bytes.size(), 2'000'000);
    for (const char* path : {"/over", "/over401", "/overChunked"}) {
        const auto over = getData(url(path));
        ASSERT_FALSE(over.has_value()) << path;
        EXPECT_EQ(over.error(), E::invalidResponse) << path;
    }
}

TEST_F(RevenueCatReportingClientTest, SlowAnswerTimesOutAsUnavailable) {
    // The server waits far longer than the client's 200 ms, so the time-out decides the outcome
    // even on a slow machine.
    server.on("GET", "/slow", server.slow(std::chrono::seconds(5), LoopbackReply{200, "{}"}));
    const RevenueCatReportingClient impatient(http, QString::fromLatin1(server.baseUrl()),
                                              {.timeout = std::chrono::milliseconds(200)});
    const auto body = getData(url("/slow"), impatient);
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error(), E::unavailable);

    // Nothing listens here any more.
    std::optional<QByteArray> closedOrigin;
    {
        test::LoopbackServer gone;
        closedOrigin = gone.baseUrl();
    }
    const RevenueCatReportingClient unreachable(http, QString::fromLatin1(*closedOrigin));
    // A refused connection ends in the same error as a time-out, so callers see one kind of
    // failure for a service they cannot reach.
    const auto refused = getData(*closedOrigin + "/v2/projects", unreachable);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), E::unavailable);
}

TEST_F(RevenueCatReportingClientTest, NothingIsSentOffTheOrigin) {
    const QByteArray port = QByteArray::number(server.port());
    // Each address defeats a simpler check. In the third, the loopback address is only user info
    // and the host comes after the '@'. In the fourth, a digit is added to the port, so a plain
    // prefix comparison would accept it. "localhost" is refused although it usually names the same
    // machine, because the host must match as written.
    for (const QByteArray& address :
         {QByteArray("https://api.revenuecat.com/v2/projects"),
          "http://127.0.0.1:" + QByteArray::number(server.port() + 1) + "/v2/projects",
          "http://127.0.0.1:" + port + "@evil.example/v2/projects",
          "http://127.0.0.1:" + port + "0/v2/projects", "http://localhost:" + port + "/v2/projects",
          "http://127.0.0.1:" + port + "/v2/projects?bad=%zz", QByteArray("/v2/projects"),
          QByteArray()}) {
        const auto body = getData(address);
        ASSERT_FALSE(body.has_value()) << address.toStdString();
        EXPECT_EQ(body.error(), E::invalidResponse) << address.toStdString();
    }
    // Plain http is for the loopback address only, and an origin is scheme and host alone.
    // The token goes to RevenueCat (or the tests' loopback) and nowhere else.
    for (const char* origin :
         {"http://api.revenuecat.com", "https://api.revenuecat.com/v2",
          "HTTPS://api.revenuecat.com", "api.revenuecat.com", "",
          "https://api.revenuecat.com.example.net", "https://attacker.example"}) {
        const RevenueCatReportingClient elsewhere(http, origin);
        const auto body = getData(QByteArray(origin) + "/v2/projects", elsewhere);
        ASSERT_FALSE(body.has_value()) << origin;
        EXPECT_EQ(body.error(), E::invalidResponse) << origin;
    }
    // A token that would break the header line is refused before anything is sent.
    const auto broken = runTask(client.getData(url("/v2/projects"), "token\r\nX-Injected: 1"));
    ASSERT_TRUE(broken.has_value());
    ASSERT_FALSE(broken->has_value());
    EXPECT_EQ(broken->error(), E::invalidResponse);
    // Covers the whole test, the malformed token included: not one of these calls reached the
    // loopback server.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(RevenueCatReportingClientTest, ProjectsArePagedAndRepeatsDropped) {
    const std::string base = server.baseUrl().toStdString();
    // The pages hold 3 + 3 + 1 = 7 records but only five projects, as proj2 and proj3 appear on
    // both of the first two pages.
    servePages({
        {"first", projectsPage(1, 3, "/v2/projects?limit=100&page=2")},
        // An absolute link on the origin is as good as a path.
        {"2", projectsPage(2, 3, base + "/v2/projects?page=3")},
        {"3", projectsPage(5, 1, std::nullopt)},
    });
    const auto listed = projects();
    ASSERT_TRUE(listed.has_value());
    // The first occurrence of a project fixes its place, so dropping repeats does not reorder the
    // list.
    EXPECT_EQ(ids(*listed), (std::vector<QString>{"proj1", "proj2", "proj3", "proj4", "proj5"}));
    EXPECT_EQ((*listed)[1].name, "Project 2");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, "/v2/projects?limit=100");
    EXPECT_EQ(requests[1].target, "/v2/projects?limit=100&page=2");
    // A link without a limit asks for full pages all the same.
    EXPECT_EQ(requests[2].target, "/v2/projects?page=3&limit=100");
}

// The value of the query item `name`, if the query has one.
std::optional<std::string> queryItem(const std::string& query, const std::string& name) {
    // Walks the query item by item, so "limit" matches only at the start of an item and not inside
    // another name. In "starting_after=c99&limit=100" the first item ends at 18, the second starts
    // at 19, and its value is the 3 characters from 25. The last item sets `from` past the size,
    // which ends the loop. Values are returned without percent-decoding.
    for (std::size_t from = 0; from <= query.size();) {
        const std::size_t end = std::min(query.find('&', from), query.size());
        if (query.compare(from, name.size() + 1, name + "=") == 0) {
            return query.substr(from + name.size() + 1, end - from - name.size() - 1);
        }
        from = end + 1;
    }
    return std::nullopt;
}

// `items` paged as RevenueCat pages a list: `limit` a page, 20 when the request names none, and
// "next_page" links that carry only "starting_after", as the published examples have them.
LoopbackReply pagedAsPublished(const LoopbackRequest& request,
                               const std::vector<nlohmann::json>& items) {
    const std::size_t size = std::stoul(queryItem(request.query, "limit").value_or("20"));
    std::size_t first = 0;
    // The cursor names the last item already delivered, so the page starts one after it: with c0
    // to c129 and the cursor c99, `first` becomes 100.
    if (const auto after = queryItem(request.query, "starting_after")) {
        while (first < items.size() && items[first]["id"] != *after) {
            ++first;
        }
        ++first;
    }
    // Clamps the last page: from 100 with a limit of 100 and 130 items, it ends at 130 and not at
    // 200.
    const std::size_t end = std::min(first + size, items.size());
    nlohmann::json page{
        {"object", "list"},
        {"items", std::vector<nlohmann::json>(items.begin() + first, items.begin() + end)},
        {"url", request.path}};
    // The link names the last item of this page and leaves out the limit on purpose, so a client
    // that follows it unchanged falls back to 20 items. The final page has a null link.
    page["next_page"] = end < items.size() ? nlohmann::json(request.path + "?starting_after=" +
                                                            items[end - 1]["id"].get<std::string>())
                                           : nlohmann::json(nullptr);
    return LoopbackReply{200, page.dump()};
}

// RevenueCat gives 20 items a page to a request without a limit, and its "next_page" links may
// carry none: every listing of the client (projects, customers for the subscriptions and for the
// events, a customer's subscriptions) asks 100 a page on every page, not only the first, and
// keeps the link's own query items.
TEST_F(RevenueCatReportingClientTest, EveryListingAsksFullPagesOverLinksWithoutALimit) {
    // 130 items make two pages, of 100 and 30, when every request asks for 100. If the followed
    // link lost its limit, the pages would hold 100, 20 and 10 items, and the third request would
    // show in the queries checked below.
    constexpr int count = 130;
    std::vector<nlohmann::json> projectItems;
    std::vector<nlohmann::json> customers;
    std::vector<nlohmann::json> subscriptions;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        projectItems.push_back({{"object", "project"},
                                {"id", "proj" + n},
                                {"name", "Project " + n},
                                {"created_at", 1658399423658}});
        customers.push_back({{"object", "customer"},
                             {"id", "c" + n},
                             {"project_id", "p1"},
                             {"first_seen_at", 1658399423658},
                             {"last_seen_at", nullptr}});
        subscriptions.push_back({{"object", "subscription"},
                                 {"id", "s" + n},
                                 {"status", "active"},
                                 {"store", "stripe"},
                                 {"environment", "production"},
                                 {"store_subscription_identifier", "sub_" + n}});
    }
    const std::string project = "/v2/projects/p1";
    server.on("GET", "/v2/projects", [&projectItems](const LoopbackRequest& request) {
        return pagedAsPublished(request, projectItems);
    });
    server.on("GET", project + "/customers", [&customers](const LoopbackRequest& request) {
        return pagedAsPublished(request, customers);
    });
    for (int i = 0; i < count; ++i) {
        const std::string customer = project + "/customers/c" + std::to_string(i);
        // The first customer has every subscription; the others one each.
        std::vector<nlohmann::json> own =
            i == 0 ? subscriptions : std::vector<nlohmann::json>{subscriptions[i]};
        // `own` is copied into the handler because it ends with this turn of the loop, unlike the
        // shared lists above, which last for the whole test.
        server.on("GET", customer + "/subscriptions",
                  [own](const LoopbackRequest& request) { return pagedAsPublished(request, own); });
        server.on("GET", customer + "/events", [](const LoopbackRequest&) {
            return LoopbackReply{200, R"({"object":"list","items":[],"url":"/v2/x"})"};
        });
    }

    const auto listed = projects();
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->size(), std::size_t{count});
    const auto ids = runTask(client.fetchBillingSubscriptionIDs("p1", fakeAccessToken));
    // Two checks in one: the optional is empty after a time-out, and the result inside it may
    // still hold an error.
    ASSERT_TRUE(ids && ids->has_value());
    // The count is 130 and not 259, so an identifier seen under two customers is counted once.
    EXPECT_EQ((*ids)->stripeSubscriptionIDs.size(), count);
    const auto events = runTask(client.fetchRecentCustomerEvents("p1", fakeAccessToken));
    ASSERT_TRUE(events && events->has_value());
    // Customers count as examined even when their event list is empty, as it is for all of them
    // here.
    EXPECT_EQ((*events)->examinedCustomers, count);

    // Two pages of each listing (the customers twice: once for the subscriptions, once for
    // the events), each asking for 100; the next page's cursor kept as the link has it.
    const auto asked = [this](const std::string& path) {
        std::vector<std::string> queries;
        for (const LoopbackRequest& request : server.requests()) {
            if (request.path == path) {
                queries.push_back(request.query);
            }
        }
        return queries;
    };
    using Queries = std::vector<std::string>;
    EXPECT_EQ(asked("/v2/projects"), (Queries{"limit=100", "starting_after=proj99&limit=100"}));
    EXPECT_EQ(asked(project + "/customers"),
              (Queries{"limit=100", "starting_after=c99&limit=100", "limit=100",
                       "starting_after=c99&limit=100"}));
    // Only the first customer has enough subscriptions to need a second page.
    EXPECT_EQ(asked(project + "/customers/c0/subscriptions"),
              (Queries{"limit=100", "starting_after=s99&limit=100"}));
}

// The published example of a list page, its "next_page" replaced by `next`.
std::string publishedPage(const char* fixture, const std::string& next) {
    nlohmann::json page = nlohmann::json::parse(test::revenueCatFixture(fixture).toStdString());
    // Everything but the link stays as in the fixture, so the items still parse and the link alone
    // decides how the listing ends.
    page["next_page"] = next;
    return page.dump();
}

// A stand-in serving the published example of a list whose next page is the page just read, or
// one read before it: every listing of the client reads each page once, then ends, said once in
// the log, where it used to read the same page up to its page cap. A listing whose part would
// make a wrong figure ends as an invalid answer; the customers whose events are looked up end
// quietly, and those listed are looked up.
TEST_F(RevenueCatReportingClientTest, ALinkBackToAPageAlreadyReadEndsEveryListing) {
    const std::string project = "/v2/projects/proj1ab2c3d4";
    const std::string customer = project + "/customers/19b8de26-77c1-49f1-aa18-019a391603e2";
    using Call = std::function<std::optional<E>(const RevenueCatReportingClient&)>;
    // Reduces results of different types to the error or nothing, hence the generic parameter. A
    // time-out also returns nothing, but the EXPECT has failed the test by then, so it cannot pass
    // for a listing that ended without error.
    const auto failure = [](auto result) -> std::optional<E> {
        EXPECT_TRUE(result.has_value()) << "timed out";
        if (!result || result->has_value()) {
            return std::nullopt;
        }
        return result->error();
    };
    // `path` is the route that will loop and `call` is the client method that reaches it. The two
    // differ for a customer's subscriptions, which are read only as part of the billing scan.
    const struct Listing {
        const char* name;
        std::string path;
        const char* fixture;
        Call call;
        // How the listing ends; none: without error.
        std::optional<E> end;
    } listings[] = {
        {"projects", "/v2/projects", "projects-page.json",
         [&](const RevenueCatReportingClient& c) {
             return failure(runTask(c.fetchProjects(fakeAccessToken)));
         },
         E::invalidResponse},
        {"customers of the billing scan", project + "/customers", "customers-page.json",
         [&](const RevenueCatReportingClient& c) {
             return failure(
                 runTask(c.fetchBillingSubscriptionIDs("proj1ab2c3d4", fakeAccessToken)));
         },
         E::invalidResponse},
        {"a customer's subscriptions", customer + "/subscriptions", "subscriptions-page.json",
         [&](const RevenueCatReportingClient& c) {
             // The same call as in the case before, but here the customers fit on one page and the
             // subscriptions below them loop.
             return failure(
                 runTask(c.fetchBillingSubscriptionIDs("proj1ab2c3d4", fakeAccessToken)));
         },
         E::invalidResponse},
        {"customers of the events scan", project + "/customers", "customers-page.json",
         [&](const RevenueCatReportingClient& c) {
             return failure(runTask(c.fetchRecentCustomerEvents("proj1ab2c3d4", fakeAccessToken)));
         },
         std::nullopt},
    };
    // A loop of one page and a loop of two pages: comparing a link only with the page just read
    // would catch the first and miss the second.
    const struct Loop {
        const char* name;
        // The next page of the first page, and of every later one.
        std::string (*next)(const std::string& path);
    } loops[] = {
        {"the page just read", [](const std::string& path) { return path + "?starting_after=x"; }},
        {"the first page", [](const std::string& path) { return path + "?limit=100"; }},
    };
    for (const Listing& listing : listings) {
        for (const Loop& loop : loops) {
            SCOPED_TRACE(std::string(listing.name) + ", back to " + loop.name);
            // A new server for every pair, so that the request counts below belong to one listing
            // and one loop.
            test::LoopbackServer stand;
            // The listing of customers ends at once, with the customer whose subscriptions are
            // read, where it is not the listing looked at.
            stand.on("GET", project + "/customers", [](const LoopbackRequest&) {
                nlohmann::json page = nlohmann::json::parse(
                    test::revenueCatFixture("customers-page.json").toStdString());
                // Leaves a single customer on the page, so one subscription listing is read.
                page["items"].erase(1);
                page["next_page"] = nullptr;
                return LoopbackReply{200, page.dump()};
            });
            const std::string& path = listing.path;
            // Registered after the general customers route because two of the listings loop on
            // that same path, and there this handler has to take its place.
            stand.on("GET", path,
                     [fixture = listing.fixture, second = path + "?starting_after=x",
                      again = loop.next(path)](const LoopbackRequest& request) {
                         // The client's opening request has exactly this query. A followed link
                         // back to the first page would have it too and get the first page again,
                         // so only the client's memory of pages read can stop that loop.
                         const bool first = request.query == "limit=100";
                         return LoopbackReply{200, publishedPage(fixture, first ? second : again)};
                     });
            std::vector<QString> logged;
            // Starts from the shared test options and adds only the sink. `logged` is declared
            // before the client because the sink writes to it by reference.
            RevenueCatReportingClient::Options options = test::unpacedRevenueCatOptions();
            options.logSink = [&logged](SystemLogLevel, const QString& category,
                                        const QString& message) {
                logged.push_back(category + ": " + message);
            };
            const RevenueCatReportingClient reader(http, QString::fromLatin1(stand.baseUrl()),
                                                   options);

            EXPECT_EQ(listing.call(reader), listing.end);
            // The first page and the second are read once each; the link back is recognised before
            // a third request goes out.
            EXPECT_EQ(stand.requestCount(path), 2u);
            if (!listing.end) {
                // Both pages carry the same customers, yet the events are asked for once: repeats
                // are dropped, and ending early does not discard the customers already found.
                EXPECT_EQ(stand.requestCount(customer + "/events"), 1u);
            }
            ASSERT_EQ(logged.size(), 1u);
            EXPECT_TRUE(logged[0].startsWith("revenuecat: ")) << logged[0].toStdString();
            // The cursor of a customer listing is a customer's identifier, so the log line must
            // not quote the link.
            EXPECT_FALSE(logged[0].contains("starting_after")) << logged[0].toStdString();
        }
    }
}

TEST_F(RevenueCatReportingClientTest, ProjectLinksOffTheListAreRefused) {
    const std::string port = std::to_string(server.port());
    // The links leave the list in different ways: a longer or different path, another port,
    // another host, a "//" link that names its own host, a raw space, and a query without a path.
    // The last would resolve to a page that is served here, so following it would produce a list
    // and fail the test.
    for (const std::string& link :
         {std::string("/v2/projects/x?page=2"), std::string("/v2/project?page=2"),
          "http://127.0.0.1:" + std::to_string(server.port() + 1) + "/v2/projects",
          std::string("https://api.revenuecat.com/v2/projects"),
          "//127.0.0.1:" + std::to_string(server.port() + 1) + "/v2/projects",
          std::string("/v2/projects?page=a b"), std::string("?page=2")}) {
        servePages({{"first", projectsPage(1, 1, link)}, {"2", projectsPage(2, 1, std::nullopt)}});
        const auto listed = projects();
        ASSERT_FALSE(listed.has_value()) << link;
        EXPECT_EQ(listed.error(), E::invalidResponse) << link;
    }
    // A relative link without the leading slash resolves on the origin.
    servePages({{"first", projectsPage(1, 1, "v2/projects?page=2")},
                {"2", projectsPage(2, 1, std::nullopt)}});
    const auto relative = projects();
    ASSERT_TRUE(relative.has_value());
    EXPECT_EQ(relative->size(), 2u);
}

TEST_F(RevenueCatReportingClientTest, AtMost9999ProjectsAreAccepted) {
    // In process: pages this large cost the loopback server more than the client.
    auto fake = std::make_shared<test::RevenueCatFakeHttp>();
    const RevenueCatReportingClient inProcess(fake, "https://api.revenuecat.com",
                                              test::unpacedRevenueCatOptions());
    // Fetches a first page of `firstPageSize` projects that links to a second of `secondPageSize`.
    // The second page's numbers start at 20000, clear of the largest first page, so no project is
    // dropped as a repeat and the total is simply the sum.
    const auto list = [&](int secondPageSize, int firstPageSize = 5000) {
        const QByteArray first =
            QByteArray::fromStdString(projectsPage(1, firstPageSize, "/v2/projects?page=2"));
        const QByteArray second =
            QByteArray::fromStdString(projectsPage(20000, secondPageSize, std::nullopt));
        // Each run counts its own requests; without this the last check would also see those of
        // the earlier runs.
        fake->requests.clear();
        fake->on("/v2/projects", [=](const HttpRequest& request) {
            return test::answer(200, test::queryValue(request, "page") == "2" ? second : first);
        });
        auto result = runTask(inProcess.fetchProjects(fakeAccessToken));
        EXPECT_TRUE(result.has_value());
        return result.value_or(std::unexpected(E::notConnected));
    };
    // 5000 + 4999 = 9999, the largest total accepted; one project more on the second page makes
    // 10,000 and the whole listing fails instead of being cut short.
    const auto accepted = list(4999);
    ASSERT_TRUE(accepted.has_value());
    EXPECT_EQ(accepted->size(), 9999u);

    const auto refused = list(5000);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), E::invalidResponse);

    // 10,000 collected with a further link: refused before that link is followed.
    const auto early = list(1, 10000);
    ASSERT_FALSE(early.has_value());
    EXPECT_EQ(early.error(), E::invalidResponse);
    EXPECT_EQ(fake->requests.size(), 1u);
}

TEST_F(RevenueCatReportingClientTest, EmptyPagesUnderEverNewLinksEndAfterTenThousandPages) {
    auto fake = std::make_shared<test::RevenueCatFakeHttp>();
    fake->on("/v2/projects", [](const HttpRequest& request) {
        // The first request has no page item, so the value is empty and toInt gives 0. The links
        // then run page=1, page=2 and so on. No address repeats and no project is collected, so
        // neither the check for repeated links nor the cap on projects can end this listing.
        const int page = test::queryValue(request, "page").toInt();
        return test::answer(200, QByteArray::fromStdString(projectsPage(
                                     0, 0, "/v2/projects?page=" + std::to_string(page + 1))));
    });
    const RevenueCatReportingClient endless(fake, "https://api.revenuecat.com",
                                            test::unpacedRevenueCatOptions());
    const auto listed = runTask(endless.fetchProjects(fakeAccessToken));
    ASSERT_TRUE(listed.has_value());
    ASSERT_FALSE(listed->has_value());
    EXPECT_EQ(listed->error(), E::invalidResponse);
    // The exact count shows that the page cap ended the listing: the last request is the one for
    // page=9999.
    EXPECT_EQ(fake->requests.size(), 10'000u);
}

TEST_F(RevenueCatReportingClientTest, ProjectListErrorsPassThrough) {
    server.on("GET", "/v2/projects", [](const LoopbackRequest&) {
        return LoopbackReply{401, "{}"};
    });
    // Each projects() call here is a separate fetch; both get the same answer from the handler.
    ASSERT_FALSE(projects().has_value());
    EXPECT_EQ(projects().error(), E::unauthorized);
    server.on("GET", "/v2/projects", [](const LoopbackRequest&) {
        // One record without its name and creation time makes the whole listing invalid; it is not
        // skipped.
        return LoopbackReply{200, R"({"items":[{"id":"p"}]})"};
    });
    EXPECT_EQ(projects().error(), E::invalidResponse);
    server.on("GET", "/v2/projects", [](const LoopbackRequest&) {
        // An object without "items" counts as an empty list, in contrast to an item that is
        // present but incomplete.
        return LoopbackReply{200, "{}"};
    });
    const auto none = projects();
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

TEST_F(RevenueCatReportingClientTest, OverviewAndRevenueRequests) {
    server.on("GET", "/v2/projects/proj_1-a/metrics/overview", [](const LoopbackRequest&) {
        return LoopbackReply{200, test::revenueCatFixture("overview-metrics.json").toStdString()};
    });
    server.on("GET", "/v2/projects/proj_1-a/metrics/revenue", [](const LoopbackRequest&) {
        return LoopbackReply{200, R"({"currency":"EUR","value":12.5})"};
    });
    const auto overview =
        runTask(client.fetchOverview("proj_1-a", QStringLiteral("eur"), fakeAccessToken));
    ASSERT_TRUE(overview && overview->has_value());
    EXPECT_EQ((*overview)->metrics.size(), 2u);

    // Days as the caller's calendar has them: 00:30 UTC on 1 March is still 29 February in Los
    // Angeles.
    const QTimeZone losAngeles("America/Los_Angeles");
    // Guards against a system without time zone data, where the dates below would fail for a
    // reason that has nothing to do with the client.
    ASSERT_TRUE(losAngeles.isValid());
    const auto revenue =
        runTask(client.fetchRevenue("proj_1-a", utc(2024, 3, 1, 0, 30), utc(2024, 4, 1, 6, 59),
                                    "eur", fakeAccessToken, losAngeles));
    ASSERT_TRUE(revenue && revenue->has_value());
    EXPECT_EQ(**revenue, (RevenueCatPeriodRevenue{"EUR", 12.5}));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/v2/projects/proj_1-a/metrics/overview?currency=EUR");
    EXPECT_EQ(requests[1].target,
              "/v2/projects/proj_1-a/metrics/revenue?start_date=2024-02-29&end_date=2024-03-31"
              "&currency=EUR&revenue_type=revenue");
}

TEST_F(RevenueCatReportingClientTest, InvalidProjectIdentifiersSendNothing) {
    // The identifier becomes a segment of the path, so a slash would change which address is
    // asked. The 256 letters are one too many, as the check for 255 after the loop shows.
    for (const QString& id :
         {QString(), QString(256, u'a'), QStringLiteral("a.b"), QStringLiteral("a/b"),
          QStringLiteral("caf\u00E9"), QStringLiteral("a b")}) {
        EXPECT_FALSE(RevenueCatReportingClient::isValidProjectID(id)) << id.toStdString();
        const auto overview =
            runTask(client.fetchOverview(id, QStringLiteral("USD"), fakeAccessToken));
        ASSERT_TRUE(overview.has_value());
        EXPECT_EQ(overview->error(), E::invalidResponse);
        const auto revenue = runTask(client.fetchRevenue(id, utc(2024, 1, 1), utc(2024, 1, 2),
                                                         "USD", fakeAccessToken, QTimeZone::utc()));
        ASSERT_TRUE(revenue.has_value());
        EXPECT_EQ(revenue->error(), E::invalidResponse);
    }
    EXPECT_TRUE(RevenueCatReportingClient::isValidProjectID(QString(255, u'Z')));
    // The error alone could also come from a bad reply, so the count confirms that the identifier
    // was refused before a request was made.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(RevenueCatReportingClientTest, NextPageLinksAreValidated) {
    const QString prefix = QStringLiteral("/v2/projects/p1/customers");
    // Calls the check directly, without a listing around it, so the resulting address can be
    // compared exactly.
    const auto next = [&](std::optional<QString> link) {
        return client.validatedNextPage(link, prefix);
    };
    // No link is a valid answer with no page in it, meaning the list has ended; it is not an
    // error.
    const auto none = next(std::nullopt);
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, std::nullopt);
    // A link without a limit is made to ask for a full page; one with its own limit, or one
    // whose only other query item holds the text "limit", is kept as it stands but for that.
    const struct {
        const char* link;
        const char* page;
    } pages[] = {
        {"/v2/projects/p1/customers?starting_after=c%2B1",
         "/v2/projects/p1/customers?starting_after=c%2B1&limit=100"},
        {"/v2/projects/p1/customers", "/v2/projects/p1/customers?limit=100"},
        {"/v2/projects/p1/customers?", "/v2/projects/p1/customers?limit=100"},
        {"/v2/projects/p1/customers?starting_after=limit&",
         "/v2/projects/p1/customers?starting_after=limit&limit=100"},
        {"/v2/projects/p1/customers?starting_after=c1&limit=20",
         "/v2/projects/p1/customers?starting_after=c1&limit=20"},
        {"/v2/projects/p1/customers?%6Cimit=50&starting_after=c1",
         "/v2/projects/p1/customers?%6Cimit=50&starting_after=c1"},
        {"/v2/projects/p1/customers?starting_after=c1#top",
         "/v2/projects/p1/customers?starting_after=c1&limit=100#top"},
    };
    for (const auto& [link, expected] : pages) {
        const auto page = next(QString::fromLatin1(link));
        ASSERT_TRUE(page.has_value()) << link;
        // The result is a full address on the client's origin, although every link in the table is
        // only a path.
        EXPECT_EQ(*page, url(expected)) << link;
    }
    // Another project's list is refused even on the right origin, as the path must be the one
    // being listed. The last entry is a link that is present but empty: it is an error, unlike the
    // missing link above, which ends the list.
    for (const QString& link :
         {QStringLiteral("/v2/projects/p2/customers?starting_after=c"),
          QStringLiteral("https://api.revenuecat.com/v2/projects/p1/customers"),
          QStringLiteral("/v2/projects/p1/customers?x=\\"),
          QStringLiteral("/v2/projects/p1/customers\\..\\..\\x"),
          QStringLiteral("/v2/projects/p1/customers?starting_after=a b"),
          QStringLiteral("/v2/projects/p1/customers?starting_after=%zz"), QString()}) {
        const auto result = next(link);
        ASSERT_FALSE(result.has_value()) << link.toStdString();
        EXPECT_EQ(result.error(), E::invalidResponse);
    }
}

TEST_F(RevenueCatReportingClientTest, ChartFailureReasons) {
    // The error is either a value of the client's enum or a chart parse error, so the table covers
    // both kinds. Five values have wording of their own and the rest share one phrase. An
    // invalidResponse reads "unreadable response", while a RevenueCatChartParseError gets the
    // shared phrase.
    const struct {
        RevenueCatChartError error;
        const char* reason;
    } cases[] = {
        {E::invalidRequest, "bad request"},
        {E::accessDenied, "access denied"},
        {E::invalidResponse, "unreadable response"},
        {E::notFound, "not found"},
        {E::rateLimited, "rate limited"},
        {E::unauthorized, "temporarily unavailable"},
        {E::unavailable, "temporarily unavailable"},
        {E::notConnected, "temporarily unavailable"},
        {E::noProjects, "temporarily unavailable"},
        {RevenueCatChartParseError{}, "temporarily unavailable"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RevenueCatReportingClient::chartFailureReason(c.error), c.reason);
    }
}

}  // namespace
}  // namespace vk::test
