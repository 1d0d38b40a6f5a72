#include "models/revenuecat/RevenueCatReportCache.h"

#include "models/revenuecat/RevenueCatReportingModel.h"
#include "platform/FutureContinuation.h"
#include "platform/KeychainWorker.h"
#include "storage/ReportingArchiveBackgroundSave.h"

#include <QStringList>

namespace vk {

using State = RevenueCatReportingState;

RevenueCatReportCache::RevenueCatReportCache(RevenueCatReportingModel& model,
                                             std::optional<EncryptedReportingArchive> archive,
                                             std::shared_ptr<KeychainWorker> worker,
                                             std::shared_ptr<const Clock> clock)
    : model_(model),
      archive_(std::move(archive)),
      worker_(std::move(worker)),
      clock_(std::move(clock)) {}

QString RevenueCatReportCache::archiveKey(StripeReportingPeriod period,
                                          const QString& currency) const {
    const State& state = model_.state();
    QString scope;
    if (state.isShowingAllProjects) {
        // The whole included set, projects that no longer exist included.
        scope = QStringLiteral("all:") +
                QStringList(state.includedProjectIDs.begin(), state.includedProjectIDs.end())
                    .join(QLatin1Char(','));
    } else {
        scope =
            QStringLiteral("project:") + state.selectedProjectID.value_or(QStringLiteral("none"));
    }
    return QStringLiteral("revenuecat.") + rawValue(period) + QLatin1Char('.') +
           currency.toUpper() + QLatin1Char('.') + scope;
}

// The record is read, opened and converted on the keychain worker (opening needs the archive key
// from the keyring, and decoding and converting a large report takes hundreds of milliseconds):
// the main thread only moves the finished figures into the state, unless the scope it was read
// for is no longer the one shown. A refresh reads its tokens on the same worker after it, so
// nothing it fetches is overwritten by the saved copy.
QFuture<void> RevenueCatReportCache::restore() {
    if (!archive_) {
        return QtFuture::makeReadyFuture();
    }
    const EncryptedReportingArchive archive = *archive_;
    const QString key =
        archiveKey(model_.state().reportingPeriod, model_.state().reportingCurrency);
    const std::uint64_t ticket = ++restoreTicket_;
    // Handed over as a pointer: the future's result is copied out of it.
    QFuture<std::shared_ptr<Restored>> loaded =
        worker_->start([archive, key]() -> std::shared_ptr<Restored> {
            auto record = archive.load<CachedRevenueCatReport>(key);
            // A damaged or unreadable record shows nothing; the first refresh fills the model.
            if (!record || !*record) {
                return nullptr;
            }
            std::optional<Restored> converted = convert(std::move(**record));
            return converted ? std::make_shared<Restored>(std::move(*converted)) : nullptr;
        });
    // The model as context: the record is dropped when the model is gone by the time it arrives.
    // The cache lives as long as the model.
    return whenFinished(std::move(loaded), &model_,
                        [this, key, ticket](const std::shared_ptr<Restored>& record) {
                            const State& state = model_.state();
                            if (record && ticket == restoreTicket_ &&
                                key == archiveKey(state.reportingPeriod, state.reportingCurrency)) {
                                apply(*record);
                            }
                        });
}

std::optional<RevenueCatReportCache::Restored> RevenueCatReportCache::convert(
    CachedRevenueCatReport record) {
    const std::optional<StripeReportingPeriod> period =
        stripeReportingPeriodFromRawValue(record.period);
    if ((record.schemaVersion != 1 && record.schemaVersion != 2) || !period) {
        return std::nullopt;
    }
    Restored restored;
    restored.period = *period;
    restored.currency = std::move(record.currency);
    restored.selectedProjectID = std::move(record.selectedProjectID);
    restored.metricScopeKey = std::move(record.metricScopeKey);
    restored.metricFailuresByProjectID = std::move(record.metricFailuresByProjectID);
    restored.revenueFailuresByProjectID = std::move(record.revenueFailuresByProjectID);
    restored.updatedAt = record.updatedAt;
    restored.projects.reserve(record.projects.size());
    for (const CachedRevenueCatReport::Project& project : record.projects) {
        restored.projects.push_back(project.model());
    }
    for (const auto& [projectID, list] : record.metricsByProjectID) {
        State::MetricMap projectMetrics;
        for (const CachedRevenueCatReport::Metric& metric : list) {
            // The writer never repeats an identifier; should a record do so, the first stays.
            projectMetrics.try_emplace(metric.id, metric.model());
        }
        restored.metricsByProjectID.insert_or_assign(projectID, std::move(projectMetrics));
    }
    for (const auto& [projectID, value] : record.revenueByProjectID) {
        restored.revenueByProjectID.insert_or_assign(projectID, value.model());
    }
    return restored;
}

void RevenueCatReportCache::apply(Restored& record) {
    const State& state = model_.state();
    if (record.period != state.reportingPeriod ||
        record.currency.toUpper() != state.reportingCurrency.toUpper()) {
        return;
    }
    model_.update(
        [&record](State& s) { return replaceIfDifferent(s.projects, std::move(record.projects)); });
    model_.reconcileProjectPreferences();
    keepSelectionValid();
    // A report of another selection or scope gives only its project list.
    if (record.selectedProjectID != state.selectedProjectID ||
        record.metricScopeKey !=
            model_.metricScopeKey(state.reportingPeriod, state.reportingCurrency)) {
        return;
    }
    model_.update([&record](State& s) { return applyFigures(s, record); });
}

void RevenueCatReportCache::keepSelectionValid() {
    const State& state = model_.state();
    if (state.selectedProjectID &&
        RevenueCatReportingFigures::projectName(state, *state.selectedProjectID)) {
        return;
    }
    const std::vector<RevenueCatProject> shown = model_.visibleProjects();
    std::optional<QString> first;
    if (!shown.empty()) {
        first = shown.front().id;
    } else if (!state.projects.empty()) {
        first = state.projects.front().id;
    }
    model_.update([&first](State& s) { return changeSelectedProject(s, first); });
}

bool RevenueCatReportCache::applyFigures(State& s, Restored& record) {
    const State& state = s;
    State::MetricMap selectedMetrics;
    std::optional<RevenueCatPeriodRevenue> selectedRevenue;
    if (state.selectedProjectID) {
        if (const auto found = record.metricsByProjectID.find(*state.selectedProjectID);
            found != record.metricsByProjectID.end()) {
            selectedMetrics = found->second;
        }
        if (const auto found = record.revenueByProjectID.find(*state.selectedProjectID);
            found != record.revenueByProjectID.end()) {
            selectedRevenue = found->second;
        }
    }
    bool changed = replaceIfDifferent(s.metricsByProjectID, std::move(record.metricsByProjectID));
    changed |= replaceIfDifferent(s.metrics, std::move(selectedMetrics));
    changed |= replaceIfDifferent(s.revenueByProjectID, std::move(record.revenueByProjectID));
    changed |= replaceIfDifferent(s.revenue, std::move(selectedRevenue));
    changed |= replaceIfDifferent(s.metricFailuresByProjectID,
                                  std::move(record.metricFailuresByProjectID));
    changed |= replaceIfDifferent(s.revenueFailuresByProjectID,
                                  std::move(record.revenueFailuresByProjectID));
    changed |= replaceIfDifferent(s.currency, std::optional<QString>(record.currency));
    changed |=
        replaceIfDifferent(s.loadedPeriod, std::optional<StripeReportingPeriod>(record.period));
    changed |= replaceIfDifferent(s.loadedCurrency, std::optional<QString>(record.currency));
    changed |= replaceIfDifferent(s.loadedProjectID, record.selectedProjectID);
    changed |=
        replaceIfDifferent(s.loadedMetricScopeKey, std::optional<QString>(record.metricScopeKey));
    changed |= replaceIfDifferent(s.loadedMetricPeriod,
                                  std::optional<StripeReportingPeriod>(record.period));
    changed |= replaceIfDifferent(s.loadedMetricCurrency, std::optional<QString>(record.currency));
    changed |= replaceIfDifferent(s.includedRevenueLoadedPeriod,
                                  std::optional<StripeReportingPeriod>(record.period));
    changed |= replaceIfDifferent(s.includedRevenueLoadedCurrency,
                                  std::optional<QString>(record.currency));
    changed |= replaceIfDifferent(s.lastUpdated, std::optional<QDateTime>(record.updatedAt));
    changed |= replaceIfDifferent(
        s.message, std::optional<QString>(RevenueCatReportingModel::savedDataMessage));
    return changed;
}

void RevenueCatReportCache::persist() {
    if (!archive_) {
        return;
    }
    const State& state = model_.state();
    CachedRevenueCatReport::Source source;
    source.projects = state.projects;
    source.metricsByProjectID = state.metricsByProjectID;
    source.revenueByProjectID = state.revenueByProjectID;
    source.period = state.reportingPeriod;
    source.currency = state.reportingCurrency;
    source.selectedProjectID = state.selectedProjectID;
    source.metricScopeKey = state.loadedMetricScopeKey.value_or(
        model_.metricScopeKey(state.reportingPeriod, state.reportingCurrency));
    source.metricFailuresByProjectID = state.metricFailuresByProjectID;
    source.revenueFailuresByProjectID = state.revenueFailuresByProjectID;
    source.updatedAt = state.lastUpdated.value_or(clock_->now());
    // The model is the save's receiver: the answer is dropped once it is gone, and the cache
    // lives as long as it.
    vk::saveInBackground(
        *worker_, *archive_, CachedRevenueCatReport::build(source),
        archiveKey(state.reportingPeriod, state.reportingCurrency), &model_, [this](bool saved) {
            if (saved) {
                return;
            }
            // The figures stay on screen; only the offline copy is missing.
            model_.update([](State& s) {
                const std::optional<QString>& shown = s.message;
                const QString& failed = RevenueCatReportingModel::saveFailedMessage;
                return replaceIfDifferent(
                    s.message,
                    std::optional<QString>(shown ? *shown + QLatin1Char(' ') + failed : failed));
            });
        });
}

}  // namespace vk
