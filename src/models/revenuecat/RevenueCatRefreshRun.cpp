#include "models/revenuecat/RevenueCatRefreshRun.h"

#include "models/revenuecat/RevenueCatMetricLoader.h"
#include "models/revenuecat/RevenueCatReportCache.h"
#include "models/revenuecat/RevenueCatRevenueSource.h"
#include "revenuecat/BoundedFanOut.h"
#include "revenuecat/RevenueCatCurrency.h"

#include <QTimer>

#include <algorithm>
#include <utility>

namespace vk {

namespace {

constexpr qint64 throttleMilliseconds = 60'000;
constexpr qint64 identifierRefreshMilliseconds = 120'000;

const QString selectedRevenuePrefix = QStringLiteral("Selected project revenue: ");
const QString revenueFailurePrefix =
    QStringLiteral("Some included RevenueCat projects could not load revenue");
const QString unexpectedCurrencyText =
    QStringLiteral("RevenueCat returned an unexpected currency.");

}  // namespace

QCoro::Task<> RevenueCatRefreshRun::refresh(std::shared_ptr<RevenueCatAccountSession> account,
                                            StripeReportingPeriod period, QString currency,
                                            bool force, QDateTime now) {
    const QString upper = currency.toUpper();
    const QString scopeKey = model_.metricScopeKey(period, currency);
    if (model_.isLoading_) {
        const bool sameRequest = requestPeriod_ == period && requestCurrency_ == upper &&
                                 requestProjectID_ == model_.selectedProjectID_ &&
                                 requestMetricScopeKey_ == scopeKey;
        if (sameRequest && !force) {
            co_return;
        }
        // The latest request wins; it runs forced, with the time at which it starts.
        queued_ = Queued{std::move(account), period, currency};
        co_return;
    }
    std::shared_ptr<BackendClient> backend =
        account ? account->backendClientForRevenueCatOAuth() : nullptr;
    if (!force && model_.lastUpdated_ && model_.lastUpdated_->msecsTo(now) < throttleMilliseconds &&
        model_.loadedPeriod_ == period && model_.loadedCurrency_ == upper &&
        model_.loadedMetricScopeKey_ == scopeKey) {
        // The report is fresh (a report saved just before a restart counts too), but whether
        // this computer still holds a grant is only known once the grant has been read.
        if (!model_.hasLoadedConnectionStatus_) {
            co_await settleConnection(std::move(backend), std::move(now));
        }
        co_return;
    }
    {
        Batch batch(&model_);
        const bool sameScope = model_.loadedPeriod_ == period && model_.loadedCurrency_ == upper &&
                               model_.loadedProjectID_ == model_.selectedProjectID_ &&
                               model_.loadedMetricScopeKey_ == scopeKey;
        if (!sameScope) {
            // Figures of another period, currency or scope must not stay on screen meanwhile.
            model_.assign(model_.metrics_, MetricMap{});
            model_.assign(model_.metricsByProjectID_, ProjectMetricMap{});
            model_.assign(model_.metricFailuresByProjectID_, TextMap{});
            model_.assign(model_.revenue_, std::optional<RevenueCatPeriodRevenue>{});
            model_.assign(model_.currency_, std::optional<QString>{});
            model_.assign(model_.lastUpdated_, std::optional<QDateTime>{});
            model_.loadedPeriod_.reset();
            model_.loadedCurrency_.reset();
            model_.loadedProjectID_.reset();
        }
        model_.assign(model_.isLoading_, true);
        model_.assign(model_.reportingPeriod_, period);
        model_.assign(model_.reportingCurrency_, upper);
        requestPeriod_ = period;
        requestCurrency_ = upper;
        requestProjectID_ = model_.selectedProjectID_;
        requestMetricScopeKey_ = scopeKey;
    }
    QPointer<RevenueCatReportingModel> self(&model_);
    QCoro::Task<> body = run(std::move(backend), period, std::move(currency), force, std::move(now),
                             model_.generation_);
    co_await std::move(body);
    if (self) {
        end();
    }
}

void RevenueCatRefreshRun::end() {
    {
        Batch batch(&model_);
        model_.assign(model_.isLoading_, false);
        requestPeriod_.reset();
        requestCurrency_.reset();
        requestProjectID_.reset();
        requestMetricScopeKey_.reset();
    }
    if (!queued_) {
        return;
    }
    Queued queued = std::move(*queued_);
    queued_.reset();
    // Started from the event loop, so this refresh has ended before the next one begins.
    QTimer::singleShot(0, &model_, [this, queued = std::move(queued)]() {
        QCoro::Task<> next =
            refresh(queued.account, queued.period, queued.currency, true, model_.clock_->now());
        (void)next;
    });
}

QCoro::Task<> RevenueCatRefreshRun::run(std::shared_ptr<BackendClient> backend,
                                        StripeReportingPeriod period, QString currency, bool force,
                                        QDateTime now, std::uint64_t generation) {
    QPointer<RevenueCatReportingModel> self(&model_);
    // True once the model is gone or was disconnected: nothing more may be published.
    const auto abandoned = [&self, generation] { return !self || self->generation_ != generation; };
    const QString upper = currency.toUpper();

    auto tokens = co_await loadTokens(std::move(backend), now);
    if (abandoned()) {
        co_return;
    }
    if (!tokens) {
        co_await fail(tokens.error());
        co_return;
    }
    if (!*tokens) {
        model_.publishNoGrant();
        co_return;
    }
    const RevenueCatOAuthTokens grant = **tokens;
    model_.grantRefused_ = false;
    {
        Batch batch(&model_);
        model_.assign(model_.isConnected_, true);
        model_.assign(model_.hasLoadedConnectionStatus_, true);
    }
    // Every request of this refresh waits for its budget slot no later than this.
    deadline_ = model_.client_.budget()->now().addMSecs(
        RevenueCatReportingModel::refreshAllowanceMilliseconds);

    if (model_.projects_.empty() || force) {
        const RevenueCatReportingClient client = pacedClient(0);
        auto fetched = co_await client.fetchProjects(grant.accessToken);
        if (abandoned()) {
            co_return;
        }
        // No slot this minute: the projects already known serve; with none there is nothing to
        // show yet, and nothing failed.
        if (!fetched && fetched.error() == RevenueCatReportingError::deferred) {
            if (model_.projects_.empty()) {
                co_return;
            }
        } else if (!fetched) {
            co_await fail(LoadFailure::of(fetched.error()));
            co_return;
        } else {
            Batch batch(&model_);
            model_.assign(model_.projects_, std::move(*fetched));
            model_.reconcileProjectPreferences();
        }
        if (model_.projects_.empty()) {
            co_await fail(LoadFailure::of(RevenueCatReportingError::noProjects));
            co_return;
        }
    }
    {
        Batch batch(&model_);
        if (!model_.selectedProjectID_ || !model_.hasProject(*model_.selectedProjectID_)) {
            model_.setSelectedProjectID(model_.projects_.empty()
                                            ? std::nullopt
                                            : std::optional<QString>(model_.projects_.front().id));
        }
    }
    if (!model_.selectedProjectID_) {
        co_await fail(LoadFailure::of(RevenueCatReportingError::noProjects));
        co_return;
    }
    requestProjectID_ = model_.selectedProjectID_;
    const QString selectedID = *model_.selectedProjectID_;
    QStringList messages;

    QCoro::Task<bool> metricStage =
        model_.metricLoader_->load(model_.metricScopeProjectIDs(), selectedID, period, currency,
                                   now, grant.accessToken, &messages, generation);
    const bool metricsPublished = co_await std::move(metricStage);
    if (!metricsPublished || abandoned()) {
        co_return;
    }

    // Revenue of every included project and of the selection.
    const IDSet revenueIDs = revenueProjectIDs(selectedID);
    std::vector<RevenueResult> revenueResults =
        co_await runRevenueStage(revenueIDs, period, currency, now, grant);
    // Revenue the budget held back this minute: the last good figure stays, with no failure.
    IDSet deferredRevenue;
    if (abandoned()) {
        co_return;
    }
    {
        Batch batch(&model_);
        // Revenue of another period or currency must never be summed with this load's: the
        // markers say nothing was loaded until completion sets them for this period again.
        const bool sameRevenueScope = model_.includedRevenueLoadedPeriod_ == period &&
                                      model_.includedRevenueLoadedCurrency_ == upper;
        if (!sameRevenueScope) {
            model_.assign(model_.includedRevenueLoadedPeriod_,
                          std::optional<StripeReportingPeriod>{});
            model_.assign(model_.includedRevenueLoadedCurrency_, std::optional<QString>{});
        }
        RevenueMap merged = sameRevenueScope ? model_.revenueByProjectID_ : RevenueMap{};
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
                // A currency RevenueCat does not report in asked nothing: no provider failure.
                if (revenuecat::isAcceptedCurrency(currency)) {
                    model_.recordFailure(ProviderFailureReason::unavailable,
                                         ProviderFailureArea::overview);
                }
            }
        }
        // A project that failed keeps its previous revenue of this period; its failure text says
        // it is stale.
        model_.assign(model_.revenueByProjectID_, stabilizedRevenue(merged));
        model_.assign(model_.revenueFailuresByProjectID_, std::move(failures));
    }

    // Stripe subscription identifiers, only for the projects that need them.
    std::vector<QString> candidates;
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
        Batch batch(&model_);
        IDSetMap all = model_.stripeSubscriptionIDsByProjectID_;
        IDSetMap active = model_.activeStripeSubscriptionIDsByProjectID_;
        IDSetMap trial = model_.trialStripeSubscriptionIDsByProjectID_;
        IDSetMap keys = model_.billingSubscriptionKeysByProjectID_;
        IDSet incomplete = model_.billingSubscriptionIdentityIncompleteProjectIDs_;
        IDSet failed = model_.stripeSubscriptionIDFailuresByProjectID_;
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
        model_.assign(model_.stripeSubscriptionIDsByProjectID_, std::move(all));
        model_.assign(model_.activeStripeSubscriptionIDsByProjectID_, std::move(active));
        model_.assign(model_.trialStripeSubscriptionIDsByProjectID_, std::move(trial));
        model_.assign(model_.billingSubscriptionKeysByProjectID_, std::move(keys));
        model_.assign(model_.billingSubscriptionIdentityIncompleteProjectIDs_,
                      std::move(incomplete));
        model_.assign(model_.stripeSubscriptionIDFailuresByProjectID_, std::move(failed));
        if (allSucceeded && !unfinished) {
            model_.assign(model_.stripeSubscriptionIDsUpdatedAt_, std::optional<QDateTime>(now));
        }
    }

    // Completion.
    Batch batch(&model_);
    model_.assign(model_.includedRevenueLoadedPeriod_,
                  std::optional<StripeReportingPeriod>(period));
    model_.assign(model_.includedRevenueLoadedCurrency_, std::optional<QString>(upper));
    // The user may have picked another project while this refresh waited: what it loaded for the
    // earlier selection is neither shown nor archived under the new one.
    const bool selectionUnchanged = model_.selectedProjectID_ == selectedID;
    std::optional<RevenueCatPeriodRevenue> selected;
    // A failed load keeps the old entry in the map; it must not pass for the current revenue.
    if (requestProjectID_ && !model_.revenueFailuresByProjectID_.contains(*requestProjectID_)) {
        const auto found = model_.revenueByProjectID_.find(*requestProjectID_);
        if (found != model_.revenueByProjectID_.end()) {
            selected = found->second;
        }
    }
    if (selectionUnchanged) {
        model_.assign(model_.revenue_, selected);
        if (selected) {
            model_.assign(model_.currency_, std::optional<QString>(selected->currency.toUpper()));
            model_.loadedPeriod_ = period;
            model_.loadedCurrency_ = upper;
            model_.loadedProjectID_ = requestProjectID_;
        } else {
            model_.loadedPeriod_.reset();
            model_.loadedCurrency_.reset();
            model_.loadedProjectID_.reset();
            QString reason = QStringLiteral("unavailable");
            if (requestProjectID_) {
                const auto failure = model_.revenueFailuresByProjectID_.find(*requestProjectID_);
                if (failure != model_.revenueFailuresByProjectID_.end()) {
                    reason = failure->second;
                }
            }
            // A revenue not asked for yet is no failure: the next minute brings it.
            if (!requestProjectID_ || !deferredRevenue.contains(*requestProjectID_) ||
                model_.revenueFailuresByProjectID_.contains(*requestProjectID_)) {
                messages.append(selectedRevenuePrefix + reason);
            }
        }
    }
    if (!model_.revenueFailuresByProjectID_.empty()) {
        // The map iterates in ascending identifier order.
        QStringList names;
        for (const auto& [id, text] : model_.revenueFailuresByProjectID_) {
            if (const std::optional<QString> name = model_.projectName(id)) {
                names.append(*name);
            }
        }
        messages.append(revenueFailurePrefix +
                        (names.isEmpty() ? QStringLiteral(".")
                                         : QStringLiteral(": ") + names.join(QStringLiteral(", ")) +
                                               QStringLiteral(".")));
    }
    model_.assign(model_.message_, messages.isEmpty()
                                       ? std::optional<QString>()
                                       : std::optional<QString>(messages.join(QLatin1Char(' '))));
    if (selectionUnchanged) {
        model_.assign(model_.lastUpdated_, std::optional<QDateTime>(now));
        model_.reportCache_->persist();
    }
}

QCoro::Task<> RevenueCatRefreshRun::settleConnection(std::shared_ptr<BackendClient> backend,
                                                     QDateTime now) {
    QPointer<RevenueCatReportingModel> self(&model_);
    const std::uint64_t generation = model_.generation_;
    auto tokens = co_await loadTokens(std::move(backend), now);
    // A refresh that ran meanwhile has settled it already, with fresher knowledge.
    if (!self || self->generation_ != generation || model_.hasLoadedConnectionStatus_) {
        co_return;
    }
    if (!tokens) {
        co_await fail(tokens.error());
        co_return;
    }
    if (!*tokens) {
        model_.publishNoGrant();
        co_return;
    }
    model_.grantRefused_ = false;
    Batch batch(&model_);
    model_.assign(model_.isConnected_, true);
    model_.assign(model_.hasLoadedConnectionStatus_, true);
}

QCoro::Task<> RevenueCatRefreshRun::fail(LoadFailure failure) {
    model_.recordFailure(failure.reason, ProviderFailureArea::projects);
    {
        Batch batch(&model_);
        model_.assign(model_.hasLoadedConnectionStatus_, true);
        model_.assign(model_.message_, std::optional<QString>(failure.description));
        if (failure.isUnauthorized()) {
            model_.assign(model_.isConnected_, false);
        }
    }
    if (failure.isUnauthorized()) {
        co_await model_.forgetGrantAfterUnauthorized();
    }
}

QCoro::Task<std::expected<std::optional<RevenueCatOAuthTokens>, RevenueCatRefreshRun::LoadFailure>>
RevenueCatRefreshRun::loadTokens(std::shared_ptr<BackendClient> backend, QDateTime now) {
    if (backend) {
        std::shared_ptr<RevenueCatOAuthService> service = model_.oauthService_;
        const auto renewed = co_await service->refreshIfNeeded(std::move(backend), now);
        if (!renewed) {
            // The keychain or the backend renewal failed; neither is an API answer.
            const bool keychain =
                std::holds_alternative<KeychainRevenueCatTokenStore::Error>(renewed.error());
            co_return std::unexpected(LoadFailure{
                std::nullopt,
                keychain ? QStringLiteral("RevenueCat access could not be read from the keyring.")
                         : QStringLiteral("RevenueCat access could not be renewed. Try again in "
                                          "a moment."),
                ProviderFailureReason::unavailable});
        }
        co_return *renewed;
    }
    const KeychainRevenueCatTokenStore store = model_.tokenStore_;
    const auto loaded = co_await store.loadInBackground();
    if (!loaded) {
        co_return std::unexpected(LoadFailure{
            std::nullopt, QStringLiteral("RevenueCat access could not be read from the keyring."),
            ProviderFailureReason::unavailable});
    }
    const std::optional<RevenueCatOAuthTokens>& tokens = *loaded;
    // Without a backend nothing can renew them, so they must outlive the whole run.
    if (tokens && tokens->accessTokenExpiresAt.isValid() &&
        tokens->accessTokenExpiresAt > now.addSecs(RevenueCatOAuthService::renewalMarginSeconds)) {
        co_return tokens;
    }
    co_return std::nullopt;
}

RevenueCatRefreshRun::IDSet RevenueCatRefreshRun::revenueProjectIDs(
    const QString& selectedID) const {
    IDSet ids;
    for (const RevenueCatProject& project : model_.includedProjects()) {
        ids.insert(project.id);
    }
    ids.insert(selectedID);
    return ids;
}

void RevenueCatRefreshRun::forgetAccount() {
    identifierScans_.clear();
    identifiersCompletedAt_.clear();
}

RevenueCatRefreshRun::RevenueMap RevenueCatRefreshRun::stabilizedRevenue(
    const RevenueMap& input) const {
    RevenueMap result;
    for (const auto& [projectID, revenue] : input) {
        const auto previous = model_.revenueByProjectID_.find(projectID);
        const bool keep = previous != model_.revenueByProjectID_.end() &&
                          previous->second.isEquivalentForDisplay(revenue);
        result.insert_or_assign(projectID, keep ? previous->second : revenue);
    }
    return result;
}

// A forced refresh (every minute's) does not restart a read: a large project's read spans several
// minutes of the budget, and the last complete set serves until the next one is complete.
bool RevenueCatRefreshRun::identifiersDue(const QString& id, const QDateTime& now) const {
    if (identifierScans_.contains(id) || !model_.stripeSubscriptionIDsByProjectID_.contains(id) ||
        model_.stripeSubscriptionIDFailuresByProjectID_.contains(id) ||
        !model_.billingSubscriptionKeysByProjectID_.contains(id)) {
        return true;
    }
    const auto completed = identifiersCompletedAt_.find(id);
    const std::optional<QDateTime> last = completed != identifiersCompletedAt_.end()
                                              ? std::optional<QDateTime>(completed->second)
                                              : model_.stripeSubscriptionIDsUpdatedAt_;
    return !last || last->msecsTo(now) >= identifierRefreshMilliseconds;
}

RevenueCatReportingClient RevenueCatRefreshRun::pacedClient(
    int reserve, std::optional<QDateTime> deadline) const {
    RevenueCatRateBudget::Pacing pacing;
    pacing.deadline = deadline ? deadline : deadline_;
    pacing.reserve = reserve;
    return model_.client_.paced(std::move(pacing));
}

QCoro::Task<std::vector<RevenueCatRefreshRun::RevenueResult>> RevenueCatRefreshRun::runRevenueStage(
    IDSet ids, StripeReportingPeriod period, QString currency, QDateTime now,
    RevenueCatOAuthTokens tokens) {
    // Everything the tasks need is copied here; nothing below touches the model.
    const RevenueCatReportingClient client = pacedClient(0);
    const QTimeZone zone = model_.clock_->timeZone();
    const std::vector<QString> order(ids.begin(), ids.end());
    std::vector<RevenueResult> results;
    const std::shared_ptr<RevenueCatRevenueSource> source = model_.metricLoader_->revenueSource();
    const auto start = [&](std::size_t index) {
        return revenueTask(client, source, order[index], period, now, currency, tokens, zone);
    };
    const auto collect = [&results](RevenueResult&& result) {
        results.push_back(std::move(result));
        return true;
    };
    // One request each, as many at once as Qt sends to one host.
    QCoro::Task<> fan =
        boundedFanOut<RevenueResult>(order.size(), maxRequestsPerHost, start, collect);
    co_await std::move(fan);
    co_return results;
}

QCoro::Task<std::vector<RevenueCatRefreshRun::IdentifierResult>>
RevenueCatRefreshRun::runIdentifierStage(std::vector<QString> ids, RevenueCatOAuthTokens tokens) {
    // A quarter of the customer domain stays free for the activity feed, which reads the same
    // customers every minute.
    const RevenueCatReportingClient client = pacedClient(
        model_.client_.budget()->limit(RevenueCatRateLimitDomain::customerInformation) / 4);
    const QPointer<ProviderFailureDiagnosticsStore> store(model_.diagnostics());
    std::vector<RevenueCatBillingScan> scans;
    for (const QString& id : ids) {
        const auto found = identifierScans_.find(id);
        scans.push_back(found != identifierScans_.end() ? found->second : RevenueCatBillingScan{});
    }
    std::vector<IdentifierResult> results;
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

QCoro::Task<RevenueCatRefreshRun::RevenueResult> RevenueCatRefreshRun::revenueTask(
    RevenueCatReportingClient client, std::shared_ptr<RevenueCatRevenueSource> source,
    QString projectID, StripeReportingPeriod period, QDateTime now, QString currency,
    RevenueCatOAuthTokens tokens, QTimeZone zone) {
    // RevenueCat does not report in this currency: nothing is asked and nothing converted.
    if (!revenuecat::isAcceptedCurrency(currency)) {
        co_return RevenueResult{std::move(projectID), std::nullopt,
                                revenuecat::unacceptedCurrencyText(currency)};
    }
    const QDateTime from = startDate(period, now, zone);
    auto fetched =
        co_await RevenueCatRevenueSource::fetch(std::move(source), std::move(client), projectID,
                                                from, now, currency, tokens.accessToken, zone);
    if (!fetched && fetched.error() == RevenueCatReportingError::deferred) {
        RevenueResult held{std::move(projectID), std::nullopt, std::nullopt};
        held.deferred = true;
        co_return held;
    }
    if (!fetched) {
        co_return RevenueResult{std::move(projectID), std::nullopt,
                                errorDescription(fetched.error())};
    }
    if (fetched->currency.toUpper() != currency.toUpper()) {
        co_return RevenueResult{std::move(projectID), std::nullopt, unexpectedCurrencyText};
    }
    co_return RevenueResult{std::move(projectID), std::move(*fetched), std::nullopt};
}

QCoro::Task<RevenueCatRefreshRun::IdentifierResult> RevenueCatRefreshRun::identifierTask(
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
    if (!fetched->isComplete()) {
        co_return IdentifierResult{std::move(projectID), std::nullopt, false, std::move(*fetched)};
    }
    co_return IdentifierResult{std::move(projectID), std::move(fetched->merged), true,
                               std::nullopt};
}

}  // namespace vk
