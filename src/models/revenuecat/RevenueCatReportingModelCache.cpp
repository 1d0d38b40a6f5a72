// The last report of each period, currency and scope, kept in the encrypted archive so that the
// figures are on screen at start-up before the network answers.

#include "models/revenuecat/RevenueCatReportingModel.h"

#include "storage/CachedRevenueCatReport.h"
#include "storage/ReportingArchiveBackgroundSave.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStringList>

namespace vk {

QString RevenueCatReportingModel::archiveKey(StripeReportingPeriod period,
                                             const QString& currency) const {
    QString scope;
    if (isShowingAllProjects_) {
        // The whole included set, projects that no longer exist included.
        scope = QStringLiteral("all:") +
                QStringList(includedProjectIDs_.begin(), includedProjectIDs_.end())
                    .join(QLatin1Char(','));
    } else {
        scope = QStringLiteral("project:") + selectedProjectID_.value_or(QStringLiteral("none"));
    }
    return QStringLiteral("revenuecat.") + rawValue(period) + QLatin1Char('.') +
           currency.toUpper() + QLatin1Char('.') + scope;
}

// The record is read and opened on the keychain worker (opening needs the archive key from the
// keyring, and decoding a large report takes tens of milliseconds) and applied here, unless the
// scope it was read for is no longer the one shown. A refresh reads its tokens on the same worker
// after it, so nothing it fetches is overwritten by the saved copy.
QFuture<void> RevenueCatReportingModel::restoreCachedReport() {
    if (!reportingArchive_) {
        return QtFuture::makeReadyFuture();
    }
    const EncryptedReportingArchive archive = *reportingArchive_;
    const QString key = archiveKey(reportingPeriod_, reportingCurrency_);
    const std::uint64_t ticket = ++restoreTicket_;
    return tokenStore_.worker()
        ->start([archive, key] {
            auto loaded = archive.load<CachedRevenueCatReport>(key);
            // A damaged or unreadable record shows nothing; the first refresh fills the model.
            return loaded && *loaded ? std::optional<CachedRevenueCatReport>(std::move(**loaded))
                                     : std::nullopt;
        })
        // The application object as context: the model may be gone when the record arrives.
        .then(QCoreApplication::instance(),
              [self = QPointer(this), key, ticket](std::optional<CachedRevenueCatReport> record) {
                  if (self && record && ticket == self->restoreTicket_ &&
                      key == self->archiveKey(self->reportingPeriod_, self->reportingCurrency_)) {
                      Batch batch(self.data());
                      self->applyCachedReport(*record);
                  }
              });
}

void RevenueCatReportingModel::applyCachedReport(const CachedRevenueCatReport& record) {
    const std::optional<StripeReportingPeriod> period =
        stripeReportingPeriodFromRawValue(record.period);
    if ((record.schemaVersion != 1 && record.schemaVersion != 2) || period != reportingPeriod_ ||
        record.currency.toUpper() != reportingCurrency_.toUpper()) {
        return;
    }

    std::vector<RevenueCatProject> projects;
    projects.reserve(record.projects.size());
    for (const CachedRevenueCatReport::Project& project : record.projects) {
        projects.push_back(project.model());
    }
    assign(projects_, std::move(projects));
    reconcileProjectPreferences();
    if (!selectedProjectID_ || !hasProject(*selectedProjectID_)) {
        const std::vector<RevenueCatProject> shown = visibleProjects();
        std::optional<QString> first;
        if (!shown.empty()) {
            first = shown.front().id;
        } else if (!projects_.empty()) {
            first = projects_.front().id;
        }
        setSelectedProjectID(first);
    }
    // A report of another selection or scope gives only its project list.
    if (record.selectedProjectID != selectedProjectID_ ||
        record.metricScopeKey != metricScopeKey(reportingPeriod_, reportingCurrency_)) {
        return;
    }

    ProjectMetricMap metrics;
    for (const auto& [projectID, list] : record.metricsByProjectID) {
        MetricMap projectMetrics;
        for (const CachedRevenueCatReport::Metric& metric : list) {
            // The writer never repeats an identifier; should a record do so, the first stays.
            projectMetrics.try_emplace(metric.id, metric.model());
        }
        metrics.insert_or_assign(projectID, std::move(projectMetrics));
    }
    assign(metricsByProjectID_, std::move(metrics));
    MetricMap selectedMetrics;
    if (selectedProjectID_) {
        const auto found = metricsByProjectID_.find(*selectedProjectID_);
        if (found != metricsByProjectID_.end()) {
            selectedMetrics = found->second;
        }
    }
    assign(metrics_, std::move(selectedMetrics));
    RevenueMap revenue;
    for (const auto& [projectID, value] : record.revenueByProjectID) {
        revenue.insert_or_assign(projectID, value.model());
    }
    assign(revenueByProjectID_, std::move(revenue));
    std::optional<RevenueCatPeriodRevenue> selectedRevenue;
    if (selectedProjectID_) {
        const auto found = revenueByProjectID_.find(*selectedProjectID_);
        if (found != revenueByProjectID_.end()) {
            selectedRevenue = found->second;
        }
    }
    assign(revenue_, std::move(selectedRevenue));
    assign(metricFailuresByProjectID_, TextMap(record.metricFailuresByProjectID));
    assign(revenueFailuresByProjectID_, TextMap(record.revenueFailuresByProjectID));
    assign(currency_, std::optional<QString>(record.currency));
    loadedPeriod_ = period;
    loadedCurrency_ = record.currency;
    loadedProjectID_ = record.selectedProjectID;
    loadedMetricScopeKey_ = record.metricScopeKey;
    loadedMetricPeriod_ = period;
    loadedMetricCurrency_ = record.currency;
    assign(includedRevenueLoadedPeriod_, period);
    assign(includedRevenueLoadedCurrency_, std::optional<QString>(record.currency));
    assign(lastUpdated_, std::optional<QDateTime>(record.updatedAt));
    assign(message_, std::optional<QString>(savedDataMessage));
}

void RevenueCatReportingModel::persistCachedReport() {
    if (!reportingArchive_) {
        return;
    }
    CachedRevenueCatReport::Source source;
    source.projects = projects_;
    source.metricsByProjectID = metricsByProjectID_;
    source.revenueByProjectID = revenueByProjectID_;
    source.period = reportingPeriod_;
    source.currency = reportingCurrency_;
    source.selectedProjectID = selectedProjectID_;
    source.metricScopeKey =
        loadedMetricScopeKey_.value_or(metricScopeKey(reportingPeriod_, reportingCurrency_));
    source.metricFailuresByProjectID = metricFailuresByProjectID_;
    source.revenueFailuresByProjectID = revenueFailuresByProjectID_;
    source.updatedAt = lastUpdated_.value_or(clock_->now());
    vk::saveInBackground(*tokenStore_.worker(), *reportingArchive_,
                     CachedRevenueCatReport::build(source),
                     archiveKey(reportingPeriod_, reportingCurrency_), this, [this](bool saved) {
                         if (saved) {
                             return;
                         }
                         // The figures stay on screen; only the offline copy is missing.
                         assign(message_, std::optional<QString>(
                                              message_ ? *message_ + QLatin1Char(' ') +
                                                             saveFailedMessage
                                                       : saveFailedMessage));
                     });
}

}  // namespace vk
