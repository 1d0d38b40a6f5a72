// What the metric cards read: the selected project's metrics, each included project's value, the
// combined value where adding is sound (RevenueCatReportingFigures), failure sentences and chart
// support codes.

#include "models/revenuecat/RevenueCatReportingModel.h"

#include "models/revenuecat/RevenueCatMetricLoader.h"

#include <algorithm>

namespace vk {

// Answers the metric questions of the views without computing here: each call passes state_ and
// its arguments on to Figures, so the rules for choosing and adding values live there and not in
// the model. The chart support code is the exception, as it comes from the metric loader and needs
// no model state.
QString RevenueCatReportingModel::chartSupportCode(const QString& metricID,
                                                   const QString& category) {
    return RevenueCatMetricLoader::chartSupportCode(metricID, category);
}

using Figures = RevenueCatReportingFigures;

QStringList RevenueCatReportingModel::metricScopeProjectIDs() const {
    return Figures::metricScopeProjectIDs(state_);
}

// This key ties figures to the scope they were loaded for. The refresh compares it with the loaded
// and requested keys, and applyCachedReport() takes only the project list from a record whose key
// differs, so a change to its format leaves saved figures unused until the next load.
QString RevenueCatReportingModel::metricScopeKey(StripeReportingPeriod period,
                                                 const QString& currency) const {
    return Figures::metricScopeKey(state_, period, currency);
}

bool RevenueCatReportingModel::includedMetricScopeIsCurrent() const {
    return Figures::includedMetricScopeIsCurrent(state_);
}

std::optional<RevenueCatOverviewMetric> RevenueCatReportingModel::metricValue(
    const QStringList& ids) const {
    return Figures::metricValue(state_, ids);
}

std::vector<RevenueCatProjectMetricValue> RevenueCatReportingModel::includedProjectMetricValues(
    const QStringList& ids) const {
    return Figures::includedProjectMetricValues(state_, ids);
}

std::optional<RevenueCatOverviewMetric> RevenueCatReportingModel::aggregateIncludedMetric(
    const QStringList& ids) const {
    return Figures::aggregateIncludedMetric(state_, ids);
}

std::optional<QString> RevenueCatReportingModel::includedMetricFailureMessage(
    const QStringList& ids) const {
    return Figures::includedMetricFailureMessage(state_, ids);
}

QStringList RevenueCatReportingModel::includedMetricFailureCodes(const QStringList& ids) const {
    return Figures::includedMetricFailureCodes(state_, ids);
}

}  // namespace vk
