#include "models/revenuecat/RevenueCatMetricLoader.h"

#include "models/revenuecat/RevenueCatRefreshRun.h"
#include "revenuecat/RevenueCatCurrency.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <iterator>
#include <limits>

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

// A chart waits this long at most for a slot: charts fill in over the minutes the budget allows
// and never hold the refresh up.
constexpr qint64 chartWaitMilliseconds = 2'000;
// Chart metrics of a period nobody has looked at for this long are dropped.
constexpr qint64 chartCacheKeepMilliseconds = 3'600'000;

}  // namespace

QString RevenueCatMetricLoader::chartSupportCode(const QString& metricID, const QString& category) {
    return QStringLiteral("VK-RC-CHART-") + supportToken(metricID) + QLatin1Char('-') +
           supportToken(category);
}

void RevenueCatMetricLoader::forgetAccount() {
    chartCache_.clear();
    overviewFetchedAt_.clear();
    chartAttempts_.clear();
    revenueSource_->forgetAccount();
}

qint64 RevenueCatMetricLoader::chartRetryPauseMilliseconds(int failures) {
    // A minute after the first failure, doubling up to half an hour.
    constexpr qint64 first = 60'000;
    constexpr qint64 longest = 1'800'000;
    qint64 pause = first;
    for (int i = 1; i < failures && pause < longest; ++i) {
        pause *= 2;
    }
    return std::min(pause, longest);
}

std::vector<RevenueCatReportingClient::ChartMetricID> RevenueCatMetricLoader::chartQueue(
    const std::map<QString, ChartAttempt>& attempts, const QSet<QString>& existing,
    const QDateTime& now) const {
    std::vector<RevenueCatReportingClient::ChartMetricID> queue;
    for (const auto& pair : RevenueCatReportingClient::chartMetricIDs()) {
        const QString metricID(pair.metricID);
        if (existing.contains(metricID)) {
            continue;
        }
        const auto attempt = attempts.find(metricID);
        if (attempt != attempts.end() && attempt->second.failures > 0 &&
            now < attempt->second.notBefore) {
            continue;
        }
        queue.push_back(pair);
    }
    // A chart that failed goes to the back with everyone it was asked along with; one never
    // asked goes first, in the catalogue's order.
    const auto askedAt = [&attempts](const RevenueCatReportingClient::ChartMetricID& pair) {
        const auto attempt = attempts.find(QString(pair.metricID));
        return attempt == attempts.end() ? std::numeric_limits<qint64>::min()
                                         : attempt->second.askedAt.toMSecsSinceEpoch();
    };
    std::stable_sort(queue.begin(), queue.end(),
                     [&askedAt](const auto& a, const auto& b) { return askedAt(a) < askedAt(b); });
    return queue;
}

QCoro::Task<bool> RevenueCatMetricLoader::load(QStringList scopeIDs, QString selectedID,
                                               StripeReportingPeriod period, QString currency,
                                               QDateTime now, QString accessToken,
                                               QStringList* messages, std::uint64_t generation) {
    QPointer<RevenueCatReportingModel> self(&model_);
    const auto abandoned = [&self, generation] { return !self || self->generation_ != generation; };
    const QDateTime from = startDate(period, now, model_.clock_->timeZone());
    const QString cacheSuffix = QLatin1Char('|') + rawValue(period) + QLatin1Char('|') +
                                currency.toUpper() + QLatin1Char('|') +
                                QString::number(from.toMSecsSinceEpoch());
    ProjectMetricMap fresh;
    TextMap failures;
    ChartCodeMap codes;

    // The revenue requests that follow this stage keep their slots of the chart domain: the total
    // matters more than a chart.
    const int revenueReserve =
        static_cast<int>(model_.refreshRun_->revenueProjectIDs(selectedID).size()) *
        revenueSource_->requestsPerProject(now, model_.clock_->timeZone());
    // With more projects than the budget serves in a minute, the one waiting longest goes first.
    std::stable_sort(scopeIDs.begin(), scopeIDs.end(), [this](const QString& a, const QString& b) {
        const auto first = overviewFetchedAt_.find(a);
        const auto second = overviewFetchedAt_.find(b);
        if (first == overviewFetchedAt_.end() || second == overviewFetchedAt_.end()) {
            return first == overviewFetchedAt_.end() && second != overviewFetchedAt_.end();
        }
        return first->second < second->second;
    });
    for (auto it = chartCache_.begin(); it != chartCache_.end();) {
        const bool recent =
            std::any_of(it->second.begin(), it->second.end(), [&now](const auto& c) {
                return c.second.fetchedAt.msecsTo(now) < chartCacheKeepMilliseconds;
            });
        it = recent ? std::next(it) : chartCache_.erase(it);
    }
    for (auto it = chartAttempts_.begin(); it != chartAttempts_.end();) {
        const bool recent =
            std::any_of(it->second.begin(), it->second.end(), [&now](const auto& a) {
                return a.second.askedAt.msecsTo(now) < chartCacheKeepMilliseconds;
            });
        it = recent ? std::next(it) : chartAttempts_.erase(it);
    }

    // RevenueCat answers 400 to any other currency: nothing is asked and nothing converted, and
    // every project says why its figures are missing.
    if (!revenuecat::isAcceptedCurrency(currency)) {
        const QString text = revenuecat::unacceptedCurrencyText(currency);
        for (const QString& id : scopeIDs) {
            fresh.insert_or_assign(id, MetricMap{});
            failures.insert_or_assign(id, text);
        }
        messages->append(text);
        scopeIDs.clear();
    }

    // One project after another; only the chart requests of one project overlap.
    for (qsizetype index = 0; index < scopeIDs.size(); ++index) {
        const QString& id = scopeIDs[index];
        const QString name = model_.projectName(id).value_or(id);
        // Each later project's overview keeps its slot too.
        const int reserve = revenueReserve + static_cast<int>(scopeIDs.size() - index - 1);
        MetricMap projectMetrics;
        const RevenueCatReportingClient overviewClient = model_.refreshRun_->pacedClient(reserve);
        auto overview = co_await overviewClient.fetchOverview(id, currency, accessToken);
        if (abandoned()) {
            co_return false;
        }
        if (!overview && overview.error() == RevenueCatReportingError::deferred) {
            // Not asked this minute: the project's last figures stay, without a failure.
            const auto previous = model_.metricsByProjectID_.find(id);
            if (previous != model_.metricsByProjectID_.end()) {
                fresh.insert_or_assign(id, previous->second);
            }
            continue;
        }
        if (overview) {
            overviewFetchedAt_.insert_or_assign(id, now);
            for (const RevenueCatOverviewMetric& metric : overview->metrics) {
                projectMetrics.try_emplace(metric.id, metric);  // a repeated id: the first wins
            }
            if (id == selectedID && model_.selectedProjectID_ == selectedID) {
                model_.assign(
                    model_.currency_,
                    std::optional<QString>(overview->currency.value_or(currency).toUpper()));
            }
        } else {
            const LoadFailure failure = LoadFailure::of(overview.error());
            model_.recordFailure(failure.reason, ProviderFailureArea::overview);
            failures.insert_or_assign(id, failure.description);
            messages->append(QStringLiteral("Metrics for ") + name + QStringLiteral(": ") +
                             failure.description);
            if (failure.isUnauthorized()) {
                model_.assign(model_.isConnected_, false);
                co_await model_.forgetGrantAfterUnauthorized();
                if (abandoned()) {
                    co_return false;
                }
            }
        }

        // Charts come from the cache while they are recent; older ones stay shown until their
        // chart has been read again.
        QSet<QString> existing;
        for (const auto& [metricID, metric] : projectMetrics) {
            existing.insert(metricID);
        }
        const QString cacheKey = id + cacheSuffix;
        for (const auto& [metricID, cached] : chartCache_[cacheKey]) {
            if (existing.contains(metricID)) {
                continue;
            }
            projectMetrics.try_emplace(metricID, cached.metric);
            if (cached.fetchedAt.msecsTo(now) < RevenueCatReportingModel::chartMaxAgeMilliseconds) {
                existing.insert(metricID);
            }
        }
        const QDateTime chartDeadline =
            std::min(*model_.refreshRun_->deadline(),
                     model_.client_.budget()->now().addMSecs(chartWaitMilliseconds));
        const RevenueCatReportingClient chartClient =
            model_.refreshRun_->pacedClient(reserve, chartDeadline);
        std::map<QString, ChartAttempt>& attempts = chartAttempts_[cacheKey];
        RevenueCatChartFetchResult charts = co_await chartClient.fetchChartMetrics(
            id, chartQueue(attempts, existing, now), from, now, currency, accessToken);
        if (abandoned()) {
            co_return false;
        }
        std::map<QString, CachedChart>& cache = chartCache_[cacheKey];
        for (auto it = charts.metrics.cbegin(); it != charts.metrics.cend(); ++it) {
            projectMetrics.insert_or_assign(it.key(), it.value());
            cache.insert_or_assign(it.key(), CachedChart{it.value(), now});
            attempts.insert_or_assign(it.key(), ChartAttempt{now, 0, {}, {}});
        }
        for (auto it = charts.failureReasons.cbegin(); it != charts.failureReasons.cend(); ++it) {
            ChartAttempt& attempt = attempts[it.key()];
            attempt.askedAt = now;
            attempt.failures += 1;
            attempt.notBefore = now.addMSecs(chartRetryPauseMilliseconds(attempt.failures));
            attempt.failureCategory = it.value();
            // Said once, when it happens; a chart pausing after its failure is not asked.
            model_.recordFailure(
                ProviderFailureDiagnosticsStore::revenueCatReasonForSafeCategory(it.value()),
                ProviderFailureArea::charts);
        }
        // Every chart whose last answer was a failure, pausing ones included, shows its code.
        QStringList failedIDs;
        for (const auto& [metricID, attempt] : attempts) {
            if (attempt.failures > 0 && !existing.contains(metricID)) {
                failedIDs.append(metricID);
            }
        }
        if (!failedIDs.isEmpty()) {
            failedIDs.sort();
            TextMap projectCodes;
            QStringList items;
            for (const QString& metricID : failedIDs) {
                // A chart that failed shows its code, never an older value.
                projectMetrics.erase(metricID);
                cache.erase(metricID);
                const QString& category = attempts[metricID].failureCategory;
                projectCodes.insert_or_assign(metricID, chartSupportCode(metricID, category));
                items.append(metricID + QStringLiteral(": ") + category);
            }
            codes.insert_or_assign(id, std::move(projectCodes));
            messages->append(QStringLiteral("Some RevenueCat charts couldn\u2019t load for ") +
                             name + QStringLiteral(" (") + items.join(QStringLiteral(", ")) +
                             QStringLiteral(")."));
            failures.insert_or_assign(id, revenuecat::chartsFailedText());
        }
        fresh.insert_or_assign(id, std::move(projectMetrics));
    }

    // Published together: observers never see the maps of two different loads mixed.
    Batch batch(&model_);
    ProjectMetricMap merged = model_.metricsByProjectID_;
    for (auto& [id, projectMetrics] : fresh) {
        merged.insert_or_assign(id, std::move(projectMetrics));
    }
    model_.assign(model_.metricsByProjectID_, stabilizedMetrics(merged));
    model_.assign(model_.metricFailuresByProjectID_, std::move(failures));
    model_.assign(model_.chartFailureCodesByProjectID_, std::move(codes));
    // A selection changed meanwhile shows none of the earlier selection's metrics.
    if (model_.selectedProjectID_ == selectedID) {
        const auto selected = model_.metricsByProjectID_.find(selectedID);
        model_.assign(model_.metrics_, selected == model_.metricsByProjectID_.end()
                                           ? MetricMap{}
                                           : selected->second);
    }
    model_.loadedMetricScopeKey_ = model_.metricScopeKey(period, currency);
    model_.loadedMetricPeriod_ = period;
    model_.loadedMetricCurrency_ = currency.toUpper();
    co_return true;
}

RevenueCatMetricLoader::ProjectMetricMap RevenueCatMetricLoader::stabilizedMetrics(
    const ProjectMetricMap& input) const {
    ProjectMetricMap result;
    for (const auto& [projectID, projectMetrics] : input) {
        const auto previous = model_.metricsByProjectID_.find(projectID);
        MetricMap stable;
        for (const auto& [metricID, metric] : projectMetrics) {
            const RevenueCatOverviewMetric* kept = nullptr;
            if (previous != model_.metricsByProjectID_.end()) {
                const auto old = previous->second.find(metricID);
                if (old != previous->second.end() && old->second.isEquivalentForDisplay(metric)) {
                    kept = &old->second;
                }
            }
            stable.insert_or_assign(metricID, kept ? *kept : metric);
        }
        result.insert_or_assign(projectID, std::move(stable));
    }
    return result;
}

}  // namespace vk
