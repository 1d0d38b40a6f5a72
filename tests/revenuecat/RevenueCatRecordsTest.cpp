// Decoding of the RevenueCat API records: the fixtures are shaped exactly like the schemas of
// RevenueCat's published API description (checked against that description below), the edge
// cases are small inline objects.

#include "revenuecat/RevenueCatCustomerEventFetchResult.h"
#include "revenuecat/RevenueCatCustomerEventList.h"
#include "revenuecat/RevenueCatCustomerList.h"
#include "revenuecat/RevenueCatCustomerSubscriptionList.h"
#include "revenuecat/RevenueCatJsonFields.h"
#include "revenuecat/RevenueCatOverviewMetrics.h"
#include "revenuecat/RevenueCatPeriodRevenue.h"
#include "revenuecat/RevenueCatProjectList.h"
#include "revenuecat/RevenueCatProjectMetricValue.h"
#include "revenuecat/RevenueCatReportingError.h"

#include <cmath>
#include <limits>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "RevenueCatTestSupport.h"

namespace vk::test {
namespace {

using revenuecat::decodeBody;
using test::revenueCatFixture;
using test::utc;

// ---------------------------------------------------------------------------------------------
// The fixtures against the published schemas

// The required keys and property names of one schema under components/schemas, read from the
// description's YAML by its indentation (schemas at 4 spaces, their members at 6, property names
// at 8), which is all this check needs of YAML.
struct SchemaShape {
    std::set<std::string> required;
    std::set<std::string> properties;
    bool closed = false;  // additionalProperties: false
};

// Gives nullopt when the text has no schemas section or no schema of that name, so a caller can
// tell a missing schema from one that has no properties.
std::optional<SchemaShape> schemaShape(const std::string& yaml, const std::string& name) {
    const std::size_t schemas = yaml.find("\n  schemas:\n");
    if (schemas == std::string::npos) {
        return std::nullopt;
    }
    // The search starts at the schemas section, so a key of the same name earlier in the file is
    // passed over. The newline, the four spaces and the colon make it match a whole line:
    // "Project" finds neither "ListProjects" nor a longer name that begins with it.
    const std::size_t start = yaml.find("\n    " + name + ":\n", schemas);
    if (start == std::string::npos) {
        return std::nullopt;
    }
    // The 7 covers what surrounds the name in the matched text: a newline, four spaces, a colon
    // and a newline. For "Project", also 7 long, reading starts 14 characters after the match, on
    // the schema's first member line.
    std::istringstream lines(yaml.substr(start + name.size() + 7));
    SchemaShape shape;
    enum class Section { other, required, properties } section = Section::other;
    for (std::string line; std::getline(lines, line);) {
        // A blank line has no indent to judge by, so it neither ends the schema nor changes the
        // section.
        const std::size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos) {
            continue;
        }
        // A line at 4 spaces or fewer is the next schema or the end of the whole section; reading
        // on would mix another schema's properties into this one.
        if (indent <= 4) {
            break;
        }
        if (indent == 6) {
            // Any other member key resets the section, so names at 8 spaces below something that
            // is not "properties:" are not taken for properties. The lines are compared whole, so
            // a trailing space or comment would stop a match.
            section = line == "      required:"     ? Section::required
                      : line == "      properties:" ? Section::properties
                                                    : Section::other;
            // Once seen, the flag stays set while later members are read. Only this exact line at
            // 6 spaces counts, so the same setting deeper inside a property does not close the
            // schema.
            shape.closed = shape.closed || line == "      additionalProperties: false";
        } else if (section == Section::required && line.rfind("      - ", 0) == 0) {
            shape.required.insert(line.substr(8));
        } else if (section == Section::properties && indent == 8 && line.back() == ':') {
            // Cuts the 8 leading spaces and the final colon: "        currency:" is 17 long, so 8
            // characters from position 8 give "currency". Deeper lines belong to a property's own
            // description and fail the indent test above.
            shape.properties.insert(line.substr(8, line.size() - 9));
        }
    }
    return shape;
}

// Looks only at the object's own keys, not into nested values, and does not compare value types.
// Unknown keys are reported only for a closed schema, since an open one allows them. The label in
// `what` tells apart the many calls in one test.
void expectShaped(const nlohmann::json& object, const SchemaShape& shape, const std::string& what) {
    // A fatal assertion leaves only this helper, which must return void for it; the calling test
    // goes on with its next object.
    ASSERT_TRUE(object.is_object()) << what;
    for (const std::string& key : shape.required) {
        EXPECT_TRUE(object.contains(key)) << what << " lacks the required key " << key;
    }
    if (shape.closed) {
        for (const auto& [key, value] : object.items()) {
            EXPECT_TRUE(shape.properties.contains(key)) << what << " has the unknown key " << key;
        }
    }
}

// The published description is long and stays outside the project (beside a checkout, under
// shared/fixtures); without it this one check has nothing to compare against and is skipped.
TEST(RevenueCatFixtureShapeTest, FixturesCarryExactlyTheKeysOfThePublishedSchemas) {
    const std::filesystem::path description =
        std::filesystem::path(VK_SHARED_FIXTURES) / "revenuecat-api-v2" / "api-v2.yaml";
    if (!std::filesystem::exists(description)) {
        GTEST_SKIP() << "RevenueCat's published API description is not at " << description
                     << "; the fixtures' shapes are not checked against it";
    }
    const QByteArray yaml = test::readFile(description);
    // An empty text would fail once for every schema looked up below; stopping here leaves a
    // single failure.
    ASSERT_FALSE(yaml.isEmpty());
    const std::string text = yaml.toStdString();
    // A schema that is missing or yields no properties is reported here, and then an empty, open
    // shape is returned. That shape accepts any object, so the one failure does not spread and the
    // other schemas are still checked.
    const auto shape = [&](const std::string& name) {
        std::optional<SchemaShape> found = schemaShape(text, name);
        EXPECT_TRUE(found && !found->properties.empty()) << "schema " << name;
        return found.value_or(SchemaShape{});
    };
    // The parser throws on malformed JSON, which GoogleTest reports as a failure of the test.
    const auto load = [](const char* name) {
        return nlohmann::json::parse(revenueCatFixture(name).toStdString());
    };

    // The documents are const, and indexing a const nlohmann object requires the key to exist. The
    // fixtures must therefore keep the list keys that the loops below read.
    const nlohmann::json projects = load("projects-page.json");
    expectShaped(projects, shape("ListProjects"), "project page");
    for (const auto& project : projects["items"]) {
        expectShaped(project, shape("Project"), "project");
    }
    const nlohmann::json overview = load("overview-metrics.json");
    expectShaped(overview, shape("OverviewMetrics"), "overview");
    for (const auto& metric : overview["metrics"]) {
        expectShaped(metric, shape("OverviewMetric"), "overview metric");
    }
    const nlohmann::json customers = load("customers-page.json");
    expectShaped(customers, shape("ListCustomers"), "customer page");
    for (const auto& customer : customers["items"]) {
        expectShaped(customer, shape("Customer"), "customer");
    }
    const nlohmann::json subscriptions = load("subscriptions-page.json");
    expectShaped(subscriptions, shape("ListSubscriptions"), "subscription page");
    for (const auto& subscription : subscriptions["items"]) {
        expectShaped(subscription, shape("Subscription"), "subscription");
        // The amount is an object with a schema of its own; the check of the subscription above
        // does not look inside it.
        expectShaped(subscription["total_revenue_in_usd"], shape("MonetaryAmount"), "amount");
    }
    // Both charts share one schema, and only their top-level keys are compared; the series inside
    // are not examined.
    expectShaped(load("chart-mrr.json"), shape("ChartData"), "mrr chart");
    expectShaped(load("chart-actives-movement.json"), shape("ChartData"), "movement chart");
}

// ---------------------------------------------------------------------------------------------
// The published shapes decode

TEST(RevenueCatRecordsTest, ProjectPageOfThePublishedShapeDecodes) {
    // The result must be asserted before it is dereferenced, because a body that does not decode
    // gives an error instead of a page.
    const auto page = decodeBody<RevenueCatProjectList>(revenueCatFixture("projects-page.json"));
    ASSERT_TRUE(page.has_value());
    const std::vector<RevenueCatProject> expected{{"proj1ab2c3d4", "MagicWeather"},
                                                  {"projab21dac", "MagicWeather Pro"}};
    EXPECT_EQ(page->items, expected);
    // The link to the next page is kept as the server's relative path, query included. Its cursor
    // is the id of the last project on this page.
    EXPECT_EQ(page->nextPage, QStringLiteral("/v2/projects?starting_after=projab21dac"));
}

TEST(RevenueCatRecordsTest, OverviewOfThePublishedShapeDecodes) {
    const auto overview =
        decodeBody<RevenueCatOverviewMetrics>(revenueCatFixture("overview-metrics.json"));
    ASSERT_TRUE(overview.has_value());
    // A currency the answer does not give stays empty; no default such as USD is filled in.
    EXPECT_EQ(overview->currency, std::nullopt);
    // Fatal, because the two references below index the list directly.
    ASSERT_EQ(overview->metrics.size(), 2u);

    const RevenueCatOverviewMetric& trials = overview->metrics[0];
    EXPECT_EQ(trials.id, "active_trials");
    EXPECT_EQ(trials.name, "Active Trials");
    EXPECT_EQ(trials.unit, "#");
    EXPECT_EQ(trials.period, QStringLiteral("P0D"));
    EXPECT_EQ(trials.value, 34765);
    // The description's own example time, in its "yyyy-MM-dd HH:mm:ss.SSSSSS+00:00" form.
    EXPECT_EQ(trials.lastUpdatedAt, utc(2022, 10, 13, 9, 45).addMSecs(123));
    EXPECT_FALSE(trials.isIncomplete);

    const RevenueCatOverviewMetric& mrr = overview->metrics[1];
    EXPECT_EQ(mrr.id, "mrr");
    // Exact comparison of doubles holds here because the literal and the fixture's decimal text
    // are both read as the nearest double.
    EXPECT_EQ(mrr.value, 4812.55);
    // A metric without an update time still decodes and only leaves the time empty.
    EXPECT_EQ(mrr.lastUpdatedAt, std::nullopt);
}

TEST(RevenueCatRecordsTest, CustomerAndSubscriptionPagesOfThePublishedShapeDecode) {
    const auto customers =
        decodeBody<RevenueCatCustomerList>(revenueCatFixture("customers-page.json"));
    ASSERT_TRUE(customers.has_value());
    ASSERT_EQ(customers->items.size(), 2u);
    EXPECT_EQ(customers->items[0].id, "19b8de26-77c1-49f1-aa18-019a391603e2");
    // Customer ids come through unchanged, with their "$" and ":"; they are opaque text, and the
    // length and character check made on metric ids is not what they are held to.
    EXPECT_EQ(customers->items[1].id, "$RCAnonymousID:8f2a7c1e5d");
    EXPECT_EQ(customers->nextPage,
              QStringLiteral("/v2/projects/proj1ab2c3d4/customers?starting_after=223xx1100"));

    const auto subscriptions = decodeBody<RevenueCatCustomerSubscriptionList>(
        revenueCatFixture("subscriptions-page.json"));
    ASSERT_TRUE(subscriptions.has_value());
    // No next page is how a caller learns that this page is the last.
    EXPECT_EQ(subscriptions->nextPage, std::nullopt);
    // The description's example identifier is the number 12345678: it becomes its text.
    const std::vector<RevenueCatCustomerSubscription> expected{
        {"amazon", QStringLiteral("12345678"), QStringLiteral("production"),
         QStringLiteral("trialing")},
        {"stripe", QStringLiteral("si_Rww1psqupbKxmt"), QStringLiteral("sandbox"),
         QStringLiteral("active")}};
    EXPECT_EQ(subscriptions->items, expected);
}

TEST(RevenueCatRecordsTest, RevenueAndEventAnswersDecode) {
    // Neither answer is in the published description; these fixtures follow our records.
    const auto revenue = decodeBody<RevenueCatPeriodRevenue>(revenueCatFixture("revenue.json"));
    ASSERT_TRUE(revenue.has_value());
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // comma in the initializer would otherwise split the macro's arguments.
    EXPECT_EQ(*revenue, (RevenueCatPeriodRevenue{"USD", 4812.55}));

    const auto events =
        decodeBody<RevenueCatCustomerEventList>(revenueCatFixture("customer-events.json"));
    ASSERT_TRUE(events.has_value());
    ASSERT_EQ(events->items.size(), 3u);
    const RevenueCatCustomerEvent& purchase = events->items[0];
    EXPECT_EQ(purchase.id(), "evt_2f8a9c");
    EXPECT_EQ(purchase.projectID(), std::nullopt);
    // Event times are milliseconds since 1970 in UTC: 1717200000 s is midnight on 2024-06-01, and
    // the remaining 500 ms appear in the date on the next line.
    EXPECT_EQ(purchase.occurredAt(), 1717200000500);
    EXPECT_EQ(purchase.date(), utc(2024, 6, 1).addMSecs(500));
    EXPECT_EQ(purchase.productID(), QStringLiteral("monthly_pro"));
    EXPECT_EQ(purchase.price(), 9.99);
    EXPECT_EQ(purchase.currency(), QStringLiteral("USD"));
    EXPECT_EQ(purchase.environment(), QStringLiteral("Production"));
    EXPECT_EQ(purchase.transactionID(), QStringLiteral("1000000123456789"));
    EXPECT_EQ(purchase.priceID(), QStringLiteral("price_1PpR2x"));
    EXPECT_EQ(purchase.title(), "Initial Purchase");
    // The detail joins the product id and the environment with a middle dot; where one of them is
    // missing the dot goes too, and with neither the text is empty.
    EXPECT_EQ(purchase.detail(), QStringLiteral("monthly_pro \u00B7 Production"));
    EXPECT_FALSE(purchase.isRefund());

    const RevenueCatCustomerEvent& refund = events->items[1];
    EXPECT_EQ(refund.environment(), QStringLiteral("Sandbox"));
    EXPECT_TRUE(refund.isRefund());
    EXPECT_EQ(refund.title(), "Refund");

    // An event whose body names none of these fields still decodes. Each getter then gives nullopt
    // and not an empty text or a zero, so an absent price cannot be mistaken for a free purchase.
    const RevenueCatCustomerEvent& bare = events->items[2];
    EXPECT_EQ(bare.title(), "Non Renewing Purchase");
    EXPECT_EQ(bare.detail(), "");
    EXPECT_EQ(bare.productID(), std::nullopt);
    EXPECT_EQ(bare.price(), std::nullopt);
    EXPECT_EQ(bare.currency(), std::nullopt);
    EXPECT_EQ(bare.environment(), std::nullopt);
    EXPECT_EQ(bare.formattedRevenue(), std::nullopt);

    // Tagging returns a changed copy: the inequality below shows both that the original stays
    // untagged and that the project takes part in equality. A tagged event can be tagged again,
    // and its own id does not change.
    const RevenueCatCustomerEvent tagged = purchase.inProject("proj1ab2c3d4");
    EXPECT_EQ(tagged.projectID(), QStringLiteral("proj1ab2c3d4"));
    EXPECT_NE(tagged, purchase);
    EXPECT_EQ(tagged.inProject("other").id(), purchase.id());
}

// ---------------------------------------------------------------------------------------------
// Edge cases

struct ProjectPageCase {
    const char* json;
    // When false, the two expectations below are not looked at, since there is no page to compare
    // with them.
    bool decodes;
    std::vector<QString> ids;
    std::optional<QString> nextPage;
};

TEST(RevenueCatRecordsTest, ProjectPageReadsItemsOrProjects) {
    // "items" wins whenever it is present and not null, even when empty: the third row yields no
    // ids although "projects" holds one. "projects" is read only when "items" is absent or null,
    // and with neither the page is empty. A single project without a name, an "items" that is no
    // array or a numeric "next_page" fails the whole page.
    const ProjectPageCase cases[] = {
        {R"({"projects":[{"id":"p1","name":"One"}]})", true, {"p1"}, std::nullopt},
        {R"({"items":null,"projects":[{"id":"p1","name":"One"}]})", true, {"p1"}, std::nullopt},
        {R"({"items":[],"projects":[{"id":"p1","name":"One"}]})", true, {}, std::nullopt},
        {R"({"items":[{"id":"p2","name":"Two"}],"next_page":"/v2/projects?c=1"})",
         true,
         {"p2"},
         QStringLiteral("/v2/projects?c=1")},
        {R"({})", true, {}, std::nullopt},
        {R"({"items":[{"id":"p1","name":"One"},{"id":"p2"}]})", false, {}, std::nullopt},
        {R"({"items":{"id":"p1","name":"One"}})", false, {}, std::nullopt},
        {R"({"items":[],"next_page":7})", false, {}, std::nullopt},
        {R"([])", false, {}, std::nullopt},
    };
    for (const ProjectPageCase& c : cases) {
        SCOPED_TRACE(c.json);
        const auto page = decodeBody<RevenueCatProjectList>(QByteArray(c.json));
        // Fatal, so the first row with the wrong outcome ends the test; the trace above names its
        // JSON.
        ASSERT_EQ(page.has_value(), c.decodes);
        if (!page) {
            // Whatever is wrong with the body, the caller sees the same error. The `continue`
            // keeps the failed page from being dereferenced below.
            EXPECT_EQ(page.error(), RevenueCatReportingError::invalidResponse);
            continue;
        }
        std::vector<QString> ids;
        for (const RevenueCatProject& project : page->items) {
            ids.push_back(project.id);
        }
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(page->nextPage, c.nextPage);
    }
}

// Stricter than the project page, where an empty object is an empty page: here a missing or null
// array is an error, and only an explicit empty array means no metrics.
TEST(RevenueCatRecordsTest, OverviewNeedsItsMetricsArray) {
    EXPECT_FALSE(decodeBody<RevenueCatOverviewMetrics>(QByteArray(R"({"currency":"USD"})")));
    EXPECT_FALSE(decodeBody<RevenueCatOverviewMetrics>(QByteArray(R"({"metrics":null})")));
    const auto empty = decodeBody<RevenueCatOverviewMetrics>(QByteArray(R"({"metrics":[]})"));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->metrics.empty());
    EXPECT_EQ(empty->currency, std::nullopt);
    // Text that is not JSON at all comes back as a failed result and not as an exception.
    EXPECT_FALSE(decodeBody<RevenueCatOverviewMetrics>(QByteArray("not json")));
}

TEST(RevenueCatRecordsTest, MetricWithOnlyIdAndValueTakesItsDefaults) {
    const auto metric =
        RevenueCatOverviewMetric::fromJson(nlohmann::json::parse(R"({"id":"mrr","value":12})"));
    ASSERT_TRUE(metric.has_value());
    // The name falls back to the id, the unit to an empty text and the incomplete flag to false,
    // while period and update time stay empty. An integer value is accepted as a double.
    EXPECT_EQ(*metric,
              (RevenueCatOverviewMetric{"mrr", "mrr", "", std::nullopt, 12, std::nullopt, false}));
    // Explicit nulls behave like absent keys; present keys of the wrong type fail.
    EXPECT_TRUE(RevenueCatOverviewMetric::fromJson(nlohmann::json::parse(
        R"({"id":"mrr","value":1,"name":null,"unit":null,"incomplete":null})")));
    // Nothing is converted between JSON types: the text "1" is no value and "yes" is no flag. A
    // numeric update time fails as well, although an unreadable text in the same field is
    // tolerated.
    for (const char* broken :
         {R"({"id":"mrr","value":"1"})", R"({"id":"mrr"})",
          R"({"id":"mrr","value":1,"incomplete":"yes"})", R"({"id":"mrr","value":1,"name":3})",
          R"({"id":"mrr","value":1,"last_updated_at_iso8601":17})"}) {
        EXPECT_FALSE(RevenueCatOverviewMetric::fromJson(nlohmann::json::parse(broken))) << broken;
    }
}

TEST(RevenueCatRecordsTest, MetricIdentifierIsCheckedAndFailsTheWholeAnswer) {
    // The first metric is always valid and only the id of the second varies, so a failed answer
    // shows that one bad id discards the good metric too.
    const auto answer = [](const std::string& id) {
        nlohmann::json body{{"metrics", nlohmann::json::array({{{"id", "mrr"}, {"value", 1}},
                                                               {{"id", id}, {"value", 2}}})}};
        return decodeBody<RevenueCatOverviewMetrics>(QByteArray::fromStdString(body.dump()));
    };
    // 255 characters is the longest id accepted; the list below has 256 as the shortest one
    // refused for its length.
    EXPECT_TRUE(answer(std::string(255, 'a')));
    EXPECT_TRUE(answer("Active_trials-2"));
    // Besides the empty and the overlong id these hold a dot, a space, a slash and a letter
    // outside ASCII. That last one is written as valid UTF-8 because `dump()` throws on bytes that
    // are not.
    for (const std::string& id :
         {std::string(), std::string(256, 'a'), std::string("a.b"), std::string("a b"),
          std::string("a/b"), std::string("\xC3\xA4")}) {
        const auto decoded = answer(id);
        ASSERT_FALSE(decoded.has_value()) << id;
        EXPECT_EQ(decoded.error(), RevenueCatReportingError::invalidResponse);
    }
}

TEST(RevenueCatRecordsTest, UpdateTimeFormsGiveTheSameInstant) {
    const QDateTime expected = utc(2024, 5, 1, 10, 15);
    // Offsets are applied, not dropped: 12:15 at +02:00 and 05:15 at -05:00 are both 10:15 UTC.
    // Fractions are kept to the millisecond, so .250000 becomes 250 ms. No time results from a
    // bare date, a missing offset, a two-digit fraction in the form with a space, or a day such as
    // 30 February.
    const struct {
        const char* text;
        std::optional<QDateTime> instant;
    } cases[] = {
        {"2024-05-01T10:15:00Z", expected},
        {"2024-05-01T12:15:00+02:00", expected},
        {"2024-05-01T10:15:00.250Z", expected.addMSecs(250)},
        {"2024-05-01 10:15:00.250000+00:00", expected.addMSecs(250)},
        {"2024-05-01 05:15:00.000000-05:00", expected},
        {"2024-05-01", std::nullopt},
        {"2024-05-01 10:15:00", std::nullopt},
        {"2024-05-01 10:15:00.25+00:00", std::nullopt},
        {"2024-02-30T10:15:00Z", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const nlohmann::json object{
            {"id", "mrr"}, {"value", 1}, {"last_updated_at_iso8601", c.text}};
        const auto metric = RevenueCatOverviewMetric::fromJson(object);
        ASSERT_TRUE(metric.has_value());  // an unreadable time is no failure
        EXPECT_EQ(metric->lastUpdatedAt, c.instant);
    }
}

// Neither field has a default, and the value must be a JSON number: an amount without its
// currency, or the other way round, would mean nothing.
TEST(RevenueCatRecordsTest, RevenueNeedsCurrencyAndValue) {
    EXPECT_FALSE(decodeBody<RevenueCatPeriodRevenue>(QByteArray(R"({"value":1})")));
    EXPECT_FALSE(decodeBody<RevenueCatPeriodRevenue>(QByteArray(R"({"currency":"USD"})")));
    EXPECT_FALSE(
        decodeBody<RevenueCatPeriodRevenue>(QByteArray(R"({"currency":"USD","value":"1"})")));
    // A number too large for a double is no amount at all.
    EXPECT_FALSE(
        decodeBody<RevenueCatPeriodRevenue>(QByteArray(R"({"currency":"USD","value":1e999})")));
    const auto whole =
        decodeBody<RevenueCatPeriodRevenue>(QByteArray(R"({"currency":"eur","value":42})"));
    ASSERT_TRUE(whole.has_value());
    // A whole number is accepted as a double. The currency keeps the spelling it came in, unlike
    // an event's currency, which is put into capitals.
    EXPECT_EQ(*whole, (RevenueCatPeriodRevenue{"eur", 42.0}));
}

TEST(RevenueCatRecordsTest, SubscriptionIdentifierStatusAndEnvironment) {
    // Whole numbers become their decimal text, sign included, while a boolean or a fraction gives
    // no identifier and does not fail the record. A text identifier is kept with its spaces. The
    // status is put into lower case, but the environment keeps its spelling, so code that compares
    // environments must allow for case.
    const struct {
        const char* json;
        std::optional<QString> identifier;
        std::optional<QString> status;
        std::optional<QString> environment;
    } cases[] = {
        {R"({"store":"app_store","store_subscription_identifier":1000001234})",
         QStringLiteral("1000001234"), std::nullopt, std::nullopt},
        {R"({"store":"app_store","store_subscription_identifier":-42})", QStringLiteral("-42"),
         std::nullopt, std::nullopt},
        {R"({"store":"stripe","store_subscription_identifier":true,"status":"ACTIVE"})",
         std::nullopt, QStringLiteral("active"), std::nullopt},
        {R"({"store":"stripe","store_subscription_identifier":1.5,"status":"Trialing"})",
         std::nullopt, QStringLiteral("trialing"), std::nullopt},
        {R"({"store":"stripe","environment":"SANDBOX"})", std::nullopt, std::nullopt,
         QStringLiteral("SANDBOX")},
        {R"({"store":"stripe","store_subscription_identifier":" sub_1 "})",
         QStringLiteral(" sub_1 "), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto item = RevenueCatCustomerSubscription::fromJson(nlohmann::json::parse(c.json));
        ASSERT_TRUE(item.has_value());
        EXPECT_EQ(item->storeSubscriptionIdentifier, c.identifier);
        EXPECT_EQ(item->status, c.status);
        EXPECT_EQ(item->environment, c.environment);
    }
    // Only the store is required. A status that is present must be text, so the lenient handling
    // of odd identifiers does not extend to it.
    EXPECT_FALSE(
        RevenueCatCustomerSubscription::fromJson(nlohmann::json::parse(R"({"status":"active"})")));
    EXPECT_FALSE(RevenueCatCustomerSubscription::fromJson(
        nlohmann::json::parse(R"({"store":"stripe","status":1})")));
}

TEST(RevenueCatRecordsTest, EventNeedsItsBodyObjectAndNormalisesItsTexts) {
    const auto event = RevenueCatCustomerEvent::fromJson(nlohmann::json::parse(
        R"({"id":"e","type":"RENEWAL","occurred_at":2500,
            "body":{"currency":"eur","environment":"sandbox","price":4}})"));
    ASSERT_TRUE(event.has_value());
    // Normalising happens while decoding, so later readers can compare these texts directly: the
    // currency in capitals, the environment with only its first letter capital.
    EXPECT_EQ(event->currency(), QStringLiteral("EUR"));
    EXPECT_EQ(event->environment(), QStringLiteral("Sandbox"));
    EXPECT_EQ(event->date(), QDateTime::fromMSecsSinceEpoch(2500, QTimeZone::utc()));

    // The body must be an object, though an empty one will do. The time must be a whole number
    // that fits: 1.5, "1" and 1e30 are all refused instead of being rounded, converted or cut. A
    // missing type or a price given as text fails too.
    for (const char* broken : {
             R"({"id":"e","type":"RENEWAL","occurred_at":1})",
             R"({"id":"e","type":"RENEWAL","occurred_at":1,"body":null})",
             R"({"id":"e","type":"RENEWAL","occurred_at":1,"body":[]})",
             R"({"id":"e","type":"RENEWAL","occurred_at":1.5,"body":{}})",
             R"({"id":"e","type":"RENEWAL","occurred_at":"1","body":{}})",
             R"({"id":"e","type":"RENEWAL","occurred_at":1e30,"body":{}})",
             R"({"id":"e","occurred_at":1,"body":{}})",
             R"({"id":"e","type":"RENEWAL","occurred_at":1,"body":{"price":"9.99"}})",
         }) {
        EXPECT_FALSE(RevenueCatCustomerEvent::fromJson(nlohmann::json::parse(broken))) << broken;
    }
    // One bad event fails the whole list.
    EXPECT_FALSE(decodeBody<RevenueCatCustomerEventList>(QByteArray(
        R"({"items":[{"id":"a","type":"RENEWAL","occurred_at":1,"body":{}},
                     {"id":"b","type":"RENEWAL","occurred_at":2}]})")));
}

// Decodes an object that is expected to be valid. The check is not fatal because a fatal one needs
// a void function, so after a failure a minimal event is returned for the caller to go on with.
// `value_or` builds its argument on every call, so that minimal event must itself stay decodable
// or `value()` throws.
RevenueCatCustomerEvent event(const nlohmann::json& object) {
    auto decoded = RevenueCatCustomerEvent::fromJson(object);
    EXPECT_TRUE(decoded.has_value()) << object.dump();
    return decoded.value_or(
        RevenueCatCustomerEvent::fromJson(
            nlohmann::json::parse(R"({"id":"x","type":"x","occurred_at":0,"body":{}})"))
            .value());
}

// Fills in the fields every event needs, so that a case states only its type and body.
nlohmann::json eventObject(const char* type, nlohmann::json body) {
    return {{"id", "e"}, {"type", type}, {"occurred_at", 0}, {"body", std::move(body)}};
}

TEST(RevenueCatRecordsTest, EventTitleRefundAndDetail) {
    // An event is a refund when its type contains "refund" in any case, even in REFUND_REVERSED
    // with a price of 5, or when its price is below zero: -0.01 turns a RENEWAL into one, 0 does
    // not. "Refund" then replaces the title made from the type. In other titles the words are
    // capitalised, and PURCHASES_RENEWAL loses its first word.
    const struct {
        const char* type;
        nlohmann::json body;
        bool refund;
        const char* title;
        QString detail;
    } cases[] = {
        {"NON_RENEWING_PURCHASE", nlohmann::json::object(), false, "Non Renewing Purchase", ""},
        {"PURCHASES_RENEWAL", {{"product_id", "pro"}}, false, "Renewal", "pro"},
        {"CANCELLATION", {{"environment", "PRODUCTION"}}, false, "Cancellation", "Production"},
        {"REFUND_REVERSED", {{"price", 5}}, true, "Refund", ""},
        {"customer_Refund", nlohmann::json::object(), true, "Refund", ""},
        {"RENEWAL",
         {{"price", -0.01}, {"product_id", "pro"}, {"environment", "sandbox"}},
         true,
         "Refund",
         QStringLiteral("pro \u00B7 Sandbox")},
        {"RENEWAL", {{"price", 0}}, false, "Renewal", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const RevenueCatCustomerEvent e = event(eventObject(c.type, c.body));
        EXPECT_EQ(e.isRefund(), c.refund);
        EXPECT_EQ(e.title(), c.title);
        EXPECT_EQ(e.detail(), c.detail);
    }
}

TEST(RevenueCatRecordsTest, FormattedRevenueNeedsAFinitePriceAndACurrency) {
    // An amount without a currency, or a currency without an amount, gives no text at all, so
    // nothing is shown with a guessed symbol.
    EXPECT_EQ(event(eventObject("RENEWAL", {{"price", 9.99}})).formattedRevenue(), std::nullopt);
    EXPECT_EQ(event(eventObject("RENEWAL", {{"currency", "USD"}})).formattedRevenue(),
              std::nullopt);
    // JSON text has no infinity; a value that is not finite is refused when decoding.
    EXPECT_FALSE(RevenueCatCustomerEvent::fromJson(eventObject(
        "RENEWAL", {{"currency", "USD"}, {"price", std::numeric_limits<double>::infinity()}})));
    EXPECT_TRUE(
        event(eventObject("RENEWAL", {{"currency", "usd"}, {"price", 9.99}})).formattedRevenue());
    // The currency decides the symbol and the number of decimals: yen has none, so 1200 reads
    // 1,200, while 9.999 euros round up to 10.00. Thousands are grouped, and a minus sign stands
    // before the symbol.
    const struct {
        const char* currency;
        double price;
        const char* text;
    } cases[] = {
        {"usd", 9.99, "$9.99"},       {"USD", 1234.5, "$1,234.50"}, {"EUR", 9.999, "\u20AC10.00"},
        {"JPY", 1200, "\u00A51,200"}, {"USD", -9.99, "-$9.99"},
    };
    for (const auto& c : cases) {
        // The expected texts are narrow literals read as UTF-8, so the euro and yen rows rely on
        // the compiler encoding such literals that way.
        EXPECT_EQ(event(eventObject("RENEWAL", {{"currency", c.currency}, {"price", c.price}}))
                      .formattedRevenue(),
                  QString::fromUtf8(c.text))
            << c.currency << " " << c.price;
    }
}

TEST(RevenueCatRecordsTest, DisplayEquivalence) {
    const RevenueCatOverviewMetric base{"mrr",  "MRR",           "$",  QStringLiteral("P0D"),
                                        10.004, utc(2024, 1, 1), false};
    RevenueCatOverviewMetric later = base;
    // The update time changes equality but nothing a reader sees, so a refresh that brings only a
    // newer time counts as the same display.
    later.lastUpdatedAt = utc(2024, 1, 2);
    EXPECT_TRUE(base.isEquivalentForDisplay(later));
    EXPECT_NE(base, later);

    RevenueCatOverviewMetric close = base;
    // Values are compared in whole cents: 10.004 and 10.001 both come to 10.00, while 10.01 and
    // 10.02 below are a cent apart.
    close.value = 10.001;
    EXPECT_TRUE(base.isEquivalentForDisplay(close));
    RevenueCatOverviewMetric cents = base;
    cents.value = 10.01;
    RevenueCatOverviewMetric more = base;
    more.value = 10.02;
    EXPECT_FALSE(cents.isEquivalentForDisplay(more));
    RevenueCatOverviewMetric noPeriod = base;
    noPeriod.period.reset();
    EXPECT_FALSE(base.isEquivalentForDisplay(noPeriod));
    RevenueCatOverviewMetric incomplete = base;
    incomplete.isIncomplete = true;
    EXPECT_FALSE(base.isEquivalentForDisplay(incomplete));

    RevenueCatOverviewMetric notANumber = base;
    // NaN differs from everything, itself included, so neither comparison may be used to detect
    // that such a metric is unchanged. Infinity is refused for display in the same way, as it
    // cannot be rounded to cents.
    notANumber.value = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(notANumber.isEquivalentForDisplay(notANumber));
    EXPECT_NE(notANumber, notANumber);
    RevenueCatOverviewMetric infinite = base;
    infinite.value = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(infinite.isEquivalentForDisplay(infinite));

    // Currencies are compared without regard to case, and amounts by the cent: 5.001 is 5.00, but
    // 5.01 two lines down is another amount.
    EXPECT_TRUE((RevenueCatPeriodRevenue{"usd", 5.0}).isEquivalentForDisplay({"USD", 5.001}));
    EXPECT_FALSE((RevenueCatPeriodRevenue{"USD", 5.0}).isEquivalentForDisplay({"EUR", 5.0}));
    EXPECT_FALSE((RevenueCatPeriodRevenue{"USD", 5.0}).isEquivalentForDisplay({"USD", 5.01}));
    // Halves round away from zero on both sides of zero.
    EXPECT_TRUE((RevenueCatPeriodRevenue{"USD", -0.005}).isEquivalentForDisplay({"USD", -0.01}));
}

TEST(RevenueCatRecordsTest, WithoutSandboxKeepsOtherEventsAndTheCounts) {
    const auto list =
        decodeBody<RevenueCatCustomerEventList>(revenueCatFixture("customer-events.json"));
    ASSERT_TRUE(list.has_value());
    // The numbers are customers examined, lookups that succeeded and lookups that failed, so 4 and
    // 1 add up to 5. They count customers and not events, which is why filtering events must leave
    // them alone.
    const RevenueCatCustomerEventFetchResult result{list->items, 5, 4, 1};
    const RevenueCatCustomerEventFetchResult live = result.withoutSandboxEnvironment();
    // Of the three events only the one marked Sandbox goes. An event without an environment is
    // kept, since nothing says it is a test purchase.
    ASSERT_EQ(live.events.size(), 2u);
    EXPECT_EQ(live.events[0].id(), "evt_2f8a9c");  // production
    EXPECT_EQ(live.events[1].id(), "evt_2f8a9e");  // no environment
    EXPECT_EQ(live.examinedCustomers, 5);
    EXPECT_EQ(live.successfulCustomerLookups, 4);
    EXPECT_EQ(live.failedCustomerLookups, 1);
}

TEST(RevenueCatRecordsTest, ProjectMetricValueIdentifier) {
    const RevenueCatProjectMetricValue value{
        "proj1", "One", {"mrr", "MRR", "$", std::nullopt, 1, std::nullopt, false}};
    // The project id comes first, so the same metric in two projects has two different
    // identifiers.
    EXPECT_EQ(value.id(), "proj1:mrr");
}

TEST(RevenueCatRecordsTest, ErrorTexts) {
    // The texts are compared word for word, so a change of wording has to be made here as well.
    const struct {
        RevenueCatReportingError error;
        const char* text;
    } cases[] = {
        {RevenueCatReportingError::notConnected, "Connect RevenueCat to include its data."},
        {RevenueCatReportingError::noProjects,
         "No RevenueCat projects are available to this authorization."},
        {RevenueCatReportingError::notFound, "RevenueCat resource no longer exists."},
        {RevenueCatReportingError::invalidResponse,
         "RevenueCat returned data VembaKrolt couldn\u2019t read."},
        {RevenueCatReportingError::invalidRequest, "RevenueCat rejected a chart request."},
        {RevenueCatReportingError::unauthorized,
         "RevenueCat access expired. Reconnect RevenueCat to continue."},
        {RevenueCatReportingError::accessDenied,
         "RevenueCat denied access to this resource (HTTP 403). This can be a scope or "
         "project-access issue; verify the OAuth grant and selected project."},
        {RevenueCatReportingError::rateLimited,
         "RevenueCat is rate limiting requests. Try again in a moment."},
        {RevenueCatReportingError::unavailable, "RevenueCat data is temporarily unavailable."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorDescription(c.error), QString::fromUtf8(c.text));
    }
}

}  // namespace
}  // namespace vk::test
