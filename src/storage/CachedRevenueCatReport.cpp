/*
 * Turns a loaded RevenueCat report into a form that can be stored as JSON and reads it back.
 * build() copies the source into the record, converting projects, metrics and revenues through
 * their from() functions, and toJson() writes the result. fromJson() goes the other way and checks
 * the version before the fields; model() then turns single nested values back into the
 * application's types. Reading stops at the first failure and returns an error naming the record
 * and key, never a partly filled report.
 */
#include "storage/CachedRevenueCatReport.h"

#include <algorithm>

#include "storage/CachedRecordJson.h"

namespace vk {

using namespace cachedjson;

namespace {

// These names go into error details, joined to the key by a dot, as in
// "CachedRevenueCatReport.Metric.unit". They do not appear in the stored JSON.
constexpr const char* reportRecord = "CachedRevenueCatReport";
constexpr const char* projectRecord = "CachedRevenueCatReport.Project";
constexpr const char* metricRecord = "CachedRevenueCatReport.Metric";
constexpr const char* revenueRecord = "CachedRevenueCatReport.Revenue";

// The lambda picks the text overload of toJson, since the name of an overloaded function cannot be
// passed to a template by itself.
Json textMapJson(const std::map<QString, QString>& map) {
    return encodeMap(map, [](const QString& text) { return cachedjson::toJson(text); });
}

// Gives the metric list a decoder of its own, so that readMapOr can use it for each value of a map
// whose values are lists. The first metric that fails thus fails its list, then the map, then the
// report.
Result<std::vector<CachedRevenueCatReport::Metric>> decodeMetricList(const Json& value) {
    return decodeList<CachedRevenueCatReport::Metric>(value,
                                                      &CachedRevenueCatReport::Metric::fromJson);
}

}  // namespace

// Project

CachedRevenueCatReport::Project CachedRevenueCatReport::Project::from(
    const RevenueCatProject& project) {
    // Copies field by field, as model() does in the other direction. A field added to one of them
    // has to be added to the other and to both JSON functions, or it is lost on the way through
    // the cache.
    return Project{.id = project.id, .name = project.name};
}

RevenueCatProject CachedRevenueCatReport::Project::model() const {
    return RevenueCatProject{.id = id, .name = name};
}

auto CachedRevenueCatReport::Project::fromJson(const nlohmann::json& object)
    -> std::expected<Project, ReportingArchiveError> {
    // The "(object)" in the detail stands where a key would be and says that the value as a whole
    // had the wrong type.
    if (!object.is_object()) {
        return std::unexpected(invalid(projectRecord, "(object)"));
    }
    Project project;
    if (!readRequired(object, "id", project.id)) {
        return std::unexpected(invalid(projectRecord, "id"));
    }
    if (!readRequired(object, "name", project.name)) {
        return std::unexpected(invalid(projectRecord, "name"));
    }
    return project;
}

// The member's own name hides the namespace's toJson functions here, hence the cachedjson::
// prefix.
nlohmann::json CachedRevenueCatReport::Project::toJson() const {
    return Json{{"id", cachedjson::toJson(id)}, {"name", cachedjson::toJson(name)}};
}

// Metric

CachedRevenueCatReport::Metric CachedRevenueCatReport::Metric::from(
    const RevenueCatOverviewMetric& metric) {
    return Metric{
        .id = metric.id,
        .name = metric.name,
        .unit = metric.unit,
        .period = metric.period,
        .value = metric.value,
        .lastUpdatedAt = metric.lastUpdatedAt,
        .isIncomplete = metric.isIncomplete,
    };
}

RevenueCatOverviewMetric CachedRevenueCatReport::Metric::model() const {
    // Both optionals are carried over as they are, so a metric without a period or update time
    // comes back without one.
    return RevenueCatOverviewMetric{
        .id = id,
        .name = name,
        .unit = unit,
        .period = period,
        .value = value,
        .lastUpdatedAt = lastUpdatedAt,
        .isIncomplete = isIncomplete,
    };
}

auto CachedRevenueCatReport::Metric::fromJson(const nlohmann::json& object)
    -> std::expected<Metric, ReportingArchiveError> {
    if (!object.is_object()) {
        return std::unexpected(invalid(metricRecord, "(object)"));
    }
    Metric metric;
    // Returns only the error side; it converts to this function's result type at each return.
    const auto fail = [](const char* key) { return std::unexpected(invalid(metricRecord, key)); };
    if (!readRequired(object, "id", metric.id)) {
        return fail("id");
    }
    if (!readRequired(object, "name", metric.name)) {
        return fail("name");
    }
    if (!readRequired(object, "unit", metric.unit)) {
        return fail("unit");
    }
    // A missing period is accepted and stays empty, but one of the wrong type fails the metric.
    // The same goes for lastUpdatedAt.
    if (!readOptional(object, "period", metric.period)) {
        return fail("period");
    }
    if (!readRequired(object, "value", metric.value)) {
        return fail("value");
    }
    if (!readOptional(object, "lastUpdatedAt", metric.lastUpdatedAt)) {
        return fail("lastUpdatedAt");
    }
    // There is no default for this flag: a stored metric that does not say whether it is complete
    // is rejected, not taken as complete.
    if (!readRequired(object, "isIncomplete", metric.isIncomplete)) {
        return fail("isIncomplete");
    }
    return metric;
}

nlohmann::json CachedRevenueCatReport::Metric::toJson() const {
    Json object{
        {"id", cachedjson::toJson(id)},     {"name", cachedjson::toJson(name)},
        {"unit", cachedjson::toJson(unit)}, {"value", value},
        {"isIncomplete", isIncomplete},
    };
    // The optional keys are added only when set. readOptional takes the missing key as an empty
    // value, so the metric reads back as it was.
    if (period) {
        object["period"] = cachedjson::toJson(*period);
    }
    if (lastUpdatedAt) {
        object["lastUpdatedAt"] = cachedjson::toJson(*lastUpdatedAt);
    }
    return object;
}

// Revenue

CachedRevenueCatReport::Revenue CachedRevenueCatReport::Revenue::from(
    const RevenueCatPeriodRevenue& revenue) {
    // The value is stored next to its currency, because it means nothing without it. fromJson
    // therefore requires both keys.
    return Revenue{.currency = revenue.currency, .value = revenue.value};
}

RevenueCatPeriodRevenue CachedRevenueCatReport::Revenue::model() const {
    return RevenueCatPeriodRevenue{.currency = currency, .value = value};
}

auto CachedRevenueCatReport::Revenue::fromJson(const nlohmann::json& object)
    -> std::expected<Revenue, ReportingArchiveError> {
    if (!object.is_object()) {
        return std::unexpected(invalid(revenueRecord, "(object)"));
    }
    Revenue revenue;
    if (!readRequired(object, "currency", revenue.currency)) {
        return std::unexpected(invalid(revenueRecord, "currency"));
    }
    if (!readRequired(object, "value", revenue.value)) {
        return std::unexpected(invalid(revenueRecord, "value"));
    }
    return revenue;
}

nlohmann::json CachedRevenueCatReport::Revenue::toJson() const {
    return Json{{"currency", cachedjson::toJson(currency)}, {"value", value}};
}

// Report

CachedRevenueCatReport CachedRevenueCatReport::build(const Source& source) {
    CachedRevenueCatReport report;
    report.schemaVersion = currentSchemaVersion;
    report.projects.reserve(source.projects.size());
    for (const RevenueCatProject& project : source.projects) {
        report.projects.push_back(Project::from(project));
    }
    for (const auto& [projectID, metrics] : source.metricsByProjectID) {
        std::vector<Metric> list;
        list.reserve(metrics.size());
        for (const auto& [metricKey, metric] : metrics) {
            // Two entries with the same metric identifier both stay in the list. The sort is
            // stable, so they keep the order in which the source map gave them. QString's "<"
            // compares code units, which puts "Z" before "a".
            list.push_back(Metric::from(metric));
        }
        // The inner keys are not stored; the order is the metric identifiers' text order.
        std::ranges::stable_sort(
            list, [](const Metric& left, const Metric& right) { return left.id < right.id; });
        report.metricsByProjectID.emplace(projectID, std::move(list));
    }
    for (const auto& [projectID, revenue] : source.revenueByProjectID) {
        report.revenueByProjectID.emplace(projectID, Revenue::from(revenue));
    }
    // The period is stored by its raw value, not as the source's own type. Reading it back does
    // not check here that it names a known period, so code that converts it must handle other
    // values.
    report.period = rawValue(source.period);
    report.currency = source.currency;
    report.selectedProjectID = source.selectedProjectID;
    report.metricScopeKey = source.metricScopeKey;
    // Failures are kept beside the figures under the same kind of key, the project identifier, so
    // a restored report still tells a project that failed to load from one without data.
    report.metricFailuresByProjectID = source.metricFailuresByProjectID;
    report.revenueFailuresByProjectID = source.revenueFailuresByProjectID;
    report.updatedAt = source.updatedAt;
    return report;
}

std::expected<CachedRevenueCatReport, ReportingArchiveError> CachedRevenueCatReport::fromJson(
    const nlohmann::json& object) {
    if (!object.is_object()) {
        return std::unexpected(invalid(reportRecord, "(object)"));
    }
    // This comes before the fields are read, so a record with an unknown version is reported as
    // unsupported and not as lacking some key.
    if (auto version = checkCachedReportVersion(object, reportRecord); !version) {
        return std::unexpected(version.error());
    }

    CachedRevenueCatReport report;
    // The stored number is not kept. A record with version 1, or with none, is held as the current
    // version from here on, and toJson() writes it back as such.
    report.schemaVersion = currentSchemaVersion;
    // Set before reading because readOr leaves the field alone when the key is missing. A report
    // without a date then counts as very old, not as having an invalid date.
    report.updatedAt = distantPast();
    const auto fail = [](const char* key) { return std::unexpected(invalid(reportRecord, key)); };

    // Each step either leaves its field at the default or fails the whole record.
    if (auto read =
            readListOr(object, reportRecord, "projects", &Project::fromJson, report.projects);
        !read) {
        return std::unexpected(read.error());
    }
    if (auto read = readMapOr(object, reportRecord, "metricsByProjectID", decodeMetricList,
                              report.metricsByProjectID);
        !read) {
        return std::unexpected(read.error());
    }
    if (auto read = readMapOr(object, reportRecord, "revenueByProjectID", &Revenue::fromJson,
                              report.revenueByProjectID);
        !read) {
        return std::unexpected(read.error());
    }
    // Period and currency have no default, so a report without either is refused: its figures
    // could not be matched to a time span or a currency.
    if (!readRequired(object, "period", report.period)) {
        return fail("period");
    }
    if (!readRequired(object, "currency", report.currency)) {
        return fail("currency");
    }
    if (!readOptional(object, "selectedProjectID", report.selectedProjectID)) {
        return fail("selectedProjectID");
    }
    if (!readOr(object, "metricScopeKey", report.metricScopeKey)) {
        return fail("metricScopeKey");
    }
    // The template argument is spelled out because a decoder passed as a function pointer gives
    // nothing to deduce it from. An entry that is not text fails the whole report.
    if (auto read = readMapOr(object, reportRecord, "metricFailuresByProjectID",
                              &decodeValue<QString>, report.metricFailuresByProjectID);
        !read) {
        return std::unexpected(read.error());
    }
    if (auto read = readMapOr(object, reportRecord, "revenueFailuresByProjectID",
                              &decodeValue<QString>, report.revenueFailuresByProjectID);
        !read) {
        return std::unexpected(read.error());
    }
    if (!readOr(object, "updatedAt", report.updatedAt)) {
        return fail("updatedAt");
    }
    return report;
}

// Nested values write themselves through their own toJson(), so each key name has to match the one
// its fromJson() reads.
nlohmann::json CachedRevenueCatReport::toJson() const {
    Json object{
        {"schemaVersion", schemaVersion},
        {"projects", encodeList(projects, [](const Project& project) { return project.toJson(); })},
        {"metricsByProjectID", encodeMap(metricsByProjectID,
                                         [](const std::vector<Metric>& metrics) {
                                             // The result is a map of lists: two metrics of
                                             // project "p1" become {"p1": [{...}, {...}]}, in the
                                             // order build() sorted them.
                                             return encodeList(metrics, [](const Metric& metric) {
                                                 return metric.toJson();
                                             });
                                         })},
        {"revenueByProjectID",
         encodeMap(revenueByProjectID, [](const Revenue& revenue) { return revenue.toJson(); })},
        {"period", cachedjson::toJson(period)},
        {"currency", cachedjson::toJson(currency)},
        {"metricScopeKey", cachedjson::toJson(metricScopeKey)},
        {"metricFailuresByProjectID", textMapJson(metricFailuresByProjectID)},
        {"revenueFailuresByProjectID", textMapJson(revenueFailuresByProjectID)},
        {"updatedAt", cachedjson::toJson(updatedAt)},
    };
    // With no project selected the key is left out, and fromJson() reads the missing key as no
    // selection.
    if (selectedProjectID) {
        object["selectedProjectID"] = cachedjson::toJson(*selectedProjectID);
    }
    return object;
}

}  // namespace vk
