// The report refresh against a loopback RevenueCat: what a refresh fills, the throttle, the
// queue, unauthorised answers, the status texts, the per-project metric stage, the report cache
// and a disconnection while a refresh runs.

#include "ModelTestSupport.h"

#include <QFile>

namespace vk::test {
namespace {

using test::FakeRevenueCat;
using test::LoopbackReply;
using test::subscriptionItem;
using E = RevenueCatReportingError;

const QString accessExpired =
    QStringLiteral("RevenueCat access expired. Reconnect RevenueCat to continue.");
const QString unavailableText = QStringLiteral("RevenueCat data is temporarily unavailable.");

// Adds the two-project server state and a reader for archived reports to the shared fixture. A
// reply set later for the same path replaces the earlier one, so a test calls twoProjects() first
// and then overrides the single answer it wants to fail or slow down.
class RevenueCatModelRefreshTest : public test::RevenueCatModelTest {
protected:
    // Two healthy projects, each with one customer holding one Stripe subscription.
    void twoProjects() {
        rc.projects({{"p1", "Alpha"}, {"p2", "Beta"}});
        // The figures differ so that a test can tell whose numbers are shown: revenue 12.5 and mrr
        // 10 belong to p1, revenue 7.5 and mrr 20 to p2.
        rc.healthyProject("p1", 12.5, 10);
        rc.healthyProject("p2", 7.5, 20);
        rc.customers("p1", {"c1"});
        rc.customers("p2", {"c2"});
        // Each project has its own store identifier, so only a union over both projects gives
        // sub_111 and sub_222 together.
        rc.subscriptions("p1", "c1",
                         nlohmann::json::array({subscriptionItem("s1", "stripe", "sub_111")}));
        rc.subscriptions("p2", "c2",
                         nlohmann::json::array({subscriptionItem("s2", "stripe", "sub_222")}));
    }

    // The result of load() has two layers. An empty outer one means that reading failed, which
    // fails the test here; an empty inner one means that nothing is stored under the key, which
    // tests use to show that no report was written.
    std::optional<CachedRevenueCatReport> archived(const char* key) const {
        const auto loaded = archive().load<CachedRevenueCatReport>(QString::fromLatin1(key));
        EXPECT_TRUE(loaded.has_value());
        return loaded.value_or(std::nullopt);
    }
};

// Follows one report from the server into the model, into the archive and back into a second
// model. The clock stands still throughout, so each time stamp can be compared with clock->now().
TEST_F(RevenueCatModelRefreshTest, ForcedRefreshOfTwoProjectsFillsTheModelAndTheArchive) {
    twoProjects();
    storeTokens();
    auto model = makeModel();
    refresh(*model, true);

    EXPECT_TRUE(model->isConnected());
    EXPECT_TRUE(model->hasLoadedConnectionStatus());
    EXPECT_FALSE(model->isLoading());
    ASSERT_EQ(model->projects().size(), 2U);
    EXPECT_EQ(model->selectedProjectID(), QStringLiteral("p1"));
    // These are p1's own figures, not sums over both projects: mrr is 10, not 30, and the revenue
    // below is 12.5, not 20.
    EXPECT_EQ(model->metrics().at(QStringLiteral("mrr")).value, 10.0);
    EXPECT_EQ(model->revenueByProjectID().size(), 2U);
    EXPECT_EQ(model->revenue(), (RevenueCatPeriodRevenue{QStringLiteral("USD"), 12.5}));
    EXPECT_EQ(model->currency(), QStringLiteral("USD"));
    // The streamed text is evaluated only when the expectation fails, that is, when there is a
    // message, so an empty optional is not dereferenced.
    EXPECT_FALSE(model->message().has_value()) << model->message()->toStdString();
    EXPECT_EQ(model->lastUpdated(), clock->now());
    // The report was loaded as USD and is asked for as usd: the letter case of the currency must
    // not matter.
    EXPECT_TRUE(model->isRevenueCurrent(StripeReportingPeriod::today, QStringLiteral("usd")));
    EXPECT_EQ(model->stripeStoreSubscriptionIdentifiers({"p1", "p2"}),
              (QSet<QString>{"sub_111", "sub_222"}));
    EXPECT_EQ(model->stripeSubscriptionIDsUpdatedAt(), clock->now());
    EXPECT_EQ(diagnosticsCount(), 0U);

    // The key names the period, the currency and the selected project, yet the record under it
    // holds the data of both projects.
    const std::optional<CachedRevenueCatReport> record =
        archived("revenuecat.today.USD.project:p1");
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->projects.size(), 2U);
    EXPECT_EQ(record->revenueByProjectID.size(), 2U);
    EXPECT_EQ(record->metricScopeKey, QStringLiteral("selected|today|USD|p1"));
    EXPECT_EQ(record->metricsByProjectID.at(QStringLiteral("p1")).size(),
              test::allChartMetricIDs().size());

    // The next start shows the saved report before any request.
    const std::size_t requests = rc.server.requestCount();
    // Nothing is awaited between construction and the checks, so the restored report must already
    // be there when makeModel() returns. The request count was taken before it to show that
    // restoring needs no network.
    auto restarted = makeModel();
    EXPECT_EQ(rc.server.requestCount(), requests);
    EXPECT_EQ(restarted->projects(), model->projects());
    EXPECT_EQ(restarted->metrics(), model->metrics());
    EXPECT_EQ(restarted->revenue(), model->revenue());
    EXPECT_EQ(restarted->lastUpdated(), clock->now());
    EXPECT_EQ(
        restarted->message(),
        QStringLiteral("Showing saved RevenueCat data. Refreshing when the network is available."));
    EXPECT_EQ(restarted->includedRevenueTotal(QStringLiteral("USD"), StripeReportingPeriod::today),
              std::nullopt);  // two projects whose subscription keys are not archived
}

// Walks the clock through the limits for unforced refreshes: 60 s for the report as a whole, and a
// much longer one for reading a customer's subscriptions again.
TEST_F(RevenueCatModelRefreshTest, UnforcedRefreshWithinSixtySecondsSendsNothing) {
    twoProjects();
    storeTokens();
    auto model = makeModel();
    refresh(*model, true);
    const std::size_t requests = rc.server.requestCount();

    // At 59 s both calls fall inside the window. The second one spells out the period and a
    // lower-case currency, which must still count as the report already loaded.
    clock->advance(59);
    refresh(*model, false);
    refresh(*model, false, StripeReportingPeriod::today, "usd");
    EXPECT_EQ(rc.server.requestCount(), requests);

    // Now exactly 60 s have passed, and that is enough: only an age below 60 s holds a refresh
    // back.
    clock->advance(1);
    refresh(*model, false);
    EXPECT_GT(rc.server.requestCount(), requests);
    // Loaded 60 s ago and none failed: the costly identifier reads are not repeated.
    EXPECT_EQ(rc.count("/v2/projects/p1/customers/c1/subscriptions"), 1U);
    EXPECT_EQ(rc.count("/v2/projects"), 1U);  // the project list is kept without force

    // Nor later while the customer's events show nothing new; the slow round comes to it.
    clock->advance(120);
    refresh(*model, false);
    EXPECT_EQ(rc.count("/v2/projects/p1/customers/c1/subscriptions"), 1U);
    // The clock is now 60 + 120 + 1800 = 1980 s past the first read of this customer. The read is
    // repeated although the customer shows nothing new, so a change that the events do not reveal
    // is still picked up in the end.
    clock->advance(30 * 60);
    refresh(*model, false);
    EXPECT_EQ(rc.count("/v2/projects/p1/customers/c1/subscriptions"), 2U);
}

// The clock has not moved since the first refresh and force is off, so this also shows that the
// throttle does not hold back a request for another period.
TEST_F(RevenueCatModelRefreshTest, AnotherPeriodClearsTheFiguresBeforeAnyRequest) {
    twoProjects();
    storeTokens();
    auto model = makeModel();
    refresh(*model, true);
    // The slow answer keeps the refresh in flight while the state is checked, and its failure
    // means it could not supply new figures in any case.
    rc.server.on("GET", "/v2/projects/p1/metrics/overview",
                 rc.server.slow(std::chrono::milliseconds(300), LoopbackReply{500, "{}"}));
    // A QCoro task runs at once up to its first suspension. The checks below therefore see what
    // refresh() did before control came back, without the event loop having delivered any answer.
    QCoro::Task<> running = model->refresh(nullptr, StripeReportingPeriod::thisMonth,
                                           QStringLiteral("usd"), false, clock->now());
    EXPECT_TRUE(model->isLoading());
    EXPECT_EQ(model->reportingPeriod(), StripeReportingPeriod::thisMonth);
    EXPECT_TRUE(model->metrics().empty());
    EXPECT_FALSE(model->revenue().has_value());
    EXPECT_FALSE(model->lastUpdated().has_value());
    // The coroutine still works on the model, so it has to end before the model goes out of scope.
    ASSERT_TRUE(run(std::move(running)));
}

// The token looked fresh, so RevenueCat's 401 says it expired: the grant stays for a renewal and,
// with no backend to renew it, the next refresh asks again with it (RevenueCat may take it again).
// Meanwhile RevenueCat stays connected, the text says the access is being renewed, and nothing is
// archived.
TEST_F(RevenueCatModelRefreshTest, UnauthorizedProjectListingExpiresTheToken) {
    twoProjects();
    storeTokens();
    rc.projectsReply(LoopbackReply{401, R"({"type":"authentication_error"})"});
    auto model = makeModel();
    refresh(*model, true);
    EXPECT_TRUE(hasTokens());
    EXPECT_TRUE(model->isConnected());
    EXPECT_TRUE(model->hasLoadedConnectionStatus());
    EXPECT_EQ(model->message(), renewingAccessText());
    // An assertion rather than an expectation, because front() on an empty list would be undefined
    // behaviour.
    ASSERT_EQ(diagnosticsCount(), 1U);
    EXPECT_EQ(diagnostics->entries().front().area, ProviderFailureArea::projects);
    EXPECT_EQ(diagnostics->entries().front().reason, ProviderFailureReason::unauthorized);
    EXPECT_FALSE(model->lastUpdated().has_value());

    const std::size_t asked = rc.server.requestCount();
    clock->advance(60);
    refresh(*model, true);
    // Exactly one more request: the project listing is asked again with the kept token, and its
    // 401 ends the refresh before any metric or revenue request.
    EXPECT_EQ(rc.server.requestCount(), asked + 1);
    EXPECT_EQ(model->message(), renewingAccessText());
    EXPECT_EQ(diagnosticsCount(), 2U);
    EXPECT_TRUE(hasTokens());
    // Without a project list there is no selection, and "none" takes the place of the project
    // identifier in the archive key.
    EXPECT_FALSE(archived("revenuecat.today.USD.project:none").has_value());
}

TEST_F(RevenueCatModelRefreshTest, TokensExpiringWithinTwoMinutesWithoutBackendCountAsNone) {
    twoProjects();
    // 120 s of remaining life lies exactly on the limit and already counts as expired.
    storeTokens(120);
    auto model = makeModel();
    refresh(*model, true);
    EXPECT_EQ(model->message(), accessExpired);
    EXPECT_FALSE(model->isConnected());
    // The decision comes from the stored expiry alone; the server is not asked.
    EXPECT_EQ(rc.server.requestCount(), 0U);
    EXPECT_TRUE(hasTokens());  // nothing was refused: the stored grant stays for a renewal
}

TEST_F(RevenueCatModelRefreshTest, UiTestLaunchNeverTouchesTheUsersGrant) {
    twoProjects();
    storeTokens();  // the user's grant
    // The order matters. The first storeTokens() wrote through the normal store; once tokenStore
    // is swapped, the second call and hasTokens() work on the test surface's entry instead.
    tokenStore = RevenueCatReportingModel::tokenStoreFor(keychain, keychainWorker,
                                                         RevenueCatReportingModel::Launch::uiTest);
    storeTokens();  // the test surface's own grant
    rc.projectsReply(LoopbackReply{401, "{}"});
    withArchive = false;
    auto model = makeModel();
    refresh(*model, true);
    // The refused listing and the disconnection are the two events that could remove a grant. Both
    // are run here, and only the test surface's entry may go.
    ASSERT_TRUE(test::runTask(model->disconnect()).value_or(false));
    EXPECT_FALSE(hasTokens());
    // Looks into the keychain directly, because tokenStore no longer points at the user's entry.
    EXPECT_TRUE(keychain->contains(QStringLiteral("pellwyndarose.VembaKrolt"),
                                   QStringLiteral("revenuecat.oauth.tokens")));
}

TEST_F(RevenueCatModelRefreshTest, QueueDropsRepeatsAndRunsOnlyTheLastRequestForced) {
    twoProjects();
    storeTokens();
    auto model = makeModel();
    // The delay keeps the first refresh running while the other requests come in.
    rc.server.on("GET", "/v2/projects/p1/metrics/overview",
                 rc.server.slow(std::chrono::milliseconds(200),
                                LoopbackReply{200, test::fullOverviewJson()}));
    QCoro::Task<> first = model->refresh(nullptr, StripeReportingPeriod::today,
                                         QStringLiteral("USD"), true, clock->now());
    ASSERT_TRUE(model->isLoading());
    // Once the selection is settled, the same request (other letter case) is a repeat: dropped.
    ASSERT_TRUE(test::waitFor([&] { return rc.count("/v2/projects/p1/metrics/overview") == 1; }));
    QCoro::Task<> repeat = model->refresh(nullptr, StripeReportingPeriod::today,
                                          QStringLiteral("usd"), false, clock->now());
    // The task is ready at once, so a caller whose request is dropped or queued does not wait for
    // the refresh that is running.
    EXPECT_TRUE(repeat.isReady());
    // There is a single waiting place: thisMonth replaces last7Days, and thisYear replaces
    // thisMonth.
    for (const auto period : {StripeReportingPeriod::last7Days, StripeReportingPeriod::thisMonth,
                              StripeReportingPeriod::thisYear}) {
        QCoro::Task<> queued =
            model->refresh(nullptr, period, QStringLiteral("usd"), false, clock->now());
        EXPECT_TRUE(queued.isReady());
    }
    // A queued request leaves the shown period alone until its own run starts.
    EXPECT_EQ(model->reportingPeriod(), StripeReportingPeriod::today);
    ASSERT_TRUE(run(std::move(first)));
    // The tasks of the queued calls ended long ago, so there is nothing to await for the second
    // run. It is recognised by its overview request and by loading being off again.
    ASSERT_TRUE(test::waitFor(
        [&] { return rc.count("/v2/projects/p1/metrics/overview") == 2 && !model->isLoading(); }));
    // Only the last queued request ran, forced; the project list the first one read a moment
    // ago served it.
    EXPECT_EQ(model->reportingPeriod(), StripeReportingPeriod::thisYear);
    EXPECT_EQ(rc.count("/v2/projects"), 1U);
    // Here the timeout is the expected result: for 300 ms no third overview request may arrive, as
    // one would if the replaced periods ran too.
    EXPECT_FALSE(test::waitFor([&] { return rc.count("/v2/projects/p1/metrics/overview") > 2; },
                               std::chrono::milliseconds(300)));
}

TEST_F(RevenueCatModelRefreshTest, RevenueFailureTexts) {
    // Names and identifiers sort in opposite ways: Alpha is b-proj and Zulu is a-proj. The order
    // "Zulu, Alpha" in the second case can therefore only come from sorting by identifier.
    rc.projects({{"b-proj", "Alpha"}, {"a-proj", "Zulu"}});
    rc.healthyProject("a-proj");
    rc.healthyProject("b-proj");
    storeTokens();
    preferences->setString(preference::revenueCatSelectedProjectID.key(), QStringLiteral("b-proj"));

    struct Case {
        const char* name;
        LoopbackReply selected;  // revenue answer of b-proj (selected)
        LoopbackReply other;     // revenue answer of a-proj
        QString message;
    };
    // The selected project's failure is given with its reason and the project is named again in
    // the list; the other project is only named. An answer of 200 in EUR to a request for USD
    // counts as a failure like a 500.
    const std::vector<Case> cases{
        {"selected fails",
         {500, "{}"},
         {200, FakeRevenueCat::revenueJson("USD", 1)},
         QStringLiteral("Selected project revenue: RevenueCat data is temporarily unavailable. "
                        "Some included RevenueCat projects could not load revenue: Alpha.")},
        {"both fail, names by identifier",
         {500, "{}"},
         {429, "{}"},
         QStringLiteral("Selected project revenue: RevenueCat data is temporarily unavailable. "
                        "Some included RevenueCat projects could not load revenue: Zulu, Alpha.")},
        {"other currency",
         {200, FakeRevenueCat::revenueJson("EUR", 3)},
         {200, FakeRevenueCat::revenueJson("USD", 1)},
         QStringLiteral("Selected project revenue: RevenueCat returned an unexpected currency. "
                        "Some included RevenueCat projects could not load revenue: Alpha.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rc.revenueOf("b-proj", c.selected);
        rc.revenueOf("a-proj", c.other);
        auto model = makeModel();
        refresh(*model, true);
        EXPECT_EQ(model->message(), c.message);
        // In the first and third cases a-proj did load its revenue, but without the selected
        // project's figure the period does not count as loaded.
        EXPECT_FALSE(model->loadedPeriod().has_value());
        EXPECT_FALSE(model->isRevenueCurrent(StripeReportingPeriod::today, QStringLiteral("USD")));
    }
    // Once everything answers, the message is gone.
    rc.revenueOf("b-proj", LoopbackReply{200, FakeRevenueCat::revenueJson("USD", 2)});
    // a-proj still gives the USD answer of the last case, so now both projects succeed.
    auto model = makeModel();
    refresh(*model, true);
    EXPECT_FALSE(model->message().has_value());
}

TEST_F(RevenueCatModelRefreshTest, FailedSelectedRevenueNeverPassesTheOldFigureAsCurrent) {
    rc.projects({{"p1", "Alpha"}});
    rc.healthyProject("p1");
    storeTokens();
    // The period loaded successfully before the failure. With thisYear, keeping the old 1000 would
    // show a whole year's revenue as today's.
    const struct {
        const char* name;
        StripeReportingPeriod earlier;
    } cases[] = {{"same period", StripeReportingPeriod::today},
                 {"another period", StripeReportingPeriod::thisYear}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rc.revenueOf("p1", LoopbackReply{200, FakeRevenueCat::revenueJson("USD", 1000)});
        auto model = makeModel();
        refresh(*model, true, c.earlier);
        // Makes sure that there was a current figure to lose; otherwise the checks after the
        // failure would prove nothing.
        ASSERT_TRUE(model->isRevenueCurrent(c.earlier, QStringLiteral("USD")));

        rc.revenueOf("p1", LoopbackReply{500, "{}"});
        // Forced, because the clock has not moved and in the first case the throttle would swallow
        // a repeat of the same period.
        refresh(*model, true, StripeReportingPeriod::today);
        EXPECT_FALSE(model->revenue().has_value());
        EXPECT_FALSE(model->loadedPeriod().has_value());
        EXPECT_FALSE(model->isRevenueCurrent(StripeReportingPeriod::today, QStringLiteral("USD")));
        EXPECT_FALSE(
            model->includedRevenueTotal(QStringLiteral("USD"), StripeReportingPeriod::today));
        EXPECT_EQ(model->message(),
                  QStringLiteral("Selected project revenue: ") + unavailableText +
                      QStringLiteral(" Some included RevenueCat projects could not load "
                                     "revenue: Alpha."));
    }
}

// A late but successful answer for p1 must not appear under p2, neither in the model nor in the
// archive.
TEST_F(RevenueCatModelRefreshTest, SelectionChangedDuringRefreshShowsNothingOfTheEarlierOne) {
    // Held back while the user picks p2: the metric stage, or the revenue stage after it.
    const struct {
        const char* path;
        std::string body;
    } cases[] = {{"/v2/projects/p1/metrics/overview", test::fullOverviewJson()},
                 {"/v2/projects/p1/metrics/revenue", FakeRevenueCat::revenueJson("USD", 12.5)}};
    twoProjects();
    storeTokens();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Each round starts from p1 again, whatever selection the round before left behind.
        preferences->setString(preference::revenueCatSelectedProjectID.key(), QStringLiteral("p1"));
        rc.server.on("GET", c.path,
                     rc.server.slow(std::chrono::milliseconds(300), LoopbackReply{200, c.body}));
        auto model = makeModel();
        // The server and its counters are shared by both rounds, so the wait below compares with
        // the count at this point rather than with 1.
        const std::size_t before = rc.count(c.path);
        QCoro::Task<> running = model->refresh(nullptr, StripeReportingPeriod::today,
                                               QStringLiteral("USD"), true, clock->now());
        // Only once the request has reached the server is the refresh known to be inside the stage
        // under test; an earlier selection would merely start it with p2.
        ASSERT_TRUE(test::waitFor([&] { return rc.count(c.path) == before + 1; }));
        model->selectProject(QStringLiteral("p2"));
        ASSERT_EQ(model->selectedProjectID(), QStringLiteral("p2"));
        ASSERT_TRUE(run(std::move(running)));

        EXPECT_FALSE(model->isLoading());
        EXPECT_TRUE(model->metrics().empty());
        EXPECT_FALSE(model->revenue().has_value());
        EXPECT_FALSE(model->currency().has_value());
        EXPECT_FALSE(model->loadedProjectID().has_value());
        EXPECT_FALSE(model->lastUpdated().has_value());
        EXPECT_FALSE(model->isRevenueCurrent(StripeReportingPeriod::today, QStringLiteral("USD")));
        // Saving under the selection of the moment would put p1's figures into p2's record, and
        // the next start would show them as p2's.
        EXPECT_FALSE(archived("revenuecat.today.USD.project:p2").has_value());
    }
}

TEST_F(RevenueCatModelRefreshTest, MetricStageTextsCodesAndRecords) {
    rc.projects({{"p1", "Alpha"}});
    rc.healthyProject("p1");
    // The overview lacks mrr and arr; their charts fail.
    std::map<std::string, double> values;
    for (const std::string& id : test::allChartMetricIDs()) {
        if (id != "mrr" && id != "arr") {
            values[id] = 5;
        }
    }
    // With mrr put back, arr is the only metric the overview lacks and so the only one that
    // depends on its chart.
    values["mrr"] = 1;
    rc.overview("p1", LoopbackReply{200, test::overviewJson(values)});
    rc.chart("p1", "arr", LoopbackReply{403, "{}"});
    storeTokens();
    auto model = makeModel();
    refresh(*model, true);
    // mrr came with the overview, so only arr failed.
    EXPECT_EQ(model->message(),
              QStringLiteral("Some RevenueCat charts couldn\u2019t load for Alpha (arr: access "
                             "denied)."));
    EXPECT_EQ(model->metricFailuresByProjectID().at(QStringLiteral("p1")),
              QStringLiteral("Some charts could not be loaded."));
    // The identifiers passed are alternative names of one metric. The code is built from the one
    // that failed, in upper case, and the reason: arr and a 403 give ARR and ACCESS_DENIED.
    EXPECT_EQ(model->includedMetricFailureCodes({"arr", "annual_recurring_revenue"}),
              QStringList{"VK-RC-CHART-ARR-ACCESS_DENIED"});
    // A failed chart hides only its own metric.
    EXPECT_FALSE(model->metricValue({"arr", "annual_recurring_revenue"}).has_value());
    EXPECT_TRUE(model->metricValue({"mrr"}).has_value());

    // The overview fails as well: its item comes first, and every chart of the project is
    // asked for (unanswered charts are "not found").
    const std::size_t before = diagnosticsCount();
    rc.overview("p1", LoopbackReply{503, "{}"});
    rc.chart("p1", "mrr", LoopbackReply{429, "{}"});
    refresh(*model, true);
    QStringList sorted;
    for (const std::string& id : test::allChartMetricIDs()) {
        sorted.append(QString::fromStdString(id));
    }
    // The message lists the failed charts by identifier, whatever order allChartMetricIDs() has.
    sorted.sort();
    QStringList items;
    for (const QString& id : sorted) {
        items.append(id + QStringLiteral(": ") +
                     (id == u"arr"   ? QStringLiteral("access denied")
                      : id == u"mrr" ? QStringLiteral("rate limited")
                                     : QStringLiteral("not found")));
    }
    EXPECT_EQ(model->message(), QStringLiteral("Metrics for Alpha: ") + unavailableText +
                                    QStringLiteral(" Some RevenueCat charts couldn\u2019t load for "
                                                   "Alpha (") +
                                    items.join(QStringLiteral(", ")) + QStringLiteral(")."));
    // arr, which failed a moment ago, pauses before it is asked again: still shown as failed,
    // not recorded twice.
    EXPECT_EQ(diagnosticsCount() - before, 1U + sorted.size() - 1U);
    EXPECT_EQ(model->includedMetricFailureCodes({"mrr"}),
              QStringList{"VK-RC-CHART-MRR-RATE_LIMITED"});
}

TEST_F(RevenueCatModelRefreshTest, UnchangedFiguresKeepTheirValuesAndNotifyNobody) {
    // All metrics but mrr stay at 5, so a difference between two overviews can only come from mrr.
    const auto overviewWithMrr = [](double mrr) {
        std::map<std::string, double> values;
        for (const std::string& id : test::allChartMetricIDs()) {
            values[id] = 5;
        }
        values["mrr"] = mrr;
        return LoopbackReply{200, test::overviewJson(values)};
    };
    rc.projects({{"p1", "Alpha"}});
    rc.healthyProject("p1", 12.5);
    rc.overview("p1", overviewWithMrr(10.004));
    storeTokens();
    withArchive = false;
    auto model = makeModel();
    refresh(*model, true);
    // A copy, not a reference: the next refresh may replace the map entry, and the comparison
    // needs the earlier state.
    const RevenueCatOverviewMetric shown = model->metrics().at(QStringLiteral("mrr"));

    // 10.001 shows as 10.00 like 10.004: the shown metric stays and no view is disturbed.
    rc.overview("p1", overviewWithMrr(10.001));
    // The same rule for revenue: 12.501 and 12.5 both show as 12.50, so 12.5 stays.
    rc.revenueOf("p1", LoopbackReply{200, FakeRevenueCat::revenueJson("USD", 12.501)});
    int changes = 0;
    // Connected after the first refresh, so the signals of the initial fill are not counted.
    QObject::connect(model.get(), &RevenueCatReportingModel::changed, [&changes] { ++changes; });
    refresh(*model, true);
    EXPECT_EQ(model->metrics().at(QStringLiteral("mrr")), shown);
    EXPECT_EQ(model->revenue()->value, 12.5);
    EXPECT_EQ(changes, 2);  // isLoading on, then off

    // 10.01 differs from the kept 10.004 in the second decimal, 10.01 against 10.00, so this time
    // the new value is taken.
    rc.overview("p1", overviewWithMrr(10.01));
    refresh(*model, true);
    EXPECT_EQ(model->metrics().at(QStringLiteral("mrr")).value, 10.01);
}

TEST_F(RevenueCatModelRefreshTest, FailedArchiveSaveAddsItsSentence) {
    rc.projects({{"p1", "Alpha"}});
    rc.healthyProject("p1");
    // The revenue failure provides a first message, which shows that the sentence about saving is
    // appended and does not replace it. It also shows that a report without the selected revenue
    // is still offered to the archive.
    rc.revenueOf("p1", LoopbackReply{500, "{}"});
    storeTokens();
    // A file where the archive directory should be.
    QFile blocker(dir.filePath(QStringLiteral("archive")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto model = makeModel();
    refresh(*model, true);
    EXPECT_EQ(model->message(),
              QStringLiteral("Selected project revenue: RevenueCat data is temporarily "
                             "unavailable. Some included RevenueCat projects could not load "
                             "revenue: Alpha. RevenueCat data refreshed but could not be saved "
                             "for offline use."));
}

TEST_F(RevenueCatModelRefreshTest, DisconnectDuringRefreshIsNotUndoneByIt) {
    twoProjects();
    storeTokens();
    auto model = makeModel();
    // Holds the listing back so that the disconnection falls between the request and its answer.
    // The answer is a valid one naming p1, which would fill the model again if it were still
    // accepted.
    rc.server.on(
        "GET", "/v2/projects",
        rc.server.slow(std::chrono::milliseconds(300),
                       LoopbackReply{200, test::listJson(nlohmann::json::array(
                                                             {{{"id", "p1"}, {"name", "Alpha"}}}),
                                                         "/v2/projects")}));
    QCoro::Task<> running = model->refresh(nullptr, StripeReportingPeriod::today,
                                           QStringLiteral("USD"), true, clock->now());
    ASSERT_TRUE(test::waitFor([&] { return rc.count("/v2/projects") == 1; }));
    const auto disconnected = test::runTask(model->disconnect());
    // Compared with a filled optional, so the task must both have finished and have reported
    // success.
    ASSERT_EQ(disconnected, std::optional<bool>(true));
    ASSERT_TRUE(run(std::move(running)));

    EXPECT_FALSE(model->isLoading());
    EXPECT_FALSE(model->isConnected());
    EXPECT_TRUE(model->projects().empty());
    EXPECT_FALSE(model->selectedProjectID().has_value());
    EXPECT_FALSE(model->lastUpdated().has_value());
    // The refresh stops after the listing it was waiting for; no metric request follows the
    // disconnection.
    EXPECT_EQ(rc.count("/v2/projects/p1/metrics/overview"), 0U);
    // Both keys are checked: p1 would appear if the late listing had been accepted, none if the
    // emptied model had been saved.
    EXPECT_FALSE(archived("revenuecat.today.USD.project:p1").has_value());
    EXPECT_FALSE(archived("revenuecat.today.USD.project:none").has_value());
}

}  // namespace
}  // namespace vk::test
