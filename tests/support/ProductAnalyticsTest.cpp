/*
 * Checks the analytics code at two levels. The wire tests run AnalyticsClient through a
 * NetworkHttpClient against a LoopbackServer and inspect the HTTP requests that arrive, while the
 * facade tests run ProductAnalytics over CapturingHttpClient, which keeps the requests in memory.
 * Posted JSON is mostly turned back into SentEvent values by eventsIn() and compared by name and
 * property. Events wait in a queue, so a test acts, flushes with runVoidTask() and then reads; the
 * facade fixture joins the last two steps in sent(), which returns just what is new. A FakeClock
 * starting at kNow makes the timestamps exact.
 */
#include "support/ProductAnalytics.h"

#include "common/LoopbackServer.h"
#include "common/TaskRunner.h"
#include "platform/AppInfo.h"
#include "platform/NetworkHttpClient.h"
#include "support/AnalyticsClient.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace vk::test {
namespace {

using nlohmann::json;
using test::LoopbackReply;
using test::LoopbackRequest;
using test::LoopbackServer;
using test::runVoidTask;
using namespace std::chrono_literals;

// The 250 ms are there to be seen: expected timestamps end in .250Z, so a format that drops
// milliseconds fails. UTC keeps those strings independent of the machine's time zone.
const QDateTime kNow = QDateTime(QDate(2026, 1, 5), QTime(15, 4, 5, 250), QTimeZone::utc());
const QUuid kUserA = QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
const QUuid kUserB = QUuid::fromString(QStringLiteral("0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0"));

// QUuid keeps the value and not the spelling, and toString() writes the hex digits in lower case:
// kUserA, given as 6F9619FF-..., comes back as 6f9619ff-.... WithoutBraces drops the braces Qt
// adds by default.
std::string lower(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toStdString();
}

// Answers every request at once with 200 and keeps it, so the facade's tests read exactly what
// would have gone out.
class CapturingHttpClient final : public HttpClient {
public:
    // The request is stored before co_return, so it is already in the vector, in sending order,
    // when the caller gets its answer. The reply is a success each time, so retries cannot be
    // tested through this client; AnalyticsClientWireTest does that.
    QCoro::Task<HttpResult> send(HttpRequest request) override {
        requests.push_back(std::move(request));
        co_return HttpResponse{200, {}, R"({"status":1})"};
    }
    std::vector<HttpRequest> requests;
};

// One event taken out of a batch body. It holds its own copy of the properties, so it stays valid
// after the parsed document is gone.
struct SentEvent {
    std::string event;
    std::string distinctId;
    json properties;
};

// Every event in the given batch bodies, in order. The client's own lifecycle event is left out:
// when it is sent depends on when the event loop first turns.
std::vector<SentEvent> eventsIn(const std::vector<QByteArray>& bodies) {
    std::vector<SentEvent> events;
    for (const auto& body : bodies) {
        // parse() and at() throw on malformed JSON or a missing key, so a badly shaped body fails
        // the test with an exception instead of quietly yielding fewer events.
        const json document = json::parse(body.toStdString());
        for (const auto& event : document.at("batch")) {
            if (event.at("event") == "Application Opened") {
                continue;
            }
            events.push_back({event.at("event").get<std::string>(),
                              event.at("distinct_id").get<std::string>(), event.at("properties")});
        }
    }
    return events;
}

// Reduces events to their names, so that one vector comparison checks count, order and kind
// together. Tests that index into the events assert on this first, which keeps the indexing in
// range.
std::vector<std::string> names(const std::vector<SentEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        out.push_back(e.event);
    }
    return out;
}

// A filled key and an https host, the combination that the configuration test expects to switch
// analytics on.
AppInfo configuredInfo() {
    return AppInfo({{QStringLiteral("ANALYTICS_API_KEY"), QStringLiteral("phc_test_token")},
                    {QStringLiteral("ANALYTICS_HOST"), QStringLiteral("https://eu.example.test")}});
}

// --- configuration -------------------------------------------------------------------------------

TEST(ProductAnalyticsConfigurationTest, OnlyANonEmptyKeyAndAnHttpsHostSwitchAnalyticsOn) {
    struct Case {
        const char* name;
        // nullopt leaves the entry out of the value list, while an empty QString puts it in with
        // an empty value. Both must count as not configured, so they are separate rows.
        std::optional<QString> key;
        std::optional<QString> host;
        bool on;
    };
    const std::vector<Case> cases = {
        {"both set", QStringLiteral("tok"), QStringLiteral("https://eu.example.test"), true},
        {"host with a path", QStringLiteral("tok"), QStringLiteral("https://example.test/ingest/"),
         true},
        {"key missing", std::nullopt, QStringLiteral("https://eu.example.test"), false},
        {"key empty", QString(), QStringLiteral("https://eu.example.test"), false},
        {"host missing", QStringLiteral("tok"), std::nullopt, false},
        {"host empty", QStringLiteral("tok"), QString(), false},
        {"plain http host", QStringLiteral("tok"), QStringLiteral("http://eu.example.test"), false},
        {"https without a host", QStringLiteral("tok"), QStringLiteral("https://"), false},
        {"not a URL", QStringLiteral("tok"), QStringLiteral("eu.example.test"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QHash<QString, QString> values;
        if (c.key) {
            values.insert(QStringLiteral("ANALYTICS_API_KEY"), *c.key);
        }
        if (c.host) {
            values.insert(QStringLiteral("ANALYTICS_HOST"), *c.host);
        }
        // Storage, clock and client are new for each row. A first-seen date written by a row that
        // is on would otherwise make the contains() check fail for a later row that is off.
        QTemporaryDir dir;
        UserDefaults defaults(dir.filePath(QStringLiteral("defaults.conf")));
        FakeClock clock(kNow);
        CapturingHttpClient http;
        ProductAnalytics analytics(AppInfo(values), http, defaults, clock);

        // The same calls are made when analytics is off, so each of them, flush() included, has to
        // do nothing and still return normally without a configuration.
        analytics.configure();
        analytics.identify(kUserA);
        analytics.updateIntegrationState(true, true);
        analytics.trackDashboardOpened(QStringLiteral("menu_bar"));
        ASSERT_TRUE(runVoidTask(analytics.flush()));

        EXPECT_EQ(analytics.isConfigured(), c.on);
        // The static check must reach the same verdict as the instance, as both judge the same
        // value list.
        EXPECT_EQ(ProductAnalytics::configuredValues(AppInfo(values)).has_value(), c.on);
        EXPECT_EQ(!http.requests.empty(), c.on);
        // Off means nothing at all: not even the first-seen date or an activation flag.
        EXPECT_EQ(defaults.contains(QStringLiteral("analytics.firstSeenAt")), c.on);
        // False even when analytics is on: identify() runs before updateIntegrationState(), so the
        // activation is noted under the user's id and not under the anonymous key.
        EXPECT_EQ(defaults.contains(QStringLiteral("analytics.activated.anonymous")), false);
    }
}

TEST(ProductAnalyticsConfigurationTest, TheBuildsOwnListCarriesTheVersionAndNoEmptyValues) {
    const AppInfo& info = AppInfo::main();
    EXPECT_TRUE(info.value(QStringLiteral("CFBundleShortVersionString")).has_value());
    EXPECT_TRUE(info.value(QStringLiteral("CFBundleVersion")).has_value());
    EXPECT_FALSE(info.appVersion().contains(QStringLiteral("unknown")));
    for (const char* key :
         {"BACKEND_URL", "BACKEND_PUBLISHABLE_KEY", "ANALYTICS_API_KEY", "ANALYTICS_HOST"}) {
        const auto value = info.value(QString::fromLatin1(key));
        // A setting may be absent or filled, but not present and empty: absent passes through
        // !value, filled through !isEmpty().
        EXPECT_TRUE(!value || !value->isEmpty()) << key;
    }
    // With no values at all, both halves of the version fall back to "unknown" and are joined by a
    // plus sign. The search for "unknown" above therefore catches either half missing.
    EXPECT_EQ(AppInfo().appVersion(), QStringLiteral("unknown+unknown"));
}

// --- the capture client on the wire --------------------------------------------------------------

class AnalyticsClientWireTest : public ::testing::Test {
protected:
    // The handler reads reply when a request arrives, not when it is registered, so a test can
    // change reply later and the next request gets the new answer.
    AnalyticsClientWireTest() {
        server.on("POST", "/batch/", [this](const LoopbackRequest&) { return reply; });
    }

    AnalyticsClientConfiguration configuration() const {
        AnalyticsClientConfiguration c;
        c.apiKey = QStringLiteral("phc_wire_token");
        c.host = QUrl::fromEncoded(server.baseUrl());
        // Without the lifecycle event, queue counts and batch sizes are exactly the events a test
        // captures.
        c.captureApplicationLifecycleEvents = false;
        // The length of this list sets the number of retries: two delays allow three attempts in
        // all, which the failure test counts. One millisecond each keeps that test quick.
        c.retryDelays = {1ms, 1ms};
        c.requestTimeout = 5s;
        return c;
    }

    // Bodies in the order of arrival, ready for eventsIn(). A batch that is retried appears once
    // for each attempt.
    std::vector<QByteArray> bodies() const {
        std::vector<QByteArray> out;
        for (const auto& r : server.requests()) {
            out.push_back(QByteArray::fromStdString(r.body));
        }
        return out;
    }

    LoopbackServer server;
    LoopbackReply reply{200, R"({"status":1})"};
    NetworkHttpClient http;
    FakeClock clock{kNow};
};

TEST_F(AnalyticsClientWireTest, PostsOneBatchWithTheTokenAndEachEventsFourFields) {
    AnalyticsClient client(configuration(), http, clock);
    client.registerProperties({{QStringLiteral("platform"), QStringLiteral("linux")},
                               {QStringLiteral("surface"), QStringLiteral("registered")}});
    // The surface is registered with one value and passed here with another, which sets up the
    // clash decided below. The other properties cover an integer, a fraction, a boolean and a
    // date, each with its own JSON form.
    client.capture(QStringLiteral("dashboard_opened"),
                   {{QStringLiteral("surface"), QStringLiteral("menu_bar")},
                    {QStringLiteral("count"), 2},
                    {QStringLiteral("ratio"), 0.5},
                    {QStringLiteral("flag"), true},
                    {QStringLiteral("when"), kNow}});
    // Moves the clock one second, from 05.250 to 06.250, before anything is sent. Since both
    // events travel in one request and the first still says 05.250, the timestamp is taken at
    // capture and not at sending.
    clock.advance(1);
    client.capture(QStringLiteral("second"));
    ASSERT_TRUE(runVoidTask(client.flush()));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/batch/");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");

    const json body = json::parse(requests[0].body);
    // The size checks here and on the first event pin the format: an extra field fails just as a
    // missing one does.
    EXPECT_EQ(body.size(), 2u);
    EXPECT_EQ(body.at("api_key"), "phc_wire_token");
    ASSERT_EQ(body.at("batch").size(), 2u);
    const json& first = body.at("batch")[0];
    EXPECT_EQ(first.size(), 4u) << first.dump();
    EXPECT_EQ(first.at("event"), "dashboard_opened");
    EXPECT_EQ(first.at("distinct_id"), client.distinctId().toStdString());
    EXPECT_EQ(first.at("timestamp"), "2026-01-05T15:04:05.250Z");
    const json& properties = first.at("properties");
    EXPECT_EQ(properties.at("platform"), "linux");
    EXPECT_EQ(properties.at("surface"), "menu_bar");  // the event's own value wins
    EXPECT_EQ(properties.at("count"), 2);
    EXPECT_EQ(properties.at("ratio"), 0.5);
    EXPECT_EQ(properties.at("flag"), true);
    EXPECT_EQ(properties.at("when"), "2026-01-05T15:04:05.250Z");
    EXPECT_EQ(properties.at("$process_person_profile"), false);  // anonymous
    EXPECT_EQ(body.at("batch")[1].at("timestamp"), "2026-01-05T15:04:06.250Z");
    EXPECT_EQ(client.queuedCount(), 0u);
}

TEST_F(AnalyticsClientWireTest, IdentifyCarriesSetAndSetOnceAndResetStartsAFreshAnonymousId) {
    AnalyticsClient client(configuration(), http, clock);
    client.registerProperties({{QStringLiteral("platform"), QStringLiteral("linux")}});
    // Read before identify() replaces it. It must come back as $anon_distinct_id, and the id after
    // reset() must differ from it.
    const QString anonymous = client.distinctId();
    // Person properties are for identified users only.
    client.setPersonProperties({{QStringLiteral("ignored"), true}});
    client.identify(QStringLiteral("user-1"), {{QStringLiteral("last_seen_platform"), "linux"}},
                    {{QStringLiteral("first_seen_platform"), "linux"}});
    client.setPersonProperties({}, {{QStringLiteral("signup_platform"), "linux"}});
    client.capture(QStringLiteral("while_identified"));
    // The explicit flush comes after this reset, yet while_identified must still carry user-1 and
    // the registered platform. An event keeps the id and registered properties it was captured
    // with.
    client.reset();
    client.capture(QStringLiteral("after_reset"));
    ASSERT_TRUE(runVoidTask(client.flush()));

    const auto events = eventsIn(bodies());
    // No $set stands before $identify, so the property set while anonymous was dropped. The exact
    // comparison of $set below shows that it was not held back and merged into $identify either.
    ASSERT_EQ(names(events),
              (std::vector<std::string>{"$identify", "$set", "while_identified", "after_reset"}));
    const auto& identify = events[0];
    EXPECT_EQ(identify.distinctId, "user-1");
    EXPECT_EQ(identify.properties.at("$anon_distinct_id"), anonymous.toStdString());
    EXPECT_EQ(identify.properties.at("$set"), json({{"last_seen_platform", "linux"}}));
    EXPECT_EQ(identify.properties.at("$set_once"), json({{"first_seen_platform", "linux"}}));
    // Anonymous events carry this marker as false; on an identified event it is absent.
    EXPECT_FALSE(identify.properties.contains("$process_person_profile"));
    // An empty first argument still goes out as an empty object and is not left out.
    EXPECT_EQ(events[1].properties.at("$set"), json::object());
    EXPECT_EQ(events[1].properties.at("$set_once"), json({{"signup_platform", "linux"}}));
    EXPECT_EQ(events[2].distinctId, "user-1");
    EXPECT_EQ(events[2].properties.at("platform"), "linux");

    const auto& afterReset = events[3];
    EXPECT_NE(afterReset.distinctId, "user-1");
    EXPECT_NE(afterReset.distinctId, anonymous.toStdString());
    EXPECT_FALSE(afterReset.properties.contains("platform"));  // registrations are forgotten
    EXPECT_EQ(afterReset.properties.at("$process_person_profile"), false);
}

TEST_F(AnalyticsClientWireTest, AFailedBatchIsRetriedOnlyWhenWorthItThenDroppedQuietly) {
    struct Case {
        int status;
        std::size_t attempts;
    };
    // Two retries after the first attempt for temporary failures; none for a refusal.
    for (const Case c : {Case{500, 3}, Case{503, 3}, Case{429, 3}, Case{400, 1}, Case{401, 1}}) {
        SCOPED_TRACE(c.status);
        // The server is declared before the client, so the client is destroyed first and does not
        // outlive the address it posts to. A new server for each status also starts its request
        // count at zero.
        LoopbackServer failing;
        failing.on("POST", "/batch/", [&](const LoopbackRequest&) {
            return LoopbackReply{c.status, "{}"};
        });
        auto config = configuration();
        config.host = QUrl::fromEncoded(failing.baseUrl());
        AnalyticsClient client(config, http, clock);
        client.capture(QStringLiteral("lost"));
        ASSERT_TRUE(runVoidTask(client.flush()));
        // Counted before the second capture, because that batch meets the same status and adds its
        // own attempts: with 500 there are 3 requests here and would be 6 after the second flush.
        EXPECT_EQ(failing.requestCount("/batch/"), c.attempts);
        // The queue is empty although nothing was accepted: a batch that is given up is discarded,
        // not put back.
        EXPECT_EQ(client.queuedCount(), 0u);

        // The dropped batch is not sent again with the next one.
        client.capture(QStringLiteral("next"));
        ASSERT_TRUE(runVoidTask(client.flush()));
        // back() is the final attempt for the second batch, however many attempts the status
        // allows.
        const auto last = json::parse(failing.requests().back().body);
        ASSERT_EQ(last.at("batch").size(), 1u);
        EXPECT_EQ(last.at("batch")[0].at("event"), "next");
    }
}

TEST_F(AnalyticsClientWireTest, TheQueueKeepsTheNewestEventsAndSendsInBoundedBatches) {
    auto config = configuration();
    // Eight captures, e0 to e7, go into a queue of five, so the three oldest are pushed out and e3
    // to e7 remain. flushAt lies well above eight, so that reaching the threshold does not start
    // sending halfway through the loop.
    config.maxQueueSize = 5;
    config.maxBatchSize = 2;
    config.flushAt = 100;
    AnalyticsClient client(config, http, clock);
    for (int i = 0; i < 8; ++i) {
        client.capture(QStringLiteral("e%1").arg(i));
    }
    EXPECT_EQ(client.queuedCount(), 5u);
    ASSERT_TRUE(runVoidTask(client.flush()));

    EXPECT_EQ(server.requestCount(), 3u);  // 2 + 2 + 1
    EXPECT_EQ(names(eventsIn(bodies())), (std::vector<std::string>{"e3", "e4", "e5", "e6", "e7"}));
}

TEST_F(AnalyticsClientWireTest, ReachingTheThresholdSendsWithoutAnExplicitFlush) {
    auto config = configuration();
    config.flushAt = 3;
    // An hour is far longer than the test runs, so the interval cannot be what sends the events.
    config.flushInterval = 1h;
    AnalyticsClient client(config, http, clock);
    client.capture(QStringLiteral("a"));
    client.capture(QStringLiteral("b"));
    EXPECT_EQ(client.queuedCount(), 2u);
    client.capture(QStringLiteral("c"));
    // The loop started by the third event finishes; flush() only waits for it.
    ASSERT_TRUE(runVoidTask(client.flush()));
    // One request with all three events: the event that reaches the threshold belongs to the batch
    // it triggers.
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(names(eventsIn(bodies())), (std::vector<std::string>{"a", "b", "c"}));
}

// --- the facade ----------------------------------------------------------------------------------

class ProductAnalyticsTest : public ::testing::Test {
protected:
    ProductAnalyticsTest()
        : defaults(dir.filePath(QStringLiteral("defaults.conf"))),
          analytics(configuredInfo(), http, defaults, clock) {}

    // What the facade sent since the last call.
    std::vector<SentEvent> sent() {
        // EXPECT_TRUE and not ASSERT_TRUE, because the ASSERT macros return without a value and so
        // do not compile in a function that returns one. After a failed flush the reading goes on.
        EXPECT_TRUE(runVoidTask(analytics.flush()));
        std::vector<QByteArray> bodies;
        // Starts where the previous call stopped: if two requests were read and a third has
        // arrived, consumed is 2 and the third alone is decoded. Tests also call sent() and ignore
        // the result, to clear away the session start before the part they check.
        for (std::size_t i = consumed; i < http.requests.size(); ++i) {
            EXPECT_EQ(http.requests[i].url.toString(),
                      QStringLiteral("https://eu.example.test/batch/"));
            bodies.push_back(http.requests[i].body);
        }
        consumed = http.requests.size();
        return eventsIn(bodies);
    }

    // The order of these members matters. defaults needs a path inside dir, and analytics is given
    // http, defaults and clock, so they must be constructed before it and destroyed after it.
    QTemporaryDir dir;
    UserDefaults defaults;
    FakeClock clock{kNow};
    CapturingHttpClient http;
    ProductAnalytics analytics;
    // Index of the first entry in http.requests that sent() has not yet returned.
    std::size_t consumed = 0;
};

TEST_F(ProductAnalyticsTest, ConfigureStartsOneSessionAndRemembersTheFirstSeenDateOnce) {
    analytics.configure();
    // Ten minutes pass between the calls, so a repeated setup would show twice: as a second
    // app_session_started and as a stored date 600 seconds after kNow.
    clock.advance(600);
    analytics.configure();

    const auto events = sent();
    ASSERT_EQ(names(events), std::vector<std::string>{"app_session_started"});
    EXPECT_EQ(events[0].properties.at("platform"), "linux");
    EXPECT_EQ(defaults.real(QStringLiteral("analytics.firstSeenAt")), toReferenceSeconds(kNow));
}

TEST_F(ProductAnalyticsTest, IdentifySendsLowerCaseIdAndPersonPropertiesOnlyForANewIdentity) {
    // Thirty days before 5 January 2026 is 6 December 2025 at the same time of day, which is the
    // first_seen_at expected below. It is stored before configure(), which has to keep an existing
    // date.
    const QDateTime firstSeen = kNow.addDays(-30);
    defaults.setReal(QStringLiteral("analytics.firstSeenAt"), toReferenceSeconds(firstSeen));
    analytics.configure();
    sent();
    // The extra minute gives last_seen_at the value 15:05:05.250, which tells the time of
    // identify() apart from that of configure().
    clock.advance(60);

    analytics.identify(kUserA);
    // The same id again must add nothing, so the list below holds a single pair of events.
    analytics.identify(kUserA);

    const auto events = sent();
    ASSERT_EQ(names(events), (std::vector<std::string>{"$identify", "account_identified"}));
    EXPECT_EQ(events[0].distinctId, "6f9619ff-8b86-d011-b42d-00c04fc964ff");
    EXPECT_EQ(events[0].properties.at("$set"), json({{"last_seen_at", "2026-01-05T15:05:05.250Z"},
                                                     {"last_seen_platform", "linux"}}));
    EXPECT_EQ(
        events[0].properties.at("$set_once"),
        json({{"first_seen_at", "2025-12-06T15:04:05.250Z"}, {"first_seen_platform", "linux"}}));
    EXPECT_EQ(events[1].distinctId, lower(kUserA));
}

TEST_F(ProductAnalyticsTest, AnotherUserSignsTheFirstOutBeforeBeingIdentified) {
    analytics.configure();
    analytics.identify(kUserA);
    sent();

    // There is no resetIdentity() in between, so identify() has to close the first user's session
    // itself. The sign-out must be captured before the identity changes, or it would be counted
    // for user B.
    analytics.identify(kUserB);

    const auto events = sent();
    ASSERT_EQ(names(events),
              (std::vector<std::string>{"account_signed_out", "$identify", "account_identified"}));
    EXPECT_EQ(events[0].distinctId, lower(kUserA));
    EXPECT_EQ(events[1].distinctId, lower(kUserB));
    // The first-seen date is kept in the defaults and not with the identity, so it is still there
    // for the second user.
    EXPECT_TRUE(events[1].properties.at("$set_once").contains("first_seen_at"));
    // The platform is registered again after the reset.
    EXPECT_EQ(events[2].properties.at("platform"), "linux");
}

TEST_F(ProductAnalyticsTest, ResetWhileAnonymousSendsNothingAndKeepsTheAnonymousId) {
    analytics.configure();
    analytics.resetIdentity();
    // This event serves to expose the distinct id after the reset, which is compared with that of
    // the session start captured before it.
    analytics.markOnboardingStarted();

    const auto events = sent();
    ASSERT_EQ(names(events),
              (std::vector<std::string>{"app_session_started", "onboarding_started"}));
    EXPECT_EQ(events[0].distinctId, events[1].distinctId);
}

TEST_F(ProductAnalyticsTest, EveryEventSaysLinuxWhateverTheCallerPassed) {
    analytics.configure();
    sent();
    // The client lets an event's own value win over a registered one, so registering the platform
    // would not be enough here: the facade has to override what the caller passed. The other
    // property, step, must come through unchanged.
    analytics.capture(QStringLiteral("onboarding_step_viewed"),
                      {{QStringLiteral("platform"), QStringLiteral("macos")},
                       {QStringLiteral("step"), QStringLiteral("welcome")}});
    analytics.trackDashboardSection(QStringLiteral("revenue"), QStringLiteral("main_window"));
    // The false selects the event name integration_disconnected, while the integration travels as
    // a property.
    analytics.trackIntegrationChange(QStringLiteral("stripe"), false);

    const auto events = sent();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].properties.at("platform"), "linux");
    EXPECT_EQ(events[0].properties.at("step"), "welcome");
    EXPECT_EQ(events[1].event, "dashboard_section_viewed");
    EXPECT_EQ(events[1].properties.at("section"), "revenue");
    EXPECT_EQ(events[1].properties.at("surface"), "main_window");
    EXPECT_EQ(events[2].event, "integration_disconnected");
    EXPECT_EQ(events[2].properties.at("integration"), "stripe");
}

TEST_F(ProductAnalyticsTest, AnonymousCallsSendOnlyEventsAndNoPersonProperties) {
    analytics.configure();
    sent();
    // Three calls give two events: creating an account yields only person properties, so it sends
    // nothing while anonymous. The other two send their event without a $set beside it.
    analytics.noteAccountCreated();
    analytics.markOnboardingCompleted();
    analytics.trackDashboardOpened(QStringLiteral("menu_bar"));

    EXPECT_EQ(names(sent()),
              (std::vector<std::string>{"onboarding_completed", "dashboard_opened"}));
}

TEST_F(ProductAnalyticsTest, IdentifiedCallsUpdateThePersonAsWell) {
    analytics.configure();
    analytics.identify(kUserA);
    sent();

    analytics.noteAccountCreated();
    analytics.markOnboardingCompleted();

    const auto events = sent();
    // The first $set comes from noteAccountCreated(). The other three come from
    // markOnboardingCompleted(): person properties, then the event, then the activity refresh.
    ASSERT_EQ(names(events),
              (std::vector<std::string>{"$set", "$set", "onboarding_completed", "$set"}));
    EXPECT_EQ(events[0].properties.at("$set"), json::object());
    EXPECT_EQ(events[0].properties.at("$set_once"), json({{"signup_platform", "linux"}}));
    EXPECT_EQ(events[1].properties.at("$set").at("onboarding_completed"), true);
    EXPECT_TRUE(events[1].properties.at("$set_once").contains("onboarding_completed_at"));
    // The meaningful event refreshes the activity properties.
    EXPECT_EQ(events[3].properties.at("$set"),
              json({{"last_meaningful_activity_at", "2026-01-05T15:04:05.250Z"},
                    {"last_seen_at", "2026-01-05T15:04:05.250Z"},
                    {"last_seen_platform", "linux"}}));
}

TEST_F(ProductAnalyticsTest, ActivationIsSentOncePerUserAndOnceAnonymously) {
    analytics.configure();
    sent();

    analytics.updateIntegrationState(false, false);
    EXPECT_TRUE(sent().empty());
    // With nothing connected the flag must stay unwritten, or the first real connection would be
    // taken for a repeat.
    EXPECT_FALSE(defaults.contains(QStringLiteral("analytics.activated.anonymous")));

    analytics.updateIntegrationState(true, false);
    auto events = sent();
    ASSERT_EQ(names(events), std::vector<std::string>{"product_activated"});
    EXPECT_EQ(events[0].properties.at("connected_integration_count"), 1);
    EXPECT_EQ(defaults.boolean(QStringLiteral("analytics.activated.anonymous")), true);

    // The count rises from 1 to 2, yet nothing is sent: the stored flag decides, not a change in
    // the count.
    analytics.updateIntegrationState(true, true);
    EXPECT_TRUE(sent().empty());

    // A signed-in user is activated again, under their own key, with person properties.
    analytics.identify(kUserA);
    sent();
    analytics.updateIntegrationState(true, true);
    events = sent();
    // The first $set reports the integration state and the second the activation, both ahead of
    // the event itself.
    ASSERT_EQ(names(events),
              (std::vector<std::string>{"$set", "$set", "product_activated", "$set"}));
    EXPECT_EQ(events[0].properties.at("$set").at("connected_stripe"), true);
    EXPECT_EQ(events[0].properties.at("$set").at("connected_revenuecat"), true);
    EXPECT_EQ(events[0].properties.at("$set").at("connected_integration_count"), 2);
    EXPECT_EQ(events[1].properties.at("$set").at("activated"), true);
    EXPECT_EQ(events[1].properties.at("$set_once"), json({{"first_activation_platform", "linux"}}));
    EXPECT_EQ(events[2].properties.at("connected_integration_count"), 2);
    EXPECT_EQ(defaults.boolean(QStringLiteral("analytics.activated.") +
                               QString::fromStdString(lower(kUserA))),
              true);

    analytics.updateIntegrationState(true, false);
    EXPECT_EQ(names(sent()), std::vector<std::string>{"$set"});  // state only, no activation
}

TEST_F(ProductAnalyticsTest, SharedIsWhatTheApplicationInstalled) {
    // The fixture's own instance already exists, yet shared() is null: constructing one does not
    // install it, setShared() does. The pointer belongs to the whole process, so this also needs
    // earlier tests to have left none installed.
    EXPECT_EQ(ProductAnalytics::shared(), nullptr);
    {
        ProductAnalytics installed(configuredInfo(), http, defaults, clock);
        ProductAnalytics::setShared(&installed);
        EXPECT_EQ(ProductAnalytics::shared(), &installed);
    }
    // Destroying the installed instance leaves no dangling pointer behind.
    EXPECT_EQ(ProductAnalytics::shared(), nullptr);
}

}  // namespace
}  // namespace vk::test
