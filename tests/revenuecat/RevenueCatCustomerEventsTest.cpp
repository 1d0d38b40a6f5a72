// The recent-events fetch: the customer listing and its limits, the lookups six at a time, a
// missing events path, and the merged, de-duplicated, newest-first result.

#include "common/RevenueCatTestBudget.h"
#include "revenuecat/BoundedFanOut.h"
#include "revenuecat/RevenueCatReportingClient.h"

#include "common/LoopbackServer.h"
#include "common/TaskRunner.h"
#include "platform/NetworkHttpClient.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "RevenueCatTestSupport.h"

namespace vk::test {
namespace {

using test::answer;
using test::customersPage;
using test::customersPath;
using test::fakeAccessToken;
using test::runTask;
using E = RevenueCatReportingError;
using Result = RevenueCatCustomerEventFetchResult;

QString eventsPath(const QString& customerID) {
    return customersPath + "/" + customerID + "/events";
}

QString customerOf(const HttpRequest& request) {
    return request.url.path().section('/', 5, 5);
}

nlohmann::json eventJSON(const std::string& id, std::int64_t occurredAt, double price = 1) {
    return {{"object", "customer_event"},
            {"id", id},
            {"type", "RENEWAL"},
            {"occurred_at", occurredAt},
            {"body", {{"price", price}, {"currency", "USD"}}}};
}

QByteArray eventsPage(const std::vector<nlohmann::json>& events) {
    return QByteArray::fromStdString(nlohmann::json{{"items", events}}.dump());
}

class RevenueCatCustomerEventsTest : public ::testing::Test {
protected:
    std::shared_ptr<test::RevenueCatFakeHttp> fake = std::make_shared<test::RevenueCatFakeHttp>();
    RevenueCatReportingClient client{fake, "https://api.revenuecat.com",
                                     test::unpacedRevenueCatOptions()};

    RevenueCatReportingClient::Result<Result> fetch(const QString& projectID = "proj1") {
        auto result = runTask(client.fetchRecentCustomerEvents(projectID, fakeAccessToken));
        EXPECT_TRUE(result.has_value()) << "timed out";
        return result.value_or(std::unexpected(E::notConnected));
    }

    void serveCustomers(std::vector<std::string> ids) {
        fake->on(customersPath, [page = customersPage(ids, std::nullopt)](const HttpRequest&) {
            return answer(200, page);
        });
    }
    // 250 customers, c0 to c249, in pages of 100.
    void serveTwoHundredFiftyCustomers() {
        fake->on(customersPath, [](const HttpRequest& request) {
            const int page = test::queryValue(request, "page").toInt();
            return answer(
                200,
                customersPage(
                    test::numberedIDs("c", page * 100, std::min(100, 250 - page * 100)),
                    page < 2 ? std::optional<std::string>("/v2/projects/proj1/customers?page=" +
                                                          std::to_string(page + 1))
                             : std::nullopt,
                    true));
        });
    }
    // Every customer has no events.
    void serveNoEvents() {
        fake->otherwise([](const HttpRequest&) { return answer(200, R"({"items":[]})"); });
    }
};

TEST_F(RevenueCatCustomerEventsTest, ProjectWithoutCustomersNeedsOneRequest) {
    serveCustomers({});
    const auto result = fetch();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, Result{});
    ASSERT_EQ(fake->requests.size(), 1u);
    EXPECT_EQ(fake->requests[0].url.toEncoded(),
              "https://api.revenuecat.com/v2/projects/proj1/customers?limit=100");
}

TEST_F(RevenueCatCustomerEventsTest, ListingStopsAtOneThousandCustomers) {
    // 2,500 customers in pages of 100: the tenth page fills the list.
    fake->on(customersPath, [](const HttpRequest& request) {
        const int page = test::queryValue(request, "page").toInt();
        return answer(200, customersPage(test::numberedIDs("c", page * 100, 100),
                                         page < 24 ? std::optional<std::string>(
                                                         "/v2/projects/proj1/customers?page=" +
                                                         std::to_string(page + 1))
                                                   : std::nullopt,
                                         true));
    });
    serveNoEvents();
    const auto result = fetch();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(fake->count(customersPath), 10u);
    EXPECT_EQ(result->examinedCustomers, 1000);
    EXPECT_EQ(result->successfulCustomerLookups, 1000);
    EXPECT_EQ(fake->count(eventsPath("c999")), 1u);
    EXPECT_EQ(fake->count(eventsPath("c1000")), 0u);

    // Pages of 300: the fourth page brings more than fit and only its first 100 are taken.
    fake->requests.clear();
    fake->on(customersPath, [](const HttpRequest& request) {
        const int page = test::queryValue(request, "page").toInt();
        return answer(
            200,
            customersPage(test::numberedIDs("c", page * 300, 300),
                          "/v2/projects/proj1/customers?page=" + std::to_string(page + 1), true));
    });
    const auto partial = fetch();
    ASSERT_TRUE(partial.has_value());
    EXPECT_EQ(fake->count(customersPath), 4u);
    EXPECT_EQ(partial->examinedCustomers, 1000);
    EXPECT_EQ(fake->count(eventsPath("c999")), 1u);
    EXPECT_EQ(fake->count(eventsPath("c1000")), 0u);

    // The link of a full page is still checked.
    fake->on(customersPath, [](const HttpRequest&) {
        return answer(200, customersPage(test::numberedIDs("c", 0, 1000), "/elsewhere", true));
    });
    EXPECT_EQ(fetch().error(), E::invalidResponse);
}

// Empty pages under ever new links. (A link back to a page already read ends the listing quietly
// as well: RevenueCatReportingClientTest.)
TEST_F(RevenueCatCustomerEventsTest, ListingEndsQuietlyAfterAThousandPages) {
    serveNoEvents();
    fake->on(customersPath, [](const HttpRequest& request) {
        const int page = test::queryValue(request, "page").toInt();
        return answer(
            200,
            customersPage(page == 0 ? std::vector<std::string>{"c0"} : std::vector<std::string>{},
                          "/v2/projects/proj1/customers?page=" + std::to_string(page + 1)));
    });
    const auto endless = fetch();
    ASSERT_TRUE(endless.has_value());
    EXPECT_EQ(endless->examinedCustomers, 1);
    EXPECT_EQ(fake->count(customersPath), 1000u);
}

TEST_F(RevenueCatCustomerEventsTest, FailedLookupsAreCountedAndTheRestGoOn) {
    fake->deferred = true;
    serveCustomers({"ok1", "gone", "limited", "broken", "malformed", "ok2", "a", "b", "c", "d"});
    fake->otherwise([](const HttpRequest& request) {
        const QString customer = customerOf(request);
        if (customer == "gone") {
            return answer(404);
        }
        if (customer == "limited") {
            return answer(429);
        }
        if (customer == "broken") {
            return answer(500);
        }
        if (customer == "malformed") {
            return answer(200, R"({"items":[{"id":"x","type":"RENEWAL","occurred_at":1}]})");
        }
        return answer(200, eventsPage({eventJSON(customer.toStdString() + "-e", 10)}));
    });
    const auto result = fetch();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->examinedCustomers, 10);
    EXPECT_EQ(result->successfulCustomerLookups, 7);  // 404 included
    EXPECT_FALSE(result->eventsUnavailable);          // one customer gone is not a missing path
    EXPECT_EQ(result->failedCustomerLookups, 3);
    EXPECT_EQ(result->events.size(), 6u);
    EXPECT_EQ(fake->maxInFlight, static_cast<int>(maxRequestsPerHost));
    for (const RevenueCatCustomerEvent& event : result->events) {
        EXPECT_EQ(event.projectID(), std::nullopt);
    }
    // Lookups start in list order; the 429 is sent once more after its wait.
    ASSERT_EQ(fake->requests.size(), 12u);
    EXPECT_EQ(customerOf(fake->requests[1]), "ok1");  // alone, before the others
    QStringList started;
    for (std::size_t i = 1; i < fake->requests.size(); ++i) {
        if (!started.contains(customerOf(fake->requests[i]))) {
            started.append(customerOf(fake->requests[i]));
        }
    }
    EXPECT_EQ(started.size(), 10);
    EXPECT_EQ(started.back(), "d");
    EXPECT_EQ(fake->requests[1].url.query(), "limit=20");
}

// A server without the events path answers 404 for every customer: the first lookup goes
// alone, and once it answers 404 nobody else is asked and the result says the path is missing.
// The path is asked for once, not once per connection of a round.
TEST_F(RevenueCatCustomerEventsTest, EventsPathAnswering404ToTheFirstLookupEndsTheLookups) {
    fake->deferred = true;
    serveCustomers(test::numberedIDs("c", 0, 20));
    fake->otherwise(
        [](const HttpRequest&) { return answer(404, R"({"type":"resource_missing"})"); });
    const auto result = fetch();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->eventsUnavailable);
    EXPECT_TRUE(result->events.empty());
    EXPECT_EQ(fake->requests.size(), 2u);  // the listing and one lookup
    EXPECT_EQ(fake->maxInFlight, 1);

    // A single customer answering 404 is enough.
    fake->requests.clear();
    serveCustomers({"only"});
    const auto single = fetch();
    ASSERT_TRUE(single.has_value());
    EXPECT_TRUE(single->eventsUnavailable);
    EXPECT_TRUE(single->withoutSandboxEnvironment().eventsUnavailable);
}

TEST_F(RevenueCatCustomerEventsTest, EventsAreDeduplicatedSortedNewestFirstAndCut) {
    // 300 events over three customers, one of them shared between the first two; equal times
    // keep the order in which they were merged.
    serveCustomers({"c0", "c1", "c2"});
    fake->otherwise([](const HttpRequest& request) {
        const int customer = customerOf(request).mid(1).toInt();
        std::vector<nlohmann::json> events;
        for (int i = 0; i < 100; ++i) {
            const int n = customer * 100 + i;
            events.push_back(eventJSON("e" + std::to_string(n), 1000 + n / 2));
        }
        events.push_back(eventJSON("shared", 5000, customer));
        return answer(200, eventsPage(events));
    });
    const auto result = fetch();
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->events.size(), 200u);
    EXPECT_EQ(result->events[0].id(), "shared");
    EXPECT_EQ(result->events[0].price(), 0.0);  // the copy merged first
    // Then 299 and 298 share a time and stay in merged order, and so on down.
    EXPECT_EQ(result->events[1].id(), "e298");
    EXPECT_EQ(result->events[2].id(), "e299");
    EXPECT_EQ(result->events[199].id(), "e100");
    for (std::size_t i = 1; i < result->events.size(); ++i) {
        EXPECT_GE(result->events[i - 1].occurredAt(), result->events[i].occurredAt());
    }
}

TEST_F(RevenueCatCustomerEventsTest, CustomerIdentifierLengthAndListingFailures) {
    const std::string atLimit(1500, 'x');
    const std::string overLimit = std::string(1499, 'x') + "\xC3\xA9";  // 1,501 bytes
    serveCustomers({atLimit, overLimit});
    serveNoEvents();
    const auto result = fetch();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->successfulCustomerLookups, 1);
    EXPECT_EQ(result->failedCustomerLookups, 1);
    EXPECT_EQ(fake->requests.size(), 2u);  // the listing and the 1,500-byte customer

    fake->on(customersPath,
             [](const HttpRequest&) { return answer(200, R"({"items":[{"id":7}]})"); });
    EXPECT_EQ(fetch().error(), E::invalidResponse);
    fake->on(customersPath, [](const HttpRequest&) { return answer(403); });
    EXPECT_EQ(fetch().error(), E::accessDenied);
    fake->on(customersPath, [](const HttpRequest&) {
        return std::unexpected(HttpError{HttpErrorKind::transport});
    });
    EXPECT_EQ(fetch().error(), E::unavailable);

    fake->requests.clear();
    EXPECT_EQ(fetch("proj 1").error(), E::invalidResponse);
    EXPECT_TRUE(fake->requests.empty());
}

TEST(RevenueCatCustomerEventsWireTest, CustomerIdentifierIsOneEscapedPathSegment) {
    test::LoopbackServer server;
    server.on("GET", "/v2/projects/proj1/customers", [](const test::LoopbackRequest&) {
        return test::LoopbackReply{200, R"({"items":[{"id":"u/1?x#y z"}],"next_page":null})"};
    });
    const std::string escaped = "/v2/projects/proj1/customers/u%2F1%3Fx%23y%20z/events";
    server.on("GET", escaped, [](const test::LoopbackRequest&) {
        return test::LoopbackReply{200,
                                   test::revenueCatFixture("customer-events.json").toStdString()};
    });
    const RevenueCatReportingClient wired(std::make_shared<NetworkHttpClient>(),
                                          QString::fromLatin1(server.baseUrl()),
                                          test::unpacedRevenueCatOptions());
    const auto result = runTask(wired.fetchRecentCustomerEvents("proj1", fakeAccessToken));
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->has_value());
    ASSERT_EQ((*result)->events.size(), 3u);
    EXPECT_EQ((*result)->events[0].id(), "evt_2f8a9e");  // newest first
    EXPECT_EQ((*result)->events[2].id(), "evt_2f8a9c");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, escaped + "?limit=20");
    EXPECT_EQ(requests[1].header("Authorization"), std::string("Bearer ") + fakeAccessToken);
}

// "." and ".." are resolved as path steps by every layer on the way, so they never go out as a
// customer: the lookup fails on its own and no request reaches the project's own resources.
TEST(RevenueCatCustomerEventsWireTest, DotCustomerIdentifiersReachNoOtherResource) {
    test::LoopbackServer server;
    server.on("GET", "/v2/projects/proj1/customers", [](const test::LoopbackRequest&) {
        return test::LoopbackReply{
            200, R"({"items":[{"id":"."},{"id":".."},{"id":"c1"}],"next_page":null})"};
    });
    server.on("GET", "/v2/projects/proj1/customers/c1/events", [](const test::LoopbackRequest&) {
        return test::LoopbackReply{200,
                                   test::revenueCatFixture("customer-events.json").toStdString()};
    });
    const RevenueCatReportingClient wired(std::make_shared<NetworkHttpClient>(),
                                          QString::fromLatin1(server.baseUrl()));
    const auto result = runTask(wired.fetchRecentCustomerEvents("proj1", fakeAccessToken));
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->successfulCustomerLookups, 1);
    EXPECT_EQ((*result)->failedCustomerLookups, 2);
    EXPECT_EQ((*result)->events.size(), 3u);
    std::vector<std::string> paths;
    for (const auto& request : server.requests()) {
        paths.push_back(request.path);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/v2/projects/proj1/customers",
                                               "/v2/projects/proj1/customers/c1/events"}));
}

// Looked at in steps, as the activity loads do: each step goes on where the rate budget stopped
// the previous one, the customers are listed once a pass, and a step's result holds only the
// customers it looked up.
TEST_F(RevenueCatCustomerEventsTest, AScanGoesOnWhereTheBudgetStoppedItAndListsOnceAPass) {
    // Customer n has one event at time n.
    serveTwoHundredFiftyCustomers();
    fake->otherwise([](const HttpRequest& request) {
        const QString customer = customerOf(request);
        return answer(
            200,
            eventsPage({eventJSON(customer.toStdString() + "-e", customer.mid(1).toLongLong())}));
    });
    // A hundred requests a minute and no waiting: a step sends what the minute still holds.
    const auto clock = std::make_shared<FakeClock>(test::utc(2024, 6, 1, 12));
    RevenueCatReportingClient::Options options;
    options.clock = clock;
    options.budget = std::make_shared<RevenueCatRateBudget>(clock, test::instantSleep);
    const RevenueCatReportingClient unpaced(fake, "https://api.revenuecat.com", options);
    const auto paced = [&] {
        RevenueCatRateBudget::Pacing pacing;
        pacing.deadline = clock->now();
        pacing.lane = RevenueCatRequestLane::activity;
        pacing.share = [] { return 100; };
        return unpaced.paced(std::move(pacing));
    };

    RevenueCatEventScan scan;
    struct Step {
        bool listedAfresh;
        std::size_t pages;  // listing pages asked so far
        int examined;
        std::size_t next;
        std::string newest;
    };
    const std::vector<Step> steps{
        {true, 3, 97, 97, "c96-e"},  // three pages and 97 lookups
        {false, 3, 100, 197, "c196-e"},
        {false, 3, 53, 250, "c249-e"},  // the pass ends with the last customer
        {true, 6, 97, 97, "c96-e"},     // the next pass lists afresh
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        auto step = runTask(paced().continueRecentCustomerEvents("proj1", fakeAccessToken, scan));
        ASSERT_TRUE(step.has_value() && step->has_value());
        const RevenueCatEventScanStep& done = **step;
        EXPECT_EQ(done.listedAfresh, steps[i].listedAfresh);
        EXPECT_EQ(fake->count(customersPath), steps[i].pages);
        EXPECT_EQ(done.result.examinedCustomers, steps[i].examined);
        EXPECT_EQ(done.result.failedCustomerLookups, 0);
        EXPECT_EQ(done.scan.next, steps[i].next);
        EXPECT_EQ(done.scan.customers.size(), 250u);
        ASSERT_FALSE(done.result.events.empty());
        EXPECT_EQ(done.result.events.front().id().toStdString(), steps[i].newest);
        EXPECT_EQ(done.result.events.size(), static_cast<std::size_t>(steps[i].examined));
        // Every answered lookup, with its events, for the purchase alerts.
        ASSERT_EQ(done.looks.size(), static_cast<std::size_t>(steps[i].examined));
        EXPECT_EQ(done.looks.front().customerID.toStdString() + "-e",
                  done.looks.front().events.at(0).id().toStdString());
        scan = done.scan;
        clock->setNow(clock->now().addSecs(62));
    }
    // No customer was asked twice within the pass, and every one was asked.
    for (int n = 0; n < 250; ++n) {
        EXPECT_EQ(fake->count(eventsPath("c" + QString::number(n))), n < 97 ? 2u : 1u) << n;
    }
}

// A listing the budget cut short makes a pass of the customers it holds, and the next pass lists
// on from the page it stopped at: the customers after the cut come next, not a whole pass later.
TEST_F(RevenueCatCustomerEventsTest, AListingCutShortGoesOnWhereItStoppedInTheNextPass) {
    serveTwoHundredFiftyCustomers();
    fake->otherwise([](const HttpRequest&) { return answer(200, eventsPage({})); });
    const auto clock = std::make_shared<FakeClock>(test::utc(2024, 6, 1, 12));
    RevenueCatReportingClient::Options options;
    options.clock = clock;
    options.budget = std::make_shared<RevenueCatRateBudget>(clock, test::instantSleep);
    const RevenueCatReportingClient unpaced(fake, "https://api.revenuecat.com", options);
    int share = 2;
    const auto step = [&](const RevenueCatEventScan& scan) {
        RevenueCatRateBudget::Pacing pacing;
        pacing.deadline = clock->now();
        pacing.lane = RevenueCatRequestLane::activity;
        pacing.share = [&share] { return share; };
        auto done = runTask(unpaced.paced(std::move(pacing))
                                .continueRecentCustomerEvents("proj1", fakeAccessToken, scan));
        clock->setNow(clock->now().addSecs(62));
        return done && done->has_value() ? std::optional(std::move(**done)) : std::nullopt;
    };

    // Two pages, then no slot: a pass of 200, none of them looked up yet.
    auto first = step({});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->scan.customers.size(), 200u);
    EXPECT_FALSE(first->scan.listedAll);
    EXPECT_TRUE(first->scan.resumeListingAt.has_value());
    EXPECT_EQ(first->scan.next, 0u);
    share = 300;
    auto second = step(first->scan);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->scan.isComplete());
    EXPECT_EQ(fake->count(customersPath), 2u);
    // The next pass reads the last page only, and holds the customers after the cut.
    auto third = step(second->scan);
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->listedAfresh);
    EXPECT_EQ(fake->count(customersPath), 3u);
    ASSERT_EQ(third->scan.customers.size(), 50u);
    EXPECT_EQ(third->scan.customers.front(), QStringLiteral("c200"));
    EXPECT_FALSE(third->scan.listedAll);
    EXPECT_FALSE(third->scan.resumeListingAt.has_value());
    EXPECT_EQ(third->result.examinedCustomers, 50);
    // That listing reached the end: the pass after it lists from the first page.
    auto fourth = step(third->scan);
    ASSERT_TRUE(fourth);
    EXPECT_EQ(fake->count(customersPath), 6u);
    EXPECT_EQ(fourth->scan.customers.size(), 250u);
    EXPECT_TRUE(fourth->scan.listedAll);
}

// A pass started from the listing another read of the project made asks for no page: the first
// 1,000 of those customers are looked up. Every lookup reaches the purchase alerts with all its
// events, not only the 200 newest the feed shows.
TEST_F(RevenueCatCustomerEventsTest, APassFromAnotherReadsListingListsNothing) {
    fake->otherwise([](const HttpRequest& request) {
        const std::string customer = customerOf(request).toStdString();
        return answer(200,
                      eventsPage({eventJSON(customer + "-e", 1), eventJSON(customer + "-f", 2)}));
    });
    std::vector<QString> listed;
    for (const std::string& id : test::numberedIDs("c", 0, 1'200)) {
        listed.push_back(QString::fromStdString(id));
    }
    RevenueCatEventScan scan = RevenueCatReportingClient::eventPassFrom(listed);
    EXPECT_TRUE(scan.listed);
    EXPECT_EQ(scan.next, 0u);
    EXPECT_EQ(scan.customers.size(), 1'000u);

    auto step = runTask(client.continueRecentCustomerEvents("proj1", fakeAccessToken, scan));
    ASSERT_TRUE(step.has_value() && step->has_value());
    EXPECT_EQ(fake->count(customersPath), 0u);
    EXPECT_EQ((*step)->result.examinedCustomers, 1'000);
    EXPECT_TRUE((*step)->scan.isComplete());
    EXPECT_EQ((*step)->result.events.size(), 200u);
    ASSERT_EQ((*step)->looks.size(), 1'000u);
    std::size_t looked = 0;
    for (const RevenueCatCustomerLook& look : (*step)->looks) {
        ASSERT_EQ(look.events.size(), 2u) << look.customerID.toStdString();
        EXPECT_EQ(look.events[0].id(), look.customerID + QStringLiteral("-e"));
        looked += look.events.size();
    }
    EXPECT_EQ(looked, 2'000u);
    EXPECT_EQ(fake->count(eventsPath(QStringLiteral("c1000"))), 0u);
}

}  // namespace
}  // namespace vk::test
