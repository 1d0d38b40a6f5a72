// The chart decoder: every shape of data point, the choice of series, the period and the
// reduction to one value.

#include "revenuecat/RevenueCatChartMetricDecoder.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "RevenueCatTestSupport.h"

namespace vk::test {
namespace {

using Decoder = RevenueCatChartMetricDecoder;
using test::revenueCatFixture;
using test::utc;
using json = nlohmann::json;

// Point times in the bodies below are epoch seconds. This one is a midnight in UTC, so adding
// multiples of day gives the midnights of 31 May, 1 June and so on.
constexpr double may30 = 1717027200;  // 2024-05-30 00:00:00 UTC
constexpr double day = 86400;

// An empty metricID falls back to the chart ID, so the two differ only where a test names both.
// The decoded metric carries the metric ID as its id.
std::expected<RevenueCatOverviewMetric, RevenueCatChartError> decode(
    const QByteArray& body, const QString& chartID, const QDateTime& start, const QDateTime& end,
    const QString& metricID = {}, const QString& currency = QStringLiteral("usd")) {
    return Decoder::decode(body, chartID, metricID.isEmpty() ? chartID : metricID, start, end,
                           currency);
}

// Serializes the body and hands it to the overload above, so a body built in code goes through the
// same parsing as raw bytes. An empty metricID is passed on as it is and replaced there.
std::expected<RevenueCatOverviewMetric, RevenueCatChartError> decode(
    const json& body, const QString& chartID, const QDateTime& start, const QDateTime& end,
    const QString& metricID = {}, const QString& currency = QStringLiteral("usd")) {
    return decode(QByteArray::fromStdString(body.dump()), chartID, start, end, metricID, currency);
}

// The success check comes first because reading error() from a std::expected that holds a value is
// undefined; a success therefore gives false. The enum value is wrapped because the decoder's
// error type can also hold a parse error.
bool isInvalidResponse(const std::expected<RevenueCatOverviewMetric, RevenueCatChartError>& r) {
    return !r && r.error() == RevenueCatChartError(RevenueCatReportingError::invalidResponse);
}

TEST(RevenueCatChartMetricDecoderTest, StockChartTakesTheLastPointUpToTheEnd) {
    const QByteArray mrr = revenueCatFixture("chart-mrr.json");
    const QDateTime lastComputed = utc(2024, 6, 1, 12);

    // Moving the end from the close of 31 May to the close of 1 June moves the result from 1215.0
    // to 1220.75. The figure is the value of one point, not a sum over the period.
    const auto throughJune1 = decode(mrr, "mrr", utc(2024, 5, 30), utc(2024, 6, 1, 23, 59, 59));
    ASSERT_TRUE(throughJune1.has_value());
    // Comparing the whole struct also pins the fields that are not checked one by one here: no
    // period label, the last computation time as a date, and the incomplete flag.
    EXPECT_EQ(*throughJune1, (RevenueCatOverviewMetric{"mrr", "MRR", "$", std::nullopt, 1220.75,
                                                       lastComputed, true}));

    // The last point's flag alone decides: the period ending on 31 May is complete.
    const auto throughMay31 = decode(mrr, "mrr", utc(2024, 5, 1), utc(2024, 5, 31, 23, 59, 59));
    ASSERT_TRUE(throughMay31.has_value());
    EXPECT_EQ(throughMay31->value, 1215.0);
    EXPECT_FALSE(throughMay31->isIncomplete);

    // A period that starts after the last point still reports that point.
    const auto later = decode(mrr, "mrr", utc(2024, 6, 5), utc(2024, 6, 6));
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(later->value, 1220.75);

    // Only points after the end: nothing to report.
    EXPECT_TRUE(isInvalidResponse(decode(mrr, "mrr", utc(2024, 5, 1), utc(2024, 5, 28))));
}

TEST(RevenueCatChartMetricDecoderTest, FlowChartSumsThePeriodAndReportsZeroWithoutActivity) {
    const json answer{{"display_name", "New Customers"},
                      {"yaxis", "#"},
                      {"values",
                       {{{"timestamp", may30}, {"value", 4}},
                        {{"timestamp", may30 + day}, {"value", 6}, {"incomplete", 1}},
                        {{"timestamp", may30 + 2 * day}, {"value", 5}}}}};
    const auto period = decode(answer, "customers_new", utc(2024, 5, 31), utc(2024, 6, 2));
    ASSERT_TRUE(period.has_value());
    // The 4 of 30 May lies before the start, so the sum is 6 + 5 = 11.
    EXPECT_EQ(period->value, 11);
    // One flagged point is enough to mark the sum incomplete. The flag sits on 31 May, not on the
    // last point, and is given as the number 1 rather than true.
    EXPECT_TRUE(period->isIncomplete);
    EXPECT_EQ(period->name, "New Customers");
    EXPECT_EQ(period->unit, "#");

    const auto afterAll = decode(answer, "customers_new", utc(2024, 7, 1), utc(2024, 7, 2));
    ASSERT_TRUE(afterAll.has_value());
    // No point falls in July, so the sum is a real 0 without an incomplete flag, where a stock
    // chart would carry its last point forward. The update time is empty because the answer has no
    // last_computed_at.
    EXPECT_EQ(*afterAll, (RevenueCatOverviewMetric{"customers_new", "New Customers", "#",
                                                   std::nullopt, 0, std::nullopt, false}));

    // For a flow chart an empty list means no activity, but a stock chart has no last point to
    // take from it. The same body is therefore decoded under both kinds of chart ID. With no
    // display name, the ID itself becomes the name.
    const json empty{{"values", json::array()}, {"yaxis_currency", "EUR"}};
    const auto emptyFlow = decode(empty, "actives_new", utc(2024, 7, 1), utc(2024, 7, 2));
    ASSERT_TRUE(emptyFlow.has_value());
    EXPECT_EQ(emptyFlow->value, 0);
    EXPECT_EQ(emptyFlow->name, "Actives New");
    EXPECT_EQ(emptyFlow->unit, "EUR");
    EXPECT_TRUE(isInvalidResponse(decode(empty, "mrr", utc(2024, 7, 1), utc(2024, 7, 2))));

    // An overflowing sum is no figure.
    const json huge{{"values",
                     {{{"timestamp", may30}, {"value", 1e308}},
                      {{"timestamp", may30 + day}, {"value", 1e308}}}}};
    // Each value is finite on its own. Only the sum of 2e308 exceeds the largest double, about
    // 1.8e308, and becomes infinity, so checking the single values would not catch it.
    EXPECT_TRUE(isInvalidResponse(decode(huge, "customers_new", utc(2024, 5, 1), utc(2024, 7, 1))));
}

TEST(RevenueCatChartMetricDecoderTest, MovementChartUsesItsTotalMeasureOrTheNetOfAll) {
    // Measures "new", "churned", "resubscribed": none is the metric or flagged as the total, so
    // each day's measures are added up (3, 5, 2) and the days in the period summed.
    const QByteArray movement = revenueCatFixture("chart-actives-movement.json");
    // Starting on 31 May leaves out the first day's 3, so the net is 5 + 2 = 7.
    const auto net = decode(movement, "actives_movement", utc(2024, 5, 31), utc(2024, 6, 1));
    ASSERT_TRUE(net.has_value());
    EXPECT_EQ(net->value, 7);
    EXPECT_EQ(net->name, "New");  // the first measure names the metric
    EXPECT_EQ(net->unit, "#");
    EXPECT_EQ(net->lastUpdatedAt, utc(2024, 6, 1, 12));

    json flagged = json::parse(movement.toStdString());
    // A measure's place in this list matches the measure index of the points, so the flag on entry
    // 2 selects the points with index 2 and the other measures no longer count.
    flagged["measures"][2]["is_total"] = true;
    const auto total = decode(flagged, "actives_movement", utc(2024, 5, 30), utc(2024, 6, 1));
    ASSERT_TRUE(total.has_value());
    EXPECT_EQ(total->value, 0);  // 0 + 1 - 1 of measure 2 alone

    json named = json::parse(movement.toStdString());
    // An id equal to the requested one selects its measure without any is_total flag.
    named["measures"][1]["id"] = "mrr_movement";
    const auto byID = decode(named, "mrr_movement", utc(2024, 5, 30), utc(2024, 6, 1));
    ASSERT_TRUE(byID.has_value());
    EXPECT_EQ(byID->value, -3);  // measure 1: -1 - 2 + 0

    // A total measure without points of its own falls back to the net of all.
    json unused = json::parse(movement.toStdString());
    // The new entry gets index 3, while the fixture's points use only 0 to 2. Selecting it would
    // leave nothing to sum, so all measures count again and give 3 + 5 + 2 = 10.
    unused["measures"].push_back({{"id", "other"}, {"is_total", true}});
    unused["measures"][0]["id"] = "x";
    const auto fallback = decode(unused, "actives_movement", utc(2024, 5, 30), utc(2024, 6, 1));
    ASSERT_TRUE(fallback.has_value());
    EXPECT_EQ(fallback->value, 10);

    // No display name anywhere: the chart id, made readable.
    const json bare{{"values", {{may30, 2, 3}}}};
    // Without a measures list the row's values still count as measures 0 and 1, and their net is 2
    // + 3 = 5. In the name, underscores become spaces and each word gets a capital.
    const auto readable = decode(bare, "mrr_movement", utc(2024, 5, 30), utc(2024, 5, 31));
    ASSERT_TRUE(readable.has_value());
    EXPECT_EQ(readable->name, "Mrr Movement");
    EXPECT_EQ(readable->value, 5);
}

TEST(RevenueCatChartMetricDecoderTest, LifetimeValueChartTakesTheHighestCohortPeriod) {
    // Each point belongs to a cohort day and a period index, which is a position in the periods
    // list. Only points of the highest index, here 6, can give the result. The 99.0 is dated 8
    // June, after the end, and drops out. Of the rest, 31 May is the latest cohort, with 7.5 and
    // 9.0 tied, and the entry listed first wins.
    json answer{{"display_name", "LTV per Customer"},
                {"yaxis_currency", "USD"},
                {"periods",
                 {{{"display_name", "0 months"}},
                  {{"display_name", "1 month"}},
                  {{"display_name", "2 months"}},
                  {{"display_name", "3 months"}},
                  {{"display_name", "4 months"}},
                  {{"display_name", "5 months"}},
                  {{"display_name", "6 months"}}}},
                {"values",
                 {{{"cohort", may30}, {"period", 0}, {"value", 1.0}},
                  {{"cohort", may30}, {"period", 3}, {"value", 3.5}},
                  {{"cohort", may30}, {"period", 6}, {"value", 6.25}, {"incomplete", true}},
                  {{"cohort", may30 + day}, {"period", 6}, {"value", 7.5}},
                  {{"cohort", may30 + day}, {"period", 6}, {"value", 9.0}},
                  {{"cohort", may30 + 9 * day}, {"period", 6}, {"value", 99.0}}}}};
    const auto ltv = decode(answer, "ltv_per_customer", utc(2024, 5, 1), utc(2024, 6, 2));
    ASSERT_TRUE(ltv.has_value());
    EXPECT_EQ(ltv->value, 7.5);  // latest period-6 point up to the end; the first of equal times
    // The label is the display name at periods[6]. It is joined to the chart's name by a middle
    // dot and also given on its own in period.
    EXPECT_EQ(ltv->name, QStringLiteral("LTV per Customer \u00B7 6 months"));
    EXPECT_EQ(ltv->period, QStringLiteral("6 months"));
    // The flag on the 6.25 of 30 May has no effect, because that point was not chosen.
    EXPECT_FALSE(ltv->isIncomplete);

    // When 0 is the highest period present, the latest point still gives the value, here the 2.0
    // of 31 May. Neither name nor period gets a label, although the list has one for index 0.
    json onlyZero = answer;
    onlyZero["values"] = {{{"cohort", may30}, {"period", 0}, {"value", 1.0}},
                          {{"cohort", may30 + day}, {"period", 0}, {"value", 2.0}}};
    const auto plain = decode(onlyZero, "ltv_per_paying_customer", utc(2024, 5, 1), utc(2024, 6, 2),
                              "ltv_per_paying_customer");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->value, 2.0);
    EXPECT_EQ(plain->name, "LTV per Customer");
    EXPECT_EQ(plain->period, std::nullopt);

    // A period index beyond the list names nothing.
    json beyond = answer;
    // Index 6 is out of range for a list of one entry. Only the label is lost: the value stays 7.5
    // and the name stays plain.
    beyond["periods"] = {{{"display_name", "0 months"}}};
    const auto unnamed = decode(beyond, "ltv_per_customer", utc(2024, 5, 1), utc(2024, 6, 2));
    ASSERT_TRUE(unnamed.has_value());
    EXPECT_EQ(unnamed->value, 7.5);
    EXPECT_EQ(unnamed->name, "LTV per Customer");
}

TEST(RevenueCatChartMetricDecoderTest, NameUnitAndLastUpdate) {
    // The rows run down the order in which a unit is looked up: the measure's own unit, then
    // yaxis_currency, then yaxis. A "$" on the axis only says that the figure is money, so the
    // requested currency is reported, "eur" as "EUR". A "%" on the axis is not taken over and
    // gives "#", as does an answer without any unit.
    const struct {
        json extra;
        const char* unit;
    } units[] = {
        {{{"measures", {{{"unit", "%"}}}}, {"yaxis_currency", "USD"}}, "%"},
        {{{"yaxis_currency", "GBP"}, {"yaxis", "$"}}, "GBP"},
        {{{"yaxis", "$"}}, "EUR"},
        {{{"yaxis", "%"}}, "#"},
        {json::object(), "#"},
    };
    for (const auto& c : units) {
        json answer = c.extra;
        // Each row gets the same values, so only the source of the unit differs.
        answer["values"] = {{may30, 1}};
        // Here the chart ID and the metric ID differ, which shows that the result takes its id
        // from the metric and not from the chart.
        const auto metric =
            decode(answer, "trials", utc(2024, 5, 1), utc(2024, 6, 1), "active_trials", "eur");
        ASSERT_TRUE(metric.has_value()) << c.extra.dump();
        EXPECT_EQ(metric->unit, c.unit) << c.extra.dump();
        EXPECT_EQ(metric->id, "active_trials");
    }

    // The same instant is accepted in seconds and in milliseconds, and a fraction of a second
    // survives the conversion. Text is refused here, even in a form that the timestamp reader
    // accepts for points. An unusable update time leaves only this field empty; the metric itself
    // still decodes.
    const struct {
        json value;
        std::optional<QDateTime> date;
    } updates[] = {
        {1717243200, utc(2024, 6, 1, 12)},
        {1717243200000LL, utc(2024, 6, 1, 12)},
        {1717243200250LL, utc(2024, 6, 1, 12).addMSecs(250)},
        {"2024-06-01T12:00:00Z", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : updates) {
        const json answer{{"values", {{may30, 1}}}, {"last_computed_at", c.value}};
        const auto metric = decode(answer, "arr", utc(2024, 5, 1), utc(2024, 6, 1));
        ASSERT_TRUE(metric.has_value());
        EXPECT_EQ(metric->lastUpdatedAt, c.date) << c.value.dump();
    }
}

TEST(RevenueCatChartMetricDecoderTest, ValueReaders) {
    // An empty optional means the value is refused. Text may have whitespace around it and one
    // leading sign, but the rest must be a finite decimal number as a whole, so "12.5abc" and
    // "0x10" fail. A boolean does not count as 1 or 0.
    const struct {
        json value;
        std::optional<double> number;
    } numbers[] = {
        {12.5, 12.5},  {" 12.5 \n", 12.5},  {"-3", -3},      {"+3", 3},
        {"1e3", 1000}, {"abc", {}},         {"inf", {}},     {"nan", {}},
        {"", {}},      {"  ", {}},          {"0x10", {}},    {true, {}},
        {nullptr, {}}, {json::array(), {}}, {"12.5abc", {}}, {"++3", {}},
    };
    for (const auto& c : numbers) {
        EXPECT_EQ(Decoder::numeric(&c.value), c.number) << c.value.dump();
    }
    // The JSON library writes infinity as null, so this case cannot go through dump and parse; the
    // reader gets the value directly.
    const json infinite = std::numeric_limits<double>::infinity();
    EXPECT_EQ(Decoder::numeric(&infinite), std::nullopt);
    // A null pointer is valid input and gives no number, just like a JSON null.
    EXPECT_EQ(Decoder::numeric(nullptr), std::nullopt);

    // Fractions are cut toward zero, so -2.9 becomes -2 where rounding down would give -3. Numeric
    // text takes the same path: "7.8" becomes 7.
    const json truncated[] = {2.9, -2.9, "7.8", 1e300};
    EXPECT_EQ(Decoder::integer(&truncated[0]), 2);
    EXPECT_EQ(Decoder::integer(&truncated[1]), -2);
    EXPECT_EQ(Decoder::integer(&truncated[2]), 7);
    EXPECT_EQ(Decoder::integer(&truncated[3]), std::nullopt);  // no 64-bit index

    // One instant in every accepted form.
    const double midnight = 1717200000;  // 2024-06-01 00:00:00 UTC
    // A form without a zone is read as UTC, and an offset is taken off: 02:00 at +02:00 is
    // midnight UTC.
    for (const json& form : {json(midnight), json("2024-06-01"), json("2024-06-01 00:00:00"),
                             json("2024-06-01T00:00:00Z"), json("2024-06-01T02:00:00+02:00"),
                             json("2024-06-01T00:00:00.000Z")}) {
        EXPECT_EQ(Decoder::timestamp(&form), midnight) << form.dump();
    }
    // Dates are stricter than numbers: a leading space is refused, and so is 31 June, a day that
    // does not exist, instead of rolling over to 1 July.
    for (const json& form :
         {json(" 2024-06-01"), json("2024-06-31"), json("June 1st"), json(true), json(nullptr)}) {
        EXPECT_EQ(Decoder::timestamp(&form), std::nullopt) << form.dump();
    }
    // Large values are taken as milliseconds and divided by 1000. Present-day times are about
    // 1.7e9 in seconds and 1.7e12 in milliseconds. The last check shows that 1e11 itself still
    // counts as seconds.
    EXPECT_EQ(Decoder::normalizedEpoch(midnight * 1000), midnight);
    EXPECT_EQ(Decoder::normalizedEpoch(midnight), midnight);
    EXPECT_EQ(Decoder::normalizedEpoch(1e11), 1e11);
}

TEST(RevenueCatChartMetricDecoderTest, PointShapes) {
    using Point = Decoder::Point;
    const double t = may30;
    // A Point lists time, measure index, period index, value and the incomplete flag. In an array
    // the first entry is the time, and the others take their measure index from their position. An
    // unreadable value is skipped without moving the rest: in {t, "x", 5} the 5 stays measure 1.
    // An object names its measure and period, which may be numeric text or a fraction, so 2.7
    // gives period 2. An incomplete value of "yes" counts as false.
    const struct {
        json element;
        std::vector<Point> points;
    } cases[] = {
        {{t, 3, 4}, {{t, 0, std::nullopt, 3, false}, {t, 1, std::nullopt, 4, false}}},
        {{t * 1000, {3, 4}}, {{t, 0, std::nullopt, 3, false}, {t, 1, std::nullopt, 4, false}}},
        {{t, "x", 5}, {{t, 1, std::nullopt, 5, false}}},
        {{t}, {}},
        {{"not a time", 1}, {}},
        {5, {}},
        {"text", {}},
        {{{"timestamp", t},
          {"value", " 2.5 "},
          {"measure", "1"},
          {"period", 2.7},
          {"incomplete", true}},
         {{t, 1, 2, 2.5, true}}},
        {{{"date", "2024-05-30"}, {"value", {1, nullptr, "abc", 4}}, {"incomplete", 0}},
         {{t, 0, std::nullopt, 1, false}, {t, 3, std::nullopt, 4, false}}},
        // The first time member present decides, even when it is no time.
        {{{"cohort", "soon"}, {"timestamp", t}, {"value", 1}}, {}},
        {{{"cohort", nullptr}, {"timestamp", t}, {"value", 1}}, {}},
        {{{"start_time", t}, {"value", "abc"}}, {}},
        {{{"value", 1}}, {}},
        {{{"period_start", t}, {"value", 1}, {"incomplete", "yes"}},
         {{t, 0, std::nullopt, 1, false}}},
    };
    for (const auto& c : cases) {
        // Whole vectors are compared, so a point too many or in another order fails as well.
        EXPECT_EQ(Decoder::parsePoints(c.element), c.points) << c.element.dump();
    }
}

TEST(RevenueCatChartMetricDecoderTest, UnusableAnswers) {
    const QDateTime start = utc(2024, 5, 1);
    const QDateTime end = utc(2024, 6, 1);
    const auto notJSON = decode(QByteArray("<html>"), "mrr", start, end);
    ASSERT_FALSE(notJSON.has_value());
    // A body that is not JSON has an error of its own, apart from JSON of the wrong shape. The
    // fetch reports the two with different reasons.
    EXPECT_EQ(notJSON.error(), RevenueCatChartError(RevenueCatChartParseError{}));

    // All of these parse as JSON but give no usable point. In the last one the only number belongs
    // to measure 1, while this chart reads measure 0.
    for (const json& answer :
         {json::array(), json{{"values", json::object()}}, json::object(),
          json{{"values", {5, "x", {may30}}}}, json{{"values", {{may30, nullptr, 2}}}}}) {
        EXPECT_TRUE(isInvalidResponse(decode(answer, "mrr", start, end))) << answer.dump();
    }
    // Unreadable points, or no point of the series, fail flow charts too: only an empty list
    // of values reports zero.
    for (const json& answer :
         {json{{"values", {5, "x", {may30}}}}, json{{"values", {{may30, nullptr, 2}}}}}) {
        // The 2 in measure 1 must not stand in for the missing measure 0, and a 0 here would pass
        // off unreadable data as no activity.
        EXPECT_TRUE(isInvalidResponse(decode(answer, "customers_new", start, end)))
            << answer.dump();
    }
}

}  // namespace
}  // namespace vk::test
