/*
 * Reads the overview figures of each project in scope and then its charts, one project at a time,
 * and publishes the figures to the model in one update. load passes a Gathered through
 * readOverview and readCharts, which fill it with figures, failures and support codes; when either
 * returns false, the load ends and nothing gathered is published. Charts and attempts are kept per
 * project, period, currency and start date, so that recent charts and those pausing after a
 * failure are not asked again. After a wait, loadAbandoned is checked before members are used,
 * because the model may be gone or disconnected.
 */
#include "models/revenuecat/RevenueCatMetricLoader.h"

#include "models/revenuecat/RevenueCatReportingModel.h"
#include "reporting/RevenueCatReportingFigures.h"
#include "revenuecat/RevenueCatCurrency.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <iterator>
#include <limits>

namespace vk {

namespace {

// The ranges are compared by hand because QChar's own letter and digit tests accept other scripts
// too.
bool isAsciiAlphanumeric(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9');
}

// Upper-cased, every user-perceived character other than one ASCII letter or digit replaced by
// "_", runs of "_" collapsed and "_" trimmed at both ends. "e" with a combining accent is one
// character, and not an ASCII one.
QString supportToken(const QString& text) {
    // Upper-cased before the boundaries are sought, since this can change the length ("ß" becomes
    // "SS") and the offsets must fit the text they cut.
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
    // For "mrr (usd)" the loop gives "MRR_USD_": the space and "(" share one "_", and the last
    // one, from ")", is trimmed here. A text without ASCII letters or digits ends up empty.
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

// For the metric "mrr" and the category "rate limit" this gives "VK-RC-CHART-MRR-RATE_LIMIT".
QString RevenueCatMetricLoader::chartSupportCode(const QString& metricID, const QString& category) {
    return QStringLiteral("VK-RC-CHART-") + supportToken(metricID) + QLatin1Char('-') +
           supportToken(category);
}

// The keys of these maps hold project, period, currency and start date but nothing about the
// account, so entries of an earlier account would otherwise still be found.
void RevenueCatMetricLoader::forgetAccount() {
    chartCache_.clear();
    overviewFetchedAt_.clear();
    chartAttempts_.clear();
    revenueSource_->forgetAccount();
}

qint64 RevenueCatMetricLoader::chartRetryPauseMilliseconds(int failures) {
    return RevenueCatRevenueSource::chartRetryPauseMilliseconds(failures);
}

// Leaves out the charts in `existing` and those still pausing, and puts the others in the order in
// which they should get the slots there are.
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
        // The pause ends at notBefore itself: a chart is asked again when `now` equals it.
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
        // The smallest value sorts before every real time, which puts a chart never asked first.
        return attempt == attempts.end() ? std::numeric_limits<qint64>::min()
                                         : attempt->second.askedAt.toMSecsSinceEpoch();
    };
    // Stable, because charts answered in one load share the same askedAt and must keep the
    // catalogue's order. With A asked at 10:00, B never and C at 09:50, the queue is B, C, A.
    std::stable_sort(queue.begin(), queue.end(),
                     [&askedAt](const auto& a, const auto& b) { return askedAt(a) < askedAt(b); });
    return queue;
}

// Entries are dropped whole: one chart less than an hour old keeps all charts under its key. An
// empty entry goes as well, since any_of over nothing is false; reading with [] can leave such
// entries behind.
void RevenueCatMetricLoader::pruneCaches(const QDateTime& now) {
    for (auto it = chartCache_.begin(); it != chartCache_.end();) {
        const bool recent =
            std::any_of(it->second.begin(), it->second.end(), [&now](const auto& c) {
                return c.second.fetchedAt.msecsTo(now) < chartCacheKeepMilliseconds;
            });
        // erase already returns the next entry, so only a kept one is stepped over.
        it = recent ? std::next(it) : chartCache_.erase(it);
    }
    for (auto it = chartAttempts_.begin(); it != chartAttempts_.end();) {
        const bool recent =
            std::any_of(it->second.begin(), it->second.end(), [&now](const auto& a) {
                return a.second.askedAt.msecsTo(now) < chartCacheKeepMilliseconds;
            });
        it = recent ? std::next(it) : chartAttempts_.erase(it);
    }
}

// Projects never fetched come first, then the oldest, so a project that got no slot in one load is
// ahead in the next. With A fetched at 10:05, B never and C at 10:00, the order is B, C, A.
void RevenueCatMetricLoader::orderByOverviewAge(QStringList& ids) const {
    std::stable_sort(ids.begin(), ids.end(), [this](const QString& a, const QString& b) {
        const auto first = overviewFetchedAt_.find(a);
        const auto second = overviewFetchedAt_.find(b);
        if (first == overviewFetchedAt_.end() || second == overviewFetchedAt_.end()) {
            // Two projects that were never fetched compare as equal in both directions, as the
            // sort requires; they keep their given order.
            return first == overviewFetchedAt_.end() && second != overviewFetchedAt_.end();
        }
        return first->second < second->second;
    });
}

QString RevenueCatMetricLoader::cacheKey(const Request& request, const QString& id) const {
    // The start date is part of the key, so charts read for one date range are not shown for
    // another once the period's start has moved on.
    const QDateTime from = startDate(request.period, request.now, clock_->timeZone());
    return id + QLatin1Char('|') + rawValue(request.period) + QLatin1Char('|') +
           request.currency.toUpper() + QLatin1Char('|') +
           QString::number(from.toMSecsSinceEpoch());
}

// `request` is taken by value: the load reorders and may empty its scope, and the copy in the
// coroutine's frame stays valid for the references passed to the readers below.
QCoro::Task<bool> RevenueCatMetricLoader::load(Request request, QStringList* messages) {
    QPointer<RevenueCatReportingModel> self(&model_);
    const RevenueCatGrant& grant = grant_;
    const std::uint64_t generation = request.generation;
    Gathered gathered;
    orderByOverviewAge(request.scopeIDs);
    pruneCaches(request.now);

    // RevenueCat answers 400 to any other currency: nothing is asked and nothing converted, and
    // every project says why its figures are missing.
    if (!revenuecat::isAcceptedCurrency(request.currency)) {
        const QString text = revenuecat::unacceptedCurrencyText(request.currency);
        for (const QString& id : request.scopeIDs) {
            // The empty map is needed: publish merges over the figures already shown, so a project
            // without an entry would keep its old ones.
            gathered.fresh.insert_or_assign(id, MetricMap{});
            gathered.failures.insert_or_assign(id, text);
        }
        messages->append(text);
        // Skips the loop but not publish, which still has to bring the failures to the state.
        request.scopeIDs.clear();
    }

    // One project after another; only the chart requests of one project overlap.
    for (qsizetype index = 0; index < request.scopeIDs.size(); ++index) {
        const QString id = request.scopeIDs[index];
        // Each later project's overview keeps its slot too.
        const int reserve =
            request.revenueReserve + static_cast<int>(request.scopeIDs.size() - index - 1);
        MetricMap projectMetrics;
        bool deferred = false;
        const bool read = co_await readOverview(request, id, reserve, projectMetrics, deferred,
                                                gathered, messages);
        if (!read || loadAbandoned(self, grant, generation)) {
            co_return false;
        }
        // readOverview has already put the project's earlier figures, if there were any, into
        // `gathered`; its charts are not asked either.
        if (deferred) {
            continue;
        }
        const bool charted =
            co_await readCharts(request, id, reserve, projectMetrics, gathered, messages);
        if (!charted || loadAbandoned(self, grant, generation)) {
            co_return false;
        }
        // Reached after a failed overview too: the project then shows only its charts, and its
        // earlier overview figures are replaced.
        gathered.fresh.insert_or_assign(id, std::move(projectMetrics));
    }
    publish(request, std::move(gathered));
    co_return true;
}

QCoro::Task<bool> RevenueCatMetricLoader::readOverview(const Request& request, const QString& id,
                                                       int reserve, MetricMap& projectMetrics,
                                                       bool& deferred, Gathered& gathered,
                                                       QStringList* messages) {
    QPointer<RevenueCatReportingModel> self(&model_);
    const RevenueCatGrant& grant = grant_;
    RevenueCatRateBudget::Pacing pacing;
    pacing.deadline = request.deadline;
    pacing.reserve = reserve;
    const RevenueCatReportingClient client = client_.paced(std::move(pacing));
    auto overview = co_await client.fetchOverview(id, request.currency, request.accessToken);
    if (loadAbandoned(self, grant, request.generation)) {
        co_return false;
    }
    // Taken only after the check above, as model_ may not exist after the wait.
    const RevenueCatReportingState& state = model_.state();
    if (!overview && overview.error() == RevenueCatReportingError::deferred) {
        // Not asked this minute: the project's last figures stay, without a failure.
        deferred = true;
        if (const auto previous = state.metricsByProjectID.find(id);
            previous != state.metricsByProjectID.end()) {
            gathered.fresh.insert_or_assign(id, previous->second);
        }
        co_return true;
    }
    if (overview) {
        grant_.accepted(request.accessToken);
        // Only a successful answer moves the project back in the order; after a failure or a
        // deferral it keeps its old time and its turn. The load's own `now` is used, so projects
        // read in one load count as equally old.
        overviewFetchedAt_.insert_or_assign(id, request.now);
        for (const RevenueCatOverviewMetric& metric : overview->metrics) {
            projectMetrics.try_emplace(metric.id, metric);  // a repeated id: the first wins
        }
        // The project must have been selected when the load began and still be so; otherwise its
        // currency would be shown for another selection.
        if (id == request.selectedID && state.selectedProjectID == request.selectedID) {
            // The currency RevenueCat names in its answer goes before the one asked for.
            const QString currency = overview->currency.value_or(request.currency).toUpper();
            model_.update([&currency](RevenueCatReportingState& s) {
                return replaceIfDifferent(s.currency, std::optional<QString>(currency));
            });
        }
        co_return true;
    }
    const RevenueCatLoadFailure failure = RevenueCatLoadFailure::of(overview.error());
    grant_.recordFailure(failure.reason, ProviderFailureArea::overview);
    // Must be asked before forgetAfterUnauthorized runs: when that ends the grant it clears
    // renewedAfterRefusal, and the same token would then read as one to keep.
    if (failure.isUnauthorized() && grant_.keptAfterUnauthorized(request.accessToken)) {
        // The grant stays for its renewal: the figures stay as they are, shown as saved, and
        // this refresh asks nothing more with the refused token.
        model_.update([](RevenueCatReportingState& s) { return publishGrantRenewing(s); });
        co_await grant_.forgetAfterUnauthorized(request.accessToken);
        co_return false;
    }
    gathered.failures.insert_or_assign(id, failure.description);
    const QString name = RevenueCatReportingFigures::projectName(state, id).value_or(id);
    messages->append(QStringLiteral("Metrics for ") + name + QStringLiteral(": ") +
                     failure.description);
    if (failure.isUnauthorized()) {
        // Published before the wait that follows, because the model may be gone after it.
        model_.update([](RevenueCatReportingState& s) {
            return publishGrantUnusable(s, RevenueCatReportingError::unauthorized);
        });
        co_await grant_.forgetAfterUnauthorized(request.accessToken);
        co_return !loadAbandoned(self, grant, request.generation);
    }
    co_return true;
}

QCoro::Task<bool> RevenueCatMetricLoader::readCharts(const Request& request, const QString& id,
                                                     int reserve, MetricMap& projectMetrics,
                                                     Gathered& gathered, QStringList* messages) {
    QPointer<RevenueCatReportingModel> self(&model_);
    const RevenueCatGrant& grant = grant_;
    // Charts come from the cache while they are recent; older ones stay shown until their
    // chart has been read again.
    QSet<QString> existing;
    // An overview figure goes before a chart of the same id: being in `existing`, the chart is
    // neither taken from the cache nor asked.
    for (const auto& [metricID, metric] : projectMetrics) {
        existing.insert(metricID);
    }
    const QString key = cacheKey(request, id);
    for (const auto& [metricID, cached] : chartCache_[key]) {
        if (existing.contains(metricID)) {
            continue;
        }
        projectMetrics.try_emplace(metricID, cached.metric);
        // An older chart is shown but stays out of `existing`, so chartQueue may ask for it again.
        // One exactly at the maximum age already counts as old.
        if (cached.fetchedAt.msecsTo(request.now) <
            RevenueCatReportingModel::chartMaxAgeMilliseconds) {
            existing.insert(metricID);
        }
    }
    RevenueCatRateBudget::Pacing pacing;
    // Counted from the budget's clock, since request.now stays fixed for the whole load and can
    // lie well back when later projects are read. With 30 s left the charts wait up to 2 s, with 1
    // s left only 1 s.
    pacing.deadline =
        std::min(request.deadline, client_.budget()->now().addMSecs(chartWaitMilliseconds));
    pacing.reserve = reserve;
    const RevenueCatReportingClient client = client_.paced(std::move(pacing));
    const QDateTime from = startDate(request.period, request.now, clock_->timeZone());
    RevenueCatChartFetchResult charts = co_await client.fetchChartMetrics(
        id, chartQueue(chartAttempts_[key], existing, request.now), from, request.now,
        request.currency, request.accessToken);
    if (loadAbandoned(self, grant, request.generation)) {
        co_return false;
    }
    // Looked up again after the wait instead of being held across it: forgetAccount or pruneCaches
    // may have erased the entry meanwhile.
    std::map<QString, CachedChart>& cache = chartCache_[key];
    std::map<QString, ChartAttempt>& attempts = chartAttempts_[key];
    for (auto it = charts.metrics.cbegin(); it != charts.metrics.cend(); ++it) {
        projectMetrics.insert_or_assign(it.key(), it.value());
        cache.insert_or_assign(it.key(), CachedChart{it.value(), request.now});
        // A success sets the failures back to 0, so a later failure starts again with the first
        // pause.
        attempts.insert_or_assign(it.key(), ChartAttempt{request.now, 0, {}, {}});
    }
    // A chart in neither the metrics nor the failures keeps its attempt unchanged, and with it its
    // place in the next queue.
    for (auto it = charts.failureReasons.cbegin(); it != charts.failureReasons.cend(); ++it) {
        ChartAttempt& attempt = attempts[it.key()];
        attempt.askedAt = request.now;
        attempt.failures += 1;
        // The count is raised first, so a first failure takes the pause for 1. The time runs from
        // the start of the load, not from the answer.
        attempt.notBefore = request.now.addMSecs(chartRetryPauseMilliseconds(attempt.failures));
        attempt.failureCategory = it.value();
        // Said once, when it happens; a chart pausing after its failure is not asked.
        grant_.recordFailure(
            ProviderFailureDiagnosticsStore::revenueCatReasonForSafeCategory(it.value()),
            ProviderFailureArea::charts);
    }
    settleChartFailures(id, key, existing, projectMetrics, gathered, messages);
    co_return true;
}

// Works from the stored attempts and not from this load's answers, so a chart still pausing is
// named in every load until it succeeds, although its failure was recorded only once.
void RevenueCatMetricLoader::settleChartFailures(const QString& id, const QString& key,
                                                 const QSet<QString>& existing,
                                                 MetricMap& projectMetrics, Gathered& gathered,
                                                 QStringList* messages) {
    std::map<QString, ChartAttempt>& attempts = chartAttempts_[key];
    std::map<QString, CachedChart>& cache = chartCache_[key];
    // Pausing charts included.
    QStringList failedIDs;
    for (const auto& [metricID, attempt] : attempts) {
        // An id in `existing` has an overview figure or a recent chart to show, so an earlier
        // failure of it is left out.
        if (attempt.failures > 0 && !existing.contains(metricID)) {
            failedIDs.append(metricID);
        }
    }
    if (failedIDs.isEmpty()) {
        return;
    }
    failedIDs.sort();
    TextMap projectCodes;
    QStringList items;
    for (const QString& metricID : failedIDs) {
        // Removed from the figures and from the cache; otherwise the next load would show the old
        // value again beside the failure.
        projectMetrics.erase(metricID);
        cache.erase(metricID);
        const QString& category = attempts[metricID].failureCategory;
        projectCodes.insert_or_assign(metricID, chartSupportCode(metricID, category));
        items.append(metricID + QStringLiteral(": ") + category);
    }
    gathered.codes.insert_or_assign(id, std::move(projectCodes));
    const QString name = RevenueCatReportingFigures::projectName(model_.state(), id).value_or(id);
    messages->append(QStringLiteral("Some RevenueCat charts couldn\u2019t load for ") + name +
                     QStringLiteral(" (") + items.join(QStringLiteral(", ")) +
                     QStringLiteral(")."));
    // Takes the place of an overview failure noted for the same project, while `messages` keeps
    // both texts.
    gathered.failures.insert_or_assign(id, revenuecat::chartsFailedText());
}

// Published together: observers never see the maps of two different loads mixed.
void RevenueCatMetricLoader::publish(const Request& request, Gathered gathered) {
    using State = RevenueCatReportingState;
    // Starts from the figures shown now, so projects outside this load keep theirs. Failures and
    // codes are replaced as a whole: a project with no entry in this load has none afterwards.
    ProjectMetricMap merged = model_.state().metricsByProjectID;
    for (auto& [id, projectMetrics] : gathered.fresh) {
        merged.insert_or_assign(id, std::move(projectMetrics));
    }
    const QString scopeKey = model_.metricScopeKey(request.period, request.currency);
    // Worked out before the update, while the model's state still holds the earlier figures it
    // compares with.
    ProjectMetricMap stable = stabilizedMetrics(merged);
    model_.update([&](State& s) {
        // Joined with |= because each replacement has to run; with || the first change would skip
        // the ones after it.
        bool changed = false;
        changed |= replaceIfDifferent(s.metricsByProjectID, std::move(stable));
        changed |= replaceIfDifferent(s.metricFailuresByProjectID, std::move(gathered.failures));
        changed |= replaceIfDifferent(s.chartFailureCodesByProjectID, std::move(gathered.codes));
        // A selection changed meanwhile shows none of the earlier selection's metrics.
        const State& state = s;
        if (state.selectedProjectID == request.selectedID) {
            // Looked up after the map was replaced above; any earlier, the previous figures would
            // be copied. A selected project without an entry gets an empty map.
            const auto selected = state.metricsByProjectID.find(request.selectedID);
            changed |= replaceIfDifferent(s.metrics, selected == state.metricsByProjectID.end()
                                                         ? MetricMap{}
                                                         : selected->second);
        }
        // The key, period and currency say what the figures were loaded for, so they change in the
        // same update as the figures.
        changed |= replaceIfDifferent(s.loadedMetricScopeKey, std::optional<QString>(scopeKey));
        changed |= replaceIfDifferent(s.loadedMetricPeriod,
                                      std::optional<StripeReportingPeriod>(request.period));
        changed |= replaceIfDifferent(s.loadedMetricCurrency,
                                      std::optional<QString>(request.currency.toUpper()));
        return changed;
    });
}

// Puts the earlier metric back wherever the new one would look the same, so that
// replaceIfDifferent can find the maps equal. If one of three metrics changed, the other two keep
// their earlier values. Projects and metrics missing from `input` are not brought back.
RevenueCatMetricLoader::ProjectMetricMap RevenueCatMetricLoader::stabilizedMetrics(
    const ProjectMetricMap& input) const {
    ProjectMetricMap result;
    for (const auto& [projectID, projectMetrics] : input) {
        const auto previous = model_.state().metricsByProjectID.find(projectID);
        MetricMap stable;
        for (const auto& [metricID, metric] : projectMetrics) {
            // Stays null, and the new metric is taken, when the project or the metric was not
            // there before or would look different.
            const RevenueCatOverviewMetric* kept = nullptr;
            if (previous != model_.state().metricsByProjectID.end()) {
                const auto old = previous->second.find(metricID);
                if (old != previous->second.end() && old->second.isEquivalentForDisplay(metric)) {
                    kept = &old->second;
                }
            }
            // Copied at once, as `kept` points into the model's state, which publish replaces
            // afterwards.
            stable.insert_or_assign(metricID, kept ? *kept : metric);
        }
        result.insert_or_assign(projectID, std::move(stable));
    }
    return result;
}

}  // namespace vk
