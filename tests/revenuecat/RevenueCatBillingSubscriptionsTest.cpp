// The billing-identifier fetch: the customer listing, the per-customer subscription pages, the
// classification of each subscription and the limits.

#include "common/RevenueCatTestBudget.h"
#include "revenuecat/BoundedFanOut.h"
#include "revenuecat/RevenueCatReportingClient.h"

#include "common/LoopbackServer.h"
#include "common/TaskRunner.h"
#include "platform/NetworkHttpClient.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "RevenueCatTestSupport.h"

namespace vk::test {
namespace {

using test::answer;
using test::customersPage;
using test::customersPath;
using test::fakeAccessToken;
using test::runTask;
using E = RevenueCatReportingError;
using IDs = RevenueCatProjectBillingSubscriptionIDs;

// The identifier goes in as it is, so this suits only identifiers that need no escaping. The wire
// tests below cover the others.
QString subscriptionsPath(const QString& customerID) {
    return customersPath + "/" + customerID + "/subscriptions";
}

QByteArray subscriptionsPage(const std::vector<nlohmann::json>& items,
                             std::optional<std::string> next = {}) {
    nlohmann::json page{{"object", "list"}, {"items", items}, {"url", "/v2/x"}};
    // The last page carries an explicit null for next_page instead of leaving the member out.
    page["next_page"] = next ? nlohmann::json(*next) : nlohmann::json(nullptr);
    return QByteArray::fromStdString(page.dump());
}

// Identifier, status and environment are JSON values rather than strings, so that a test can send
// null or a number where text is usual.
nlohmann::json subscription(const char* store, nlohmann::json identifier, nlohmann::json status,
                            nlohmann::json environment = "production") {
    return {{"object", "subscription"},
            {"store", store},
            {"store_subscription_identifier", std::move(identifier)},
            {"status", std::move(status)},
            {"environment", std::move(environment)}};
}

class RevenueCatBillingSubscriptionsTest : public ::testing::Test {
protected:
    // The fake must be declared before the client, which is initialised from it.
    std::shared_ptr<test::RevenueCatFakeHttp> fake = std::make_shared<test::RevenueCatFakeHttp>();
    RevenueCatReportingClient client{fake, "https://api.revenuecat.com",
                                     test::unpacedRevenueCatOptions()};

    // The long limit leaves room for the largest test here, which makes 101,000 requests in one
    // fetch.
    RevenueCatReportingClient::Result<IDs> fetch(const QString& projectID = "proj1") {
        auto result = runTask(client.fetchBillingSubscriptionIDs(projectID, fakeAccessToken),
                              std::chrono::seconds(60));
        EXPECT_TRUE(result.has_value()) << "timed out";
        // On a timeout the expectation above has already failed the test. The error returned here
        // only gives the caller a result it can inspect without opening an empty optional.
        return result.value_or(std::unexpected(E::notConnected));
    }

    // The page is built once and captured by value. A later call for the same path replaces the
    // handler, which lets one test serve several listings in turn.
    void serveCustomers(std::vector<std::string> ids) {
        fake->on(customersPath, [page = customersPage(ids, std::nullopt)](const HttpRequest&) {
            return answer(200, page);
        });
    }
};

TEST_F(RevenueCatBillingSubscriptionsTest, ProjectWithoutCustomersNeedsOneRequest) {
    serveCustomers({});
    const auto ids = fetch();
    ASSERT_TRUE(ids.has_value());
    // No customers is a valid, empty result and not an error.
    EXPECT_EQ(*ids, IDs{});
    ASSERT_EQ(fake->requests.size(), 1u);
    EXPECT_EQ(fake->requests[0].url.toEncoded(),
              "https://api.revenuecat.com/v2/projects/proj1/customers?limit=100");
}

// The three customers separate the concerns: c1 varies the status, c2 the store and the form of
// the identifier, c3 has entries that must add nothing to any set.
TEST_F(RevenueCatBillingSubscriptionsTest, SubscriptionsAreClassified) {
    serveCustomers({"c1", "c2", "c3"});
    // The entry for si_trial has a capitalised store, spaces and a line break around its
    // identifier, and an upper-case environment. It must end up as "stripe|sandbox|si_trial".
    fake->on(subscriptionsPath("c1"), [](const HttpRequest&) {
        return answer(200, subscriptionsPage({
                               subscription("stripe", "sub_active", "active", "production"),
                               subscription("stripe", "sub_unknown", "unknown"),
                               subscription("Stripe", " si_trial \n", "trialing", "SANDBOX"),
                               subscription("stripe", "sub_old", "expired"),
                               subscription("stripe", "sub_grace", "in_grace_period"),
                           }));
    });
    // The first two are active Stripe entries whose identifiers do not start with a lower-case
    // sub_ or si_. The other two show a missing environment, which becomes "unknown", and a
    // numeric identifier, which is turned into text.
    fake->on(subscriptionsPath("c2"), [](const HttpRequest&) {
        return answer(200, subscriptionsPage({
                               subscription("stripe", "SUB_upper", "active"),
                               subscription("stripe", "in_other", "active"),
                               subscription("play_store", "GPA.1234", "trialing", nullptr),
                               subscription("app_store", 100001234, "Active"),
                           }));
    });
    // A blank or null identifier, a canceled subscription and one without a status: none of these
    // appears in any of the sets expected below.
    fake->on(subscriptionsPath("c3"), [](const HttpRequest&) {
        return answer(200, subscriptionsPage({
                               subscription("stripe", "   ", "active"),
                               subscription("stripe", nullptr, "active"),
                               subscription("stripe", "sub_canceled", "canceled"),
                               subscription("stripe", "sub_nostatus", nullptr),
                           }));
    });
    const auto ids = fetch();
    ASSERT_TRUE(ids.has_value());
    // An expired subscription and one in its grace period still count as known Stripe
    // subscriptions, though not as active ones. The one with status "unknown" is left out.
    EXPECT_EQ(ids->stripeSubscriptionIDs,
              (QSet<QString>{"sub_active", "si_trial", "sub_old", "sub_grace"}));
    // SUB_upper and in_other were active too, but their prefixes keep them out of the Stripe sets.
    EXPECT_EQ(ids->activeStripeSubscriptionIDs, (QSet<QString>{"sub_active"}));
    EXPECT_EQ(ids->trialStripeSubscriptionIDs, (QSet<QString>{"si_trial"}));
    // A key is store, environment and identifier joined by bars. Only active and trialing
    // subscriptions get one, so sub_old and sub_grace are absent. Store and environment are in
    // lower case while the identifier keeps its own: SUB_upper stays as sent.
    EXPECT_EQ(ids->stableBillingKeys,
              (QSet<QString>{"stripe|production|sub_active", "stripe|sandbox|si_trial",
                             "stripe|production|SUB_upper", "stripe|production|in_other",
                             "play_store|unknown|GPA.1234", "app_store|production|100001234"}));
    // One flag covers the whole project: it is set although other subscriptions were identified.
    EXPECT_TRUE(ids->hasUnidentifiableSubscription);
}

TEST_F(RevenueCatBillingSubscriptionsTest, FlagStaysClearWhenEverySubscriptionIsIdentified) {
    serveCustomers({"c1"});
    fake->on(subscriptionsPath("c1"), [](const HttpRequest&) {
        return answer(200, subscriptionsPage({subscription("stripe", "sub_1", "paused"),
                                              subscription("stripe", "in_1", "active")}));
    });
    const auto ids = fetch();
    ASSERT_TRUE(ids.has_value());
    // in_1 does not look like a Stripe subscription identifier, yet it has one that can be used as
    // a key, so it does not set the flag. A paused subscription does not set it either.
    EXPECT_FALSE(ids->hasUnidentifiableSubscription);
    EXPECT_EQ(ids->stripeSubscriptionIDs, (QSet<QString>{"sub_1"}));
}

TEST_F(RevenueCatBillingSubscriptionsTest, CustomersAreReadFourAtATimeInListOrder) {
    // Answers are held back so that requests overlap. Answered at once, they would never show how
    // many the client lets run together.
    fake->deferred = true;
    const auto listed = test::numberedIDs("c", 0, 10);
    serveCustomers(listed);
    fake->otherwise([](const HttpRequest& request) {
        // Split at the slashes, "/v2/projects/proj1/customers/c0/subscriptions" has an empty
        // section 0, so the customer is section 5.
        const QString customer = request.url.path().section('/', 5, 5);
        return answer(200, subscriptionsPage({subscription(
                               "stripe", ("sub_" + customer).toStdString(), "active")}));
    });
    const auto ids = fetch();
    ASSERT_TRUE(ids.has_value());
    EXPECT_EQ(ids->activeStripeSubscriptionIDs.size(), 10);
    EXPECT_EQ(fake->maxInFlight, 4);
    // One listing and ten customer reads.
    ASSERT_EQ(fake->requests.size(), 11u);
    for (std::size_t i = 0; i < listed.size(); ++i) {
        // Request 0 is the listing, hence the offset. The reads overlap, but they must still start
        // in the order of the listing.
        EXPECT_EQ(fake->requests[i + 1].url.path(),
                  subscriptionsPath(QString::fromStdString(listed[i])));
        EXPECT_EQ(fake->requests[i + 1].url.query(), "limit=100");
    }
}

TEST_F(RevenueCatBillingSubscriptionsTest, PagesOfListingAndSubscriptionsAreFollowed) {
    // The first request has no starting_after and gets the page with c1 and a link. Following that
    // link brings the last page, with c2.
    fake->on(customersPath, [](const HttpRequest& request) {
        return test::queryValue(request, "starting_after") == "c1"
                   ? answer(200, customersPage({"c2"}, std::nullopt))
                   : answer(200, customersPage({"c1"},
                                               "/v2/projects/proj1/customers?starting_after=c1"));
    });
    fake->on(subscriptionsPath("c1"), [](const HttpRequest& request) {
        return test::queryValue(request, "starting_after") == "s1"
                   ? answer(200, subscriptionsPage({subscription("stripe", "sub_b", "active")}))
                   : answer(200,
                            subscriptionsPage(
                                {subscription("stripe", "sub_a", "trialing")},
                                "/v2/projects/proj1/customers/c1/subscriptions?starting_after=s1"));
    });
    fake->on(subscriptionsPath("c2"),
             [](const HttpRequest&) { return answer(200, subscriptionsPage({})); });
    const auto ids = fetch();
    ASSERT_TRUE(ids.has_value());
    EXPECT_EQ(ids->stripeSubscriptionIDs, (QSet<QString>{"sub_a", "sub_b"}));
    // Two pages of the listing, two of c1's subscriptions and one of c2's.
    EXPECT_EQ(fake->requests.size(), 5u);
}

TEST_F(RevenueCatBillingSubscriptionsTest, OneFailingCustomerFailsTheProject) {
    fake->deferred = true;
    // More customers than one window of reads, so that some are never started.
    serveCustomers(test::numberedIDs("c", 0, 2 * static_cast<int>(maxRequestsPerHost)));
    fake->otherwise([](const HttpRequest& request) {
        // The slashes on both sides keep c3 from also matching an identifier such as c30. As the
        // fourth customer, c3 is read early, while others are still waiting.
        return request.url.path().contains("/c3/")
                   ? answer(500)
                   : answer(200, subscriptionsPage({subscription("stripe", "sub_1", "active")}));
    });
    const auto ids = fetch();
    ASSERT_FALSE(ids.has_value());
    // The subscriptions already read are not returned as a partial result, since a caller could
    // take them for the whole project.
    EXPECT_EQ(ids.error(), E::unavailable);
    EXPECT_EQ(fake->inFlight, 0);  // nothing left running
    // The listing and fewer than every customer: none starts after the failure.
    EXPECT_LT(fake->requests.size(), 1 + 2 * maxRequestsPerHost);

    // Now the request succeeds but its body is malformed, which must give a different error from
    // the failing server above.
    serveCustomers({"c1"});
    fake->otherwise(
        [](const HttpRequest&) { return answer(200, R"({"items":[{"status":"active"}]})"); });
    EXPECT_EQ(fetch().error(), E::invalidResponse);  // a subscription without a store
}

// A customer deleted after the listing named it answers 404: it holds nothing and the others
// count, as a listing made now would give. A listing whose every customer answers 404 is a path
// RevenueCat does not serve, not a project emptied meanwhile.
TEST_F(RevenueCatBillingSubscriptionsTest, ACustomerDeletedDuringTheReadHoldsNothing) {
    serveCustomers({"c1", "c2", "c3"});
    fake->otherwise([](const HttpRequest& request) {
        const QString path = request.url.path();
        return path.contains("/c2/")
                   ? answer(404)
                   : answer(200,
                            subscriptionsPage({subscription(
                                "stripe", path.contains("/c1/") ? "sub_1" : "sub_3", "active")}));
    });
    const auto ids = fetch();
    ASSERT_TRUE(ids.has_value());
    EXPECT_EQ(ids->stripeSubscriptionIDs, (QSet<QString>{"sub_1", "sub_3"}));

    // The listing still names all three customers, and now each of them answers 404.
    fake->otherwise([](const HttpRequest&) { return answer(404); });
    EXPECT_EQ(fetch().error(), E::notFound);
    // Customers handed in from an earlier read are judged alike.
    RevenueCatBillingScan earlier;
    // The scan counts as already listed, so reading goes on with the remaining customers. The flag
    // below says that their names come from an earlier read.
    earlier.listed = true;
    earlier.customersFromEarlierRead = true;
    earlier.remainingCustomers = {"c1", "c3"};
    const auto reread = runTask(
        client.continueBillingSubscriptionIDs("proj1", fakeAccessToken, std::move(earlier)));
    ASSERT_TRUE(reread.has_value());
    ASSERT_FALSE(reread->has_value());
    EXPECT_EQ(reread->error(), E::notFound);
    // A single customer answering 404 is accepted as deleted and gives an empty result. Compare
    // the cases above, where three and two customers all answered 404 and the read ended in
    // notFound.
    serveCustomers({"c1"});
    const auto single = fetch();
    ASSERT_TRUE(single.has_value());
    EXPECT_TRUE(single->stripeSubscriptionIDs.isEmpty());
}

TEST_F(RevenueCatBillingSubscriptionsTest, LinksAndIdentifiersAreChecked) {
    // A project identifier with a dot is refused before any request is made, as the empty request
    // list shows.
    EXPECT_EQ(fetch("proj.1").error(), E::invalidResponse);
    EXPECT_TRUE(fake->requests.empty());

    // Each would pass a plain prefix check and then reach another resource.
    for (const char* link :
         {"/v2/projects/proj2/customers?starting_after=x", "/v2/projects/proj1/customers?x=\\",
          "https://evil.example/v2", "/v2/projects/proj1/customers/../../x",
          "/v2/projects/proj1/customers/%2e%2E/events", "/v2/projects/proj1/customers/./..",
          "/v2/projects/proj1/customers-archive?limit=100"}) {
        fake->on(customersPath,
                 [link](const HttpRequest&) { return answer(200, customersPage({"c1"}, link)); });
        EXPECT_EQ(fetch().error(), E::invalidResponse) << link;
    }

    serveCustomers({"c1"});
    // The link stays inside the project but leads from c1 to c2's subscriptions, which would
    // credit them to the wrong customer.
    fake->on(subscriptionsPath("c1"), [](const HttpRequest&) {
        return answer(200, subscriptionsPage({}, "/v2/projects/proj1/customers/c2/subscriptions"));
    });
    EXPECT_EQ(fetch().error(), E::invalidResponse);
}

// Pages under ever new links. (A link back to a page already read ends a listing at once, as in
// every listing: RevenueCatReportingClientTest.)
TEST_F(RevenueCatBillingSubscriptionsTest, PagesUnderEverNewLinksRunIntoThePageLimits) {
    fake->on(customersPath, [](const HttpRequest& request) {
        // The first request has no page parameter, and an empty string converts to 0. Each page
        // then links to the next number, so the listing never ends by itself.
        const int page = test::queryValue(request, "page").toInt();
        return answer(
            200,
            customersPage({"c" + std::to_string(page)},
                          "/v2/projects/proj1/customers?page=" + std::to_string(page + 1), true));
    });
    EXPECT_EQ(fetch().error(), E::invalidResponse);
    // The client stops after a thousand pages and reports an error, instead of passing off the
    // customers read so far as the full list.
    EXPECT_EQ(fake->count(customersPath), 1000u);

    fake->requests.clear();
    serveCustomers({"c1"});
    fake->on(subscriptionsPath("c1"), [](const HttpRequest& request) {
        const int page = test::queryValue(request, "page").toInt();
        return answer(200,
                      subscriptionsPage({}, "/v2/projects/proj1/customers/c1/subscriptions?page=" +
                                                std::to_string(page + 1)));
    });
    EXPECT_EQ(fetch().error(), E::invalidResponse);
    // The subscriptions of one customer have a lower limit, a hundred pages, and here too running
    // into it fails the whole fetch.
    EXPECT_EQ(fake->count(subscriptionsPath("c1")), 100u);
}

TEST_F(RevenueCatBillingSubscriptionsTest, AtMostOneHundredThousandCustomers) {
    // A thousand pages of a hundred; the last one brings `lastPage` customers.
    const auto serve = [&](int lastPage) {
        // Requests are cleared so that each round is counted from zero.
        fake->requests.clear();
        fake->on(customersPath, [lastPage](const HttpRequest& request) {
            const int page = test::queryValue(request, "page").toInt();
            // Pages count from 0, so 999 is the thousandth. It has no next link, which means the
            // page limit is not what decides here. Starting the numbers at page * 100 keeps the
            // identifiers distinct across pages.
            if (page == 999) {
                return answer(200, customersPage(test::numberedIDs("c", page * 100, lastPage),
                                                 std::nullopt, true));
            }
            return answer(
                200, customersPage(test::numberedIDs("c", page * 100, 100),
                                   "/v2/projects/proj1/customers?page=" + std::to_string(page + 1),
                                   true));
        });
    };
    // Built once, because it is the answer to a hundred thousand requests.
    const QByteArray none = subscriptionsPage({});
    fake->otherwise([&](const HttpRequest&) { return answer(200, none); });

    serve(100);
    const auto accepted = fetch();
    ASSERT_TRUE(accepted.has_value());
    EXPECT_EQ(fake->count(customersPath), 1000u);
    // A thousand listing pages and one subscription read for each of the 100,000 customers.
    EXPECT_EQ(fake->requests.size(), 101'000u);

    // 999 * 100 + 101 = 100,001 customers, one more than allowed. The count is checked before the
    // first customer is read, so only the listing's requests are made.
    serve(101);
    EXPECT_EQ(fetch().error(), E::invalidResponse);
    EXPECT_EQ(fake->requests.size(), 1000u);  // no customer is read
}

// This runs the real HTTP client against a local server, because only the request line as received
// shows how the identifier was escaped.
TEST(RevenueCatBillingSubscriptionsWireTest, CustomerIdentifierIsOneEscapedPathSegment) {
    test::LoopbackServer server;
    // The two escaped bytes are the UTF-8 form of é.
    const std::string customerID = "a/b?c#d e%\xC3\xA9:@!";
    server.on("GET", "/v2/projects/proj1/customers", [&](const test::LoopbackRequest&) {
        nlohmann::json page{{"items", {{{"id", customerID}}}}, {"next_page", nullptr}};
        return test::LoopbackReply{200, page.dump()};
    });
    // Slash, question mark, hash, space and percent are escaped, since left alone they would split
    // the path, end it or be misread. Colon, at sign and exclamation mark are allowed in a path
    // segment and stay as they are.
    const std::string escaped =
        "/v2/projects/proj1/customers/a%2Fb%3Fc%23d%20e%25%C3%A9:@!/subscriptions";
    server.on("GET", escaped, [](const test::LoopbackRequest&) {
        return test::LoopbackReply{200, R"({"items":[{"store":"stripe","status":"active",)"
                                        R"("store_subscription_identifier":"sub_9"}]})"};
    });
    const RevenueCatReportingClient wired(std::make_shared<NetworkHttpClient>(),
                                          QString::fromLatin1(server.baseUrl()),
                                          test::unpacedRevenueCatOptions());
    const auto ids = runTask(wired.fetchBillingSubscriptionIDs("proj1", fakeAccessToken));
    ASSERT_TRUE(ids.has_value());
    ASSERT_TRUE(ids->has_value());
    EXPECT_EQ((*ids)->activeStripeSubscriptionIDs, (QSet<QString>{"sub_9"}));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The query is appended after the escaped path, so its question mark is the only bare one.
    EXPECT_EQ(requests[1].target, escaped + "?limit=100");
}

// The ceiling as the server sees it: each subscription read is held until a further one joins it
// (the ceiling broken) or a moment has passed, so every read the client lets out at once is on
// the wire together.
TEST(RevenueCatBillingSubscriptionsWireTest, AtMostFourCustomersAreReadAtOnce) {
    struct Case {
        int customers;
        int mostAtOnce;
    };
    // The cases up to four customers show that the client really does read them all together. The
    // last shows that it goes no further.
    for (const Case c : {Case{1, 1}, Case{3, 3}, Case{4, 4}, Case{10, 4}}) {
        SCOPED_TRACE(c.customers);
        test::LoopbackServer server;
        const std::vector<std::string> ids = test::numberedIDs("c", 0, c.customers);
        const std::string listing = customersPage(ids, std::nullopt).toStdString();
        server.on("GET", "/v2/projects/proj1/customers", [&listing](const test::LoopbackRequest&) {
            return test::LoopbackReply{200, listing};
        });
        // The server may run handlers in parallel, so the lock guards both counters.
        std::mutex mutex;
        std::condition_variable joined;
        int inFlight = 0;
        int most = 0;
        for (const std::string& id : ids) {
            server.on("GET", "/v2/projects/proj1/customers/" + id + "/subscriptions",
                      [&, id](const test::LoopbackRequest&) {
                          std::unique_lock lock(mutex);
                          // Counting happens before the wait, so a read is included in the maximum
                          // from the moment it arrives.
                          most = std::max(most, ++inFlight);
                          joined.notify_all();
                          // Waiting releases the lock, which lets further reads enter and be
                          // counted. The condition holds only once a fifth read is in, so with a
                          // correct client each read simply lasts the full 300 ms.
                          joined.wait_for(lock, std::chrono::milliseconds(300),
                                          [&] { return inFlight > 4; });
                          // The wait has taken the lock again by the time it returns, so this
                          // change is guarded as well.
                          --inFlight;
                          return test::LoopbackReply{
                              200, R"({"items":[{"store":"stripe","status":"active",)"
                                   R"("store_subscription_identifier":"sub_)" +
                                       id + R"("}]})"};
                      });
        }
        const RevenueCatReportingClient wired(std::make_shared<NetworkHttpClient>(),
                                              QString::fromLatin1(server.baseUrl()),
                                              test::unpacedRevenueCatOptions());
        // Ten customers, four at a time, need at least three rounds of 300 ms, so this read is
        // slow by design.
        const auto read = runTask(wired.fetchBillingSubscriptionIDs("proj1", fakeAccessToken),
                                  std::chrono::seconds(60));
        ASSERT_TRUE(read.has_value());
        ASSERT_TRUE(read->has_value());
        EXPECT_EQ((*read)->activeStripeSubscriptionIDs.size(), c.customers);
        // The maximum was written by the handlers, so it is read under the same lock.
        std::lock_guard lock(mutex);
        EXPECT_EQ(most, c.mostAtOnce);
    }
}

// "." and ".." cannot be sent as customers (every layer resolves them as path steps): their
// subscriptions are unknown, which marks the project unmatchable instead of failing its read or
// asking for another resource.
TEST(RevenueCatBillingSubscriptionsWireTest, DotCustomerIdentifiersMakeTheProjectUnidentifiable) {
    test::LoopbackServer server;
    // The two dot identifiers surround an ordinary one, which shows that the read carries on past
    // both of them.
    server.on("GET", "/v2/projects/proj1/customers", [](const test::LoopbackRequest&) {
        return test::LoopbackReply{
            200, R"({"items":[{"id":"."},{"id":"c1"},{"id":".."}],"next_page":null})"};
    });
    server.on(
        "GET", "/v2/projects/proj1/customers/c1/subscriptions", [](const test::LoopbackRequest&) {
            return test::LoopbackReply{200, R"({"items":[{"store":"stripe","status":"active",)"
                                            R"("store_subscription_identifier":"sub_9"}]})"};
        });
    const RevenueCatReportingClient wired(std::make_shared<NetworkHttpClient>(),
                                          QString::fromLatin1(server.baseUrl()));
    const auto ids = runTask(wired.fetchBillingSubscriptionIDs("proj1", fakeAccessToken));
    ASSERT_TRUE(ids.has_value());
    ASSERT_TRUE(ids->has_value());
    // The flag is set and c1's subscription is still reported: what could be read is kept.
    EXPECT_TRUE((*ids)->hasUnidentifiableSubscription);
    EXPECT_EQ((*ids)->activeStripeSubscriptionIDs, (QSet<QString>{"sub_9"}));
    std::vector<std::string> paths;
    for (const auto& request : server.requests()) {
        paths.push_back(request.path);
    }
    // No request is made for the dot identifiers. Resolved as a path step, ".." would have turned
    // the request into "/v2/projects/proj1/subscriptions".
    EXPECT_EQ(paths, (std::vector<std::string>{"/v2/projects/proj1/customers",
                                               "/v2/projects/proj1/customers/c1/subscriptions"}));
}

}  // namespace
}  // namespace vk::test
