// What the metric cards read: the selected project's metrics, each included project's value, the
// combined value where adding is sound, failure sentences and chart support codes.

#include "models/revenuecat/RevenueCatMetricAggregation.h"
#include "models/revenuecat/RevenueCatReportingModel.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace vk {

namespace {

bool containsAny(const QStringList& ids, std::initializer_list<const char*> wanted) {
    return std::any_of(wanted.begin(), wanted.end(),
                       [&ids](const char* id) { return ids.contains(QString::fromLatin1(id)); });
}

bool isAsciiAlphanumeric(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9');
}

// Upper-cased, every user-perceived character other than one ASCII letter or digit replaced by
// "_", runs of "_" collapsed and "_" trimmed at both ends. "e" with a combining accent is one
// character, and not an ASCII one.
QString supportToken(const QString& text) {
    const QString upper = text.toUpper();
    QString token;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, upper);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        const QStringView cluster = QStringView(upper).mid(start, end - start);
        start = end;
        if (cluster.size() == 1 && isAsciiAlphanumeric(cluster.front())) {
            token.append(cluster.front());
        } else if (!token.endsWith(QLatin1Char('_'))) {
            token.append(QLatin1Char('_'));
        }
    }
    while (token.startsWith(QLatin1Char('_'))) {
        token.remove(0, 1);
    }
    while (token.endsWith(QLatin1Char('_'))) {
        token.chop(1);
    }
    return token;
}

}  // namespace

QString RevenueCatReportingModel::chartSupportCode(const QString& metricID,
                                                   const QString& category) {
    return QStringLiteral("VK-RC-CHART-") + supportToken(metricID) + QLatin1Char('-') +
           supportToken(category);
}

QStringList RevenueCatReportingModel::metricScopeProjectIDs() const {
    QStringList ids;
    if (isShowingAllProjects_) {
        for (const RevenueCatProject& project : includedProjects()) {
            ids.append(project.id);
        }
        ids.sort();
    } else if (selectedProjectID_) {
        ids.append(*selectedProjectID_);
    }
    return ids;
}

QString RevenueCatReportingModel::metricScopeKey(StripeReportingPeriod period,
                                                 const QString& currency) const {
    return (isShowingAllProjects_ ? QStringLiteral("all") : QStringLiteral("selected")) +
           QLatin1Char('|') + rawValue(period) + QLatin1Char('|') + currency.toUpper() +
           QLatin1Char('|') + metricScopeProjectIDs().join(QLatin1Char(','));
}

bool RevenueCatReportingModel::includedMetricScopeIsCurrent() const {
    return loadedMetricPeriod_ == reportingPeriod_ &&
           loadedMetricCurrency_ == reportingCurrency_.toUpper() &&
           loadedMetricScopeKey_ == metricScopeKey(reportingPeriod_, reportingCurrency_);
}

namespace {

// A project whose load failed serves only the metrics whose charts did not fail, and none at all
// when its failure left no chart codes (the overview failed while every chart loaded).
bool metricIsUsable(const RevenueCatReportingModel& model, const QString& projectID,
                    const QStringList& ids) {
    if (!model.metricFailuresByProjectID().contains(projectID)) {
        return true;
    }
    const auto codes = model.chartFailureCodesByProjectID().find(projectID);
    if (codes == model.chartFailureCodesByProjectID().end() || codes->second.empty()) {
        return false;
    }
    return std::none_of(ids.begin(), ids.end(),
                        [&codes](const QString& id) { return codes->second.contains(id); });
}

}  // namespace

std::optional<RevenueCatOverviewMetric> RevenueCatReportingModel::metricValue(
    const QStringList& ids) const {
    if (!selectedProjectID_ || !visibleProjectIDs_.contains(*selectedProjectID_)) {
        return std::nullopt;
    }
    if (!metricIsUsable(*this, *selectedProjectID_, ids)) {
        return std::nullopt;
    }
    for (const QString& id : ids) {
        const auto found = metrics_.find(id);
        if (found != metrics_.end()) {
            return found->second;
        }
    }
    return std::nullopt;
}

std::vector<RevenueCatProjectMetricValue> RevenueCatReportingModel::includedProjectMetricValues(
    const QStringList& ids) const {
    std::vector<RevenueCatProjectMetricValue> values;
    if (!includedMetricScopeIsCurrent()) {
        return values;
    }
    for (const RevenueCatProject& project : includedProjects()) {
        if (!metricIsUsable(*this, project.id, ids)) {
            continue;
        }
        const auto projectMetrics = metricsByProjectID_.find(project.id);
        if (projectMetrics == metricsByProjectID_.end()) {
            continue;
        }
        for (const QString& id : ids) {
            const auto found = projectMetrics->second.find(id);
            if (found != projectMetrics->second.end()) {
                values.push_back(
                    RevenueCatProjectMetricValue{project.id, project.name, found->second});
                break;
            }
        }
    }
    return values;
}

std::optional<RevenueCatOverviewMetric> RevenueCatReportingModel::aggregateIncludedMetric(
    const QStringList& ids) const {
    const std::vector<RevenueCatProject> included = includedProjects();
    if (!includedMetricScopeIsCurrent() || !RevenueCatMetricAggregation::isAdditive(ids) ||
        included.empty()) {
        return std::nullopt;
    }
    if (included.size() >= 2) {
        // New customers are people, not subscriptions: the same person may be new in two
        // projects, so no overlap check can make their sum sound.
        if (containsAny(ids, {"customers_new", "new_customers"})) {
            return std::nullopt;
        }
        // Everything else that is additive (subscriptions, and revenue, which they pay) may
        // count one subscription twice unless the projects are known to share none.
        if (includedProjectsHaveUniqueBillingSubscriptions() != true) {
            return std::nullopt;
        }
    }
    const std::vector<RevenueCatProjectMetricValue> values = includedProjectMetricValues(ids);
    if (values.size() != included.size()) {
        return std::nullopt;
    }
    std::vector<RevenueCatOverviewMetric> metrics;
    metrics.reserve(values.size());
    for (const RevenueCatProjectMetricValue& value : values) {
        metrics.push_back(value.metric);
    }
    return RevenueCatMetricAggregation::sum(metrics, ids.front());
}

std::optional<QString> RevenueCatReportingModel::includedMetricFailureMessage(
    const QStringList& ids) const {
    if (!isShowingAllProjects_) {
        return message_;
    }
    const std::vector<RevenueCatProject> included = includedProjects();
    if (included.size() >= 2 && RevenueCatMetricAggregation::isSubscriptionBased(ids)) {
        const std::optional<bool> unique = includedProjectsHaveUniqueBillingSubscriptions();
        if (!unique) {
            return QStringLiteral(
                "RevenueCat did not return complete subscription identifiers for every included "
                "project, so the combined metric cannot be verified.");
        }
        if (!*unique) {
            return QStringLiteral(
                "A subscription appears in more than one included RevenueCat project. The "
                "combined metric is hidden to avoid counting it twice.");
        }
    }
    const std::vector<RevenueCatProjectMetricValue> values = includedProjectMetricValues(ids);
    QStringList failedNames;
    bool anyMissing = false;
    for (const RevenueCatProject& project : included) {
        const bool hasValue =
            std::any_of(values.begin(), values.end(),
                        [&project](const auto& value) { return value.projectID == project.id; });
        if (hasValue) {
            continue;
        }
        anyMissing = true;
        if (metricFailuresByProjectID_.contains(project.id)) {
            failedNames.append(project.name);
        }
    }
    if (!anyMissing) {
        return std::nullopt;
    }
    if (failedNames.isEmpty()) {
        return QStringLiteral("RevenueCat did not return this metric for every included project.");
    }
    return QStringLiteral("Metric unavailable for included projects: ") +
           failedNames.join(QStringLiteral(", ")) + QLatin1Char('.');
}

QStringList RevenueCatReportingModel::includedMetricFailureCodes(const QStringList& ids) const {
    QStringList scope;
    if (isShowingAllProjects_) {
        for (const RevenueCatProject& project : includedProjects()) {
            scope.append(project.id);
        }
    } else if (selectedProjectID_) {
        scope.append(*selectedProjectID_);
    }
    std::set<QString> codes;
    for (const QString& projectID : scope) {
        const auto projectCodes = chartFailureCodesByProjectID_.find(projectID);
        if (projectCodes == chartFailureCodesByProjectID_.end()) {
            continue;
        }
        for (const QString& id : ids) {
            const auto code = projectCodes->second.find(id);
            if (code != projectCodes->second.end()) {
                codes.insert(code->second);
            }
        }
    }
    return QStringList(codes.begin(), codes.end());
}

}  // namespace vk
