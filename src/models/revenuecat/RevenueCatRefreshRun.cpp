#include "models/revenuecat/RevenueCatRefreshRun.h"

#include "models/revenuecat/RevenueCatMetricLoader.h"
#include "models/revenuecat/RevenueCatReportCache.h"
#include "models/revenuecat/RevenueCatReportingModel.h"
#include "models/revenuecat/RevenueCatRevenueSource.h"
#include "platform/SignalOrElapsed.h"
#include "reporting/RevenueCatReportingFigures.h"
#include "revenuecat/BoundedFanOut.h"
#include "revenuecat/RevenueCatCurrency.h"

#include <QDeadlineTimer>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace vk {

namespace {

constexpr qint64 throttleMilliseconds = 60'000;
constexpr qint64 identifierRefreshMilliseconds = 120'000;
// The application refreshes once a minute: the cadences below count in its refreshes.
constexpr qint64 cycleMilliseconds = 60'000;
// Every known customer's subscriptions are read again within this long, a slice each refresh,
// whatever their events show (the slow round): it settles a change that brought no event and a
// customer deleted unseen. That holds while the slice fits the project's share, up to about 4,300
// customers; beyond, RevenueCat's 480 customer-information requests a minute, which the activity
// load needs as well to bring the purchase alerts within a few minutes, stretch the round to a
// minute per 144 customers: about 35 minutes at 5,000 customers, 70 at 10,000 and 11.6 hours at
// 100,000.
constexpr qint64 slowRoundMilliseconds = 30 * 60'000;
// A customer whose newest event is less than this much older than the last read of its
// subscriptions is read again: RevenueCat may show an event a moment before the subscription
// it changed.
constexpr std::int64_t eventSlackMilliseconds = 60'000;
// The activity load lists a known project's first 1,000 customers every pass; when that listing
// holds them all, the report takes it in, and lists the project itself only when no complete
// listing has come for this long. A larger project the report lists itself without pause, this
// many pages (100 customers each) a refresh: a listing every ceil(customers / 1,000) refreshes.
// A new customer counts once a listing names it, within two listings: about 2 to 4 minutes at
// 1,001 customers (at 1,000 and fewer, the next pass of the activity load: 2 to 3 minutes),
// 5 to 10 at 5,000, 100 to 200 at 100,000.
constexpr qint64 relistMilliseconds = 5 * 60'000;
constexpr int relistPagesPerRefresh = 10;
// Re-reads a minute kept for customers whose events moved.
constexpr int movedCustomersPerRefresh = 6;
// The most customer-information requests a minute the re-reads take: the activity load keeps
// the other 320, a pass over 1,000 customers in about three minutes.
constexpr int maxReportShare = 160;

const QString selectedRevenuePrefix = QStringLiteral("Selected project revenue: ");
const QString revenueFailurePrefix =
    QStringLiteral("Some included RevenueCat projects could not load revenue");
const QString unexpectedCurrencyText =
    QStringLiteral("RevenueCat returned an unexpected currency.");

}  // namespace

const RevenueCatReportingState& RevenueCatRefreshRun::state() const {
    return model_.state();
}

QCoro::Task<> RevenueCatRefreshRun::refresh(std::shared_ptr<RevenueCatAccountSession> account,
                                            StripeReportingPeriod period, QString currency,
                                            bool force, QDateTime now) {
    return start(std::move(account), period, std::move(currency), force, std::move(now), false);
}

QCoro::Task<> RevenueCatRefreshRun::start(std::shared_ptr<RevenueCatAccountSession> account,
                                          StripeReportingPeriod period, QString currency,
                                          bool force, QDateTime now, bool projectsFresh) {
    const QString upper = currency.toUpper();
    const QString scopeKey = model_.metricScopeKey(period, currency);
    const State& shown = state();
    if (shown.isLoading) {
        const bool sameRequest = requestPeriod_ == period && requestCurrency_ == upper &&
                                 requestProjectID_ == shown.selectedProjectID &&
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
    if (!force && shown.lastUpdated && shown.lastUpdated->msecsTo(now) < throttleMilliseconds &&
        shown.loadedPeriod == period && shown.loadedCurrency == upper &&
        shown.loadedMetricScopeKey == scopeKey) {
        // The report is fresh (a report saved just before a restart counts too), but whether
        // this computer still holds a grant is only known once the grant has been read.
        if (!shown.hasLoadedConnectionStatus) {
            co_await settleConnection(std::move(backend), std::move(now));
        }
        co_return;
    }
    begin(period, upper, scopeKey);
    QPointer<RevenueCatReportingModel> self(&model_);
    Run request;
    request.period = period;
    request.currency = std::move(currency);
    request.upper = upper;
    request.force = force;
    request.projectsFresh = projectsFresh;
    request.now = std::move(now);
    request.generation = grant_.generation();
    QCoro::Task<> body = run(std::move(backend), std::move(request));
    co_await std::move(body);
    if (self) {
        end();
    }
}

QCoro::Task<> RevenueCatRefreshRun::loadConnectionStatus(
    std::shared_ptr<RevenueCatAccountSession> account, QDateTime now) {
    if (state().hasLoadedConnectionStatus) {
        co_return;
    }
    std::shared_ptr<BackendClient> backend =
        account ? account->backendClientForRevenueCatOAuth() : nullptr;
    co_await settleConnection(std::move(backend), std::move(now));
}

void RevenueCatRefreshRun::begin(StripeReportingPeriod period, const QString& upper,
                                 const QString& scopeKey) {
    model_.update([&](State& s) {
        bool changed = false;
        const State& shown = s;
        const bool sameScope = shown.loadedPeriod == period && shown.loadedCurrency == upper &&
                               shown.loadedProjectID == shown.selectedProjectID &&
                               shown.loadedMetricScopeKey == scopeKey;
        if (!sameScope) {
            // Figures of another period, currency or scope must not stay on screen meanwhile.
            changed |= replaceIfDifferent(s.metrics, MetricMap{});
            changed |= replaceIfDifferent(s.metricsByProjectID, ProjectMetricMap{});
            changed |= replaceIfDifferent(s.metricFailuresByProjectID, TextMap{});
            changed |= replaceIfDifferent(s.revenue, std::nullopt);
            changed |= replaceIfDifferent(s.currency, std::nullopt);
            changed |= replaceIfDifferent(s.lastUpdated, std::nullopt);
            changed |= forgetLoadedReport(s);
        }
        changed |= replaceIfDifferent(s.isLoading, true);
        changed |= replaceIfDifferent(s.reportingPeriod, period);
        changed |= replaceIfDifferent(s.reportingCurrency, upper);
        return changed;
    });
    requestPeriod_ = period;
    requestCurrency_ = upper;
    requestProjectID_ = state().selectedProjectID;
    requestMetricScopeKey_ = scopeKey;
    listedProjects_ = false;
}

void RevenueCatRefreshRun::end() {
    model_.update([](State& s) {
        bool changed = replaceIfDifferent(s.isLoading, false);
        changed |= replaceIfDifferent(s.customerListingsUnderWay, IDSet{});
        return changed;
    });
    requestPeriod_.reset();
    requestCurrency_.reset();
    requestProjectID_.reset();
    requestMetricScopeKey_.reset();
    if (!queued_) {
        return;
    }
    Queued queued = std::move(*queued_);
    queued_.reset();
    // Started from the event loop, so this refresh has ended before the next one begins. The
    // project list this one read serves the next as well: a request that arrived while the
    // launch's refresh was under way (a second caller of the launch, the first minute's cycle)
    // does not read the list again moments later.
    QTimer::singleShot(0, &model_, [this, queued = std::move(queued), listed = listedProjects_]() {
        QCoro::Task<> next =
            start(queued.account, queued.period, queued.currency, true, clock_->now(), listed);
        (void)next;
    });
}

QCoro::Task<> RevenueCatRefreshRun::run(std::shared_ptr<BackendClient> backend, Run run) {
    QPointer<RevenueCatReportingModel> self(&model_);
    const RevenueCatGrant& grant = grant_;
    const std::uint64_t generation = run.generation;
    // With the projects known, the activity load of this cycle may reach the customers before
    // this refresh does: it waits for the listings this one is going to read.
    if (const std::optional<QString>& selected = state().selectedProjectID) {
        expectListings(revenueProjectIDs(*selected), run.now);
    }
    // One await per statement: GCC 12 mishandles an await in the operand of || .
    if (co_await connect(std::move(backend), run) == Next::stop) {
        co_return;
    }
    if (co_await loadProjects(run) == Next::stop) {
        co_return;
    }
    if (co_await selectProject(run) == Next::stop) {
        co_return;
    }
    expectListings(revenueProjectIDs(run.selectedID), run.now);
    if (co_await loadMetrics(run) == Next::stop) {
        co_return;
    }
    const IDSet revenueIDs = revenueProjectIDs(run.selectedID);
    if (co_await loadRevenue(run, revenueIDs) == Next::stop) {
        co_return;
    }
    if (co_await loadIdentifiers(run, revenueIDs) == Next::stop) {
        co_return;
    }
    if (loadAbandoned(self, grant, generation)) {
        co_return;
    }
    complete(run);
}

QCoro::Task<RevenueCatRefreshRun::Next> RevenueCatRefreshRun::connect(
    std::shared_ptr<BackendClient> backend, Run& run) {
    QPointer<RevenueCatReportingModel> self(&model_);
    const RevenueCatGrant& grant = grant_;
    auto tokens = co_await grant_.loadTokens(std::move(backend), run.now);
    if (loadAbandoned(self, grant, run.generation)) {
        co_return Next::stop;
    }
    if (!tokens) {
        co_await fail(tokens.error());
        co_return Next::stop;
    }
    if (!*tokens) {
        publishNoGrant();
        co_return Next::stop;
    }
    run.grant = **tokens;
    publishConnected();
    // Every request of this refresh waits for its budget slot no later than this.
    deadline_ =
        client_.budget()->now().addMSecs(RevenueCatReportingModel::refreshAllowanceMilliseconds);
    co_return Next::proceed;
}

QCoro::Task<RevenueCatRefreshRun::Next> RevenueCatRefreshRun::loadProjects(Run& run) {
    QPointer<RevenueCatReportingModel> self(&model_);
    const RevenueCatGrant& grant = grant_;
    if (state().projects.empty() && state().activityListsProjects) {
        co_await awaitActivityProjects(run);
        if (loadAbandoned(self, grant, run.generation)) {
            co_return Next::stop;
        }
        if (!state().projects.empty()) {
            // The list was read a moment ago: it serves a forced refresh too.
            model_.reconcileProjectPreferences();
            listedProjects_ = true;
            co_return Next::proceed;
        }
    }
    if (!state().projects.empty() && (!run.force || run.projectsFresh)) {
        co_return Next::proceed;
    }
    const RevenueCatReportingClient client = pacedClient(0);
    auto fetched = co_await client.fetchProjects(run.grant.accessToken);
    if (loadAbandoned(self, grant, run.generation)) {
        co_return Next::stop;
    }
    // No slot this minute: the projects already known serve; with none there is nothing to
    // show yet, and nothing failed.
    if (!fetched && fetched.error() == RevenueCatReportingError::deferred) {
        if (state().projects.empty()) {
            co_return Next::stop;
        }
    } else if (!fetched) {
        co_await fail(RevenueCatLoadFailure::of(fetched.error()), run.grant.accessToken);
        co_return Next::stop;
    } else {
        grant_.accepted(run.grant.accessToken);
        model_.update(
            [&fetched](State& s) { return replaceIfDifferent(s.projects, std::move(*fetched)); });
        model_.reconcileProjectPreferences();
        listedProjects_ = true;
    }
    if (state().projects.empty()) {
        co_await fail(RevenueCatLoadFailure::of(RevenueCatReportingError::noProjects));
        co_return Next::stop;
    }
    co_return Next::proceed;
}

QCoro::Task<RevenueCatRefreshRun::Next> RevenueCatRefreshRun::selectProject(Run& run) {
    const State& shown = state();
    if (!shown.selectedProjectID ||
        !RevenueCatReportingFigures::projectName(shown, *shown.selectedProjectID)) {
        std::optional<QString> first;
        if (!shown.projects.empty()) {
            first = shown.projects.front().id;
        }
        model_.update([&first](State& s) { return changeSelectedProject(s, first); });
    }
    if (!shown.selectedProjectID) {
        co_await fail(RevenueCatLoadFailure::of(RevenueCatReportingError::noProjects));
        co_return Next::stop;
    }
    requestProjectID_ = shown.selectedProjectID;
    run.selectedID = *shown.selectedProjectID;
    // The scope this refresh loads now that the projects are known (a launch's first list makes
    // its projects included and selects one): the same request made from here on is this one,
    // not a second refresh queued behind it.
    requestMetricScopeKey_ = model_.metricScopeKey(run.period, run.currency);
    co_return Next::proceed;
}

QCoro::Task<> RevenueCatRefreshRun::awaitActivityProjects(const Run& run) {
    QPointer<RevenueCatReportingModel> self(&model_);
    const QDeadlineTimer deadline(RevenueCatReportingModel::refreshAllowanceMilliseconds);
    while (self && state().projects.empty() && state().activityListsProjects &&
           !loadAbandoned(self, grant_, run.generation) && !deadline.hasExpired()) {
        QCoro::Task<> change = signalOrElapsed(
            &model_, &RevenueCatReportingModel::changed,
            std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0)));
        co_await std::move(change);
    }
}

QCoro::Task<RevenueCatRefreshRun::Next> RevenueCatRefreshRun::loadMetrics(Run& run) {
    QPointer<RevenueCatReportingModel> self(&model_);
    const RevenueCatGrant& grant = grant_;
    RevenueCatMetricLoader::Request request;
    request.scopeIDs = model_.metricScopeProjectIDs();
    request.selectedID = run.selectedID;
    request.period = run.period;
    request.currency = run.currency;
    request.now = run.now;
    request.accessToken = run.grant.accessToken;
    // The revenue requests that follow this stage keep their slots of the chart domain: the
    // total matters more than a chart. A revenue chart waiting after a failure keeps none.
    const QTimeZone zone = clock_->timeZone();
    const QDateTime from = startDate(run.period, run.now, zone);
    request.revenueReserve = 0;
    for (const QString& id : revenueProjectIDs(run.selectedID)) {
        request.revenueReserve +=
            metricLoader_.revenueSource()->requestsFor(id, from, run.now, run.currency, zone);
    }
    request.deadline = deadline_;
    request.generation = run.generation;
    QCoro::Task<bool> stage = metricLoader_.load(std::move(request), &run.messages);
    const bool published = co_await std::move(stage);
    co_return published && !loadAbandoned(self, grant, run.generation) ? Next::proceed : Next::stop;
}

// Revenue of every included project and of the selection.
QCoro::Task<RevenueCatRefreshRun::Next> RevenueCatRefreshRun::loadRevenue(Run& run,
                                                                          const IDSet& ids) {
    QPointer<RevenueCatReportingModel> self(&model_);
    const RevenueCatGrant& grant = grant_;
    std::vector<RevenueResult> results =
        co_await runRevenueStage(ids, run.period, run.currency, run.now, run.grant);
    if (loadAbandoned(self, grant, run.generation)) {
        co_return Next::stop;
    }
    publishRevenue(run, results);
    co_return Next::proceed;
}

void RevenueCatRefreshRun::publishRevenue(Run& run, std::vector<RevenueResult>& results) {
    // Revenue of another period or currency must never be summed with this load's: the
    // markers say nothing was loaded until completion sets them for this period again.
    const bool sameRevenueScope = state().includedRevenueLoadedPeriod == run.period &&
                                  state().includedRevenueLoadedCurrency == run.upper;
    RevenueMap merged = sameRevenueScope ? state().revenueByProjectID : RevenueMap{};
    TextMap failures;
    for (RevenueResult& result : results) {
        if (result.deferred) {
            run.deferredRevenue.insert(result.projectID);
        }
        if (result.revenue) {
            merged.insert_or_assign(result.projectID, std::move(*result.revenue));
        }
        if (result.failure) {
            failures.insert_or_assign(result.projectID, *result.failure);
            // A currency RevenueCat does not report in asked nothing: no provider failure.
            if (revenuecat::isAcceptedCurrency(run.currency)) {
                grant_.recordFailure(ProviderFailureReason::unavailable,
                                     ProviderFailureArea::overview);
            }
        }
    }
    // A project that failed keeps its previous revenue of this period; its failure text says
    // it is stale.
    RevenueMap stable = stabilizedRevenue(merged);
    model_.update([&](State& s) {
        bool changed = false;
        if (!sameRevenueScope) {
            changed |= replaceIfDifferent(s.includedRevenueLoadedPeriod, std::nullopt);
            changed |= replaceIfDifferent(s.includedRevenueLoadedCurrency, std::nullopt);
        }
        changed |= replaceIfDifferent(s.revenueByProjectID, std::move(stable));
        changed |= replaceIfDifferent(s.revenueFailuresByProjectID, std::move(failures));
        changed |= replaceIfDifferent(s.reportFailure, std::nullopt);
        return changed;
    });
}

// Stripe subscription identifiers, only for the projects that need them.
QCoro::Task<RevenueCatRefreshRun::Next> RevenueCatRefreshRun::loadIdentifiers(const Run& run,
                                                                              const IDSet& ids) {
    adoptRecentListings(ids, run.generation, run.now);
    expectListings(ids, run.now);
    QPointer<RevenueCatReportingModel> self(&model_);
    const RevenueCatGrant& grant = grant_;
    // Customers a listing names for the first time are read in this same refresh.
    if (co_await relistKnown(run, ids) == Next::stop) {
        co_return Next::stop;
    }
    publishReportShare();
    std::vector<QString> candidates;
    std::vector<std::optional<std::vector<QString>>> touchUps;
    for (const QString& id : ids) {
        if (identifiersDue(id, run.now)) {
            candidates.push_back(id);
            touchUps.emplace_back();
        } else if (customerIdentifiers_.contains(id)) {
            std::vector<QString> customers = touchUpCustomers(id, run.generation);
            if (!customers.empty()) {
                candidates.push_back(id);
                touchUps.emplace_back(std::move(customers));
            }
        }
    }
    if (candidates.empty()) {
        co_return Next::proceed;
    }
    std::vector<IdentifierResult> results =
        co_await runIdentifierStage(candidates, std::move(touchUps), run.grant);
    if (loadAbandoned(self, grant, run.generation)) {
        co_return Next::stop;
    }
    publishIdentifiers(run, candidates, results);
    co_return Next::proceed;
}

void RevenueCatRefreshRun::publishIdentifiers(const Run& run,
                                              const std::vector<QString>& candidates,
                                              std::vector<IdentifierResult>& results) {
    const State& shown = state();
    IDSetMap all = shown.stripeSubscriptionIDsByProjectID;
    IDSetMap active = shown.activeStripeSubscriptionIDsByProjectID;
    IDSetMap trial = shown.trialStripeSubscriptionIDsByProjectID;
    IDSetMap keys = shown.billingSubscriptionKeysByProjectID;
    IDSet incomplete = shown.billingSubscriptionIdentityIncompleteProjectIDs;
    IDSet failed = shown.stripeSubscriptionIDFailuresByProjectID;
    IDSet underWay = shown.stripeSubscriptionIDReadsUnderWay;
    bool unfinished = false;
    for (IdentifierResult& result : results) {
        const QString& id = result.projectID;
        if (result.touchUp) {
            publishTouchUp(result, all, active, trial, keys, incomplete);
            continue;
        }
        // A read the budget cut short publishes nothing: the last complete set stays until
        // the next one is complete.
        if (result.progress) {
            identifierScans_.insert_or_assign(id, std::move(*result.progress));
            underWay.insert(id);
            unfinished = true;
            continue;
        }
        identifierScans_.erase(id);
        underWay.erase(id);
        listings_.setFullReadUnderWay(id, false);
        if (result.record) {
            identifiersCompletedAt_.insert_or_assign(id, run.now);
            customerIdentifiers_.insert_or_assign(id, fullyRead(result));
            all.insert_or_assign(id, std::move(result.record->stripeSubscriptionIDs));
            active.insert_or_assign(id, std::move(result.record->activeStripeSubscriptionIDs));
            trial.insert_or_assign(id, std::move(result.record->trialStripeSubscriptionIDs));
            keys.insert_or_assign(id, std::move(result.record->stableBillingKeys));
            if (result.record->hasUnidentifiableSubscription) {
                incomplete.insert(id);
            } else {
                incomplete.erase(id);
            }
            failed.erase(id);
        } else if (!result.succeeded) {
            customerIdentifiers_.erase(id);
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
    model_.update([&](State& s) {
        bool changed = false;
        changed |= replaceIfDifferent(s.stripeSubscriptionIDsByProjectID, std::move(all));
        changed |= replaceIfDifferent(s.activeStripeSubscriptionIDsByProjectID, std::move(active));
        changed |= replaceIfDifferent(s.trialStripeSubscriptionIDsByProjectID, std::move(trial));
        changed |= replaceIfDifferent(s.billingSubscriptionKeysByProjectID, std::move(keys));
        changed |= replaceIfDifferent(s.billingSubscriptionIdentityIncompleteProjectIDs,
                                      std::move(incomplete));
        changed |= replaceIfDifferent(s.stripeSubscriptionIDFailuresByProjectID, std::move(failed));
        changed |= replaceIfDifferent(s.stripeSubscriptionIDReadsUnderWay, std::move(underWay));
        if (allSucceeded && !unfinished) {
            changed |= replaceIfDifferent(s.stripeSubscriptionIDsUpdatedAt,
                                          std::optional<QDateTime>(run.now));
        }
        return changed;
    });
}

RevenueCatProjectBillingSubscriptionIDs RevenueCatRefreshRun::CustomerIdentifiers::merged() const {
    RevenueCatProjectBillingSubscriptionIDs sets;
    for (const auto& [customer, record] : byCustomer) {
        sets.merge(record);
    }
    return sets;
}

RevenueCatRefreshRun::CustomerIdentifiers RevenueCatRefreshRun::fullyRead(
    IdentifierResult& result) {
    followProviderClock(result.readAt);
    const std::int64_t undated = providerNowMs();
    CustomerIdentifiers known;
    known.byCustomer = std::move(result.byCustomer);
    // Both maps are in key order: one walk over the two, each entry placed at the end, keeps a
    // read of 10,000 customers from holding the main thread with a tree descent and string
    // compares per customer.
    auto read = result.readAt.cbegin();
    for (const auto& [customer, record] : known.byCustomer) {
        while (read != result.readAt.cend() && read->first < customer) {
            ++read;
        }
        const bool dated = read != result.readAt.cend() && read->first == customer;
        known.readAt.emplace_hint(known.readAt.end(), customer, dated ? read->second : undated);
    }
    // The customers joined since the read's listing come with the next listing.
    known.listedAt = client_.budget()->now();
    return known;
}

void RevenueCatRefreshRun::publishTouchUp(IdentifierResult& result, IDSetMap& all, IDSetMap& active,
                                          IDSetMap& trial, IDSetMap& keys, IDSet& incomplete) {
    const auto found = customerIdentifiers_.find(result.projectID);
    // A failed read changes nothing: the sets of the last reads serve until the next refresh
    // reads these customers again.
    if (found == customerIdentifiers_.end() || !result.succeeded ||
        (result.byCustomer.empty() && result.goneCustomers.empty())) {
        return;
    }
    CustomerIdentifiers& known = found->second;
    // Deleted since they were read: they leave the records, as a full read would no longer list
    // them. A listing that still names them (made before the deletion) has them read again.
    for (const QString& customer : result.goneCustomers) {
        known.byCustomer.erase(customer);
        known.readAt.erase(customer);
        known.unread.erase(customer);
    }
    followProviderClock(result.readAt);
    const std::int64_t undated = providerNowMs();
    for (auto& [customer, record] : result.byCustomer) {
        known.byCustomer.insert_or_assign(customer, std::move(record));
        const auto read = result.readAt.find(customer);
        known.readAt.insert_or_assign(customer,
                                      read != result.readAt.end() ? read->second : undated);
        known.unread.erase(customer);
    }
    RevenueCatProjectBillingSubscriptionIDs merged = known.merged();
    const QString& id = result.projectID;
    all.insert_or_assign(id, std::move(merged.stripeSubscriptionIDs));
    active.insert_or_assign(id, std::move(merged.activeStripeSubscriptionIDs));
    trial.insert_or_assign(id, std::move(merged.trialStripeSubscriptionIDs));
    keys.insert_or_assign(id, std::move(merged.stableBillingKeys));
    if (merged.hasUnidentifiableSubscription) {
        incomplete.insert(id);
    } else {
        incomplete.erase(id);
    }
}

// The re-reads keep to one clock, RevenueCat's: a read is timed by the Date of its answer, and a
// customer whose newest event (RevenueCat's time) is at or after that read less the slack is read
// again. The computer's clock, however far off, takes no part in it. Together with the listings
// (takeListing()) this keeps the invariant: once the re-reads settle, every customer the latest
// listing names has been read after its last change, none it does not name is kept, and the sets
// are what a fresh full read gives.
std::vector<QString> RevenueCatRefreshRun::touchUpCustomers(const QString& projectID,
                                                            std::uint64_t generation) const {
    const CustomerIdentifiers& known = customerIdentifiers_.at(projectID);
    const std::size_t customers = known.customers();
    const auto most =
        static_cast<std::size_t>(std::max(reportShare(known) - listingShare(known), 0));
    std::vector<QString> chosen;
    QSet<QString> taken;
    const auto take = [&](const QString& customer) {
        if (chosen.size() < most && !taken.contains(customer)) {
            taken.insert(customer);
            chosen.push_back(customer);
        }
    };
    // Newly listed: until read they are missing from the sets altogether.
    for (const QString& customer : known.unread) {
        take(customer);
    }
    // Whose events moved since their subscriptions were read: a purchase, a renewal, a
    // cancellation. Customers no listing names are left to the listings.
    if (const auto* events = listings_.newestEvents(projectID, generation)) {
        for (const auto& [customer, newest] : *events) {
            const auto read = known.readAt.find(customer);
            if (read != known.readAt.end() && newest >= read->second - eventSlackMilliseconds) {
                take(customer);
            }
        }
    }
    // The slow round: the least lately read, a slice a refresh, so that each is read again
    // within the round. A customer read less than the round less the slices' span ago waits: a
    // small project is not read over and over.
    const std::size_t cycles = slowRoundMilliseconds / cycleMilliseconds;
    const std::size_t slice = (customers + cycles - 1) / cycles;
    if (slice == 0 || chosen.size() >= most) {
        return chosen;
    }
    const auto span =
        static_cast<std::int64_t>((customers + slice - 1) / slice) * cycleMilliseconds;
    const std::int64_t latest =
        providerNowMs() - std::max<std::int64_t>(slowRoundMilliseconds - span, 0);
    std::vector<std::pair<std::int64_t, QString>> oldest;
    for (const auto& [customer, readAt] : known.readAt) {
        if (readAt <= latest && !taken.contains(customer)) {
            oldest.emplace_back(readAt, customer);
        }
    }
    const std::size_t count = std::min({slice, oldest.size(), most - chosen.size()});
    std::partial_sort(oldest.begin(), oldest.begin() + static_cast<std::ptrdiff_t>(count),
                      oldest.end());
    for (std::size_t i = 0; i < count; ++i) {
        take(oldest[i].second);
    }
    return chosen;
}

int RevenueCatRefreshRun::listingShare(const CustomerIdentifiers& known) {
    return known.listsItself ? relistPagesPerRefresh : 0;
}

int RevenueCatRefreshRun::reportShare(const CustomerIdentifiers& known) {
    const std::size_t cycles = slowRoundMilliseconds / cycleMilliseconds;
    const auto slice = static_cast<int>(std::min<std::size_t>(
        (known.customers() + cycles - 1) / cycles, static_cast<std::size_t>(maxReportShare)));
    return std::clamp(slice + listingShare(known) + movedCustomersPerRefresh,
                      RevenueCatReportingModel::reportCustomerReserve, maxReportShare);
}

void RevenueCatRefreshRun::publishReportShare() {
    int share = 0;
    for (const auto& [id, known] : customerIdentifiers_) {
        share += reportShare(known);
    }
    listings_.setReportShare(
        std::clamp(share, RevenueCatReportingModel::reportCustomerReserve, maxReportShare));
}

std::int64_t RevenueCatRefreshRun::providerNowMs() const {
    return client_.budget()->now().toMSecsSinceEpoch() + providerOffsetMs_.value_or(0);
}

void RevenueCatRefreshRun::followProviderClock(const std::map<QString, std::int64_t>& readAt) {
    std::optional<std::int64_t> newest;
    for (const auto& [customer, at] : readAt) {
        newest = std::max(newest.value_or(at), at);
    }
    if (newest) {
        providerOffsetMs_ = *newest - client_.budget()->now().toMSecsSinceEpoch();
    }
}

QCoro::Task<RevenueCatRefreshRun::Next> RevenueCatRefreshRun::relistKnown(const Run& run,
                                                                          const IDSet& ids) {
    QPointer<RevenueCatReportingModel> self(&model_);
    const RevenueCatGrant& grant = grant_;
    for (const QString& id : ids) {
        if (identifiersDue(id, run.now) || !customerIdentifiers_.contains(id)) {
            continue;
        }
        const RevenueCatCustomerListings::Listing* latest = listings_.latest(id, run.generation);
        if (latest != nullptr && latest->complete &&
            latest->completedAt > customerIdentifiers_.at(id).listedAt) {
            const std::deque<QString> listed(latest->customers.begin(), latest->customers.end());
            takeListing(id, run.generation, listed, latest->completedAt);
        }
        CustomerIdentifiers& known = customerIdentifiers_.at(id);
        known.listsItself = known.customers() > RevenueCatCustomerListings::keptCustomers ||
                            (latest != nullptr && !latest->complete);
        const QDateTime now = client_.budget()->now();
        const qint64 every = known.listsItself ? 0 : relistMilliseconds;
        const bool due = known.relisting || !known.listedAt.isValid() || known.listedAt > now ||
                         known.listedAt.msecsTo(now) >= every;
        if (!due) {
            continue;
        }
        RevenueCatBillingScan scan;
        if (known.relisting) {
            scan = std::move(*known.relisting);
            known.relisting.reset();
        } else {
            known.relistingSince = now;
        }
        scan.listingPagesPerStep = relistPagesPerRefresh;
        const QDateTime since = known.relistingSince;
        auto listed = co_await reportLaneClient().listBillingCustomers(id, run.grant.accessToken,
                                                                       std::move(scan));
        if (loadAbandoned(self, grant, run.generation)) {
            co_return Next::stop;
        }
        const auto found = customerIdentifiers_.find(id);
        // A failed listing starts over at the next refresh; the records stay as they are.
        if (found == customerIdentifiers_.end() || !listed) {
            continue;
        }
        if (!listed->listed) {
            found->second.relisting = std::move(*listed);
            continue;
        }
        takeListing(id, run.generation, listed->remainingCustomers, since);
    }
    co_return Next::proceed;
}

void RevenueCatRefreshRun::takeListing(const QString& projectID, std::uint64_t generation,
                                       const std::deque<QString>& listed, const QDateTime& since) {
    const auto found = customerIdentifiers_.find(projectID);
    if (found == customerIdentifiers_.end()) {
        return;
    }
    CustomerIdentifiers& known = found->second;
    QSet<QString> named;
    named.reserve(static_cast<qsizetype>(listed.size()));
    for (const QString& customer : listed) {
        named.insert(customer);
    }
    // A customer read since the listing began may have joined after it passed its page.
    const std::int64_t began = since.toMSecsSinceEpoch() + providerOffsetMs_.value_or(0);
    bool left = false;
    for (auto it = known.byCustomer.begin(); it != known.byCustomer.end();) {
        const auto read = known.readAt.find(it->first);
        if (named.contains(it->first) || (read != known.readAt.end() && read->second >= began)) {
            ++it;
            continue;
        }
        if (read != known.readAt.end()) {
            known.readAt.erase(read);
        }
        it = known.byCustomer.erase(it);
        left = true;
    }
    std::erase_if(known.unread,
                  [&named](const QString& customer) { return !named.contains(customer); });
    for (const QString& customer : listed) {
        if (!known.byCustomer.contains(customer)) {
            known.unread.insert(customer);
        }
    }
    known.listedAt = since;
    listings_.keepEventsOf(projectID, generation, named);
    if (left) {
        publishKnown(projectID);
    }
}

void RevenueCatRefreshRun::publishKnown(const QString& projectID) {
    const auto found = customerIdentifiers_.find(projectID);
    if (found == customerIdentifiers_.end()) {
        return;
    }
    const RevenueCatProjectBillingSubscriptionIDs merged = found->second.merged();
    const auto assign = [&projectID](IDSetMap& map, IDSetMap::mapped_type value) {
        const auto at = map.find(projectID);
        if (at != map.end() && at->second == value) {
            return false;
        }
        map.insert_or_assign(projectID, std::move(value));
        return true;
    };
    model_.update([&](State& s) {
        bool changed = assign(s.stripeSubscriptionIDsByProjectID, merged.stripeSubscriptionIDs);
        changed |=
            assign(s.activeStripeSubscriptionIDsByProjectID, merged.activeStripeSubscriptionIDs);
        changed |=
            assign(s.trialStripeSubscriptionIDsByProjectID, merged.trialStripeSubscriptionIDs);
        changed |= assign(s.billingSubscriptionKeysByProjectID, merged.stableBillingKeys);
        IDSet& incomplete = s.billingSubscriptionIdentityIncompleteProjectIDs;
        if (merged.hasUnidentifiableSubscription != incomplete.contains(projectID)) {
            if (merged.hasUnidentifiableSubscription) {
                incomplete.insert(projectID);
            } else {
                incomplete.erase(projectID);
            }
            changed = true;
        }
        return changed;
    });
}

RevenueCatReportingClient RevenueCatRefreshRun::reportLaneClient() const {
    // Three quarters of the customer domain are the report's, whatever the activity load takes:
    // that load keeps to the quarter left while these reads run (see
    // RevenueCatActivityFeed::connect).
    RevenueCatRateBudget::Pacing pacing;
    pacing.deadline = deadline_;
    pacing.lane = RevenueCatRequestLane::report;
    pacing.share = [budget = client_.budget()] {
        return budget->limit(RevenueCatRateLimitDomain::customerInformation) -
               RevenueCatReportingModel::activityCustomerShare(*budget);
    };
    return client_.paced(std::move(pacing));
}

void RevenueCatRefreshRun::adoptRecentListings(const IDSet& ids, std::uint64_t generation,
                                               const QDateTime& now) {
    for (const QString& id : ids) {
        if (!identifiersDue(id, now)) {
            continue;
        }
        const auto held = identifierScans_.find(id);
        if (held != identifierScans_.end() && held->second.listed) {
            continue;
        }
        const RevenueCatCustomerListings::Listing* listing = listings_.recent(
            id, RevenueCatCustomerListings::Reader::activity, generation, client_.budget()->now());
        if (listing == nullptr || !listing->complete || listing->customers.empty()) {
            continue;
        }
        // A listing of this project's own read cut short by the budget is dropped: the
        // complete one replaces what it would read.
        RevenueCatBillingScan scan;
        scan.listed = true;
        scan.listedCustomers = listing->customers.size();
        scan.remainingCustomers.assign(listing->customers.begin(), listing->customers.end());
        identifierScans_.insert_or_assign(id, std::move(scan));
    }
}

void RevenueCatRefreshRun::complete(Run& run) {
    // The user may have picked another project while this refresh waited: what it loaded for
    // the earlier selection is neither shown nor archived under the new one.
    const bool selectionUnchanged = state().selectedProjectID == run.selectedID;
    model_.update([&](State& s) {
        bool changed = false;
        changed |= replaceIfDifferent(s.includedRevenueLoadedPeriod,
                                      std::optional<StripeReportingPeriod>(run.period));
        changed |=
            replaceIfDifferent(s.includedRevenueLoadedCurrency, std::optional<QString>(run.upper));
        if (selectionUnchanged) {
            changed |= publishSelectedRevenue(s, run);
        }
        appendRevenueFailures(run.messages);
        changed |= replaceIfDifferent(
            s.message, run.messages.isEmpty()
                           ? std::optional<QString>()
                           : std::optional<QString>(run.messages.join(QLatin1Char(' '))));
        if (selectionUnchanged) {
            changed |= replaceIfDifferent(s.lastUpdated, std::optional<QDateTime>(run.now));
        }
        return changed;
    });
    if (selectionUnchanged) {
        reportCache_.persist();
    }
}

bool RevenueCatRefreshRun::publishSelectedRevenue(State& s, Run& run) {
    const State& shown = s;
    std::optional<RevenueCatPeriodRevenue> selected;
    // A failed load keeps the old entry in the map; it must not pass for the current revenue.
    const std::optional<QString>& projectID = requestProjectID_;
    const bool failed = projectID && shown.revenueFailuresByProjectID.contains(*projectID);
    if (projectID && !failed) {
        if (const auto found = shown.revenueByProjectID.find(*projectID);
            found != shown.revenueByProjectID.end()) {
            selected = found->second;
        }
    }
    bool changed = replaceIfDifferent(s.revenue, selected);
    if (selected) {
        changed |=
            replaceIfDifferent(s.currency, std::optional<QString>(selected->currency.toUpper()));
        changed |=
            replaceIfDifferent(s.loadedPeriod, std::optional<StripeReportingPeriod>(run.period));
        changed |= replaceIfDifferent(s.loadedCurrency, std::optional<QString>(run.upper));
        changed |= replaceIfDifferent(s.loadedProjectID, projectID);
        return changed;
    }
    changed |= forgetLoadedReport(s);
    QString reason = QStringLiteral("unavailable");
    if (failed) {
        reason = shown.revenueFailuresByProjectID.at(*projectID);
    }
    // A revenue not asked for yet is no failure: the next minute brings it.
    if (!projectID || !run.deferredRevenue.contains(*projectID) || failed) {
        run.messages.append(selectedRevenuePrefix + reason);
    }
    return changed;
}

void RevenueCatRefreshRun::appendRevenueFailures(QStringList& messages) const {
    const State& shown = state();
    if (shown.revenueFailuresByProjectID.empty()) {
        return;
    }
    // The map iterates in ascending identifier order.
    QStringList names;
    for (const auto& [id, text] : shown.revenueFailuresByProjectID) {
        if (const std::optional<QString> name =
                RevenueCatReportingFigures::projectName(shown, id)) {
            names.append(*name);
        }
    }
    messages.append(revenueFailurePrefix +
                    (names.isEmpty() ? QStringLiteral(".")
                                     : QStringLiteral(": ") + names.join(QStringLiteral(", ")) +
                                           QStringLiteral(".")));
}

void RevenueCatRefreshRun::publishConnected() {
    grant_.markRead();
    model_.update([](State& s) {
        bool changed = publishGrantUsable(s);
        changed |= replaceIfDifferent(s.hasLoadedConnectionStatus, true);
        return changed;
    });
}

// No usable grant was found: not connected, settled, with the reason as the message and the
// failure texts of earlier loads gone. Nothing was asked of RevenueCat, so nothing is recorded
// and the stored grant (if any) stays.
void RevenueCatRefreshRun::publishNoGrant() {
    const RevenueCatReportingError reason = grant_.noGrantReason();
    model_.update([reason](State& s) {
        bool changed = publishGrantUnusable(s, reason);
        changed |= replaceIfDifferent(s.hasLoadedConnectionStatus, true);
        return changed;
    });
}

QCoro::Task<> RevenueCatRefreshRun::settleConnection(std::shared_ptr<BackendClient> backend,
                                                     QDateTime now) {
    QPointer<RevenueCatReportingModel> self(&model_);
    const RevenueCatGrant& grant = grant_;
    const std::uint64_t generation = grant_.generation();
    auto tokens = co_await grant_.loadTokens(std::move(backend), now);
    // A refresh that ran meanwhile has settled it already, with fresher knowledge.
    if (loadAbandoned(self, grant, generation) || state().hasLoadedConnectionStatus) {
        co_return;
    }
    if (!tokens) {
        co_await fail(tokens.error());
        co_return;
    }
    if (!*tokens) {
        publishNoGrant();
        co_return;
    }
    publishConnected();
}

QCoro::Task<> RevenueCatRefreshRun::fail(RevenueCatLoadFailure failure, QString accessToken) {
    grant_.recordFailure(failure.reason, ProviderFailureArea::projects);
    // A refusal that leaves the grant for its renewal needs no new connection.
    const bool renewing = failure.isUnauthorized() && grant_.keptAfterUnauthorized(accessToken);
    model_.update([&failure, renewing](State& s) {
        bool changed = false;
        changed |= replaceIfDifferent(s.hasLoadedConnectionStatus, true);
        if (renewing) {
            changed |= publishGrantRenewing(s);
            return changed;
        }
        if (failure.isUnauthorized()) {
            changed |= publishGrantUnusable(s, RevenueCatReportingError::unauthorized);
        } else {
            changed |= replaceIfDifferent(s.reportFailure, std::optional(failure.description));
        }
        changed |= replaceIfDifferent(s.message, std::optional<QString>(failure.description));
        return changed;
    });
    if (failure.isUnauthorized()) {
        co_await grant_.forgetAfterUnauthorized(std::move(accessToken));
    }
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
    customerIdentifiers_.clear();
    listings_.forget();
}

void RevenueCatRefreshRun::expectListings(const IDSet& ids, const QDateTime& now) {
    IDSet underWay;
    for (const QString& id : ids) {
        const auto scan = identifierScans_.find(id);
        const bool listed = scan != identifierScans_.end() && scan->second.listed;
        const bool due = identifiersDue(id, now);
        if (!listed && due) {
            underWay.insert(id);
        }
        listings_.setFullReadUnderWay(id, due);
    }
    model_.update([&underWay](State& s) {
        return replaceIfDifferent(s.customerListingsUnderWay, std::move(underWay));
    });
}

void RevenueCatRefreshRun::settleListing(const QString& projectID, std::uint64_t generation,
                                         const RevenueCatBillingScan* listed) {
    if (listed && grant_.generation() == generation) {
        RevenueCatCustomerListings::Listing listing;
        const std::size_t kept =
            std::min(listed->remainingCustomers.size(), RevenueCatCustomerListings::keptCustomers);
        listing.customers.assign(
            listed->remainingCustomers.begin(),
            listed->remainingCustomers.begin() + static_cast<std::ptrdiff_t>(kept));
        listing.complete = listed->remainingCustomers.size() <= kept;
        listing.completedAt = client_.budget()->now();
        listing.generation = generation;
        listings_.remember(projectID, std::move(listing));
    }
    model_.update([&projectID](State& s) {
        if (!s.customerListingsUnderWay.contains(projectID)) {
            return false;
        }
        s.customerListingsUnderWay.erase(projectID);
        return true;
    });
}

RevenueCatRefreshRun::RevenueMap RevenueCatRefreshRun::stabilizedRevenue(
    const RevenueMap& input) const {
    RevenueMap result;
    for (const auto& [projectID, revenue] : input) {
        const auto previous = state().revenueByProjectID.find(projectID);
        const bool keep = previous != state().revenueByProjectID.end() &&
                          previous->second.isEquivalentForDisplay(revenue);
        result.insert_or_assign(projectID, keep ? previous->second : revenue);
    }
    return result;
}

// A forced refresh (every minute's) does not restart a read: a large project's read spans several
// minutes of the budget, and the last complete set serves until the next one is complete.
bool RevenueCatRefreshRun::identifiersDue(const QString& id, const QDateTime& now) const {
    if (identifierScans_.contains(id) || !state().stripeSubscriptionIDsByProjectID.contains(id) ||
        state().stripeSubscriptionIDFailuresByProjectID.contains(id) ||
        !state().billingSubscriptionKeysByProjectID.contains(id)) {
        return true;
    }
    // Known customer by customer: only some of them are read again (touchUpCustomers()).
    if (customerIdentifiers_.contains(id)) {
        return false;
    }
    const auto completed = identifiersCompletedAt_.find(id);
    const std::optional<QDateTime> last = completed != identifiersCompletedAt_.end()
                                              ? std::optional<QDateTime>(completed->second)
                                              : state().stripeSubscriptionIDsUpdatedAt;
    return !last || last->msecsTo(now) >= identifierRefreshMilliseconds;
}

RevenueCatReportingClient RevenueCatRefreshRun::pacedClient(int reserve) const {
    RevenueCatRateBudget::Pacing pacing;
    pacing.deadline = deadline_;
    pacing.reserve = reserve;
    return client_.paced(std::move(pacing));
}

QCoro::Task<std::vector<RevenueCatRefreshRun::RevenueResult>> RevenueCatRefreshRun::runRevenueStage(
    IDSet ids, StripeReportingPeriod period, QString currency, QDateTime now,
    RevenueCatOAuthTokens tokens) {
    // Everything the tasks need is copied here; nothing below touches the model.
    const RevenueCatReportingClient client = pacedClient(0);
    const QTimeZone zone = clock_->timeZone();
    const std::vector<QString> order(ids.begin(), ids.end());
    std::vector<RevenueResult> results;
    const std::shared_ptr<RevenueCatRevenueSource> source = metricLoader_.revenueSource();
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
RevenueCatRefreshRun::runIdentifierStage(std::vector<QString> ids,
                                         std::vector<std::optional<std::vector<QString>>> touchUps,
                                         RevenueCatOAuthTokens tokens) {
    const RevenueCatReportingClient client = reportLaneClient();
    const QPointer<ProviderFailureDiagnosticsStore> store(grant_.diagnostics());
    // Moved, not copied: a large project's scan holds thousands of customers, and its entry is
    // replaced or erased once the read ends (the entry itself stays, so the read counts as due).
    std::vector<RevenueCatBillingScan> scans;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (touchUps[i]) {
            RevenueCatBillingScan some;
            some.listed = true;
            some.customersFromEarlierRead = true;
            some.listedCustomers = touchUps[i]->size();
            some.remainingCustomers.assign(touchUps[i]->begin(), touchUps[i]->end());
            scans.push_back(std::move(some));
            continue;
        }
        const auto found = identifierScans_.find(ids[i]);
        scans.push_back(found != identifierScans_.end() ? std::move(found->second)
                                                        : RevenueCatBillingScan{});
    }
    std::vector<IdentifierResult> results;
    // The activity load waiting for a listing takes it as soon as it is complete, not once
    // every customer's subscriptions are read.
    const QPointer<RevenueCatReportingModel> self(&model_);
    const ListingEnded listingEnded = [self, this, generation = grant_.generation()](
                                          const QString& id, const RevenueCatBillingScan* listed) {
        if (self) {
            settleListing(id, generation, listed);
        }
    };
    const auto start = [&](std::size_t index) {
        return identifierTask(client, ids[index], tokens, store, std::move(scans[index]),
                              listingEnded, touchUps[index].has_value());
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
    QPointer<ProviderFailureDiagnosticsStore> diagnostics, RevenueCatBillingScan scan,
    ListingEnded listingEnded, bool touchUp) {
    const auto failed = [&](RevenueCatReportingError error) {
        if (diagnostics) {
            diagnostics->recordRevenueCat(error, ProviderFailureArea::overlapMatching);
        }
        IdentifierResult result{projectID, std::nullopt, false, std::nullopt, {}};
        result.touchUp = touchUp;
        return result;
    };
    if (!scan.listed) {
        auto listing =
            co_await client.listBillingCustomers(projectID, tokens.accessToken, std::move(scan));
        listingEnded(projectID, listing && listing->listed ? &*listing : nullptr);
        if (!listing) {
            co_return failed(listing.error());
        }
        if (!listing->listed) {
            co_return IdentifierResult{
                std::move(projectID), std::nullopt, false, std::move(*listing), {}};
        }
        scan = std::move(*listing);
    }
    auto fetched = co_await client.continueBillingSubscriptionIDs(projectID, tokens.accessToken,
                                                                  std::move(scan));
    if (!fetched) {
        co_return failed(fetched.error());
    }
    if (touchUp) {
        // What was read counts, whether or not the budget let every customer be read.
        IdentifierResult some{std::move(projectID), std::nullopt, true, std::nullopt,
                              std::move(fetched->byCustomer)};
        some.touchUp = true;
        some.goneCustomers = std::move(fetched->goneCustomers);
        some.readAt = std::move(fetched->readAt);
        co_return some;
    }
    if (!fetched->isComplete()) {
        co_return IdentifierResult{
            std::move(projectID), std::nullopt, false, std::move(*fetched), {}};
    }
    std::map<QString, RevenueCatProjectBillingSubscriptionIDs> byCustomer =
        std::move(fetched->byCustomer);
    IdentifierResult all{std::move(projectID), std::move(fetched->merged), true, std::nullopt,
                         std::move(byCustomer)};
    all.readAt = std::move(fetched->readAt);
    co_return all;
}

}  // namespace vk
