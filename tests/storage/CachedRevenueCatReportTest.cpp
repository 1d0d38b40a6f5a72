/*
 * Checks how a RevenueCat report becomes a storable record, is written as JSON and is read back. A
 * Source passes through build, toJson and fromJson, and model() on the parts leads back to the
 * records it was given. Tests that build a report start from the shared source() fixture, while
 * those about versions, defaults and older records start from hand-written JSON. fromJson yields
 * either a record or an error, so each test asserts success before it dereferences the result, or
 * failure before it reads the error.
 */
#include "storage/CachedRevenueCatReport.h"

#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "common/UtcTime.h"
#include "platform/Clock.h"

namespace vk::test {
namespace {

using Json = nlohmann::json;
using Kind = ReportingArchiveError::Kind;

// A negative value is how a test gets an incomplete metric: metric("actives", -1) has isIncomplete
// true, while metric("arr", 14814.0) has it false.
RevenueCatOverviewMetric metric(const char* id, double value,
                                std::optional<QString> period = std::nullopt,
                                std::optional<QDateTime> lastUpdatedAt = std::nullopt) {
    return RevenueCatOverviewMetric{
        .id = QString::fromLatin1(id),
        .name = QStringLiteral("Name of ") + QString::fromLatin1(id),
        .unit = QStringLiteral("$"),
        .period = std::move(period),
        .value = value,
        .lastUpdatedAt = std::move(lastUpdatedAt),
        .isIncomplete = value < 0,
    };
}

CachedRevenueCatReport::Source source() {
    CachedRevenueCatReport::Source source;
    // Beta stands before Alpha, so a record that sorted its projects would fail the
    // order-sensitive vector comparison after building. The damage table also relies on this
    // order: /projects/1 is proj_a.
    source.projects = {{QStringLiteral("proj_b"), QStringLiteral("Beta")},
                       {QStringLiteral("proj_a"), QStringLiteral("Alpha")}};
    // The inner keys are the model's own; they are not stored and need not match the ids.
    source.metricsByProjectID = {
        {QStringLiteral("proj_b"),
         {{QStringLiteral("k1"),
           metric("mrr", 1234.5, QStringLiteral("P28D"), atMSecs(1700000000123))},
          {QStringLiteral("k2"), metric("arr", 14814.0)},
          {QStringLiteral("k3"), metric("actives", -1)}}},
        {QStringLiteral("proj_a"), {}},
    };
    source.revenueByProjectID = {
        {QStringLiteral("proj_b"), {QStringLiteral("USD"), 99.99}},
        {QStringLiteral("proj_a"), {QStringLiteral("EUR"), 0}},
    };
    source.period = StripeReportingPeriod::last7Days;
    source.currency = QStringLiteral("USD");
    source.selectedProjectID = QStringLiteral("proj_b");
    source.metricScopeKey = QStringLiteral("all:proj_a,proj_b");
    source.metricFailuresByProjectID = {{QStringLiteral("proj_a"), QStringLiteral("rate limited")}};
    // proj_c is in neither the project list nor the other maps. The record still builds and
    // decodes, so the keys of a failure map are not matched against the projects.
    source.revenueFailuresByProjectID = {{QStringLiteral("proj_c"), QStringLiteral("not found")}};
    source.updatedAt = atMSecs(1700000500456);
    return source;
}

// The keys k1, k2, k3 hold mrr, arr, actives, so going by key would give exactly the reverse of
// the expected id order actives, arr, mrr. Other tests address metrics by these sorted positions.
TEST(CachedRevenueCatReportTest, BuildingOrdersMetricsByIdentifierAndThawsBack) {
    const CachedRevenueCatReport::Source given = source();
    const CachedRevenueCatReport report = CachedRevenueCatReport::build(given);

    EXPECT_EQ(report.schemaVersion, 2);
    EXPECT_EQ(report.period, QStringLiteral("last7Days"));
    const auto& metrics = report.metricsByProjectID.at(QStringLiteral("proj_b"));
    ASSERT_EQ(metrics.size(), 3u);
    EXPECT_EQ(metrics[0].id, QStringLiteral("actives"));
    EXPECT_EQ(metrics[1].id, QStringLiteral("arr"));
    EXPECT_EQ(metrics[2].id, QStringLiteral("mrr"));
    // A project that loaded no metrics keeps its key with an empty list; at() would throw if the
    // build had dropped it.
    EXPECT_TRUE(report.metricsByProjectID.at(QStringLiteral("proj_a")).empty());

    // The three back-conversions give the given records again.
    std::vector<RevenueCatProject> projects;
    for (const auto& project : report.projects) {
        projects.push_back(project.model());
    }
    EXPECT_EQ(projects, given.projects);
    const auto& givenMetrics = given.metricsByProjectID.at(QStringLiteral("proj_b"));
    EXPECT_EQ(metrics[0].model(), givenMetrics.at(QStringLiteral("k3")));
    EXPECT_EQ(metrics[1].model(), givenMetrics.at(QStringLiteral("k2")));
    EXPECT_EQ(metrics[2].model(), givenMetrics.at(QStringLiteral("k1")));
    for (const auto& [projectID, revenue] : given.revenueByProjectID) {
        EXPECT_EQ(report.revenueByProjectID.at(projectID).model(), revenue);
    }
}

TEST(CachedRevenueCatReportTest, RoundTripKeepsEveryValue) {
    const CachedRevenueCatReport report = CachedRevenueCatReport::build(source());
    // Going through text rather than handing over the Json value also tests what the writer prints
    // and the parser types again, such as the fractions of doubles and dates.
    const Json json = Json::parse(report.toJson().dump());
    const auto decoded = CachedRevenueCatReport::fromJson(json);
    ASSERT_TRUE(decoded) << decoded.error().description().toStdString();
    EXPECT_EQ(*decoded, report);
    // The 456 milliseconds must survive, so a date stored in whole seconds would fail here.
    EXPECT_EQ(decoded->updatedAt, atMSecs(1700000500456));
    EXPECT_EQ(decoded->metricsByProjectID.at(QStringLiteral("proj_b"))[2].lastUpdatedAt,
              atMSecs(1700000000123));
    EXPECT_EQ(json.at("selectedProjectID"), "proj_b");
}

TEST(CachedRevenueCatReportTest, AbsentOptionalsAreLeftOutAndTheScopeKeyAlwaysWritten) {
    CachedRevenueCatReport::Source given = source();
    given.selectedProjectID.reset();
    // An empty scope key is not treated as absent: the key is written as "", whereas the reset
    // project id vanishes from the JSON.
    given.metricScopeKey.clear();
    const Json json = CachedRevenueCatReport::build(given).toJson();
    EXPECT_FALSE(json.contains("selectedProjectID"));
    EXPECT_EQ(json.at("metricScopeKey"), "");
    // Position 1 is arr after sorting by id, the metric made without a period or date. The
    // assertion on its id guards the two checks below against a change of order.
    const Json& arr = json.at("metricsByProjectID").at("proj_b").at(1);
    ASSERT_EQ(arr.at("id"), "arr");
    EXPECT_FALSE(arr.contains("period"));
    EXPECT_FALSE(arr.contains("lastUpdatedAt"));

    const auto decoded = CachedRevenueCatReport::fromJson(json);
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->selectedProjectID);
    EXPECT_FALSE(decoded->metricsByProjectID.at(QStringLiteral("proj_b"))[1].period);
}

TEST(CachedRevenueCatReportTest, OnlyPeriodAndCurrencyAreRequired) {
    const auto decoded =
        CachedRevenueCatReport::fromJson(Json::parse(R"({"period": "today", "currency": "USD"})"));
    ASSERT_TRUE(decoded);
    CachedRevenueCatReport expected;
    expected.period = QStringLiteral("today");
    expected.currency = QStringLiteral("USD");
    // A missing date does not fail the record; it becomes the distant past.
    expected.updatedAt = fromReferenceSeconds(distantPastReferenceSeconds);
    EXPECT_EQ(*decoded, expected);
    EXPECT_EQ(decoded->metricScopeKey, QString());
}

TEST(CachedRevenueCatReportTest, SchemaVersionTable) {
    struct Case {
        const char* version;  // nullptr: no key
        std::optional<Kind> failure;
        std::int64_t carried = 0;
    };
    // Versions 1 and 2 are read, as is an absent or null one, and 1.0 counts as the integer 1.
    // Another whole number, such as 3 or 0, is reported as unsupported and carried in the error,
    // up to the largest 64-bit value. A fraction or a boolean is no version at all and fails as
    // damaged.
    const Case cases[] = {
        {nullptr, std::nullopt},
        {"null", std::nullopt},
        {"1", std::nullopt},
        {"2", std::nullopt},
        {"1.0", std::nullopt},
        {"3", Kind::unsupportedVersion, 3},
        {"0", Kind::unsupportedVersion, 0},
        {"9223372036854775807", Kind::unsupportedVersion, std::numeric_limits<std::int64_t>::max()},
        {"2.5", Kind::decodingFailed},
        {"true", Kind::decodingFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version == nullptr ? "absent" : c.version);
        Json json = Json::parse(R"({"period": "thisYear", "currency": "EUR"})");
        if (c.version != nullptr) {
            // Parsing the case's text gives the key the type a stored file would have: null,
            // integer, floating point or boolean.
            json["schemaVersion"] = Json::parse(c.version);
        }
        const auto decoded = CachedRevenueCatReport::fromJson(json);
        if (!c.failure) {
            ASSERT_TRUE(decoded);
            // Whatever version was read, the record in memory holds the current one.
            EXPECT_EQ(decoded->schemaVersion, 2);
        } else {
            ASSERT_FALSE(decoded);
            EXPECT_EQ(decoded.error().kind, *c.failure);
            // Damaged versions are compared too: their carried value defaults to 0, so a
            // decodingFailed error must hold version 0.
            EXPECT_EQ(decoded.error().version, c.carried);
        }
    }
}

TEST(CachedRevenueCatReportTest, ARecordOfAnOlderVersionDecodes) {
    // This version 1 record has an iconURL that is ignored, and lacks metricScopeKey and
    // revenueFailuresByProjectID, which come back empty. Its value 120 is written as an integer
    // and must still read as the double 120.0.
    const char* stored = R"({
        "schemaVersion": 1,
        "projects": [{"id": "proj_1", "name": "App", "iconURL": "https://example.invalid/i.png"}],
        "metricsByProjectID": {"proj_1": [
            {"id": "mrr", "name": "MRR", "unit": "$", "value": 120, "isIncomplete": false,
             "lastUpdatedAt": 721692800.75, "period": "P28D"},
            {"id": "revenue", "name": "Revenue", "unit": "$", "value": 9.5,
             "isIncomplete": true}]},
        "revenueByProjectID": {"proj_1": {"currency": "USD", "value": 9.5}},
        "period": "thisMonth", "currency": "USD", "selectedProjectID": "proj_1",
        "metricFailuresByProjectID": {}, "updatedAt": 721692800
    })";
    const auto decoded = CachedRevenueCatReport::fromJson(Json::parse(stored));
    ASSERT_TRUE(decoded) << decoded.error().description().toStdString();
    EXPECT_EQ(decoded->schemaVersion, 2);
    EXPECT_EQ(decoded->projects.at(0).model(),
              (RevenueCatProject{QStringLiteral("proj_1"), QStringLiteral("App")}));
    const auto& metrics = decoded->metricsByProjectID.at(QStringLiteral("proj_1"));
    EXPECT_EQ(metrics.at(0).value, 120.0);
    EXPECT_EQ(metrics.at(0).lastUpdatedAt, fromReferenceSeconds(721692800.75));
    EXPECT_TRUE(metrics.at(1).isIncomplete);
    EXPECT_FALSE(metrics.at(1).period);
    EXPECT_EQ(decoded->metricScopeKey, QString());
    EXPECT_TRUE(decoded->revenueFailuresByProjectID.empty());
    EXPECT_EQ(decoded->updatedAt, fromReferenceSeconds(721692800));
    EXPECT_EQ(decoded->toJson().at("schemaVersion"), 2);
}

TEST(CachedRevenueCatReportTest, DamagedRecordsFailAsAWhole) {
    const Json base = CachedRevenueCatReport::build(source()).toJson();
    // The untouched record must decode first; otherwise the cases below could fail for a reason
    // other than their single change.
    ASSERT_TRUE(CachedRevenueCatReport::fromJson(base));
    struct Case {
        const char* name;
        Json::json_pointer pointer;
        std::optional<Json> value;  // none: remove the key
    };
    // Metric positions follow the id order: 0 is actives, 1 is arr, 2 is mrr. A removed key and a
    // null both fail for a required value, and one bad part rejects the whole record instead of
    // being skipped.
    const Case cases[] = {
        {"no currency", Json::json_pointer("/currency"), std::nullopt},
        {"no period", Json::json_pointer("/period"), std::nullopt},
        {"null currency", Json::json_pointer("/currency"), Json()},
        {"project without name", Json::json_pointer("/projects/1/name"), std::nullopt},
        {"metric without unit", Json::json_pointer("/metricsByProjectID/proj_b/0/unit"),
         std::nullopt},
        {"metric without value", Json::json_pointer("/metricsByProjectID/proj_b/2/value"),
         std::nullopt},
        {"metric with null value", Json::json_pointer("/metricsByProjectID/proj_b/2/value"),
         Json()},
        {"metric without isIncomplete",
         Json::json_pointer("/metricsByProjectID/proj_b/1/isIncomplete"), std::nullopt},
        {"metric with text value", Json::json_pointer("/metricsByProjectID/proj_b/1/value"),
         Json("1")},
        {"revenue without currency", Json::json_pointer("/revenueByProjectID/proj_a/currency"),
         std::nullopt},
        {"failure text that is a number", Json::json_pointer("/metricFailuresByProjectID/proj_a"),
         Json(429)},
        {"scope key that is a list", Json::json_pointer("/metricScopeKey"), Json::array()},
        {"metrics that are an object", Json::json_pointer("/metricsByProjectID/proj_b"),
         Json::object()},
        {"text for a date", Json::json_pointer("/updatedAt"), Json("yesterday")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages its own copy, so no damage carries over to the next.
        Json json = base;
        if (c.value) {
            json[c.pointer] = *c.value;
        } else {
            // Removal works on the parent: /projects/1/name becomes an erase of "name" in
            // /projects/1. The parent must be an object, because erasing by key throws on an
            // array.
            json[c.pointer.parent_pointer()].erase(c.pointer.back());
        }
        const auto decoded = CachedRevenueCatReport::fromJson(json);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().kind, Kind::decodingFailed);
    }
}

TEST(CachedRevenueCatReportTest, AValueThatIsNotFiniteDoesNotReadBackAsAFigure) {
    CachedRevenueCatReport::Source given = source();
    given.revenueByProjectID.at(QStringLiteral("proj_a")).value =
        std::numeric_limits<double>::quiet_NaN();
    // JSON has no NaN, and nlohmann dumps one as null. The text round trip is therefore what
    // brings the value into the form a reader meets, and reading must then fail rather than show a
    // made-up revenue.
    const Json json = Json::parse(CachedRevenueCatReport::build(given).toJson().dump());
    const auto decoded = CachedRevenueCatReport::fromJson(json);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().kind, Kind::decodingFailed);
}

}  // namespace
}  // namespace vk::test
