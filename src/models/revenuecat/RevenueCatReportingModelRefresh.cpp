// The report refresh: scheduling, tokens, projects and selection, the per-project metric stage,
// the revenue and Stripe-identifier stages, completion and the error path.

#include "models/revenuecat/RevenueCatReportingModel.h"
#include "revenuecat/BoundedFanOut.h"

#include "models/revenuecat/RevenueCatMetricLoader.h"
#include "models/revenuecat/RevenueCatReportCache.h"

#include <QTimer>

#include <algorithm>
#include <utility>

namespace vk {

namespace {

// Loads a report in one coroutine chain. refresh() drops, queues or starts a request, runRefresh()
// then goes through tokens, projects, metrics, revenue and subscription identifiers in that order,
// and endRefresh() frees the model for a queued request. The stages work on copies and hand back
// results, which runRefresh() publishes after checking that the model still exists and its
// generation is unchanged. That check has to follow a suspension before members are touched again.
// Requests share one deadline, and work the rate budget defers is carried to a later refresh
// rather than reported as a failure.
constexpr qint64 throttleMilliseconds = 60'000;
// Age at which a complete identifier set is read again. It is longer than the refresh throttle, so
// refreshes a minute apart do not each start a new read.
constexpr qint64 identifierRefreshMilliseconds = 120'000;

const QString selectedRevenuePrefix = QStringLiteral("Selected project revenue: ");
const QString revenueFailurePrefix =
    QStringLiteral("Some included RevenueCat projects could not load revenue");
const QString unexpectedCurrencyText =
    QStringLiteral("RevenueCat returned an unexpected currency.");

}  // namespace

// Sets up the request fields and then awaits runRefresh(). Currency is compared in upper case, so
// "usd" and "USD" count as the same request. The arguments are taken by value because they must
// outlive the suspensions.
QCoro::Task<> RevenueCatReportingModel::refresh(std::shared_ptr<RevenueCatAccountSession> account,
                                                StripeReportingPeriod period, QString currency,
                                                bool force, QDateTime now) {
    const QString upper = currency.toUpper();
    const QString scopeKey = metricScopeKey(period, currency);
    if (isLoading_) {
        const bool sameRequest = requestPeriod_ == period && requestCurrency_ == upper &&
                                 requestProjectID_ == selectedProjectID_ &&
                                 requestMetricScopeKey_ == scopeKey;
        // An identical unforced request is already being answered by the running one. A forced or
        // different request goes into the single queue slot: if B and then C arrive while A runs,
        // C replaces B and only C follows.
        if (sameRequest && !force) {
            co_return;
        }
        // The latest request wins; it runs forced, with the time at which it starts.
        queuedRefresh_ = QueuedRefresh{std::move(account), period, currency};
        co_return;
    }
    // With a matching period, currency and scope, a call 59,999 ms after the last update returns
    // here, and one at 60,000 ms loads again. A load that left the markers empty is not throttled,
    // because the comparisons fail.
    if (!force && lastUpdated_ && lastUpdated_->msecsTo(now) < throttleMilliseconds &&
        loadedPeriod_ == period && loadedCurrency_ == upper && loadedMetricScopeKey_ == scopeKey) {
        co_return;
    }
    std::shared_ptr<BackendClient> backend =
        account ? account->backendClientForRevenueCatOAuth() : nullptr;
    {
        // The block closes the batch before the first co_await, so the loading state and the
        // cleared figures are published before any waiting starts.
        Batch batch(this);
        const bool sameScope = loadedPeriod_ == period && loadedCurrency_ == upper &&
                               loadedProjectID_ == selectedProjectID_ &&
                               loadedMetricScopeKey_ == scopeKey;
        if (!sameScope) {
            // Figures of another period, currency or scope must not stay on screen meanwhile.
            assign(metrics_, MetricMap{});
            assign(metricsByProjectID_, ProjectMetricMap{});
            assign(metricFailuresByProjectID_, TextMap{});
            assign(revenue_, std::optional<RevenueCatPeriodRevenue>{});
            assign(currency_, std::optional<QString>{});
            assign(lastUpdated_, std::optional<QDateTime>{});
            // Without these markers an unforced retry gets past the throttle if this load fails.
            // revenueByProjectID_ is left alone here, since the revenue stage decides from its own
            // period and currency markers whether the old entries may be reused.
            loadedPeriod_.reset();
            loadedCurrency_.reset();
            loadedProjectID_.reset();
        }
        assign(isLoading_, true);
        assign(reportingPeriod_, period);
        assign(reportingCurrency_, upper);
        requestPeriod_ = period;
        requestCurrency_ = upper;
        requestProjectID_ = selectedProjectID_;
        requestMetricScopeKey_ = scopeKey;
    }
    // The model can be destroyed while the body is suspended, so endRefresh() is reached through
    // this guard. The generation is handed over by value, which lets the body notice a change made
    // during the wait.
    QPointer<RevenueCatReportingModel> self(this);
    QCoro::Task<> body = runRefresh(std::move(backend), period, std::move(currency), force,
                                    std::move(now), generation_);
    co_await std::move(body);
    if (self) {
        endRefresh();
    }
}

// Runs after runRefresh() returns, whether it completed, failed or stopped early. isLoading_ has
// to be false before the queued request starts, or refresh() would only put that request back in
// the queue.
void RevenueCatReportingModel::endRefresh() {
    {
        Batch batch(this);
        assign(isLoading_, false);
        requestPeriod_.reset();
        requestCurrency_.reset();
        requestProjectID_.reset();
        requestMetricScopeKey_.reset();
    }
    if (!queuedRefresh_) {
        return;
    }
    QueuedRefresh queued = std::move(*queuedRefresh_);
    // The slot is emptied before the next run. Otherwise the endRefresh() of that run would find
    // the same request again and repeat it without end.
    queuedRefresh_.reset();
    // Started from the event loop, so this refresh has ended before the next one begins.
    QTimer::singleShot(0, this, [this, queued = std::move(queued)]() {
        // Forced, so the throttle cannot swallow a request that had to wait. If another refresh
        // has started before the timer fires, this call finds isLoading_ set and queues itself
        // again.
        QCoro::Task<> next =
            refresh(queued.account, queued.period, queued.currency, true, clock_->now());
        (void)next;
    });
}

// Expects refresh() to have set isLoading_ and the request fields, and leaves clearing them to
// endRefresh(), so it may return at any point. Stages that finished before an early return keep
// what they published.
QCoro::Task<> RevenueCatReportingModel::runRefresh(std::shared_ptr<BackendClient> backend,
                                                   StripeReportingPeriod period, QString currency,
                                                   bool force, QDateTime now,
                                                   std::uint64_t generation) {
    QPointer<RevenueCatReportingModel> self(this);
    // True once the model is gone or was disconnected: nothing more may be published.
    const auto abandoned = [&self, generation] { return !self || self->generation_ != generation; };
    const QString upper = currency.toUpper();

    auto tokens = co_await loadTokens(std::move(backend), now);
    if (abandoned()) {
        co_return;
    }
    // The result has two levels: an error means the tokens could not be loaded and takes the error
    // path, while a success holding no tokens means there is no grant to use.
    if (!tokens) {
        co_await failRefresh(tokens.error());
        co_return;
    }
    // Having no grant only marks the model as disconnected. It does not go through failRefresh(),
    // so no provider failure is recorded and there is no grant to forget.
    if (!*tokens) {
        Batch batch(this);
        assign(isConnected_, false);
        assign(hasLoadedConnectionStatus_, true);
        assign(message_,
               std::optional<QString>(errorDescription(RevenueCatReportingError::unauthorized)));
        co_return;
    }
    const RevenueCatOAuthTokens grant = **tokens;
    {
        Batch batch(this);
        assign(isConnected_, true);
        assign(hasLoadedConnectionStatus_, true);
    }
    // Every request of this refresh waits for its budget slot no later than this.
    refreshDeadline_ = client_.budget()->now().addMSecs(refreshAllowanceMilliseconds);

    // An unforced refresh reuses the known project list and saves a request. A forced one reads
    // the list again and so notices added or removed projects.
    if (projects_.empty() || force) {
        const RevenueCatReportingClient client = pacedClient(0);
        auto fetched = co_await client.fetchProjects(grant.accessToken);
        if (abandoned()) {
            co_return;
        }
        // No slot this minute: the projects already known serve; with none there is nothing to
        // show yet, and nothing failed.
        if (!fetched && fetched.error() == RevenueCatReportingError::deferred) {
            if (projects_.empty()) {
                co_return;
            }
        } else if (!fetched) {
            co_await failRefresh(LoadFailure::of(fetched.error()));
            co_return;
        } else {
            Batch batch(this);
            assign(projects_, std::move(*fetched));
            reconcileProjectPreferences();
        }
        // Reached with an empty list when the fetch succeeded but returned no projects, which is
        // reported as an error, unlike the deferred case above.
        if (projects_.empty()) {
            co_await failRefresh(LoadFailure::of(RevenueCatReportingError::noProjects));
            co_return;
        }
    }
    {
        Batch batch(this);
        // A selection is kept as long as its project is still in the list. One that has
        // disappeared, or was never made, falls back to the first project.
        if (!selectedProjectID_ || !hasProject(*selectedProjectID_)) {
            setSelectedProjectID(projects_.empty() ? std::nullopt
                                                   : std::optional<QString>(projects_.front().id));
        }
    }
    if (!selectedProjectID_) {
        co_await failRefresh(LoadFailure::of(RevenueCatReportingError::noProjects));
        co_return;
    }
    // refresh() noted the selection before the projects were known. Updating it here lets a
    // repeated request match the running one instead of being queued. selectedID then stays fixed
    // for this run, so completion can tell whether the user has moved on.
    requestProjectID_ = selectedProjectID_;
    const QString selectedID = *selectedProjectID_;
    // The metric stage adds its sentences through a pointer to this list and completion appends
    // the revenue ones, so the list must live until the end of the run, when it becomes a single
    // message.
    QStringList messages;

    QCoro::Task<bool> metricStage =
        metricLoader_->load(metricScopeProjectIDs(), selectedID, period, currency, now,
                            grant.accessToken, &messages, generation);
    const bool metricsPublished = co_await std::move(metricStage);
    if (!metricsPublished || abandoned()) {
        co_return;
    }

    // Revenue of every included project and of the selection.
    IDSet revenueIDs;
    for (const RevenueCatProject& project : includedProjects()) {
        revenueIDs.insert(project.id);
    }
    // The selection may lie outside the included projects but still needs its own revenue. With A
    // and B included and C selected, three projects are asked for; with A selected, the set keeps
    // it to two.
    revenueIDs.insert(selectedID);
    std::vector<RevenueResult> revenueResults =
        co_await runRevenueStage(revenueIDs, period, currency, now, grant);
    // Revenue the budget held back this minute: the last good figure stays, with no failure.
    IDSet deferredRevenue;
    if (abandoned()) {
        co_return;
    }
    {
        Batch batch(this);
        // Revenue of another period or currency must never be summed with this load's: the
        // markers say nothing was loaded until completion sets them for this period again.
        const bool sameRevenueScope =
            includedRevenueLoadedPeriod_ == period && includedRevenueLoadedCurrency_ == upper;
        if (!sameRevenueScope) {
            assign(includedRevenueLoadedPeriod_, std::optional<StripeReportingPeriod>{});
            assign(includedRevenueLoadedCurrency_, std::optional<QString>{});
        }
        // Starting from the old map keeps figures that this run could not renew. If A was 10 and B
        // 20 in the same period and currency, and now A returns 12 while B fails, the result is A
        // 12 and B 20 with a failure text for B. In another scope the map starts empty and B is
        // missing.
        RevenueMap merged = sameRevenueScope ? revenueByProjectID_ : RevenueMap{};
        TextMap failures;
        for (RevenueResult& result : revenueResults) {
            if (result.deferred) {
                deferredRevenue.insert(result.projectID);
            }
            if (result.revenue) {
                merged.insert_or_assign(result.projectID, *result.revenue);
            }
            if (result.failure) {
                failures.insert_or_assign(result.projectID, *result.failure);
                recordFailure(ProviderFailureReason::unavailable, ProviderFailureArea::overview);
            }
        }
        // A project that failed keeps its previous revenue of this period; its failure text says
        // it is stale.
        assign(revenueByProjectID_, stabilizedRevenue(merged));
        // The failures are replaced as a whole, not merged, so a text from an earlier run
        // disappears once its project loads or is merely deferred.
        assign(revenueFailuresByProjectID_, std::move(failures));
    }

    // Stripe subscription identifiers, only for the projects that need them.
    std::vector<QString> candidates;
    // Uses the same projects as the revenue stage, the selection included, and passes on those
    // whose identifiers are missing, failed, half read or old.
    for (const QString& id : revenueIDs) {
        if (identifiersDue(id, now)) {
            candidates.push_back(id);
        }
    }
    if (!candidates.empty()) {
        std::vector<IdentifierResult> identifierResults =
            co_await runIdentifierStage(candidates, grant);
        if (abandoned()) {
            co_return;
        }
        Batch batch(this);
        // The changes are made on copies of the current maps, so projects that were not candidates
        // keep their entries, and the related sets are published together in one batch.
        IDSetMap all = stripeSubscriptionIDsByProjectID_;
        IDSetMap active = activeStripeSubscriptionIDsByProjectID_;
        IDSetMap trial = trialStripeSubscriptionIDsByProjectID_;
        IDSetMap keys = billingSubscriptionKeysByProjectID_;
        IDSet incomplete = billingSubscriptionIdentityIncompleteProjectIDs_;
        IDSet failed = stripeSubscriptionIDFailuresByProjectID_;
        bool unfinished = false;
        for (IdentifierResult& result : identifierResults) {
            const QString& id = result.projectID;
            // A read the budget cut short publishes nothing: the last complete set stays until
            // the next one is complete.
            if (result.progress) {
                identifierScans_.insert_or_assign(id, std::move(*result.progress));
                unfinished = true;
                continue;
            }
            // This read has ended, either complete or failed, so its stored progress must go. If
            // it stayed, identifiersDue() would report the project as due at every refresh.
            identifierScans_.erase(id);
            if (result.record) {
                identifiersCompletedAt_.insert_or_assign(id, now);
                all.insert_or_assign(id, result.record->stripeSubscriptionIDs);
                active.insert_or_assign(id, result.record->activeStripeSubscriptionIDs);
                trial.insert_or_assign(id, result.record->trialStripeSubscriptionIDs);
                keys.insert_or_assign(id, result.record->stableBillingKeys);
                if (result.record->hasUnidentifiableSubscription) {
                    incomplete.insert(id);
                } else {
                    incomplete.erase(id);
                }
                failed.erase(id);
            } else if (!result.succeeded) {
                // After a failed read the old identifiers are removed rather than kept as stale.
                // The entry in failed makes the project due again at the next refresh, whatever
                // its last completion time.
                all.erase(id);
                active.erase(id);
                trial.erase(id);
                keys.erase(id);
                failed.insert(id);
            }
        }
        const bool allSucceeded =
            std::none_of(candidates.begin(), candidates.end(),
                         [&failed](const QString& id) { return failed.contains(id); });
        assign(stripeSubscriptionIDsByProjectID_, std::move(all));
        assign(activeStripeSubscriptionIDsByProjectID_, std::move(active));
        assign(trialStripeSubscriptionIDsByProjectID_, std::move(trial));
        assign(billingSubscriptionKeysByProjectID_, std::move(keys));
        assign(billingSubscriptionIdentityIncompleteProjectIDs_, std::move(incomplete));
        assign(stripeSubscriptionIDFailuresByProjectID_, std::move(failed));
        // The shared time moves only when every candidate of this run is complete. If A finishes
        // and B is still being read, A has its own completion time but this one stays, because
        // identifiersDue() falls back on it for projects without their own.
        if (allSucceeded && !unfinished) {
            assign(stripeSubscriptionIDsUpdatedAt_, std::optional<QDateTime>(now));
        }
    }

    // Completion.
    Batch batch(this);
    // These markers are set even when single projects failed or were deferred. They state which
    // period and currency the map belongs to, not that each project has a fresh figure.
    assign(includedRevenueLoadedPeriod_, std::optional<StripeReportingPeriod>(period));
    assign(includedRevenueLoadedCurrency_, std::optional<QString>(upper));
    // The user may have picked another project while this refresh waited: what it loaded for the
    // earlier selection is neither shown nor archived under the new one.
    const bool selectionUnchanged = selectedProjectID_ == selectedID;
    std::optional<RevenueCatPeriodRevenue> selected;
    // A failed load keeps the old entry in the map; it must not pass for the current revenue.
    if (requestProjectID_ && !revenueFailuresByProjectID_.contains(*requestProjectID_)) {
        const auto found = revenueByProjectID_.find(*requestProjectID_);
        if (found != revenueByProjectID_.end()) {
            selected = found->second;
        }
    }
    if (selectionUnchanged) {
        assign(revenue_, selected);
        if (selected) {
            assign(currency_, std::optional<QString>(selected->currency.toUpper()));
            loadedPeriod_ = period;
            loadedCurrency_ = upper;
            loadedProjectID_ = requestProjectID_;
        } else {
            // With the markers empty, the next unforced refresh is not held back by the throttle,
            // although lastUpdated_ is set to the current run below.
            loadedPeriod_.reset();
            loadedCurrency_.reset();
            loadedProjectID_.reset();
            QString reason = QStringLiteral("unavailable");
            if (requestProjectID_) {
                const auto failure = revenueFailuresByProjectID_.find(*requestProjectID_);
                if (failure != revenueFailuresByProjectID_.end()) {
                    reason = failure->second;
                }
            }
            // A revenue not asked for yet is no failure: the next minute brings it.
            if (!requestProjectID_ || !deferredRevenue.contains(*requestProjectID_) ||
                revenueFailuresByProjectID_.contains(*requestProjectID_)) {
                // A load that failed with the text "X" gives "Selected project revenue: X". A
                // selection that was only deferred adds no sentence.
                messages.append(selectedRevenuePrefix + reason);
            }
        }
    }
    if (!revenueFailuresByProjectID_.empty()) {
        // The map iterates in ascending identifier order.
        QStringList names;
        // Projects whose name is no longer known are left out of the list. Two known names give
        // "...could not load revenue: Alpha, Beta.", and with none the sentence ends in a full
        // stop right after "revenue".
        for (const auto& [id, text] : revenueFailuresByProjectID_) {
            if (const std::optional<QString> name = projectName(id)) {
                names.append(*name);
            }
        }
        messages.append(revenueFailurePrefix +
                        (names.isEmpty() ? QStringLiteral(".")
                                         : QStringLiteral(": ") + names.join(QStringLiteral(", ")) +
                                               QStringLiteral(".")));
    }
    // A run without messages clears the old text, including the notice that applyCachedReport()
    // sets for saved figures.
    assign(message_, messages.isEmpty() ? std::optional<QString>()
                                        : std::optional<QString>(messages.join(QLatin1Char(' '))));
    // If the selection changed during the run, lastUpdated_ keeps its earlier value, so this run
    // does not start a new throttle period for the project now shown.
    if (selectionUnchanged) {
        assign(lastUpdated_, std::optional<QDateTime>(now));
        reportCache_->persist();
    }
}

// Publishes the failure text first and forgets the grant afterwards, so the message does not wait
// for that step. Errors other than an unauthorized one leave isConnected_ as it was. Nothing of
// the model is used after the last co_await, as it may be gone by then.
QCoro::Task<> RevenueCatReportingModel::failRefresh(LoadFailure failure) {
    recordFailure(failure.reason, ProviderFailureArea::projects);
    {
        Batch batch(this);
        assign(hasLoadedConnectionStatus_, true);
        assign(message_, std::optional<QString>(failure.description));
        if (failure.isUnauthorized()) {
            assign(isConnected_, false);
        }
    }
    if (failure.isUnauthorized()) {
        co_await forgetGrantAfterUnauthorized();
    }
}

// Keeps the previous entry where the new one would look the same on screen, so such differences do
// not alter the published map. It has to run before revenueByProjectID_ is replaced. Projects
// missing from the input are dropped, as the result is built from the input alone.
RevenueCatReportingModel::RevenueMap RevenueCatReportingModel::stabilizedRevenue(
    const RevenueMap& input) const {
    RevenueMap result;
    for (const auto& [projectID, revenue] : input) {
        const auto previous = revenueByProjectID_.find(projectID);
        const bool keep = previous != revenueByProjectID_.end() &&
                          previous->second.isEquivalentForDisplay(revenue);
        result.insert_or_assign(projectID, keep ? previous->second : revenue);
    }
    return result;
}

// A forced refresh (every minute's) does not restart a read: a large project's read spans several
// minutes of the budget, and the last complete set serves until the next one is complete.
bool RevenueCatReportingModel::identifiersDue(const QString& id, const QDateTime& now) const {
    // A project with stored progress is due at once, so that its read continues at the next
    // refresh instead of waiting for the two minutes. A missing identifier set or key set, or a
    // failure, has the same effect.
    if (identifierScans_.contains(id) || !stripeSubscriptionIDsByProjectID_.contains(id) ||
        stripeSubscriptionIDFailuresByProjectID_.contains(id) ||
        !billingSubscriptionKeysByProjectID_.contains(id)) {
        return true;
    }
    const auto completed = identifiersCompletedAt_.find(id);
    const std::optional<QDateTime> last = completed != identifiersCompletedAt_.end()
                                              ? std::optional<QDateTime>(completed->second)
                                              : stripeSubscriptionIDsUpdatedAt_;
    // A set completed at 12:00:00 is not due at 12:01:00 but is at 12:02:00, since the limit
    // itself counts. With neither an own nor a shared time the project is due.
    return !last || last->msecsTo(now) >= identifierRefreshMilliseconds;
}

// A deadline given by the caller takes precedence; otherwise the one runRefresh() set after
// loading the tokens applies, so that must be set before the first stage asks for a client. The
// reserve is the number of budget slots to leave free for others.
RevenueCatReportingClient RevenueCatReportingModel::pacedClient(
    int reserve, std::optional<QDateTime> deadline) const {
    RevenueCatRateBudget::Pacing pacing;
    pacing.deadline = deadline ? deadline : refreshDeadline_;
    pacing.reserve = reserve;
    return client_.paced(std::move(pacing));
}

QCoro::Task<std::vector<RevenueCatReportingModel::RevenueResult>>
RevenueCatReportingModel::runRevenueStage(IDSet ids, StripeReportingPeriod period, QString currency,
                                          QDateTime now, RevenueCatOAuthTokens tokens) {
    // Everything the tasks need is copied here; nothing below touches the model.
    const RevenueCatReportingClient client = pacedClient(0);
    const QTimeZone zone = clock_->timeZone();
    const std::vector<QString> order(ids.begin(), ids.end());
    std::vector<RevenueResult> results;
    // Both lambdas refer to locals of this coroutine, which stay alive because the fan-out is
    // awaited before the function returns. Results carry their project identifier, so the order in
    // which they arrive does not matter.
    const auto start = [&](std::size_t index) {
        return revenueTask(client, order[index], period, now, currency, tokens, zone);
    };
    const auto collect = [&results](RevenueResult&& result) {
        results.push_back(std::move(result));
        return true;
    };
    // All projects at once: one request each.
    QCoro::Task<> fan = boundedFanOut<RevenueResult>(
        order.size(), std::max<std::size_t>(order.size(), 1), start, collect);
    co_await std::move(fan);
    co_return results;
}

// Continues the reads that earlier refreshes left unfinished and starts new ones for the other
// candidates. It only returns results; runRefresh() stores the progress or publishes the finished
// sets.
QCoro::Task<std::vector<RevenueCatReportingModel::IdentifierResult>>
RevenueCatReportingModel::runIdentifierStage(std::vector<QString> ids,
                                             RevenueCatOAuthTokens tokens) {
    // A quarter of the customer domain stays free for the activity feed, which reads the same
    // customers every minute.
    const RevenueCatReportingClient client =
        pacedClient(client_.budget()->limit(RevenueCatRateLimitDomain::customerInformation) / 4);
    // A guarded pointer, because the tasks may still want to record a failure after the store has
    // been destroyed.
    const QPointer<ProviderFailureDiagnosticsStore> store(diagnostics());
    std::vector<RevenueCatBillingScan> scans;
    for (const QString& id : ids) {
        const auto found = identifierScans_.find(id);
        // The progress is copied and the model keeps its own until the result is handled, so a run
        // that is abandoned midway does not lose it. A project without progress starts from an
        // empty scan.
        scans.push_back(found != identifierScans_.end() ? found->second : RevenueCatBillingScan{});
    }
    std::vector<IdentifierResult> results;
    // Each scan is moved into its task, so an index can be started only once.
    const auto start = [&](std::size_t index) {
        return identifierTask(client, ids[index], tokens, store, std::move(scans[index]));
    };
    const auto collect = [&results](IdentifierResult&& result) {
        results.push_back(std::move(result));
        return true;
    };
    // All candidates at once; each bounds its own customer reads.
    QCoro::Task<> fan = boundedFanOut<IdentifierResult>(
        ids.size(), std::max<std::size_t>(ids.size(), 1), start, collect);
    co_await std::move(fan);
    co_return results;
}

// Reads revenue from the start of the period up to now, in the given time zone. It works on its
// own copies and does not touch the model, so it can finish after the model has gone.
QCoro::Task<RevenueCatReportingModel::RevenueResult> RevenueCatReportingModel::revenueTask(
    RevenueCatReportingClient client, QString projectID, StripeReportingPeriod period,
    QDateTime now, QString currency, RevenueCatOAuthTokens tokens, QTimeZone zone) {
    const QDateTime from = startDate(period, now, zone);
    auto fetched =
        co_await client.fetchRevenue(projectID, from, now, currency, tokens.accessToken, zone);
    if (!fetched && fetched.error() == RevenueCatReportingError::deferred) {
        // Held back by the budget: neither revenue nor failure is set, and the flag tells
        // runRefresh() to keep the last figure without an error text.
        RevenueResult held{std::move(projectID), std::nullopt, std::nullopt};
        held.deferred = true;
        co_return held;
    }
    if (!fetched) {
        co_return RevenueResult{std::move(projectID), std::nullopt,
                                errorDescription(fetched.error())};
    }
    // Revenue in another currency is turned into a failure, so it cannot enter a map whose entries
    // are added up. Case is ignored, so "usd" matches "USD".
    if (fetched->currency.toUpper() != currency.toUpper()) {
        co_return RevenueResult{std::move(projectID), std::nullopt, unexpectedCurrencyText};
    }
    co_return RevenueResult{std::move(projectID), std::move(*fetched), std::nullopt};
}

// Ends in one of three ways: failed, with neither record nor progress; unfinished, with progress
// only; or complete, with a record and succeeded set.
QCoro::Task<RevenueCatReportingModel::IdentifierResult> RevenueCatReportingModel::identifierTask(
    RevenueCatReportingClient client, QString projectID, RevenueCatOAuthTokens tokens,
    QPointer<ProviderFailureDiagnosticsStore> diagnostics, RevenueCatBillingScan scan) {
    auto fetched = co_await client.continueBillingSubscriptionIDs(projectID, tokens.accessToken,
                                                                  std::move(scan));
    if (!fetched) {
        if (diagnostics) {
            diagnostics->recordRevenueCat(fetched.error(), ProviderFailureArea::overlapMatching);
        }
        co_return IdentifierResult{std::move(projectID), std::nullopt, false, std::nullopt};
    }
    // succeeded is false here too, as it is after an error. runRefresh() therefore has to look at
    // progress first, or an unfinished read would erase the last complete set.
    if (!fetched->isComplete()) {
        co_return IdentifierResult{std::move(projectID), std::nullopt, false, std::move(*fetched)};
    }
    co_return IdentifierResult{std::move(projectID), std::move(fetched->merged), true,
                               std::nullopt};
}

}  // namespace vk
