// The activity feed against a loopback RevenueCat: merging, filtering, the status texts, whole
// failures, the skip and queue rules, and the purchase-alert reads of automatic loads.

#include "ModelTestSupport.h"
#include "common/FakeNotificationCenter.h"
#include "common/FakeSoundPlayer.h"
#include "reporting/ManualSleep.h"
#include "reporting/RevenueCatPurchaseLedger.h"

namespace vk::test {
namespace {

using test::eventItem;
using test::LoopbackReply;

// Event times in these tests are this base plus a small offset in milliseconds, so their order can
// be read from the offsets: baseMs + 3000 is newer than baseMs + 2000.
constexpr std::int64_t baseMs = 1'717'200'000'000;

// Gives each test stored tokens and a loopback server listing three projects; the test adds the
// customers and events it needs. Preferences, alert settings and the notifier are put in place
// before the model is built, so a new test should keep that order.
class RevenueCatModelActivityTest : public test::RevenueCatModelTest {
protected:
    RevenueCatModelActivityTest() {
        withArchive = false;
        rc.projects({{"p1", "Alpha"}, {"p2", "Beta"}, {"p3", "Gamma"}});
        storeTokens();
    }

    // Forces the load by default, because an unforced one is skipped within 60 s of the last; pass
    // force = false to test that rule. The ASSERT inside ends only this helper, so the calling
    // test goes on to its own checks after a failed load.
    void load(RevenueCatReportingModel& model, bool force = true,
              PurchaseRefreshOrigin origin = PurchaseRefreshOrigin::manual) {
        ASSERT_TRUE(run(model.refreshActivities(nullptr, force, origin, clock->now())));
    }

    // The model in the all-projects scope over the given projects.
    std::unique_ptr<RevenueCatReportingModel> allProjectsModel(const QStringList& included) {
        // One project stays selected although the scope is all projects: the feed is then made
        // from the included list, not from this selection.
        preferences->setString(preference::revenueCatSelectedProjectID.key(), QStringLiteral("p1"));
        preferences->setBool(preference::revenueCatShowAllProjects.key(), true);
        preferences->setStringList(preference::revenueCatIncludedProjectIDs.key(), included);
        return makeModel();
    }

    // Writes each event as "project/event", for example "p1/e3", in the order given, so one
    // comparison checks order, repeats and the project each event was filed under. An event
    // without a project comes out as "/e3".
    static QStringList ids(const std::vector<RevenueCatCustomerEvent>& events) {
        QStringList result;
        for (const RevenueCatCustomerEvent& event : events) {
            result.append(event.projectID().value_or(QString()) + QLatin1Char('/') + event.id());
        }
        return result;
    }
};

// Five events go in and three come out. The sandbox event at +5000 would lead the list if it were
// not dropped, and e1, returned for both customers, is kept once. What is left sorts as e3
// (+3000), e2 (+2000), e1 (+0).
TEST_F(RevenueCatModelActivityTest, MergesNewestFirstWithoutSandboxOrRepeats) {
    rc.customers("p1", {"c1", "c2"});
    rc.events("p1", "c1",
              nlohmann::json::array({eventItem("e1", baseMs), eventItem("e3", baseMs + 3000),
                                     eventItem("sb", baseMs + 5000, "RENEWAL", "SANDBOX")}));
    rc.events("p1", "c2",
              nlohmann::json::array({eventItem("e1", baseMs), eventItem("e2", baseMs + 2000)}));
    auto model = makeModel();
    load(*model);
    EXPECT_EQ(ids(model->activities()), (QStringList{"p1/e3", "p1/e2", "p1/e1"}));
    EXPECT_FALSE(model->activitiesMessage().has_value());
    EXPECT_EQ(model->activitiesUpdatedAt(), clock->now());
    EXPECT_FALSE(model->activitiesLoading());
    EXPECT_TRUE(model->isConnected());
    EXPECT_EQ(model->selectedProjectID(), QStringLiteral("p1"));
    EXPECT_EQ(model->activityProjectName(model->activities().front()), QStringLiteral("Alpha"));
    // The project list fetched here is stored as it came, without reconciling preferences.
    EXPECT_EQ(model->projects().size(), 3U);
    EXPECT_FALSE(preferences->contains(preference::revenueCatVisibleProjectIDs.key()));
}

// Every case gets its own server, cleared preferences and a new model, so neither routes nor scope
// carry over from one row to the next. The stored tokens are shared by all of them.
TEST_F(RevenueCatModelActivityTest, StatusTexts) {
    // The setup fills the server made for the case, not the fixture's rc. The message is compared
    // word for word, and events is the number shown in the feed.
    struct Case {
        const char* name;
        std::function<void(test::FakeRevenueCat&)> setup;
        bool allProjects;
        std::optional<QString> message;
        std::size_t events;
    };
    // The ids e0 to e4 must differ, since repeats are merged and the expected count of 5 would not
    // be reached.
    const auto fiveEvents = [](test::FakeRevenueCat& fake, const std::string& project) {
        fake.customers(project, {"c1"});
        nlohmann::json items = nlohmann::json::array();
        for (int i = 0; i < 5; ++i) {
            items.push_back(eventItem("e" + std::to_string(i), baseMs + i));
        }
        fake.events(project, "c1", items);
    };
    // Lists customers bad0, bad1 and so on, whose event lookups each answer 500, and on request
    // one more, "good", with a single event. With 3 failing and events wanted, four customers are
    // listed, which gives "1 events loaded; 3 ... failed".
    const auto failingLookups = [](test::FakeRevenueCat& fake, int failing, bool withEvents) {
        std::vector<std::string> customers;
        for (int i = 0; i < failing; ++i) {
            customers.push_back("bad" + std::to_string(i));
            fake.route("/v2/projects/p1/customers/bad" + std::to_string(i) + "/events",
                       LoopbackReply{500, "{}"});
        }
        if (withEvents) {
            customers.push_back("good");
            fake.events("p1", "good", nlohmann::json::array({eventItem("g", baseMs)}));
        }
        fake.customers("p1", customers);
    };
    // The rows capture the two helpers above by reference, which holds because the table is used
    // only inside this test body.
    const std::vector<Case> cases{
        {"one feed project fails",
         [&](test::FakeRevenueCat& fake) {
             // p1 supplies the five events, and p2's refused customer listing counts as one failed
             // request, whatever number of customers it would have held.
             fiveEvents(fake, "p1");
             fake.route("/v2/projects/p2/customers", LoopbackReply{503, "{}"});
         },
         true,
         QStringLiteral("RevenueCat activity is partial: 5 events loaded; 1 customer or project "
                        "requests failed."),
         5},
        {"every feed project fails",
         [](test::FakeRevenueCat& fake) {
             // Two different server errors lead to the same text. With no event from any project
             // the message names the projects instead of counting requests.
             fake.route("/v2/projects/p1/customers", LoopbackReply{503, "{}"});
             fake.route("/v2/projects/p2/customers", LoopbackReply{500, "{}"});
         },
         true, QStringLiteral("RevenueCat activity could not be loaded for Alpha, Beta."), 0},
        {"failed lookups, no events",
         [&](test::FakeRevenueCat& fake) { failingLookups(fake, 3, false); }, false,
         QStringLiteral("RevenueCat activity could not be loaded for Alpha."), 0},
        {"failed lookups with events",
         [&](test::FakeRevenueCat& fake) { failingLookups(fake, 3, true); }, false,
         QStringLiteral("RevenueCat activity is partial: 1 events loaded; 3 customer or project "
                        "requests failed."),
         1},
        {"no customers", [](test::FakeRevenueCat& fake) { fake.customers("p1", {}); }, false,
         QStringLiteral("No customers were returned for the selected RevenueCat project."), 0},
        {"no events",
         [](test::FakeRevenueCat& fake) {
             // All twelve lookups succeed with an empty list, so the text reports how many
             // customers were checked. That keeps this case apart from failed lookups and from a
             // project without customers.
             std::vector<std::string> customers;
             for (int i = 0; i < 12; ++i) {
                 customers.push_back("c" + std::to_string(i));
                 fake.events("p1", customers.back(), nlohmann::json::array());
             }
             fake.customers("p1", customers);
         },
         false, QStringLiteral("Checked 12 RevenueCat customers; no events were returned."), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the model, so it is destroyed after it and still listens while the model
        // is being torn down.
        test::FakeRevenueCat server;
        server.projects({{"p1", "Alpha"}, {"p2", "Beta"}});
        c.setup(server);
        // Without this the all-projects scope set for one case would still apply to the
        // single-project cases after it.
        preferences->removeAll();
        if (c.allProjects) {
            preferences->setString(preference::revenueCatSelectedProjectID.key(), "p1");
            preferences->setBool(preference::revenueCatShowAllProjects.key(), true);
            preferences->setStringList(preference::revenueCatIncludedProjectIDs.key(),
                                       {"p1", "p2"});
        }
        // Only the client is exchanged, so that requests go to this case's server; the other
        // collaborators are the fixture's own.
        auto collaborators = this->collaborators();
        const RevenueCatReportingClient::Options options = test::unpacedRevenueCatOptions(clock);
        collaborators.client =
            RevenueCatReportingClient(std::make_shared<NetworkHttpClient>(),
                                      QString::fromLatin1(server.server.baseUrl()), options);
        RevenueCatReportingModel model(std::move(collaborators));
        load(model);
        EXPECT_EQ(model.activitiesMessage(), c.message);
        EXPECT_EQ(model.activities().size(), c.events);
        EXPECT_EQ(model.activitiesUpdatedAt(), clock->now());
        // Objects released with deleteLater() wait for an event loop to delete them. This deletes
        // them now, while the case's model and server still exist, rather than during a later
        // case.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Failures of feed projects are told in the feed, not recorded.
    EXPECT_EQ(diagnosticsCount(), 0U);
}

// Nothing was refused: the feed says the access expired, asks nothing, records nothing and keeps
// the grant for a renewal.
TEST_F(RevenueCatModelActivityTest, ExpiringTokensWithoutBackendLeaveTheGrantAndAskNothing) {
    // Replaces the tokens stored by the constructor. The new lifetime of 60 lies inside the 120 s
    // renewal margin that RevenueCatGrantTest checks, and load() passes no backend, so the token
    // counts as expired and nothing can renew it.
    keychain->clear();
    storeTokens(60);
    rc.customers("p1", {});
    auto model = makeModel();
    load(*model);
    EXPECT_TRUE(model->activities().empty());
    EXPECT_EQ(model->activitiesMessage(),
              QStringLiteral("RevenueCat access expired. Reconnect RevenueCat to continue."));
    // Not connected, yet the tokens are still stored: the two are separate states, and a later
    // load with a backend can still use the grant.
    EXPECT_FALSE(model->isConnected());
    EXPECT_TRUE(hasTokens());
    EXPECT_FALSE(model->activitiesUpdatedAt().has_value());
    // The expiry is found from the stored tokens alone, before the project list or any customer is
    // requested.
    EXPECT_EQ(rc.server.requestCount(), 0U);
    EXPECT_EQ(diagnosticsCount(), 0U);
}

TEST_F(RevenueCatModelActivityTest, NoIncludedProjectInAllProjectsScopeFails) {
    preferences->setString(preference::revenueCatSelectedProjectID.key(), QStringLiteral("p1"));
    preferences->setBool(preference::revenueCatShowAllProjects.key(), true);
    // An empty list means no project at all; the selected p1 does not step in for it.
    preferences->setStringList(preference::revenueCatIncludedProjectIDs.key(), {});
    auto model = makeModel();
    load(*model);
    EXPECT_EQ(model->activitiesMessage(),
              QStringLiteral("No RevenueCat projects are available to this authorization."));
    EXPECT_TRUE(model->activities().empty());
    // The failure did not count as a load: the next unforced request goes out at once.
    rc.customers("p1", {});
    rc.customers("p2", {});
    model->setProject("p2", std::nullopt, true);
    // The clock has not moved since the failed load. Had that attempt started the 60 s interval,
    // this unforced request would be skipped and no update time set.
    load(*model, false);
    EXPECT_EQ(model->activitiesUpdatedAt(), clock->now());
}

// While a load runs, a manual request is dropped and an automatic one is queued, the newest
// replacing the one before. Once idle, an unforced request is skipped until 60 s after the last
// load.
TEST_F(RevenueCatModelActivityTest, SkipAndQueueRules) {
    rc.customers("p1", {"c1"});
    // The 200 ms delay holds the first load open long enough for the other requests to arrive
    // while it runs.
    rc.server.on("GET", "/v2/projects/p1/customers/c1/events",
                 rc.server.slow(std::chrono::milliseconds(200),
                                LoopbackReply{200, test::listJson(nlohmann::json::array(), "/x")}));
    auto model = makeModel();
    // A QCoro task runs from the call up to its first suspension, so the model is already loading
    // when this returns, before anything awaits the task.
    QCoro::Task<> first =
        model->refreshActivities(nullptr, true, PurchaseRefreshOrigin::automatic, clock->now());
    ASSERT_TRUE(model->activitiesLoading());
    QCoro::Task<> manual =
        model->refreshActivities(nullptr, true, PurchaseRefreshOrigin::manual, clock->now());
    EXPECT_TRUE(manual.isReady());
    // The first pass asks unforced, the second forced. Had the unforced one stayed in the queue,
    // the 60 s interval would have skipped it and the count would remain 1 instead of reaching 2.
    for (int i = 0; i < 2; ++i) {
        QCoro::Task<> automatic = model->refreshActivities(
            nullptr, i == 1, PurchaseRefreshOrigin::automatic, clock->now());
        EXPECT_TRUE(automatic.isReady());
    }
    ASSERT_TRUE(run(std::move(first)));
    // Only the second automatic request runs afterwards, with its own force flag.
    ASSERT_TRUE(test::waitFor(
        [&] { return rc.count("/v2/projects/p1/customers") == 2 && !model->activitiesLoading(); }));
    // Waits for a third listing that must not come, which would mean the dropped manual request or
    // the replaced automatic one had run too.
    EXPECT_FALSE(test::waitFor([&] { return rc.count("/v2/projects/p1/customers") > 2; },
                               std::chrono::milliseconds(400)));

    // The boundary is inclusive: at 59 s the count stays at 2, and at exactly 60 s the request
    // goes out. The forced loads above started this interval.
    clock->advance(59);
    load(*model, false);
    EXPECT_EQ(rc.count("/v2/projects/p1/customers"), 2U);
    clock->advance(1);
    load(*model, false);
    EXPECT_EQ(rc.count("/v2/projects/p1/customers"), 3U);
}

TEST_F(RevenueCatModelActivityTest, AutomaticLoadsReadUnmutedProjectsForAlertsOnly) {
    standardDefaults = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("std.conf")));
    standardDefaults->setBool(preference::purchaseAlertsEnabled.key(), true);
    standardDefaults->setString(preference::mutedRevenueCatProjectIDs.key(), QStringLiteral("p3"));
    rc.customers("p1", {"c1"});
    rc.customers("p2", {"c2"});
    rc.customers("p3", {"c3"});
    rc.events("p1", "c1", nlohmann::json::array({eventItem("a", baseMs)}));
    rc.events("p2", "c2", nlohmann::json::array({eventItem("b", baseMs)}));
    // Tells whether purchase events were ever recorded for the project, which shows that the alert
    // path has read it even when the feed shows nothing of it.
    const auto baseline = [this](const char* project) {
        return preferences->contains(
            preference::revenueCatPurchaseEvents.key(QString::fromLatin1(project)));
    };

    auto model = makeModel();
    load(*model, true, PurchaseRefreshOrigin::manual);
    EXPECT_FALSE(baseline("p1"));  // a manual load feeds no alerts
    EXPECT_EQ(rc.count("/v2/projects/p2/customers"), 0U);

    // Forced, since the manual load ran at the same clock time and an unforced one would be
    // skipped by the interval.
    load(*model, true, PurchaseRefreshOrigin::automatic);
    EXPECT_TRUE(baseline("p1"));
    EXPECT_TRUE(baseline("p2"));   // read for the alerts only
    EXPECT_FALSE(baseline("p3"));  // muted: not read at all
    EXPECT_EQ(rc.count("/v2/projects/p3/customers"), 0U);
    // p2's event "b" was read but stays out of the feed, which keeps to the selected project.
    EXPECT_EQ(ids(model->activities()), QStringList{"p1/a"});
    EXPECT_EQ(model->activityProjectNames().size(), 1U);
}

TEST_F(RevenueCatModelActivityTest, KeepsTheFourHundredNewestEvents) {
    // The client keeps 200 events per project: three included projects give 401.
    const auto events = [](const std::string& prefix, int count, std::int64_t start) {
        // Later indexes are newer, and the prefix keeps ids from different projects apart.
        nlohmann::json items = nlohmann::json::array();
        for (int i = 0; i < count; ++i) {
            items.push_back(eventItem(prefix + std::to_string(i), start + i));
        }
        return items;
    };
    rc.customers("p1", {"c1"});
    rc.customers("p2", {"c2"});
    rc.customers("p3", {"c3"});
    rc.events("p1", "c1", events("a", 200, baseMs));
    rc.events("p2", "c2", events("b", 200, baseMs + 1000));
    // The oldest of the 401, and so the one cut. The b events run from +1000 to +1199 and the a
    // events from +0 to +199, which puts b199 first and a0 last.
    rc.events("p3", "c3", events("old", 1, baseMs - 1000));
    auto model = allProjectsModel({"p1", "p2", "p3"});
    load(*model);
    ASSERT_EQ(model->activities().size(), 400U);
    EXPECT_EQ(model->activities().front().id(), QStringLiteral("b199"));
    EXPECT_EQ(model->activities().back().id(), QStringLiteral("a0"));
}

// A customers page whose next link leads back to a page already read ends the listing there,
// quietly: the customers listed are looked up, their events shown and their purchases announced,
// where the whole project's activity used to fail.
TEST_F(RevenueCatModelActivityTest, ACustomersPageLinkingBackEndsTheListingWithWhatItHolds) {
    standardDefaults = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("std.conf")));
    standardDefaults->setBool(preference::purchaseAlertsEnabled.key(), true);
    // These are declared before the model and passed on as pointers, so they outlive both the
    // notifier and the model using them.
    FakeNotificationCenter center;
    FakeSoundPlayer sound;
    ManualSleep sleep;  // never opened: the purchases handed over stay in the batch
    PurchaseSoundNotifier alerts(PurchaseSoundNotifier::Services{
        &center, &sound, nullptr, standardDefaults, sleep.function(), [](const QString&) {}});
    notifier = &alerts;
    // The customer was looked at before, and had nothing: the purchase is new.
    (void)RevenueCatPurchaseLedger::newPurchases({{QStringLiteral("c1"), {}}}, QStringLiteral("p1"),
                                                 {baseMs - 1, baseMs - 1}, *preferences);
    // The next link has the path of the page itself, and the route below gives this same answer
    // every time, so a client that kept following it would never finish.
    const nlohmann::json page = {
        {"object", "list"},
        {"items", {{{"object", "customer"}, {"id", "c1"}, {"project_id", "p1"}}}},
        {"next_page", "/v2/projects/p1/customers?limit=100"},
        {"url", "/v2/projects/p1/customers"}};
    rc.route("/v2/projects/p1/customers", LoopbackReply{200, page.dump()});
    rc.events("p1", "c1", nlohmann::json::array({eventItem("e1", baseMs)}));
    auto model = makeModel();
    // Must be an automatic load, as a manual one hands no purchases to the alerts.
    load(*model, true, PurchaseRefreshOrigin::automatic);

    // One request shows that the link is recognised as already read before it is followed.
    EXPECT_EQ(rc.count("/v2/projects/p1/customers"), 1U);
    EXPECT_EQ(ids(model->activities()), QStringList{"p1/e1"});
    EXPECT_FALSE(model->activitiesMessage().has_value());
    ASSERT_EQ(alerts.pendingPurchases().size(), 1U);
    // A purchase carries its own id, not that of the event: event e1 is announced as t-e1.
    EXPECT_EQ(alerts.pendingPurchases().front().id, QStringLiteral("t-e1"));
    sleep.drain();
}

// The activity load beside the report takes the customers the report's subscription read lists.
// A page linking back fails that listing, which then serves nobody: the activity load, having
// waited for it, lists the customers itself, ends quietly at the same page and still shows and
// announces the purchase.
TEST_F(RevenueCatModelActivityTest, AReportListingThatFailsLeavesTheActivityToListOnItsOwn) {
    standardDefaults = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("std.conf")));
    standardDefaults->setBool(preference::purchaseAlertsEnabled.key(), true);
    FakeNotificationCenter center;
    FakeSoundPlayer sound;
    ManualSleep sleep;  // never opened: the purchases handed over stay in the batch
    PurchaseSoundNotifier alerts(PurchaseSoundNotifier::Services{
        &center, &sound, nullptr, standardDefaults, sleep.function(), [](const QString&) {}});
    notifier = &alerts;
    (void)RevenueCatPurchaseLedger::newPurchases({{QStringLiteral("c1"), {}}}, QStringLiteral("p1"),
                                                 {baseMs - 1, baseMs - 1}, *preferences);
    // The report reads more than customers, so all three projects need working answers. p1's
    // customers and events are set after this, so that the test's own answers are the ones served.
    for (const char* id : {"p1", "p2", "p3"}) {
        rc.healthyProject(id);
    }
    const nlohmann::json page = {
        {"object", "list"},
        {"items", {{{"object", "customer"}, {"id", "c1"}, {"project_id", "p1"}}}},
        {"next_page", "/v2/projects/p1/customers?limit=100"},
        {"url", "/v2/projects/p1/customers"}};
    rc.route("/v2/projects/p1/customers", LoopbackReply{200, page.dump()});
    rc.events("p1", "c1", nlohmann::json::array({eventItem("e1", baseMs)}));
    auto model = makeModel();
    // Takes its arguments by value and captures nothing: parameters are copied into the
    // coroutine's frame, while captures would belong to the lambda object.
    const auto beside = [](QPointer<RevenueCatReportingModel> m, QDateTime now) -> QCoro::Task<> {
        // Started but not yet awaited, so the report is already under way when the activity load
        // begins and finds a listing to wait for.
        QCoro::Task<> report =
            m->refresh(nullptr, StripeReportingPeriod::today, QStringLiteral("USD"), true, now);
        co_await m->refreshActivities(nullptr, true, PurchaseRefreshOrigin::automatic, now);
        // Awaited last so that the report has finished before the test inspects the model.
        co_await std::move(report);
    };
    ASSERT_TRUE(run(beside(model.get(), clock->now())));

    // The report's listing and the activity's own, each stopping at the page linking back.
    EXPECT_EQ(rc.count("/v2/projects/p1/customers"), 2U);
    // The same page is a recorded failure for the report but a quiet end for the activity feed,
    // which would be empty had it relied on the report's listing.
    EXPECT_TRUE(model->stripeSubscriptionIDFailuresByProjectID().contains(QStringLiteral("p1")));
    EXPECT_EQ(ids(model->activities()), QStringList{"p1/e1"});
    ASSERT_EQ(alerts.pendingPurchases().size(), 1U);
    EXPECT_EQ(alerts.pendingPurchases().front().id, QStringLiteral("t-e1"));
    sleep.drain();
}

}  // namespace
}  // namespace vk::test
