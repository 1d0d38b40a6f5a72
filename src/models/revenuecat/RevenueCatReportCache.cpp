#include "models/revenuecat/RevenueCatReportCache.h"

#include "platform/FutureContinuation.h"
#include "storage/CachedRevenueCatReport.h"
#include "storage/ReportingArchiveBackgroundSave.h"

#include <QStringList>

namespace vk {

RevenueCatReportCache::RevenueCatReportCache(RevenueCatReportingModel& model,
                                             std::optional<EncryptedReportingArchive> archive)
    : model_(model), archive_(std::move(archive)) {}

QString RevenueCatReportCache::archiveKey(StripeReportingPeriod period,
                                          const QString& currency) const {
    QString scope;
    if (model_.isShowingAllProjects_) {
        // The whole included set, projects that no longer exist included.
        scope = QStringLiteral("all:") +
                QStringList(model_.includedProjectIDs_.begin(), model_.includedProjectIDs_.end())
                    .join(QLatin1Char(','));
    } else {
        scope =
            QStringLiteral("project:") + model_.selectedProjectID_.value_or(QStringLiteral("none"));
    }
    return QStringLiteral("revenuecat.") + rawValue(period) + QLatin1Char('.') +
           currency.toUpper() + QLatin1Char('.') + scope;
}

// The record is read and opened on the keychain worker (opening needs the archive key from the
// keyring, and decoding a large report takes tens of milliseconds) and applied here, unless the
// scope it was read for is no longer the one shown. A refresh reads its tokens on the same worker
// after it, so nothing it fetches is overwritten by the saved copy.
QFuture<void> RevenueCatReportCache::restore() {
    if (!archive_) {
        return QtFuture::makeReadyFuture();
    }
    const EncryptedReportingArchive archive = *archive_;
    const QString key = archiveKey(model_.reportingPeriod_, model_.reportingCurrency_);
    const std::uint64_t ticket = ++restoreTicket_;
    QFuture<std::optional<CachedRevenueCatReport>> loaded =
        model_.tokenStore_.worker()->start([archive, key] {
            auto record = archive.load<CachedRevenueCatReport>(key);
            // A damaged or unreadable record shows nothing; the first refresh fills the model.
            return record && *record ? std::optional<CachedRevenueCatReport>(std::move(**record))
                                     : std::nullopt;
        });
    // The model as context: the record is dropped when the model is gone by the time it arrives.
    // The cache lives as long as the model.
    return whenFinished(
        std::move(loaded), &model_,
        [this, key, ticket](std::optional<CachedRevenueCatReport> record) {
            if (record && ticket == restoreTicket_ &&
                key == archiveKey(model_.reportingPeriod_, model_.reportingCurrency_)) {
                Batch batch(&model_);
                apply(*record);
            }
        });
}

void RevenueCatReportCache::apply(const CachedRevenueCatReport& record) {
    RevenueCatReportingModel& m = model_;
    const std::optional<StripeReportingPeriod> period =
        stripeReportingPeriodFromRawValue(record.period);
    if ((record.schemaVersion != 1 && record.schemaVersion != 2) || period != m.reportingPeriod_ ||
        record.currency.toUpper() != m.reportingCurrency_.toUpper()) {
        return;
    }

    std::vector<RevenueCatProject> projects;
    projects.reserve(record.projects.size());
    for (const CachedRevenueCatReport::Project& project : record.projects) {
        projects.push_back(project.model());
    }
    m.assign(m.projects_, std::move(projects));
    m.reconcileProjectPreferences();
    if (!m.selectedProjectID_ || !m.hasProject(*m.selectedProjectID_)) {
        const std::vector<RevenueCatProject> shown = m.visibleProjects();
        std::optional<QString> first;
        if (!shown.empty()) {
            first = shown.front().id;
        } else if (!m.projects_.empty()) {
            first = m.projects_.front().id;
        }
        m.setSelectedProjectID(first);
    }
    // A report of another selection or scope gives only its project list.
    if (record.selectedProjectID != m.selectedProjectID_ ||
        record.metricScopeKey != m.metricScopeKey(m.reportingPeriod_, m.reportingCurrency_)) {
        return;
    }

    RevenueCatReportingModel::ProjectMetricMap metrics;
    for (const auto& [projectID, list] : record.metricsByProjectID) {
        RevenueCatReportingModel::MetricMap projectMetrics;
        for (const CachedRevenueCatReport::Metric& metric : list) {
            // The writer never repeats an identifier; should a record do so, the first stays.
            projectMetrics.try_emplace(metric.id, metric.model());
        }
        metrics.insert_or_assign(projectID, std::move(projectMetrics));
    }
    m.assign(m.metricsByProjectID_, std::move(metrics));
    RevenueCatReportingModel::MetricMap selectedMetrics;
    if (m.selectedProjectID_) {
        const auto found = m.metricsByProjectID_.find(*m.selectedProjectID_);
        if (found != m.metricsByProjectID_.end()) {
            selectedMetrics = found->second;
        }
    }
    m.assign(m.metrics_, std::move(selectedMetrics));
    RevenueCatReportingModel::RevenueMap revenue;
    for (const auto& [projectID, value] : record.revenueByProjectID) {
        revenue.insert_or_assign(projectID, value.model());
    }
    m.assign(m.revenueByProjectID_, std::move(revenue));
    std::optional<RevenueCatPeriodRevenue> selectedRevenue;
    if (m.selectedProjectID_) {
        const auto found = m.revenueByProjectID_.find(*m.selectedProjectID_);
        if (found != m.revenueByProjectID_.end()) {
            selectedRevenue = found->second;
        }
    }
    m.assign(m.revenue_, std::move(selectedRevenue));
    m.assign(m.metricFailuresByProjectID_,
             RevenueCatReportingModel::TextMap(record.metricFailuresByProjectID));
    m.assign(m.revenueFailuresByProjectID_,
             RevenueCatReportingModel::TextMap(record.revenueFailuresByProjectID));
    m.assign(m.currency_, std::optional<QString>(record.currency));
    m.loadedPeriod_ = period;
    m.loadedCurrency_ = record.currency;
    m.loadedProjectID_ = record.selectedProjectID;
    m.loadedMetricScopeKey_ = record.metricScopeKey;
    m.loadedMetricPeriod_ = period;
    m.loadedMetricCurrency_ = record.currency;
    m.assign(m.includedRevenueLoadedPeriod_, period);
    m.assign(m.includedRevenueLoadedCurrency_, std::optional<QString>(record.currency));
    m.assign(m.lastUpdated_, std::optional<QDateTime>(record.updatedAt));
    m.assign(m.message_, std::optional<QString>(RevenueCatReportingModel::savedDataMessage));
}

void RevenueCatReportCache::persist() {
    if (!archive_) {
        return;
    }
    const RevenueCatReportingModel& m = model_;
    CachedRevenueCatReport::Source source;
    source.projects = m.projects_;
    source.metricsByProjectID = m.metricsByProjectID_;
    source.revenueByProjectID = m.revenueByProjectID_;
    source.period = m.reportingPeriod_;
    source.currency = m.reportingCurrency_;
    source.selectedProjectID = m.selectedProjectID_;
    source.metricScopeKey = m.loadedMetricScopeKey_.value_or(
        m.metricScopeKey(m.reportingPeriod_, m.reportingCurrency_));
    source.metricFailuresByProjectID = m.metricFailuresByProjectID_;
    source.revenueFailuresByProjectID = m.revenueFailuresByProjectID_;
    source.updatedAt = m.lastUpdated_.value_or(m.clock_->now());
    // The model is the save's receiver: the answer is dropped once it is gone, and the cache
    // lives as long as it.
    vk::saveInBackground(
        *m.tokenStore_.worker(), *archive_, CachedRevenueCatReport::build(source),
        archiveKey(m.reportingPeriod_, m.reportingCurrency_), &model_, [this](bool saved) {
            if (saved) {
                return;
            }
            // The figures stay on screen; only the offline copy is missing.
            RevenueCatReportingModel& model = model_;
            model.assign(model.message_,
                         std::optional<QString>(
                             model.message_ ? *model.message_ + QLatin1Char(' ') +
                                                  RevenueCatReportingModel::saveFailedMessage
                                            : RevenueCatReportingModel::saveFailedMessage));
        });
}

}  // namespace vk
