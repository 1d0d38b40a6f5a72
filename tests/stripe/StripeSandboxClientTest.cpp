#include "stripe/StripeSandboxClient.h"

#include "common/ExpectedError.h"
#include "common/LoopbackServer.h"
#include "common/TaskRunner.h"
#include "common/UtcTime.h"
#include "platform/NetworkHttpClient.h"

#include <QTimeZone>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vk::test {
namespace {

using json = nlohmann::json;
using test::LoopbackReply;
using test::LoopbackRequest;
using test::LoopbackServer;
using Error = StripeSandboxError;

// Made-up keys of the right shape; no real key ever appears in these tests.
const QString testKey = QStringLiteral("rk_test_loopbackFakeKey000000000000");
const QString liveKey = QStringLiteral("rk_live_loopbackFakeKey000000000000");

const QTimeZone utc = QTimeZone::utc();

// The result of an operation; one that does not finish counts as failing with `missingKey`,
// which the client itself never raises.
template <typename T>
std::expected<T, Error> await(QCoro::Task<std::expected<T, Error>> task) {
    auto result = test::runTask(std::move(task));
    if (!result) {
        ADD_FAILURE() << "the operation did not finish";
        return std::unexpected(Error::missingKey);
    }
    return std::move(*result);
}

// Stripe-shaped objects, only the fields the records read plus a few Stripe always sends.
json subscriptionJson(const std::string& id, bool livemode = false) {
    return {
        {"id", id},
        {"object", "subscription"},
        {"customer", "cus_1"},
        {"livemode", livemode},
        {"status", "active"},
        {"created", 1700000000},
        {"items",
         {{"object", "list"},
          {"data", json::array({{{"id", "si_" + id},
                                 {"price",
                                  {{"currency", "usd"},
                                   {"unit_amount", 500},
                                   {"recurring", {{"interval", "month"}, {"interval_count", 1}}}}},
                                 {"quantity", 1}}})},
          {"has_more", false}}}};
}

json customerJson(const std::string& id) {
    return {{"id", id}, {"object", "customer"}, {"created", 1700000000}};
}

json invoiceJson(const std::string& id, std::optional<std::string> customerID,
                 std::optional<std::string> status) {
    json object = {{"id", id}, {"object", "invoice"}, {"amount_paid", 1200}, {"currency", "usd"}};
    object["customer"] = customerID ? json(*customerID) : json(nullptr);
    if (status) {
        object["status"] = *status;
    }
    return object;
}

// Real balance transactions carry no "livemode"; `livemode` adds one.
json transactionJson(const std::string& id, std::optional<bool> livemode = std::nullopt) {
    json object = {{"id", id},
                   {"object", "balance_transaction"},
                   {"amount", 1000},
                   {"net", 941},
                   {"currency", "usd"},
                   {"type", "charge"},
                   {"reporting_category", "charge"},
                   {"created", 1700000000},
                   {"source", "ch_" + id}};
    if (livemode) {
        object["livemode"] = *livemode;
    }
    return object;
}

json paymentIntent(const std::string& id, bool livemode = false) {
    return {{"id", id},
            {"object", "payment_intent"},
            {"livemode", livemode},
            {"amount_received", 2500},
            {"currency", "eur"},
            {"status", "succeeded"},
            {"created", 1700000000}};
}

json balance(bool livemode) {
    return {{"object", "balance"},
            {"livemode", livemode},
            {"available", json::array({{{"amount", 1234}, {"currency", "usd"}}})},
            {"pending", json::array()}};
}

json accountJson() {
    return {{"id", "acct_1"},
            {"object", "account"},
            {"business_profile", {{"name", "Acme"}}},
            {"settings", {{"dashboard", {{"display_name", "Acme Dashboard"}}}}}};
}

LoopbackReply page(std::vector<json> objects, bool hasMore) {
    const json body = {
        {"object", "list"}, {"data", std::move(objects)}, {"has_more", hasMore}, {"url", "/v1"}};
    return LoopbackReply{200, body.dump()};
}

LoopbackReply object(const json& body) {
    return LoopbackReply{200, body.dump()};
}

// The value of "starting_after" in a raw query, or none.
std::optional<std::string> cursorOf(const LoopbackRequest& request) {
    const std::string mark = "starting_after=";
    const auto at = request.query.find(mark);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const auto end = request.query.find('&', at);
    const auto begin = at + mark.size();
    return request.query.substr(begin, end == std::string::npos ? end : end - begin);
}

class StripeSandboxClientLoopbackTest : public ::testing::Test {
protected:
    StripeSandboxClient client(const QString& key = testKey,
                               StripeSandboxClient::Options options = {}) const {
        auto made =
            StripeSandboxClient::create(key, http, QString::fromLatin1(server.baseUrl()), options);
        EXPECT_TRUE(made.has_value());
        return *made;
    }

    // Serves `pages` in turn on `path`, chosen by the request's "starting_after": the first page
    // without a cursor, each later one after the id of the previous page's last object.
    void servePages(const std::string& path, std::vector<LoopbackReply> pages,
                    std::vector<std::string> cursors) {
        server.on("GET", path, [pages, cursors](const LoopbackRequest& request) {
            const auto cursor = cursorOf(request);
            if (!cursor) {
                return pages.front();
            }
            const auto found = std::find(cursors.begin(), cursors.end(), *cursor);
            if (found == cursors.end()) {
                return LoopbackReply{400, R"({"error":{"message":"unknown cursor"}})"};
            }
            return pages.at(static_cast<std::size_t>(found - cursors.begin()) + 1);
        });
    }

    LoopbackServer server;
    std::shared_ptr<HttpClient> http = std::make_shared<NetworkHttpClient>();
};

TEST(StripeSandboxClientKeyTest, IsRestrictedKeyFollowsPrefixLengthAndWhiteSpaceRules) {
    struct Case {
        QString key;
        bool restricted;
    };
    const std::vector<Case> cases = {
        {u"rk_test_"_qs, false},  // the prefix alone
        {u"rk_live_"_qs, false},
        {u"rk_test_a"_qs, true},
        {u"rk_live_a"_qs, true},
        {u"rk_test_\u00e9"_qs, true},
        {u"rk_test_\U0001F600"_qs, true},  // one character, two UTF-16 units
        {u"rk_test_\u0301"_qs, false},     // a combining mark joins the underscore
        {u"rk_test_\u200babc"_qs, true},   // zero-width space is not white space
        {u""_qs, false},
        {u"RK_TEST_abc"_qs, false},
        {u"rk_Live_abc"_qs, false},
        {u"sk_test_abc"_qs, false},
        {u"sk_live_abc"_qs, false},
        {u"pk_test_abc"_qs, false},
        {u"rk_tes_abcd"_qs, false},
        {u" rk_test_abc"_qs, false},
        {u"rk_test_ab c"_qs, false},
        {u"rk_test_abc "_qs, false},
        {u"rk_test_abc\t"_qs, false},
        {u"rk_test_abc\n"_qs, false},
        {u"rk_test_abc\r\n"_qs, false},
        {u"rk_test_ab\u00a0c"_qs, false},
        {u"rk_test_ab\u2007c"_qs, false},
        {u"rk_test_ab\u2028c"_qs, false},
        {u"rk_test_ab\u3000c"_qs, false},
        {u"rk_test_ab\u0085c"_qs, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StripeSandboxClient::isRestrictedKey(c.key), c.restricted)
            << "key " << c.key.toStdString();
    }
}

TEST(StripeSandboxClientKeyTest, CreateRefusesWhatIsNotARestrictedKey) {
    const auto http = std::make_shared<NetworkHttpClient>();
    for (const QString& key : {u"sk_test_abc"_qs, u"rk_test_"_qs, u"rk_test_abc\n"_qs}) {
        const auto client = StripeSandboxClient::create(key, http);
        ASSERT_FALSE(client.has_value());
        EXPECT_EQ(client.error(), Error::invalidKey);
    }
    EXPECT_TRUE(StripeSandboxClient::create(testKey, http).has_value());
}

TEST(StripeSandboxClientKeyTest, ResponseModeMatchesComparesLiveFlagWithKeyPrefix) {
    struct Case {
        QString key;
        std::optional<bool> livemode;
        bool matches;
    };
    const std::vector<Case> cases = {
        {testKey, std::nullopt, true},
        {testKey, false, true},
        {testKey, true, false},
        {liveKey, std::nullopt, true},
        {liveKey, true, true},
        {liveKey, false, false},
        {u"sk_live_abc"_qs, true, false},
        {u"sk_live_abc"_qs, std::nullopt, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StripeSandboxClient::responseModeMatches(c.key, c.livemode), c.matches)
            << "live key " << c.key.startsWith(u"rk_live_") << ", livemode "
            << (c.livemode ? (*c.livemode ? "true" : "false") : "absent");
    }
}

TEST(StripeSandboxClientRequestTest, ReadRequestSetsMethodTimeoutAndTheThreeHeadersInOrder) {
    const auto request =
        StripeSandboxClient::readRequest("https://api.stripe.com/v1/balance", testKey);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->url.toEncoded(), "https://api.stripe.com/v1/balance");
    EXPECT_EQ(request->timeout, std::chrono::seconds(20));
    EXPECT_TRUE(request->body.isEmpty());
    ASSERT_EQ(request->headers.size(), 3);
    EXPECT_EQ(request->headers[0].first, "Authorization");
    EXPECT_EQ(request->headers[1],
              (QPair<QByteArray, QByteArray>("Accept", "application/x-www-form-urlencoded")));
    EXPECT_EQ(request->headers[2],
              (QPair<QByteArray, QByteArray>("Stripe-Version", "2026-02-25.clover")));
}

TEST(StripeSandboxClientRequestTest, AuthorizationIsBasicWithTheKeyAndAnEmptyPassword) {
    struct Case {
        QString key;
        QByteArray header;
    };
    // Base64 of the key's UTF-8 bytes and ":", padding kept.
    const std::vector<Case> cases = {
        {u"rk_test_a"_qs, "Basic cmtfdGVzdF9hOg=="},
        {u"rk_live_ab"_qs, "Basic cmtfbGl2ZV9hYjo="},
        {u"rk_test_abc"_qs, "Basic cmtfdGVzdF9hYmM6"},
        {u"rk_test_\u00e9"_qs, "Basic cmtfdGVzdF/DqTo="},
    };
    for (const Case& c : cases) {
        const auto request =
            StripeSandboxClient::readRequest("https://api.stripe.com/v1/account", c.key);
        ASSERT_TRUE(request.has_value());
        EXPECT_TRUE(request->headers.at(0).second == c.header)
            << "Authorization differs for a key of " << c.key.size() << " characters";
    }
}

TEST(StripeSandboxClientRequestTest, ReadRequestRefusesUrlsOffTheApiOriginBeforeLookingAtTheKey) {
    const std::vector<QByteArray> refused = {
        "http://api.stripe.com/v1/balance",
        "HTTPS://api.stripe.com/v1/balance",
        "https://API.stripe.com/v1/balance",
        "https://api.stripe.com:443/v1/balance",
        "https://api.stripe.com:8443/v1/balance",
        "https://api.stripe.com.example.test/v1/balance",
        "https://api.stripe.co/v1/balance",
        "https://user@api.stripe.com/v1/balance",
        "https://api.stripe.com@example.test/v1/balance",
        "ftp://api.stripe.com/v1/balance",
        "/v1/balance",
        "",
    };
    for (const QByteArray& url : refused) {
        for (const QString& key : {testKey, u"not a key"_qs}) {
            const auto request = StripeSandboxClient::readRequest(url, key);
            ASSERT_FALSE(request.has_value()) << url.toStdString();
            EXPECT_EQ(request.error(), Error::invalidResponse) << url.toStdString();
        }
    }
    const auto badKey =
        StripeSandboxClient::readRequest("https://api.stripe.com/v1/balance", u"sk_live_abc"_qs);
    ASSERT_FALSE(badKey.has_value());
    EXPECT_EQ(badKey.error(), Error::invalidKey);
}

TEST(StripeSandboxClientRequestTest, OnlyTheStripeOriginOrTheLoopbackAddressIsUsable) {
    struct Case {
        QString origin;
        QByteArray url;
        bool usable;
    };
    const std::vector<Case> cases = {
        {u"https://api.stripe.com"_qs, "https://api.stripe.com/v1/balance", true},
        {u"http://127.0.0.1:8080"_qs, "http://127.0.0.1:8080/v1/balance", true},
        {u"http://127.0.0.1:8080"_qs, "http://127.0.0.1:8081/v1/balance", false},
        {u"http://example.test"_qs, "http://example.test/v1/balance", false},
        // The key goes to Stripe or a loopback test server only, never to another https host.
        {u"https://example.test"_qs, "https://example.test/v1/balance", false},
        {u"https://files.stripe.com"_qs, "https://files.stripe.com/v1/balance", false},
        {u"https://api.stripe.com:8443"_qs, "https://api.stripe.com:8443/v1/balance", false},
        {u"https://127.0.0.1:8443"_qs, "https://127.0.0.1:8443/v1/balance", true},
        {u"http://localhost:8080"_qs, "http://localhost:8080/v1/balance", false},
        {u"https://api.stripe.com/"_qs, "https://api.stripe.com//v1/balance", false},
        {u"https://api.stripe.com/v2"_qs, "https://api.stripe.com/v2/v1/balance", false},
        {u"HTTPS://api.stripe.com"_qs, "HTTPS://api.stripe.com/v1/balance", false},
        {u""_qs, "/v1/balance", false},
    };
    for (const Case& c : cases) {
        const auto request = StripeSandboxClient::readRequest(c.url, testKey, c.origin);
        EXPECT_EQ(request.has_value(), c.usable) << c.origin.toStdString();
        if (!request) {
            EXPECT_EQ(request.error(), Error::invalidResponse) << c.origin.toStdString();
        }
    }
}

TEST_F(StripeSandboxClientLoopbackTest, EveryEndpointSendsItsExactPathQueryAndHeaders) {
    // 2023-11-15 22:13:20.999 UTC; today began at 1700006400.
    const QDateTime now = atMSecs(1'700'086'400'999);
    // Only what balance transactions have under the API version sent: charges name no invoice.
    const std::string expand = "expand%5B%5D=data.source&expand%5B%5D=data.source.charge";
    struct Case {
        std::string name;
        std::string path;
        std::string query;
        LoopbackReply reply;
        std::function<bool(const StripeSandboxClient&)> call;
    };
    const std::vector<Case> cases = {
        {"account", "/v1/account", "", object(accountJson()),
         [](const StripeSandboxClient& c) {
             const auto profile = await(c.fetchAccountProfile());
             return profile && profile->id == u"acct_1";
         }},
        {"balance", "/v1/balance", "", object(balance(false)),
         [](const StripeSandboxClient& c) {
             const auto result = await(c.fetchBalance());
             return result && result->available.size() == 1;
         }},
        {"recent transactions", "/v1/balance_transactions", "limit=10",
         page({transactionJson("txn_1")}, true),
         [](const StripeSandboxClient& c) {
             const auto result = await(c.fetchTransactions(std::nullopt, 10));
             return result && result->data.size() == 1 && result->has_more;
         }},
        {"transactions after a cursor, limit raised to 1", "/v1/balance_transactions",
         "limit=1&starting_after=txn_9", page({}, false),
         [](const StripeSandboxClient& c) {
             return await(c.fetchTransactions(u"txn_9"_qs, 0)).has_value();
         }},
        {"an empty cursor is still a cursor, limit cut to 100", "/v1/balance_transactions",
         "limit=100&starting_after=", page({}, false),
         [](const StripeSandboxClient& c) {
             return await(c.fetchTransactions(QString(), 250)).has_value();
         }},
        {"payment intents, negative limit", "/v1/payment_intents", "limit=1",
         page({paymentIntent("pi_1")}, false),
         [](const StripeSandboxClient& c) {
             const auto result = await(c.fetchPaymentIntents(std::nullopt, -5));
             return result && result->data.size() == 1 && !result->has_more;
         }},
        {"payment intents after a cursor", "/v1/payment_intents", "limit=20&starting_after=pi_3",
         page({}, false),
         [](const StripeSandboxClient& c) {
             return await(c.fetchPaymentIntents(u"pi_3"_qs, 20)).has_value();
         }},
        {"subscriptions", "/v1/subscriptions", "limit=100&status=all",
         page({subscriptionJson("sub_1")}, false),
         [](const StripeSandboxClient& c) {
             const auto result = await(c.fetchSubscriptions());
             return result && result->size() == 1;
         }},
        {"customers, no upper bound", "/v1/customers", "limit=100&created%5Bgte%5D=1700006400",
         page({customerJson("cus_1")}, false),
         [now](const StripeSandboxClient& c) {
             const auto result = await(c.fetchCustomers(StripeReportingPeriod::today, now, utc));
             return result && result->size() == 1;
         }},
        {"paid invoices", "/v1/invoices", "limit=100&status=paid&created%5Bgte%5D=1700006400",
         page({invoiceJson("in_1", "cus_1", "paid")}, false),
         [now](const StripeSandboxClient& c) {
             const auto result =
                 await(c.fetchPaidInvoices({u"cus_1"_qs}, StripeReportingPeriod::today, now, utc));
             return result && result->size() == 1;
         }},
        {"sales transactions, no upper bound", "/v1/balance_transactions",
         "limit=100&created%5Bgte%5D=1700006400&" + expand, page({transactionJson("txn_1")}, false),
         [now](const StripeSandboxClient& c) {
             const auto result =
                 await(c.fetchSalesTransactions(StripeReportingPeriod::today, now, utc));
             return result && result->size() == 1;
         }},
        {"invoice payments of every status, invoices expanded", "/v1/invoice_payments",
         "limit=100&created%5Bgte%5D=1000&created%5Blte%5D=2000&expand%5B%5D=data.invoice",
         page({{{"id", "inpay_1"},
                {"created", 1500},
                {"payment", {{"type", "payment_intent"}, {"payment_intent", "pi_1"}}},
                {"invoice", {{"id", "in_1"}, {"subscription", "sub_1"}}}}},
              false),
         [](const StripeSandboxClient& c) {
             const auto result = await(c.fetchInvoicePayments(1000, 2000));
             return result && result->size() == 1 && result->front().subscriptionID == u"sub_1";
         }},
        {"transactions of a window, upper bound one second before its end",
         "/v1/balance_transactions",
         "limit=100&created%5Bgte%5D=1000&created%5Blte%5D=1000&" + expand, page({}, false),
         [](const StripeSandboxClient& c) {
             return await(c.fetchTransactions(atMSecs(1'000'400), atMSecs(1'001'200))).has_value();
         }},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer caseServer;
        caseServer.on("GET", c.path, [reply = c.reply](const LoopbackRequest&) { return reply; });
        const auto made =
            StripeSandboxClient::create(testKey, http, QString::fromLatin1(caseServer.baseUrl()));
        ASSERT_TRUE(made.has_value());
        EXPECT_TRUE(c.call(*made));

        const auto requests = caseServer.requests();
        ASSERT_EQ(requests.size(), 1u);
        const LoopbackRequest& request = requests.front();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, c.query.empty() ? c.path : c.path + "?" + c.query);
        EXPECT_EQ(request.header("Stripe-Version"), "2026-02-25.clover");
        EXPECT_EQ(request.header("Accept"), "application/x-www-form-urlencoded");
        const std::string authorization =
            "Basic " + (testKey.toUtf8() + ':').toBase64().toStdString();
        EXPECT_TRUE(request.header("Authorization") == authorization)
            << "the Authorization header is not Basic with the key";
        EXPECT_TRUE(request.body.empty());
    }
}

TEST_F(StripeSandboxClientLoopbackTest, ListingChainsPagesWithStartingAfterAndRepeatsTheQuery) {
    servePages("/v1/subscriptions",
               {page({subscriptionJson("sub_1"), subscriptionJson("sub_2")}, true),
                page({subscriptionJson("sub_3")}, false)},
               {"sub_2"});

    const auto result = await(client().fetchSubscriptions());

    ASSERT_TRUE(result.has_value());
    std::vector<QString> ids;
    for (const auto& item : *result) {
        ids.push_back(item.id);
    }
    EXPECT_EQ(ids, (std::vector<QString>{u"sub_1"_qs, u"sub_2"_qs, u"sub_3"_qs}));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].query, "limit=100&status=all");
    EXPECT_EQ(requests[1].query, "limit=100&status=all&starting_after=sub_2");
}

TEST_F(StripeSandboxClientLoopbackTest, AListingStopsAtOneHundredPages) {
    for (const bool lastPageHasMore : {false, true}) {
        SCOPED_TRACE(lastPageHasMore ? "100th page has more" : "100th page is the last");
        LoopbackServer pagedServer;
        // Page n holds customer "cus_n"; the page is told by the cursor the client sends.
        pagedServer.on("GET", "/v1/customers", [lastPageHasMore](const LoopbackRequest& request) {
            const auto cursor = cursorOf(request);
            const int n = cursor ? std::stoi(cursor->substr(4)) + 1 : 1;
            return page({customerJson("cus_" + std::to_string(n))}, n < 100 || lastPageHasMore);
        });
        const auto made =
            StripeSandboxClient::create(testKey, http, QString::fromLatin1(pagedServer.baseUrl()));
        ASSERT_TRUE(made.has_value());

        const auto result =
            await(made->fetchCustomers(StripeReportingPeriod::today, atMSecs(86'400'000), utc));

        EXPECT_EQ(pagedServer.requestCount(), 100u);
        if (lastPageHasMore) {
            EXPECT_EQ(errorOf(result), Error::tooManyTransactions);
        } else {
            ASSERT_TRUE(result.has_value());
            ASSERT_EQ(result->size(), 100u);
            EXPECT_EQ(result->front().id, u"cus_1");
            EXPECT_EQ(result->back().id, u"cus_100");
        }
    }
}

TEST_F(StripeSandboxClientLoopbackTest, EmptyPagesEndOrFailAListingByTheirHasMore) {
    server.on("GET", "/v1/customers", [](const LoopbackRequest&) { return page({}, false); });
    const auto empty =
        await(client().fetchCustomers(StripeReportingPeriod::today, atMSecs(1000), utc));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());

    // More promised, but no object to continue after: asking again would loop.
    server.on("GET", "/v1/subscriptions", [](const LoopbackRequest&) { return page({}, true); });
    EXPECT_EQ(errorOf(await(client().fetchSubscriptions())), Error::invalidResponse);
    EXPECT_EQ(server.requestCount("/v1/subscriptions"), 1u);
}

// A page whose last object is a cursor already sent would start a page already read: the listing
// ends there as an invalid answer, said once in the log, instead of reading the same pages up to
// its hundred-page cap.
TEST_F(StripeSandboxClientLoopbackTest, ACursorLeadingBackToAPageAlreadyReadEndsTheListing) {
    const struct {
        const char* name;
        // The ids of the page after each cursor ("" for the first page); every page has more.
        std::map<std::string, std::vector<std::string>> pages;
        std::size_t requests;
    } cases[] = {
        {"the page just read", {{"", {"sub_1", "sub_2"}}, {"sub_2", {"sub_1", "sub_2"}}}, 2},
        {"an earlier page", {{"", {"sub_1"}}, {"sub_1", {"sub_2"}}, {"sub_2", {"sub_1"}}}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer stand;
        stand.on("GET", "/v1/subscriptions", [pages = c.pages](const LoopbackRequest& request) {
            std::vector<json> objects;
            for (const std::string& id : pages.at(cursorOf(request).value_or(""))) {
                objects.push_back(subscriptionJson(id));
            }
            return page(objects, true);
        });
        std::vector<QString> logged;
        StripeSandboxClient::Options options;
        options.logSink = [&logged](SystemLogLevel, const QString& category,
                                    const QString& message) {
            logged.push_back(category + ": " + message);
        };
        const auto made = StripeSandboxClient::create(
            testKey, http, QString::fromLatin1(stand.baseUrl()), options);
        ASSERT_TRUE(made.has_value());

        EXPECT_EQ(errorOf(await(made->fetchSubscriptions())), Error::invalidResponse);
        EXPECT_EQ(stand.requestCount(), c.requests);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_TRUE(logged[0].startsWith("stripe: ")) << logged[0].toStdString();
        EXPECT_FALSE(logged[0].contains("sub_")) << logged[0].toStdString();
    }
}

// Full pages of transactions run to hundreds of kilobytes and are decoded off the main thread:
// what comes back, and every way such a page can fail, is the same as for a small page.
TEST_F(StripeSandboxClientLoopbackTest, LargePagesReadAndFailLikeSmallOnes) {
    const auto fullPage = [](int first, bool hasMore, std::optional<bool> livemode = {}) {
        std::vector<json> objects;
        for (int n = first; n < first + 100; ++n) {
            json object = transactionJson("txn_" + std::to_string(n), livemode);
            object["description"] = std::string(400, 'x');
            objects.push_back(std::move(object));
        }
        LoopbackReply reply = page(std::move(objects), hasMore);
        EXPECT_GT(reply.body.size(), 16u * 1024u);
        return reply;
    };
    const auto sales = [this] {
        return await(
            client().fetchSalesTransactions(StripeReportingPeriod::today, atMSecs(1000), utc));
    };
    const std::string path = "/v1/balance_transactions";

    servePages(path, {fullPage(1, true), fullPage(101, true), fullPage(201, false)},
               {"txn_100", "txn_200"});
    const auto read = sales();
    ASSERT_TRUE(read.has_value());
    std::set<QString> ids;
    for (const auto& sale : *read) {
        ids.insert(sale.id);
    }
    EXPECT_EQ(read->size(), 300u);
    EXPECT_EQ(ids.size(), 300u);
    EXPECT_TRUE(ids.contains(u"txn_1"_qs) && ids.contains(u"txn_300"_qs));

    // A broken second page fails the listing; nothing of the first page is returned.
    const std::string broken = R"({"object":"list","data":[)" + std::string(40'000, ' ');
    servePages(path, {fullPage(1, true), LoopbackReply{200, broken}}, {"txn_100"});
    EXPECT_EQ(errorOf(sales()), Error::invalidResponse);

    // A live object in a large page read with a test key.
    servePages(path, {fullPage(1, false, true)}, {});
    EXPECT_EQ(errorOf(sales()), Error::modeMismatch);
}

TEST_F(StripeSandboxClientLoopbackTest, PaidInvoicesKeepOnlyPaidInvoicesOfTheGivenCustomers) {
    servePages(
        "/v1/invoices",
        {page({invoiceJson("in_1", "cus_1", "paid"), invoiceJson("in_2", "cus_1", "open")}, true),
         // Nothing here is kept, yet the cursor still moves to in_5.
         page({invoiceJson("in_3", "cus_1", std::nullopt),
               invoiceJson("in_4", std::nullopt, "paid"), invoiceJson("in_5", "cus_9", "paid")},
              true),
         page({invoiceJson("in_6", "cus_2", "paid"), invoiceJson("in_7", "cus_2", "Paid")}, false)},
        {"in_2", "in_5"});

    const auto result = await(client().fetchPaidInvoices({u"cus_1"_qs, u"cus_2"_qs},
                                                         StripeReportingPeriod::thisMonth,
                                                         atMSecs(1'700'000'000'000), utc));

    ASSERT_TRUE(result.has_value());
    std::vector<QString> ids;
    for (const auto& item : *result) {
        ids.push_back(item.id);
    }
    EXPECT_EQ(ids, (std::vector<QString>{u"in_1"_qs, u"in_6"_qs}));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(cursorOf(requests[1]), "in_2");
    EXPECT_EQ(cursorOf(requests[2]), "in_5");
}

TEST_F(StripeSandboxClientLoopbackTest, PaidInvoicesOfNoCustomerSendNothing) {
    const auto result = await(client().fetchPaidInvoices({}, StripeReportingPeriod::thisYear,
                                                         atMSecs(1'700'000'000'000), utc));
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->empty());
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(StripeSandboxClientLoopbackTest, ObjectsOfTheOtherModeFailTheOperation) {
    struct Case {
        std::string name;
        std::string path;
        std::vector<LoopbackReply> pages;
        std::vector<std::string> cursors;
        std::function<std::optional<Error>(const StripeSandboxClient&)> call;
        std::optional<Error> expected;
    };
    const auto sales = [](const StripeSandboxClient& c) {
        return errorOf(
            await(c.fetchSalesTransactions(StripeReportingPeriod::today, atMSecs(1000), utc)));
    };
    const std::vector<Case> cases = {
        {"live balance for a test key",
         "/v1/balance",
         {object(balance(true))},
         {},
         [](const StripeSandboxClient& c) { return errorOf(await(c.fetchBalance())); },
         Error::modeMismatch},
        {"a live subscription on the second page",
         "/v1/subscriptions",
         {page({subscriptionJson("sub_1")}, true),
          page({subscriptionJson("sub_2"), subscriptionJson("sub_3", true)}, false)},
         {"sub_1"},
         [](const StripeSandboxClient& c) { return errorOf(await(c.fetchSubscriptions())); },
         Error::modeMismatch},
        {"a live payment intent",
         "/v1/payment_intents",
         {page({paymentIntent("pi_1"), paymentIntent("pi_2", true)}, false)},
         {},
         [](const StripeSandboxClient& c) {
             return errorOf(await(c.fetchPaymentIntents(std::nullopt, 20)));
         },
         Error::modeMismatch},
        {"a live transaction",
         "/v1/balance_transactions",
         {page({transactionJson("txn_1", false), transactionJson("txn_2", true)}, false)},
         {},
         sales,
         Error::modeMismatch},
        {"transactions without a live flag pass",
         "/v1/balance_transactions",
         {page({transactionJson("txn_1"), transactionJson("txn_2", false)}, false)},
         {},
         sales,
         std::nullopt},
        {"a live paid invoice",
         "/v1/invoices",
         {page({[] {
                   json object = invoiceJson("in_1", "cus_1", "paid");
                   object["livemode"] = true;
                   return object;
               }()},
               false)},
         {},
         [](const StripeSandboxClient& c) {
             return errorOf(await(c.fetchPaidInvoices({u"cus_1"_qs}, StripeReportingPeriod::today,
                                                      atMSecs(1000), utc)));
         },
         Error::modeMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        servePages(c.path, c.pages, c.cursors);
        EXPECT_EQ(c.call(client()), c.expected);
    }

    // Customers have no live flag; nothing is compared even for a live key.
    server.on("GET", "/v1/customers",
              [](const LoopbackRequest&) { return page({customerJson("cus_1")}, false); });
    const auto customers =
        await(client(liveKey).fetchCustomers(StripeReportingPeriod::today, atMSecs(1000), utc));
    ASSERT_TRUE(customers.has_value());
    EXPECT_EQ(customers->size(), 1u);
    // And the live key accepts the live balance.
    server.on("GET", "/v1/balance", [](const LoopbackRequest&) { return object(balance(true)); });
    EXPECT_TRUE(await(client(liveKey).fetchBalance()).has_value());
}

TEST_F(StripeSandboxClientLoopbackTest, StatusesMapToErrors) {
    struct Case {
        LoopbackReply reply;
        std::optional<Error> expected;
    };
    const std::vector<Case> cases = {
        {object(balance(false)), std::nullopt},
        {LoopbackReply{403, R"({"error":{"type":"invalid_request_error"}})"},
         Error::permissionDenied},
        {LoopbackReply{401, R"({"error":{}})"}, Error::rejected},
        {LoopbackReply{404, R"({"error":{}})"}, Error::rejected},
        // Rate limiting and failures on Stripe's side pass by themselves: never the key.
        {LoopbackReply{429, R"({"error":{"type":"rate_limit_error"}})"}, Error::rateLimited},
        {LoopbackReply{500, R"({"error":{"type":"api_error"}})"}, Error::unavailable},
        {LoopbackReply{502, "<html>Bad Gateway</html>", {}, "text/html"}, Error::unavailable},
        {LoopbackReply{503, ""}, Error::unavailable},
        {LoopbackReply{504, ""}, Error::unavailable},
        // A 4xx whose body looks like a success is still a failure: the body is never read.
        {LoopbackReply{400, balance(false).dump()}, Error::rejected},
        {LoopbackReply{200, "<html>not json</html>", {}, "text/html"}, Error::invalidResponse},
        {LoopbackReply{200, R"({"object":"balance","livemode":false})"}, Error::invalidResponse},
        {LoopbackReply{204, ""}, Error::invalidResponse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("status " + std::to_string(c.reply.status) + " body " + c.reply.body);
        server.on("GET", "/v1/balance",
                  [reply = c.reply](const LoopbackRequest&) { return reply; });
        EXPECT_EQ(errorOf(await(client().fetchBalance())), c.expected);
    }
}

TEST_F(StripeSandboxClientLoopbackTest, RedirectsAreRefusedAndNeverFollowed) {
    server.on("GET", "/elsewhere", [](const LoopbackRequest&) { return object(balance(false)); });
    for (const int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        server.on("GET", "/v1/balance", [this, status](const LoopbackRequest&) {
            return LoopbackReply::redirect(server.baseUrl().toStdString() + "/elsewhere", status);
        });
        EXPECT_EQ(errorOf(await(client().fetchBalance())), Error::rejected);
    }
    EXPECT_EQ(server.requestCount("/v1/balance"), 5u);
    EXPECT_EQ(server.requestCount("/elsewhere"), 0u);
}

TEST_F(StripeSandboxClientLoopbackTest, ASlowAnswerFailsWithNetworkAfterTheTimeOut) {
    server.on("GET", "/v1/balance", server.slow(std::chrono::seconds(30), object(balance(false))));
    StripeSandboxClient::Options options;
    options.timeout = std::chrono::milliseconds(200);

    EXPECT_EQ(errorOf(await(client(testKey, options).fetchBalance())), Error::network);
}

TEST_F(StripeSandboxClientLoopbackTest, NoServerListeningFailsWithNetwork) {
    QString origin;
    {
        LoopbackServer gone;
        origin = QString::fromLatin1(gone.baseUrl());
    }
    const auto made = StripeSandboxClient::create(testKey, http, origin);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(errorOf(await(made->fetchBalance())), Error::network);
}

TEST_F(StripeSandboxClientLoopbackTest, DateWindowsWithoutAWholeSecondSendNothing) {
    const auto client = this->client();
    // The whole seconds from 1000 up to but excluding 1000: none.
    EXPECT_EQ(errorOf(await(client.fetchTransactions(atMSecs(1'000'000), atMSecs(1'000'500)))),
              Error::invalidResponse);
    EXPECT_EQ(errorOf(await(client.fetchTransactions(atMSecs(1'000'000), atMSecs(1'000'000)))),
              Error::invalidResponse);
    EXPECT_EQ(errorOf(await(client.fetchTransactions(atMSecs(2'000'000), atMSecs(1'000'000)))),
              Error::invalidResponse);
    EXPECT_EQ(errorOf(await(client.fetchCustomers(StripeReportingPeriod::today, QDateTime(), utc))),
              Error::invalidResponse);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(StripeSandboxClientLoopbackTest, AnOperationOutlivesTheClientValueThatStartedIt) {
    server.on("GET", "/v1/balance", [](const LoopbackRequest&) { return object(balance(false)); });
    auto task = [this] {
        const StripeSandboxClient shortLived = client();
        return shortLived.fetchBalance();
    }();
    EXPECT_TRUE(await(std::move(task)).has_value());
}

}  // namespace
}  // namespace vk::test
