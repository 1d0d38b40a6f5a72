// What the metric cards read: the selected project's metrics, each included project's value, the
// combined value where adding is sound (RevenueCatReportingFigures), failure sentences and chart
// support codes.

#include "models/revenuecat/RevenueCatReportingModel.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace vk {

namespace {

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

using Figures = RevenueCatReportingFigures;

QStringList RevenueCatReportingModel::metricScopeProjectIDs() const {
    return Figures::metricScopeProjectIDs(state_);
}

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
