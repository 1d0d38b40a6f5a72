// Every request the client can send, held against RevenueCat's published API v2 description
// (tests/fixtures/revenuecat/api-v2-operations.json, its operations and parameters): the path
// matches a published path template, the method is published for it, every query parameter is
// one of the operation's, with a value of its type and enum, and every required one is there.
// A currency RevenueCat does not report in is refused before anything is sent.

#include "common/RevenueCatTestBudget.h"
#include "common/TaskRunner.h"
#include "revenuecat/RevenueCatCurrency.h"
#include "revenuecat/RevenueCatReportingClient.h"

#include <QDate>
#include <QUrl>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

#include "RevenueCatTestSupport.h"

namespace vk::test {
namespace {

using json = nlohmann::json;
using E = RevenueCatReportingError;

// Keeps empty pieces and never returns an empty vector: "/a/b" cut at '/' gives "", "a" and "b",
// and an empty text gives one empty string.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        // On the last piece `at` is npos, so the length is a huge number that substr cuts down to
        // the rest of the text.
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos) {
            return parts;
        }
        start = at + 1;
    }
}

// Call this only on pieces that are already split. Decoding first would turn an escaped %2F or %26
// inside a value into a separator and cut the value in two.
std::string decoded(const std::string& text) {
    return QUrl::fromPercentEncoding(QByteArray::fromStdString(text)).toStdString();
}

// A small checker over the description's operations: enough of OpenAPI for the parameters the
// description gives (strings with enums, lengths and date format, integers, booleans, and
// comma-separated arrays of enums).
class PublishedDescription {
public:
    explicit PublishedDescription(json operations) : root_(std::move(operations)) {
        const std::string server = root_["servers"][0].get<std::string>();
        basePath_ = QUrl(QString::fromStdString(server)).path().toStdString();
    }

    const json& paths() const { return root_["paths"]; }

    // What is wrong with one request, or nothing.
    std::vector<std::string> problems(const std::string& method, const std::string& path,
                                      const std::string& query, const json& allPaths) const {
        std::vector<std::string> found;
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test. The added slash keeps a base of "/v2" from accepting "/v20/projects".
        if (path.rfind(basePath_ + "/", 0) != 0) {
            return {"path outside " + basePath_};
        }
        // The slash after the base stays, so the request and a template both begin with an empty
        // segment and line up by index: "/v2/projects/proj1" becomes "", "projects", "proj1".
        const std::vector<std::string> segments = split(path.substr(basePath_.size()), '/');
        // The first template that fits decides the result. The keys of a json object come in
        // sorted order and '{' sorts after the letters, so a template with a lower-case word in
        // some position is tried before one with a placeholder there.
        for (auto it = allPaths.begin(); it != allPaths.end(); ++it) {
            const std::vector<std::string> templ = split(it.key(), '/');
            if (templ.size() != segments.size()) {
                continue;
            }
            std::map<std::string, std::string> captured;
            bool matches = true;
            for (std::size_t i = 0; i < templ.size() && matches; ++i) {
                // The length check asks for at least one character between the braces; a bare "{}"
                // is compared as literal text.
                if (templ[i].size() > 2 && templ[i].front() == '{' && templ[i].back() == '}') {
                    captured[templ[i].substr(1, templ[i].size() - 2)] = decoded(segments[i]);
                    // A placeholder needs a value: "/projects//customers" has the right number of
                    // segments for "/projects/{project_id}/customers" but does not match it.
                    matches = !segments[i].empty();
                } else {
                    matches = templ[i] == segments[i];
                }
            }
            if (!matches) {
                continue;
            }
            // The method is an exact key of the path's entry, so it must be spelled as the
            // description spells it, such as "GET".
            const auto operation = it.value().find(method);
            if (operation == it.value().end()) {
                return {method + " is not published for " + it.key()};
            }
            checkParameters(*operation, captured, query, found);
            return found;
        }
        return {"no published path matches " + path};
    }

private:
    // Works in three steps: the query is parsed into a map, each published parameter is looked up
    // among the path or query values, and then the query names that no published parameter claimed
    // are reported. Path values arrive decoded; query names and values are decoded here, after the
    // split.
    static void checkParameters(const json& operation,
                                const std::map<std::string, std::string>& pathValues,
                                const std::string& query, std::vector<std::string>& found) {
        std::map<std::string, std::string> queryValues;
        if (!query.empty()) {
            for (const std::string& item : split(query, '&')) {
                // An item without '=' leaves `equals` at npos, so the whole item becomes the name
                // and the value is empty.
                const std::size_t equals = item.find('=');
                const std::string name = decoded(item.substr(0, equals));
                // A repeat is reported, and the later value then replaces the earlier one, so only
                // the last is checked against the schema.
                if (queryValues.contains(name)) {
                    found.push_back("query parameter " + name + " repeated");
                }
                queryValues[name] =
                    equals == std::string::npos ? std::string() : decoded(item.substr(equals + 1));
            }
        }
        std::set<std::string> known;
        for (const json& parameter : operation["parameters"]) {
            const std::string name = parameter["name"].get<std::string>();
            const std::string in = parameter["in"].get<std::string>();
            // For a header or cookie this picks the query values, but the check below skips such a
            // parameter before they are used.
            const auto& values = in == "path" ? pathValues : queryValues;
            if (in != "path" && in != "query") {
                continue;  // headers and cookies: the client sends none
            }
            // The location is part of the key, so a published path parameter project_id does not
            // make a query parameter of the same name pass as known.
            known.insert(in + ":" + name);
            const auto value = values.find(name);
            if (value == values.end()) {
                // The description may leave out "required", which then counts as false, so a
                // missing optional parameter is no problem.
                if (parameter.value("required", false)) {
                    found.push_back("required " + in + " parameter " + name + " missing");
                }
                continue;
            }
            checkValue(name, value->second, parameter["schema"], found);
        }
        for (const auto& [name, value] : queryValues) {
            if (!known.contains("query:" + name)) {
                found.push_back("query parameter " + name + " is not published");
            }
        }
    }

    // Checks one decoded value against its schema, where a missing type counts as string. An array
    // is split at its commas and each item goes through this method again with the item schema, so
    // enums inside arrays need no code of their own.
    static void checkValue(const std::string& name, const std::string& value, const json& schema,
                           std::vector<std::string>& found) {
        const std::string type = schema.value("type", "string");
        // Records the problem and lets the checks go on, so one value can yield several messages.
        // For an array item the message shows that item alone, not the whole list.
        const auto fail = [&](const std::string& why) {
            found.push_back(name + "=" + value + ": " + why);
        };
        if (type == "array") {
            // An empty value still splits into one empty item, so it counts as one towards
            // minItems and is then judged by the item schema.
            const std::vector<std::string> items = split(value, ',');
            if (schema.contains("minItems") &&
                items.size() < schema["minItems"].get<std::size_t>()) {
                fail("too few items");
            }
            // A set drops duplicates, so a difference in size means a repeat: "a,b,a" has three
            // items but a set of two.
            if (schema.value("uniqueItems", false) &&
                std::set<std::string>(items.begin(), items.end()).size() != items.size()) {
                fail("repeated items");
            }
            for (const std::string& item : items) {
                checkValue(name, item, schema["items"], found);
            }
            return;
        }
        if (type == "integer") {
            // Only digits pass, so a sign, a space or a decimal point fails. The range checks run
            // only while `ok` holds, which keeps stoll from throwing on text that is not a number.
            bool ok = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
            if (ok && schema.contains("minimum")) {
                ok = std::stoll(value) >= schema["minimum"].get<long long>();
            }
            if (ok && schema.contains("maximum")) {
                ok = std::stoll(value) <= schema["maximum"].get<long long>();
            }
            if (!ok) {
                fail("not an integer in range");
            }
            return;
        }
        if (type == "boolean") {
            if (value != "true" && value != "false") {
                fail("not a boolean");
            }
            return;
        }
        if (schema.contains("enum")) {
            const json& allowed = schema["enum"];
            // The value is wrapped as a JSON string to be comparable with the enum's entries. The
            // comparison is exact, so letter case matters.
            if (std::find(allowed.begin(), allowed.end(), json(value)) == allowed.end()) {
                fail("not in the published enum");
            }
        }
        // The length is that of the decoded value: "a%2Fb" in the URL counts as three, not five.
        if (schema.contains("maxLength") && value.size() > schema["maxLength"].get<std::size_t>()) {
            fail("too long");
        }
        // Parsing also rejects dates that have the right form but do not exist, such as
        // 2024-02-30.
        if (schema.value("format", "") == "date" &&
            !QDate::fromString(QString::fromStdString(value), Qt::ISODate).isValid()) {
            fail("not a date");
        }
    }

    json root_;
    std::string basePath_;
};

// A broken fixture makes parse throw, which fails the test that asked for it and not some later
// check.
json publishedOperations() {
    return json::parse(revenueCatFixture("api-v2-operations.json").toStdString());
}

// The description with the two endpoints the client keeps although they are not published: the
// period revenue and a customer's events. Servers without them answer 404 and the client falls
// back (the revenue chart, or no activity for the project). Their parameters are the ones the
// client sends, the currency held to the published enum like every other currency.
json withKeptExtras(json operations) {
    // This refers into `operations` itself. What is needed is copied out below, before new paths
    // are added.
    const json& overview = operations["paths"]["/projects/{project_id}/metrics/overview"]["GET"];
    json currency;
    json projectID;
    // Whatever is not the currency lands in projectID, so this relies on the overview having just
    // those two parameters; a third one would overwrite the project's.
    for (const json& parameter : overview["parameters"]) {
        (parameter["name"] == "currency" ? currency : projectID) = parameter;
    }
    const json date = {
        {"in", "query"}, {"required", true}, {"schema", {{"type", "string"}, {"format", "date"}}}};
    // Start and end are copies of one date parameter and differ only in name.
    json start = date;
    start["name"] = "start_date";
    json end = date;
    end["name"] = "end_date";
    // Changes the copy, not the overview's own entry, so an overview without a currency is still
    // judged by the published rule.
    currency["required"] = true;
    const json revenueType = {{"name", "revenue_type"},
                              {"in", "query"},
                              {"required", true},
                              {"schema", {{"type", "string"}, {"enum", {"revenue"}}}}};
    operations["paths"]["/projects/{project_id}/metrics/revenue"]["GET"] = {
        {"parameters", {projectID, start, end, currency, revenueType}}};
    const json customerID = {{"name", "customer_id"},
                             {"in", "path"},
                             {"required", true},
                             {"schema", {{"type", "string"}, {"maxLength", 1500}}}};
    // The bounds are inclusive: a limit of 20 passes and 21 is reported.
    const json limit = {{"name", "limit"},
                        {"in", "query"},
                        {"required", true},
                        {"schema", {{"type", "integer"}, {"minimum", 1}, {"maximum", 20}}}};
    operations["paths"]["/projects/{project_id}/customers/{customer_id}/events"]["GET"] = {
        {"parameters", {projectID, customerID, limit}}};
    return operations;
}

// Wraps the items in the list envelope that the paged endpoints answer with. A null `next` marks
// the last page.
QByteArray listOf(const json& items, const json& next) {
    return QByteArray::fromStdString(
        json{{"object", "list"}, {"items", items}, {"next_page", next}, {"url", "/v2/x"}}.dump());
}

// Answers every request the client makes, each path with a page that leads on to a next one
// once, so that the next-page requests are sent too.
void answerEverything(RevenueCatFakeHttp& fake) {
    // The branches go by the end of the path, and the last return answers whatever is left with
    // the MRR chart. An endpoint that needs another body must get its branch before that return.
    fake.otherwise([](const HttpRequest& request) {
        // The path stays encoded, so a customer ID with an escaped slash remains a single segment
        // and the endings below still match.
        const std::string path = request.url.path(QUrl::FullyEncoded).toStdString();
        const std::string query = request.url.query(QUrl::FullyEncoded).toStdString();
        // The next links handed out here carry starting_after, so a request with it is the second
        // page and gets a null link. That ends the paging after two requests.
        const bool firstPage = query.find("starting_after") == std::string::npos;
        const auto endsWith = [&path](const std::string& tail) {
            return path.size() >= tail.size() &&
                   path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
        };
        if (path == "/v2/projects") {
            return answer(200,
                          listOf(json::array({{{"object", "project"},
                                               {"id", firstPage ? "proj1" : "proj2"},
                                               {"name", "P"},
                                               {"created_at", 1}}}),
                                 firstPage ? json("/v2/projects?starting_after=proj1&limit=100")
                                           : json(nullptr)));
        }
        if (endsWith("/customers")) {
            // IDs with reserved characters show whether the client escapes them in later paths.
            // Left raw, "a/b?c#d" would add a segment at the slash, start a query at '?' and a
            // fragment at '#', and the request would match no template or the wrong one.
            const json ids = firstPage ? json::array({"c1", "a/b?c#d"}) : json::array({"c 3"});
            json items = json::array();
            for (const json& id : ids) {
                items.push_back({{"object", "customer"}, {"id", id}, {"project_id", "proj1"}});
            }
            return answer(200, listOf(items, firstPage ? json("/v2/projects/proj1/customers?"
                                                              "starting_after=c2&limit=100")
                                                       : json(nullptr)));
        }
        // The next link is built from the request's own path, so the second page comes back to
        // this branch whatever IDs the path holds.
        if (endsWith("/subscriptions")) {
            return answer(
                200, listOf(json::array(), firstPage ? json(path + "?starting_after=s1&limit=100")
                                                     : json(nullptr)));
        }
        if (endsWith("/events")) {
            return answer(200, listOf(json::array(), nullptr));
        }
        if (endsWith("/metrics/overview")) {
            return answer(200, revenueCatFixture("overview-metrics.json"));
        }
        if (endsWith("/metrics/revenue")) {
            return answer(200, revenueCatFixture("revenue.json"));
        }
        // Must come before the final return, which would otherwise answer the revenue chart with
        // the MRR fixture.
        if (endsWith("/charts/revenue")) {
            return answer(200, R"({"object":"chart_data","yaxis_currency":"EUR","values":[],)"
                               R"("summary":{"total":{"revenue":12.5}}})");
        }
        return answer(200, revenueCatFixture("chart-mrr.json"));
    });
}

class RevenueCatPublishedRequestsTest : public ::testing::Test {
protected:
    // Declared before `client`, which is constructed from it; members are initialised in the order
    // of declaration. GoogleTest builds a new fixture for each test, so recorded requests do not
    // carry over.
    std::shared_ptr<RevenueCatFakeHttp> fake = std::make_shared<RevenueCatFakeHttp>();
    RevenueCatReportingClient client{fake, "https://api.revenuecat.com",
                                     unpacedRevenueCatOptions()};
    const QDateTime from = utc(2024, 3, 1);
    // Noon and not midnight: the end of the period is a moment within its last day, and the
    // requests are expected to carry just the date, 2024-03-31.
    const QDateTime through = utc(2024, 3, 31, 12);
    const QTimeZone zone = QTimeZone::utc();

    // Runs every operation of the client once in `currency`.
    void sendEveryRequest(const QString& currency) {
        (void)runTask(client.fetchProjects(fakeAccessToken));
        (void)runTask(client.fetchOverview("proj1", currency, fakeAccessToken));
        (void)runTask(client.fetchOverview("proj1", std::nullopt, fakeAccessToken));
        (void)runTask(client.fetchRevenue("proj1", from, through, currency, fakeAccessToken, zone));
        (void)runTask(
            client.fetchRevenueChart("proj1", from, through, currency, fakeAccessToken, zone));
        (void)runTask(
            client.fetchMissingChartMetrics("proj1", {}, from, through, currency, fakeAccessToken));
        (void)runTask(client.fetchBillingSubscriptionIDs("proj1", fakeAccessToken));
        (void)runTask(client.fetchRecentCustomerEvents("proj1", fakeAccessToken));
    }
};

TEST_F(RevenueCatPublishedRequestsTest, EveryRequestMatchesThePublishedDescription) {
    const json published = publishedOperations();
    const PublishedDescription description(published);
    // withKeptExtras takes its argument by value, so `published` stays without the two additions
    // and can still serve as the strict table.
    const json extras = withKeptExtras(published)["paths"];
    answerEverything(*fake);
    // Sent in lower case while the enum check is exact, so the requests pass only if the client
    // sends the code in a spelling the description lists.
    sendEveryRequest(QStringLiteral("eur"));

    std::set<std::string> shapes;
    for (const HttpRequest& request : fake->requests) {
        const std::string path = request.url.path(QUrl::FullyEncoded).toStdString();
        const std::string query = request.url.query(QUrl::FullyEncoded).toStdString();
        EXPECT_EQ(request.url.scheme(), QStringLiteral("https"));
        EXPECT_EQ(request.url.host(), QStringLiteral("api.revenuecat.com"));
        // Against the description as published first; only the two kept endpoints need the
        // exceptions.
        std::vector<std::string> problems =
            description.problems(request.method.toStdString(), path, query, published["paths"]);
        const bool kept = path.ends_with("/metrics/revenue") || path.ends_with("/events");
        // Works in both directions: an ordinary request must have no problem, and a kept one must
        // have some. If the description ever gains a kept endpoint, this fails and shows that its
        // exception is no longer needed.
        EXPECT_EQ(problems.empty(), !kept) << path << "?" << query;
        if (kept) {
            // Replaces the problems expected from the strict table, so only those found with the
            // extras are reported below.
            problems = description.problems(request.method.toStdString(), path, query, extras);
        }
        for (const std::string& problem : problems) {
            ADD_FAILURE() << request.method.toStdString() << " " << path << "?" << query << ": "
                          << problem;
        }
        // The shape: the path with its identifiers blanked, and the query's names.
        std::string shape = path.substr(0, path.find("/proj1")) + "|" +
                            (path.find("/charts/") != std::string::npos ? "chart" : "") +
                            std::to_string(std::count(path.begin(), path.end(), '/'));
        // An MRR chart path "/v2/projects/proj1/charts/mrr" becomes "/v2/projects|chart5", and the
        // project list "/v2/projects|2", with "+next" added for a later page. Different endpoints
        // can share a shape: overview and period revenue both give "/v2/projects|5". The set
        // therefore counts kinds of path, not endpoints.
        shapes.insert(shape + (query.find("starting_after") != std::string::npos ? "+next" : ""));
    }
    // Projects and their next page, overview, revenue, charts, customers and their next page,
    // subscriptions and their next page, events: nothing was left unsent.
    EXPECT_GE(fake->requests.size(), 30u);
    // Both counts are lower bounds, so more chart metrics or customers do not break the test,
    // while a group of requests that stops being sent can.
    EXPECT_GE(shapes.size(), 8u);
}

TEST_F(RevenueCatPublishedRequestsTest, EachAcceptedCurrencyIsPublishedAndOthersAreNeverSent) {
    const json published = publishedOperations();
    const PublishedDescription description(published);
    answerEverything(*fake);
    // The one list in code is the description's: every code of it passes the published enum.
    for (QLatin1StringView code : revenuecat::acceptedCurrencies) {
        // Clearing first makes the count and front() below speak of this currency's request alone.
        fake->requests.clear();
        (void)runTask(client.fetchOverview("proj1", QString(code), fakeAccessToken));
        // Has to be an ASSERT: front() on an empty list is undefined, so the test must stop here
        // if nothing was sent.
        ASSERT_EQ(fake->requests.size(), 1u) << code.data();
        const HttpRequest& request = fake->requests.front();
        EXPECT_TRUE(description
                        .problems("GET", request.url.path(QUrl::FullyEncoded).toStdString(),
                                  request.url.query(QUrl::FullyEncoded).toStdString(),
                                  published["paths"])
                        .empty())
            << code.data();
    }
    // Index 1 relies on the currency being the second parameter of the overview in the fixture.
    // The loop has shown that each accepted code is in the enum, so equal sizes mean the two lists
    // hold the same codes, as long as neither repeats one.
    const json& currencies = published["paths"]["/projects/{project_id}/metrics/overview"]["GET"]
                                      ["parameters"][1]["schema"]["enum"];
    EXPECT_EQ(currencies.size(), revenuecat::acceptedCurrencies.size());

    // An unlisted code in both letter cases, and a null string. The null string is a currency that
    // was given but is blank, unlike std::nullopt, with which the other test sends an overview
    // that names none.
    for (const QString& currency : {QStringLiteral("CHF"), QStringLiteral("chf"), QString()}) {
        fake->requests.clear();
        const auto overview = runTask(client.fetchOverview("proj1", currency, fakeAccessToken));
        const auto revenue =
            runTask(client.fetchRevenue("proj1", from, through, currency, fakeAccessToken, zone));
        const auto total = runTask(
            client.fetchRevenueChart("proj1", from, through, currency, fakeAccessToken, zone));
        const auto chart = runTask(client.fetchChartMetric("proj1", "mrr", "mrr", from, through,
                                                           currency, fakeAccessToken));
        const auto charts = runTask(
            client.fetchMissingChartMetrics("proj1", {}, from, through, currency, fakeAccessToken));
        // Checked after all five calls, so a single request from any one of them fails it.
        EXPECT_TRUE(fake->requests.empty()) << currency.toStdString();
        // Each task's result is tested before it is dereferenced below; that a result is there
        // does not yet mean the call succeeded.
        ASSERT_TRUE(overview && revenue && total && chart && charts);
        EXPECT_EQ(*overview, std::unexpected(E::invalidRequest));
        EXPECT_EQ(*revenue, std::unexpected(E::invalidRequest));
        EXPECT_EQ(*total, std::unexpected(E::invalidRequest));
        EXPECT_EQ(*chart, std::unexpected(RevenueCatChartError(E::invalidRequest)));
        // This call reports refusals per metric and not as one error. With no metrics passed in as
        // already present, each chart metric must have its own failure reason.
        EXPECT_EQ(charts->failureReasons.size(),
                  RevenueCatReportingClient::chartMetricIDs().size());
    }
}

TEST_F(RevenueCatPublishedRequestsTest, RevenueChartTotalIsReadInItsOwnCurrency) {
    // An empty `expected` stands for an answer the client must refuse as invalidResponse.
    struct Case {
        const char* body;
        std::optional<RevenueCatPeriodRevenue> expected;
    };
    // The request asks for "usd" throughout, yet the first case must come back as EUR: the
    // currency named in the answer wins. Without one the total is in USD. The total may be a bare
    // number, an object with "revenue", or an object with a single measure under another name,
    // such as "Proceeds" with 3.25.
    const std::vector<Case> cases{
        {R"({"yaxis_currency":"EUR","values":[],"summary":{"total":{"revenue":12.5}}})",
         RevenueCatPeriodRevenue{"EUR", 12.5}},
        {R"({"values":[],"summary":{"total":7}})", RevenueCatPeriodRevenue{"USD", 7}},
        {R"({"values":[],"summary":{"total":{"Proceeds":3.25}}})",
         RevenueCatPeriodRevenue{"USD", 3.25}},
        // Two measures and neither is revenue: which is the total is not known.
        {R"({"values":[],"summary":{"total":{"a":1,"b":2}}})", std::nullopt},
        {R"({"values":[],"summary":{"average":4}})", std::nullopt},
        {R"({"values":[],"summary":null})", std::nullopt},
        {R"(not json)", std::nullopt},
    };
    for (const Case& c : cases) {
        // The handler holds `c` by reference, which works because the request is made within the
        // same pass of the loop. Each pass sets the answer for this path anew.
        fake->on("/v2/projects/proj1/charts/revenue",
                 [&c](const HttpRequest&) { return answer(200, c.body); });
        const auto total =
            runTask(client.fetchRevenueChart("proj1", from, through, "usd", fakeAccessToken, zone));
        ASSERT_TRUE(total.has_value());
        if (c.expected) {
            EXPECT_EQ(*total, *c.expected) << c.body;
        } else {
            // A missing total, a null summary and a body that is not JSON must all end in the same
            // error and not in a revenue of zero.
            EXPECT_EQ(*total, std::unexpected(E::invalidResponse)) << c.body;
        }
    }
    // Each pass sends the same arguments, so the last request stands for them all. The end date
    // shows that noon on 31 March in UTC is sent as that day.
    const HttpRequest& sent = fake->requests.back();
    EXPECT_EQ(queryValue(sent, "aggregate"), QStringLiteral("total"));
    EXPECT_EQ(queryValue(sent, "start_date"), QStringLiteral("2024-03-01"));
    EXPECT_EQ(queryValue(sent, "end_date"), QStringLiteral("2024-03-31"));
}

}  // namespace
}  // namespace vk::test
