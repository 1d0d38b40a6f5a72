/*
 * Reads a chart answer as JSON and reduces it to one figure for a period. decode parses the body
 * and turns the dates into epoch seconds; decodeRoot then flattens "values" into points, picks one
 * series, splits it at the bounds of the period and takes a sum or a latest value from it.
 * decodeTotal is a separate, shorter path that reads the summary total. Name, unit and update time
 * come from optional members with fallbacks, so lacking them does not fail an answer. The helpers
 * pass pointers into the parsed JSON and into the chosen series, so both must outlive the
 * reduction.
 */
#include "revenuecat/RevenueCatChartMetricDecoder.h"

#include "revenuecat/RevenueCatDateText.h"
#include "revenuecat/RevenueCatJsonFields.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <map>
#include <string>

namespace vk {

namespace {

using json = nlohmann::json;
using Point = RevenueCatChartMetricDecoder::Point;

// Returned through std::unexpected, which converts it to the RevenueCatChartError variant.
constexpr auto invalidResponse = RevenueCatReportingError::invalidResponse;

// The member as sent, null included; nullptr only when the key is absent.
const json* rawMember(const json& object, const char* key) {
    // A value that is not an object counts as having no members, so callers can pass an element
    // without checking its type first.
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    // The pointer refers into the document and is valid as long as that document is.
    return found == object.end() ? nullptr : &*found;
}

// A JSON Boolean, or the numbers 0 and 1 standing for one.
std::optional<bool> booleanValue(const json* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    if (value->is_boolean()) {
        return value->get<bool>();
    }
    // Compared as a double, so 1.0 counts like 1. Other numbers, such as 2, and text give nothing,
    // which callers treat as not set.
    if (value->is_number()) {
        const double number = value->get<double>();
        if (number == 0) {
            return false;
        }
        if (number == 1) {
            return true;
        }
    }
    return std::nullopt;
}

// Null and non-text members give nothing, so the caller's fallback applies. An empty text still
// counts as present and ends the fallback chain.
std::optional<QString> textValue(const json* value) {
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return revenuecat::stringValue(*value);
}

// An empty array passes, so callers must test for emptiness before they take the first element. A
// single element of another type rejects the whole array.
bool isArrayOfObjects(const json* value) {
    if (value == nullptr || !value->is_array()) {
        return false;
    }
    for (const json& element : *value) {
        if (!element.is_object()) {
            return false;
        }
    }
    return true;
}

// A decimal number in text: an optional sign, digits with an optional point and exponent.
std::optional<double> parseDecimal(const std::string& text) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // std::from_chars accepts a leading minus but no plus, so the plus is skipped by hand. A
    // second sign has to be refused here, or "+-5" would be read as -5.
    if (begin != end && *begin == '+') {
        ++begin;
        if (begin != end && (*begin == '+' || *begin == '-')) {
            return std::nullopt;
        }
    }
    double value = 0;
    // The result does not depend on the locale. Reading must reach the end of the text: "1,234"
    // stops at the comma and is refused instead of giving 1. The words "inf" and "nan" do parse,
    // which is why numeric checks for a finite value afterwards.
    const auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::general);
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

// The point up to the end with the latest time; the first of equal times.
const Point* latest(const std::vector<const Point*>& points) {
    const Point* best = nullptr;
    for (const Point* point : points) {
        // The strict comparison keeps the earlier entry on a tie. An empty list gives nullptr, so
        // callers that dereference the result must pass at least one point.
        if (best == nullptr || point->timestamp > best->timestamp) {
            best = point;
        }
    }
    return best;
}

// Takes the first measure's name, then the chart's own, then one made from the id, where
// "actives_new" becomes "actives new" before capitalizing. The first measure is asked even when a
// movement chart's value comes from another one.
QString chartName(const json& root, const json* measures, const QString& chartID) {
    if (measures != nullptr && !measures->empty()) {
        if (auto name = textValue(rawMember(measures->front(), "display_name"))) {
            return *name;
        }
    }
    if (auto name = textValue(rawMember(root, "display_name"))) {
        return *name;
    }
    QString readable = chartID;
    readable.replace(QLatin1Char('_'), QLatin1Char(' '));
    return revenuecat::capitalized(readable);
}

// Falls back in steps: the first measure's unit, the currency of the y axis, the requested
// currency when the axis is marked "$", and "#" for what remains. Units named by the answer are
// kept as sent; the requested currency is put in upper case.
QString chartUnit(const json& root, const json* measures, const QString& requestedCurrency) {
    if (measures != nullptr && !measures->empty()) {
        if (auto unit = textValue(rawMember(measures->front(), "unit"))) {
            return *unit;
        }
    }
    if (auto currency = textValue(rawMember(root, "yaxis_currency"))) {
        return *currency;
    }
    if (textValue(rawMember(root, "yaxis")) == QStringLiteral("$")) {
        return requestedCurrency.toUpper();
    }
    return QStringLiteral("#");
}

// A missing or unreadable time leaves the metric without an update time and does not fail it.
std::optional<QDateTime> lastComputed(const json& root) {
    const json* value = rawMember(root, "last_computed_at");
    if (value == nullptr || !value->is_number()) {
        return std::nullopt;
    }
    const double seconds = value->get<double>();
    if (!std::isfinite(seconds)) {
        return std::nullopt;
    }
    // The time may be in milliseconds, so it is brought to seconds before it becomes a date.
    return revenuecat::dateFromEpochSeconds(RevenueCatChartMetricDecoder::normalizedEpoch(seconds));
}

// A flow chart without activity in the period reports zero rather than failing.
RevenueCatOverviewMetric emptyFlowMetric(const json& root, const json* measures,
                                         const QString& chartID, const QString& metricID,
                                         const QString& requestedCurrency) {
    // Name, unit and update time follow the same rules as for a metric with points. No point was
    // read, so there is nothing that could mark it incomplete.
    RevenueCatOverviewMetric metric;
    metric.id = metricID;
    metric.name = chartName(root, measures, chartID);
    metric.unit = chartUnit(root, measures, requestedCurrency);
    metric.value = 0;
    metric.lastUpdatedAt = lastComputed(root);
    metric.isIncomplete = false;
    return metric;
}

// The division keeps the milliseconds: 1'700'000'000'500 gives 1'700'000'000.5. An end date at the
// last millisecond of a day therefore still includes points in that last second.
std::optional<double> epochSeconds(const QDateTime& date) {
    if (!date.isValid()) {
        return std::nullopt;
    }
    return static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0;
}

}  // namespace

// These ids are also flow charts. Being a movement chart decides which series is read, being a
// flow chart decides that it is summed.
bool RevenueCatChartMetricDecoder::isMovementChart(const QString& chartID) {
    return chartID == u"mrr_movement" || chartID == u"actives_movement";
}

// A chart that matches neither this nor isLifetimeValueChart is read by its latest value, so a new
// chart whose values add up over time has to be listed here.
bool RevenueCatChartMetricDecoder::isFlowChart(const QString& chartID) {
    return chartID == u"customers_new" || chartID == u"actives_new" || isMovementChart(chartID);
}

// Matching here is not enough for the cohort reading: the answer must also have a "periods" list
// and points with a positive period. Otherwise the latest value is used.
bool RevenueCatChartMetricDecoder::isLifetimeValueChart(const QString& chartID) {
    return chartID == u"ltv_per_customer" || chartID == u"ltv_per_paying_customer";
}

std::optional<RevenueCatPeriodRevenue> RevenueCatChartMetricDecoder::decodeTotal(
    QByteArrayView body, const QString& requestedCurrency) {
    // With exceptions turned off, a body that cannot be parsed gives a discarded value, which is
    // not an object, so the next check covers both cases.
    const json root = json::parse(body.begin(), body.end(), nullptr, false);
    if (!root.is_object()) {
        return std::nullopt;
    }
    const auto summary = root.find("summary");
    if (summary == root.end() || !summary->is_object()) {
        return std::nullopt;
    }
    const auto total = summary->find("total");
    if (total == summary->end()) {
        return std::nullopt;
    }
    std::optional<double> value;
    if (total->is_object()) {
        // One number per measure; the revenue chart's own measure, or its only one.
        std::optional<double> only;
        // Entries that are not numbers are not counted. {"Revenue": 120.5, "Transactions": 8}
        // gives 120.5 by its key, {"Sales": 42, "Note": null} gives 42 as the sole number, and
        // {"A": 1, "B": 2} gives nothing, since neither can be preferred.
        int numbers = 0;
        for (auto it = total->begin(); it != total->end(); ++it) {
            const std::optional<double> number = numeric(&it.value());
            if (!number) {
                continue;
            }
            ++numbers;
            only = number;
            if (QString::fromStdString(it.key()).compare(QLatin1String("revenue"),
                                                         Qt::CaseInsensitive) == 0) {
                value = number;
            }
        }
        if (!value && numbers == 1) {
            value = only;
        }
    } else {
        value = numeric(&*total);
    }
    if (!value || !std::isfinite(*value)) {
        return std::nullopt;
    }
    QString currency = requestedCurrency.toUpper();
    // A currency named by the answer wins over the requested one, because the amount is stated in
    // it. An empty name is ignored.
    if (const auto named = root.find("yaxis_currency");
        named != root.end() && named->is_string() && !named->get<std::string>().empty()) {
        currency = QString::fromStdString(named->get<std::string>()).toUpper();
    }
    return RevenueCatPeriodRevenue{currency, *value};
}

// Accepts a JSON number or a number written as text. Null, blank text and text with anything
// besides the number give nothing, so callers can tell a missing value from zero.
std::optional<double> RevenueCatChartMetricDecoder::numeric(const nlohmann::json* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    if (value->is_number()) {
        return revenuecat::numberValue(*value);
    }
    if (!value->is_string()) {
        return std::nullopt;
    }
    // Surrounding spaces must go first, because parseDecimal refuses them.
    const QString trimmed = revenuecat::stringValue(*value).trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    const std::optional<double> parsed = parseDecimal(trimmed.toStdString());
    if (!parsed || !std::isfinite(*parsed)) {
        return std::nullopt;
    }
    return parsed;
}

// Fractions are cut toward zero, so 2.9 gives 2 and -0.5 gives 0. The upper limit is exclusive
// because 2^63 itself does not fit, while -2^63 does.
std::optional<std::int64_t> RevenueCatChartMetricDecoder::integer(const nlohmann::json* value) {
    const std::optional<double> number = numeric(value);
    if (!number) {
        return std::nullopt;
    }
    const double truncated = std::trunc(*number);
    // Outside the 64-bit range there is no index to give; the conversion would be undefined.
    if (truncated < -0x1p63 || truncated >= 0x1p63) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(truncated);
}

// A number is returned in whatever unit it was sent; callers pass the result through
// normalizedEpoch before comparing times.
std::optional<double> RevenueCatChartMetricDecoder::timestamp(const nlohmann::json* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    if (value->is_number()) {
        return revenuecat::numberValue(*value);
    }
    if (!value->is_string()) {
        return std::nullopt;
    }
    const QString text = revenuecat::stringValue(*value);
    // The text forms are tried in turn and the first that fits wins, ending with a bare day.
    if (auto seconds = revenuecat::parseInternetDateTime(text, false)) {
        return seconds;
    }
    if (auto seconds = revenuecat::parseInternetDateTime(text, true)) {
        return seconds;
    }
    if (auto seconds = revenuecat::parseUtcDateTime(text)) {
        return seconds;
    }
    return revenuecat::parseUtcDay(text);
}

// 1'700'000'000'000 is taken as milliseconds and gives 1'700'000'000, while 1'700'000'000 stays as
// it is. Points and period bounds can be compared only after this step.
double RevenueCatChartMetricDecoder::normalizedEpoch(double value) {
    // Charts give times in seconds or in milliseconds; no chart reaches the year 5138.
    return value > 100'000'000'000.0 ? value / 1000.0 : value;
}

// Three shapes are read. {"date": t, "value": [5, null, 7]} gives measures 0 and 2; [t, 5, 7] and
// [t, [5, 7]] both give measures 0 and 1. An element without a readable time gives no points.
std::vector<Point> RevenueCatChartMetricDecoder::parsePoints(const nlohmann::json& element) {
    std::vector<Point> points;
    if (element.is_object()) {
        static constexpr const char* timeKeys[] = {"cohort",       "timestamp",  "date",
                                                   "period_start", "start_date", "start_time"};
        const json* timeValue = nullptr;
        for (const char* key : timeKeys) {
            timeValue = rawMember(element, key);
            if (timeValue != nullptr) {
                break;  // the first present member decides, even when it is no time
            }
        }
        const std::optional<double> time = timestamp(timeValue);
        if (!time) {
            return points;
        }
        Point base;
        base.timestamp = normalizedEpoch(*time);
        base.incomplete = booleanValue(rawMember(element, "incomplete")).value_or(false);
        // Only the object shape carries a period and an incomplete mark. Points from arrays have
        // neither, so they cannot take part in the cohort reading.
        base.periodIndex = integer(rawMember(element, "period"));
        const json* value = rawMember(element, "value");
        if (value != nullptr && value->is_array()) {
            std::int64_t measure = 0;
            for (const json& entry : *value) {
                if (const auto number = numeric(&entry)) {
                    Point point = base;
                    point.measure = measure;
                    point.value = *number;
                    points.push_back(point);
                }
                // Counts unreadable entries too, so that a value's position keeps matching its
                // index in the "measures" list.
                ++measure;
            }
            return points;
        }
        const std::optional<double> number = numeric(value);
        if (!number) {
            return points;
        }
        base.value = *number;
        // A single value may name its measure. Without one it belongs to measure 0, the series
        // read for charts that are not movement charts.
        base.measure = integer(rawMember(element, "measure")).value_or(0);
        points.push_back(base);
        return points;
    }
    if (element.is_array() && element.size() >= 2) {
        const std::optional<double> time = timestamp(&element[0]);
        if (!time) {
            return points;
        }
        const double seconds = normalizedEpoch(*time);
        auto add = [&](const json& entry, std::int64_t measure) {
            if (const auto number = numeric(&entry)) {
                points.push_back(Point{seconds, measure, std::nullopt, *number, false});
            }
        };
        if (element[1].is_array()) {
            std::int64_t measure = 0;
            for (const json& entry : element[1]) {
                add(entry, measure++);
            }
        } else {
            for (std::size_t index = 1; index < element.size(); ++index) {
                // Position 0 holds the time, so the value at position 1 is measure 0.
                add(element[index], static_cast<std::int64_t>(index) - 1);
            }
        }
    }
    return points;
}

std::vector<Point> RevenueCatChartMetricDecoder::netMovementPoints(
    const std::vector<Point>& points) {
    // Keyed by time, so values of different measures at the same moment add up: 100 and -30 give
    // 70. The map also puts the net points in ascending order of time, whatever order they came
    // in.
    std::map<double, Point> groups;
    for (const Point& point : points) {
        // The zero point is inserted for the first value of a time; later values get the existing
        // group back and add to it.
        auto [slot, inserted] =
            groups.try_emplace(point.timestamp, Point{point.timestamp, 0, std::nullopt, 0, false});
        // An overflowing sum becomes infinite and is refused when the value is reduced.
        slot->second.value += point.value;
        // One incomplete part makes the whole net point incomplete.
        slot->second.incomplete = slot->second.incomplete || point.incomplete;
    }
    std::vector<Point> net;
    net.reserve(groups.size());
    for (auto& [time, point] : groups) {
        net.push_back(point);
    }
    return net;
}

std::expected<RevenueCatOverviewMetric, RevenueCatChartError> RevenueCatChartMetricDecoder::decode(
    QByteArrayView body, const QString& chartID, const QString& metricID,
    const QDateTime& startDate, const QDateTime& endDate, const QString& requestedCurrency) {
    const std::optional<double> startSeconds = epochSeconds(startDate);
    const std::optional<double> endSeconds = epochSeconds(endDate);
    const std::optional<json> root = revenuecat::parseJson(body);
    // Checked before the dates, so a body that is not JSON is reported as a parse error even when
    // the period is invalid too.
    if (!root) {
        return std::unexpected(RevenueCatChartParseError{});
    }
    if (!startSeconds || !endSeconds) {
        return std::unexpected(invalidResponse);
    }
    // A JSON access that throws because a member has an unexpected type becomes an error value, so
    // the exception does not reach the caller.
    try {
        return decodeRoot(*root, chartID, metricID, *startSeconds, *endSeconds, requestedCurrency);
    } catch (const nlohmann::json::exception&) {
        return std::unexpected(invalidResponse);
    }
}

namespace {

// The series the metric is read from: for a movement chart the measure named `metricID` or the
// one marked as the total (the net of all measures when neither is there), otherwise the first
// measure.
std::vector<Point> chosenSeries(const std::vector<Point>& points, const json* measures,
                                const QString& chartID, const QString& metricID) {
    std::vector<Point> series;
    if (!RevenueCatChartMetricDecoder::isMovementChart(chartID)) {
        for (const Point& point : points) {
            if (point.measure == 0) {
                series.push_back(point);
            }
        }
        return series;
    }
    std::optional<std::int64_t> chosen;
    if (measures != nullptr) {
        std::int64_t index = 0;
        for (const json& measure : *measures) {
            // The first measure that meets either condition wins: a total at index 0 is taken
            // before a matching id at index 2. An absent id or mark compares as unequal.
            if (textValue(rawMember(measure, "id")) == metricID ||
                booleanValue(rawMember(measure, "is_total")) == true) {
                chosen = index;
                break;
            }
            ++index;
        }
    }
    if (chosen) {
        for (const Point& point : points) {
            if (point.measure == *chosen) {
                series.push_back(point);
            }
        }
    }
    // Also reached when a measure was chosen but none of its values could be read, not just when
    // no measure matched.
    if (series.empty()) {
        series = RevenueCatChartMetricDecoder::netMovementPoints(points);
    }
    return series;
}

// The figure read from a series, the points it was read from, and the cohort period it belongs
// to, if any.
struct ChosenValue {
    double value = 0;
    // Points into the series held by decodeRoot, which must not change while this is in use.
    std::vector<const Point*> used;
    std::optional<QString> periodName;
};

// The latest value of the highest cohort period for a lifetime-value chart that names its
// periods, the sum over the period for a flow chart, the latest value up to the end otherwise.
ChosenValue chosenValue(const json& root, const QString& chartID, bool flow,
                        const std::vector<const Point*>& upToEnd,
                        const std::vector<const Point*>& inRange) {
    ChosenValue chosen;
    std::optional<std::int64_t> highestPeriod;
    const json* periods = rawMember(root, "periods");
    if (RevenueCatChartMetricDecoder::isLifetimeValueChart(chartID) && isArrayOfObjects(periods)) {
        for (const Point* point : upToEnd) {
            // Period 0 and negative periods do not count. With periods 0, 1, 3 and 3 the highest
            // is 3, and the later of its two points gives the value. Points after the end were
            // removed before, so they cannot raise the highest period.
            if (point->periodIndex && *point->periodIndex > 0 &&
                (!highestPeriod || *point->periodIndex > *highestPeriod)) {
                highestPeriod = point->periodIndex;
            }
        }
    }
    if (highestPeriod) {
        std::vector<const Point*> cohort;
        for (const Point* point : upToEnd) {
            if (point->periodIndex == highestPeriod) {
                cohort.push_back(point);
            }
        }
        // Not null: the highest period was taken from one of these same points, so the cohort
        // holds at least one.
        const Point* newest = latest(cohort);
        chosen.value = newest->value;
        chosen.used.push_back(newest);
        // The period is used as an index into "periods". When the list is too short, the value
        // stands and the metric goes without a period name.
        if (static_cast<std::uint64_t>(*highestPeriod) < periods->size()) {
            chosen.periodName = textValue(
                rawMember((*periods)[static_cast<std::size_t>(*highestPeriod)], "display_name"));
        }
    } else if (flow) {
        // The caller has already answered an empty range with zero, so at least one point is
        // summed.
        for (const Point* point : inRange) {
            chosen.value += point->value;
        }
        chosen.used = inRange;
    } else {
        // The newest point may lie before the start of the period: a stock value holds until the
        // next one replaces it. The caller makes sure the list is not empty.
        const Point* newest = latest(upToEnd);
        chosen.value = newest->value;
        chosen.used.push_back(newest);
    }
    return chosen;
}

}  // namespace

std::expected<RevenueCatOverviewMetric, RevenueCatChartError>
RevenueCatChartMetricDecoder::decodeRoot(const nlohmann::json& root, const QString& chartID,
                                         const QString& metricID, double startSeconds,
                                         double endSeconds, const QString& requestedCurrency) {
    const json* values = rawMember(root, "values");
    if (!root.is_object() || values == nullptr || !values->is_array()) {
        return std::unexpected(invalidResponse);
    }
    const json* measures = rawMember(root, "measures");
    // A malformed list is dropped as a whole instead of failing the answer. Name and unit then
    // come from the chart itself, and a movement chart falls back to its net.
    if (!isArrayOfObjects(measures)) {
        measures = nullptr;
    }
    const bool flow = isFlowChart(chartID);
    // An empty list means no activity for a flow chart, but leaves other charts without a value to
    // report.
    if (values->empty()) {
        if (flow) {
            return emptyFlowMetric(root, measures, chartID, metricID, requestedCurrency);
        }
        return std::unexpected(invalidResponse);
    }

    std::vector<Point> points;
    for (const json& element : *values) {
        std::vector<Point> parsed = parsePoints(element);
        points.insert(points.end(), parsed.begin(), parsed.end());
    }
    // Elements were sent but none could be read. This fails flow charts too, since a zero would
    // hide an answer that was not understood.
    if (points.empty()) {
        return std::unexpected(invalidResponse);
    }
    const std::vector<Point> series = chosenSeries(points, measures, chartID, metricID);
    if (series.empty()) {
        return std::unexpected(invalidResponse);
    }

    // Both lists point into the series, which is constant and so keeps its elements in place. The
    // start bounds only the list used for sums.
    std::vector<const Point*> upToEnd;
    std::vector<const Point*> inRange;
    for (const Point& point : series) {
        if (point.timestamp <= endSeconds) {
            upToEnd.push_back(&point);
            if (point.timestamp >= startSeconds) {
                inRange.push_back(&point);
            }
        }
    }
    // Must come before the next check: a flow chart whose points all lie after the end has both
    // lists empty and should give zero, not an error.
    if (flow && inRange.empty()) {
        return emptyFlowMetric(root, measures, chartID, metricID, requestedCurrency);
    }
    if (upToEnd.empty()) {
        return std::unexpected(invalidResponse);
    }

    const ChosenValue chosen = chosenValue(root, chartID, flow, upToEnd, inRange);
    // Every point is finite, but a sum of very large values can still overflow to infinity.
    if (!std::isfinite(chosen.value)) {
        return std::unexpected(invalidResponse);
    }

    RevenueCatOverviewMetric metric;
    metric.id = metricID;
    metric.name = chartName(root, measures, chartID);
    // The period name is added to the shown name and also kept in a field of its own. A chart
    // "LTV" with period "Month 6" becomes "LTV · Month 6".
    if (chosen.periodName) {
        metric.name += QStringLiteral(" \u00B7 ") + *chosen.periodName;
    }
    metric.unit = chartUnit(root, measures, requestedCurrency);
    metric.period = chosen.periodName;
    metric.value = chosen.value;
    metric.lastUpdatedAt = lastComputed(root);
    metric.isIncomplete = false;
    // Only the points behind the figure count, so an incomplete point outside the period or in
    // another cohort does not mark the metric.
    for (const Point* point : chosen.used) {
        metric.isIncomplete = metric.isIncomplete || point->incomplete;
    }
    return metric;
}

}  // namespace vk
