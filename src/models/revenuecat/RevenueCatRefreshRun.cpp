/*
 * Runs a refresh of the RevenueCat report as a chain of coroutine stages: read the grant, list the
 * projects, settle the selection, then load metrics, revenue and Stripe subscription identifiers,
 * and complete. The stages share one Run, publish into the model's state through update(), and
 * return Next::stop to end the chain early. After waiting on the network they check that the model
 * still exists and the grant is the one they began with, and drop their results otherwise. One
 * refresh runs at a time: start() turns repeats away or keeps the latest other request, which
 * end() starts afterwards. connect() must come before the stages that send requests, because it
 * sets the deadline their paced clients carry.
 */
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

// An unforced request for the report already shown is answered by that report while it is younger
// than this: at 59,999 ms it still serves, at 60,000 ms it is read again.
constexpr qint64 throttleMilliseconds = 60'000;
// The age at which a project's full identifier read falls due again. It matters just for projects
// the subscription book does not know, since known ones are refreshed customer by customer.
constexpr qint64 identifierRefreshMilliseconds = 120'000;
using IDSetMap = RevenueCatReportingState::IDSetMap;
using IDSet = RevenueCatReportingState::IDSet;

// Puts one project's sets among every project's; whether any of them changed.
bool placeSets(const QString& id, RevenueCatProjectBillingSubscriptionIDs sets, IDSetMap& all,
               IDSetMap& active, IDSetMap& trial, IDSetMap& keys, IDSet& incomplete) {
    bool changed = false;
    // Writes just on a difference, so that the returned flag can serve directly as the result of a
    // state update. A project without an entry counts as changed even if the new set is empty,
    // because having an entry is what tells identifiersDue() that the project has been read.
    const auto put = [&](IDSetMap& map, IDSetMap::mapped_type value) {
        const auto at = map.find(id);
        if (at == map.end() || at->second != value) {
            map.insert_or_assign(id, std::move(value));
            changed = true;
        }
    };
    put(all, std::move(sets.stripeSubscriptionIDs));
    put(active, std::move(sets.activeStripeSubscriptionIDs));
    put(trial, std::move(sets.trialStripeSubscriptionIDs));
    put(keys, std::move(sets.stableBillingKeys));
    // The flag of one project is kept as membership in a set. The condition holds just when flag
    // and membership disagree, so the insert or erase below is a real change.
    if (sets.hasUnidentifiableSubscription != incomplete.contains(id)) {
        if (sets.hasUnidentifiableSubscription) {
            incomplete.insert(id);
        } else {
            incomplete.erase(id);
        }
        changed = true;
    }
    return changed;
}

const QString selectedRevenuePrefix = QStringLiteral("Selected project revenue: ");
const QString revenueFailurePrefix =
    QStringLiteral("Some included RevenueCat projects could not load revenue");
const QString unexpectedCurrencyText =
    QStringLiteral("RevenueCat returned an unexpected currency.");

}  // namespace

const RevenueCatReportingState& RevenueCatRefreshRun::state() const {
    return model_.state();
}

// A caller from outside makes no claim about the project list. end() is the one that passes true
// to start() for a queued request, when the refresh before it has just read the list.
QCoro::Task<> RevenueCatRefreshRun::refresh(std::shared_ptr<RevenueCatAccountSession> account,
                                            StripeReportingPeriod period, QString currency,
                                            bool force, QDateTime now) {
    return start(std::move(account), period, std::move(currency), force, std::move(now), false);
}

// Decides between four outcomes: drop a repeat of the running request, queue a different or forced
// one, settle just the connection while the report is fresh, or run a full refresh.
QCoro::Task<> RevenueCatRefreshRun::start(std::shared_ptr<RevenueCatAccountSession> account,
                                          StripeReportingPeriod period, QString currency,
                                          bool force, QDateTime now, bool projectsFresh) {
    // Comparisons and published markers use the upper-case code, so "usd" and "USD" are the same
    // request; the request itself carries the currency as the caller wrote it.
    const QString upper = currency.toUpper();
    const QString scopeKey = model_.metricScopeKey(period, currency);
    const State& shown = state();
    if (shown.isLoading) {
        // The markers are written by begin() and brought up to date by selectProject(). The
        // project is compared with the one selected now, so picking another project while loading
        // makes this a different request.
        const bool sameRequest = requestPeriod_ == period && requestCurrency_ == upper &&
                                 requestProjectID_ == shown.selectedProjectID &&
                                 requestMetricScopeKey_ == scopeKey;
        // A forced repeat is not dropped, since its caller wants data newer than what the running
        // refresh may already have read. There is one queue slot, so a later request overwrites an
        // earlier one.
        if (sameRequest && !force) {
            co_return;
        }
        // The latest request wins; it runs forced, with the time at which it starts.
        queued_ = Queued{std::move(account), period, currency};
        co_return;
    }
    // Without an account the backend is null and the run still goes ahead: loading the tokens
    // decides what that means for the connection.
    std::shared_ptr<BackendClient> backend =
        account ? account->backendClientForRevenueCatOAuth() : nullptr;
    // With a last update at 12:00:00, a request at 12:00:45 is 45,000 ms later and is served by
    // the shown report if period, currency and scope match. A clock set back gives a negative
    // difference, which counts as fresh too.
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
    // Sets isLoading before the first await. A call that arrives while this coroutine is suspended
    // therefore takes the branch above instead of starting a second refresh beside it.
    begin(period, upper, scopeKey);
    // The model can be destroyed while the run is suspended, and end() writes to it; the pointer
    // turns null in that case and end() is skipped.
    QPointer<RevenueCatReportingModel> self(&model_);
    Run request;
    request.period = period;
    request.currency = std::move(currency);
    request.upper = upper;
    request.force = force;
    request.projectsFresh = projectsFresh;
    request.now = std::move(now);
    // Taken before the first await, so that later stages can tell whether the grant changed since
    // this run began.
    request.generation = grant_.generation();
    QCoro::Task<> body = run(std::move(backend), std::move(request));
    co_await std::move(body);
    // Reached whichever stage stopped the run, so isLoading is cleared and a queued request gets
    // its turn after a failure as well.
    if (self) {
        end();
    }
}

// Finds out whether a grant is held without loading a report. It leaves isLoading alone, so a
// refresh may start while it waits; settleConnection() gives way to that refresh.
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
    // The results are joined with |= and not with ||, because || would skip the remaining
    // replacements once one field had changed. The same pattern is used in the other updates here.
    model_.update([&](State& s) {
        bool changed = false;
        const State& shown = s;
        // The loaded markers are set in publishSelectedRevenue() when a revenue arrived. Before a
        // first success they match nothing, so the state is cleared here; a repeat of the same
        // scope keeps its figures visible while it loads.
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
        // The reporting fields say what is being asked for, the loaded fields what the figures on
        // screen belong to. They differ until the load succeeds.
        changed |= replaceIfDifferent(s.isLoading, true);
        changed |= replaceIfDifferent(s.reportingPeriod, period);
        changed |= replaceIfDifferent(s.reportingCurrency, upper);
        return changed;
    });
    // What start() compares later calls with. The project may still be empty on a first launch;
    // selectProject() fills it in once the list is known.
    requestPeriod_ = period;
    requestCurrency_ = upper;
    requestProjectID_ = state().selectedProjectID;
    requestMetricScopeKey_ = scopeKey;
    // Becomes true when this run gets a newly read project list, and end() hands it on to the
    // queued request.
    listedProjects_ = false;
}

// Ends the loading state first and then clears the request markers, so that nothing of this run is
// left to be taken for a request under way when the queued one starts.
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
    // Emptied before the timer is set, so the slot is free for a request that comes in during the
    // next refresh.
    Queued queued = std::move(*queued_);
    queued_.reset();
    // Started from the event loop, so this refresh has ended before the next one begins. The
    // project list this one read serves the next as well: a request that arrived while the
    // launch's refresh was under way (a second caller of the launch, the first minute's cycle)
    // does not read the list again moments later.
    QTimer::singleShot(0, &model_, [this, queued = std::move(queued), listed = listedProjects_]() {
        // The timer has the model as its context, so Qt drops the call if the model is destroyed
        // first. The request is forced, because the refresh that just ended would otherwise make
        // it look fresh and the throttle would swallow it. A QCoro task starts at once and runs on
        // when its handle is discarded, so nobody needs to await it.
        QCoro::Task<> next =
            start(queued.account, queued.period, queued.currency, true, clock_->now(), listed);
        (void)next;
    });
}

// Takes the Run by value so that it lives in this coroutine's frame. The stages receive references
// to it across their awaits, which holds because they are awaited one after another before the
// frame ends.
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
    // Done again because the list or the selection may have changed since the call above, and on a
    // first launch without a selection that call did not happen at all.
    expectListings(revenueProjectIDs(run.selectedID), run.now);
    if (co_await loadMetrics(run) == Next::stop) {
        co_return;
    }
    // Computed after the metric stage, since the included projects may have changed while it
    // waited. Revenue and identifiers then work on the same set.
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

// Reads the grant and publishes one of three outcomes: an error, no usable grant, or connected.
// Only the last goes on to the report.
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
    // The result has two layers. An error in the outer one means that reading the grant failed; an
    // empty inner value means that the read worked but there is no grant to use. Hence the double
    // dereference below.
    if (!*tokens) {
        publishNoGrant();
        co_return Next::stop;
    }
    run.grant = **tokens;
    // Published before the first report request, so the connection shows as settled even if the
    // requests that follow wait for the budget or fail.
    publishConnected();
    // Every request of this refresh waits for its budget slot no later than this.
    deadline_ =
        client_.budget()->now().addMSecs(RevenueCatReportingModel::refreshAllowanceMilliseconds);
    co_return Next::proceed;
}

// Gets the project list from the cheapest source: the one the activity load is reading, the one
// already known, or a request of its own. It returns proceed just when there is at least one
// project.
QCoro::Task<RevenueCatRefreshRun::Next> RevenueCatRefreshRun::loadProjects(Run& run) {
    QPointer<RevenueCatReportingModel> self(&model_);
    const RevenueCatGrant& grant = grant_;
    // Both loads would otherwise ask for the same list at launch. Waiting is worth it only while
    // no project is known; with a list at hand the activity load's request does not matter here.
    if (state().projects.empty() && state().activityListsProjects) {
        co_await awaitActivityProjects(run);
        // The wait can outlast the model or the grant. If it ended without a list, because the
        // activity load gave up or the time ran out, control falls through to a request of this
        // run's own.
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
    // An unforced refresh is content with the known list. A forced one reads it again, except when
    // it was queued behind a refresh that has just read it.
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
        // Stopping without fail() leaves no message and records no failure. With projects known,
        // control passes on to the end of the method and the run proceeds with the old list.
        if (state().projects.empty()) {
            co_return Next::stop;
        }
    } else if (!fetched) {
        // The token goes along so that fail() can ask the grant whether a refusal of this very
        // token still leaves it to be renewed.
        co_await fail(RevenueCatLoadFailure::of(fetched.error()), run.grant.accessToken);
        co_return Next::stop;
    } else {
        grant_.accepted(run.grant.accessToken);
        model_.update(
            [&fetched](State& s) { return replaceIfDifferent(s.projects, std::move(*fetched)); });
        model_.reconcileProjectPreferences();
        listedProjects_ = true;
    }
    // A request that succeeded with an empty list ends here. It is reported as having no projects,
    // because the later stages need one to select.
    if (state().projects.empty()) {
        co_await fail(RevenueCatLoadFailure::of(RevenueCatReportingError::noProjects));
        co_return Next::stop;
    }
    co_return Next::proceed;
}

// Keeps the current selection while the list still names it and otherwise takes the first project,
// for instance at first launch or after the selected project has disappeared.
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
    // The reference is to the model's live state, so it already shows the choice made by the
    // update above.
    if (!shown.selectedProjectID) {
        co_await fail(RevenueCatLoadFailure::of(RevenueCatReportingError::noProjects));
        co_return Next::stop;
    }
    // The marker and the Run's copy are set together. complete() later compares the copy with the
    // selection of that moment, and publishSelectedRevenue() looks up the revenue by the marker.
    requestProjectID_ = shown.selectedProjectID;
    run.selectedID = *shown.selectedProjectID;
    // The scope this refresh loads now that the projects are known (a launch's first list makes
    // its projects included and selects one): the same request made from here on is this one,
    // not a second refresh queued behind it.
    requestMetricScopeKey_ = model_.metricScopeKey(run.period, run.currency);
    co_return Next::proceed;
}

// Waits for the activity load's project list. It wakes on each change of the model or when the
// time is up, and then tests the conditions again, since a change signal may concern something
// else.
QCoro::Task<> RevenueCatRefreshRun::awaitActivityProjects(const Run& run) {
    QPointer<RevenueCatReportingModel> self(&model_);
    const QDeadlineTimer deadline(RevenueCatReportingModel::refreshAllowanceMilliseconds);
    // The pointer is tested first because the other conditions read the model. The flag is tested
    // as well: once the activity load no longer lists projects, waiting longer would bring
    // nothing.
    while (self && state().projects.empty() && state().activityListsProjects &&
           !loadAbandoned(self, grant_, run.generation) && !deadline.hasExpired()) {
        // The timeout is the time that remains and not the full allowance, so many unrelated
        // changes cannot stretch the wait. The lower bound keeps the duration from being negative.
        QCoro::Task<> change = signalOrElapsed(
            &model_, &RevenueCatReportingModel::changed,
            std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0)));
        co_await std::move(change);
    }
}

// Builds the request for the metric loader and tells it how many chart slots to leave for the
// revenue stage that runs next.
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
    // Adds up what the revenue source says it will ask for each project over the same period. If
    // three projects need 1, 0 and 1 requests, the charts must leave 2 slots free.
    for (const QString& id : revenueProjectIDs(run.selectedID)) {
        request.revenueReserve +=
            metricLoader_.revenueSource()->requestsFor(id, from, run.now, run.currency, zone);
    }
    request.deadline = deadline_;
    request.generation = run.generation;
    // The loader appends its failure sentences to the Run's messages, which complete() joins into
    // the one shown. The pointer stays valid because the Run lives in the frame of run().
    QCoro::Task<bool> stage = metricLoader_.load(std::move(request), &run.messages);
    const bool published = co_await std::move(stage);
    co_return published && !loadAbandoned(self, grant, run.generation) ? Next::proceed : Next::stop;
}

// Revenue of every included project and of the selection.
QCoro::Task<RevenueCatRefreshRun::Next> RevenueCatRefreshRun::loadRevenue(Run& run,
                                                                          const IDSet& ids) {
    QPointer<RevenueCatReportingModel> self(&model_);
    const RevenueCatGrant& grant = grant_;
    // Each result names its project, so publishRevenue() does not depend on the order in which the
    // requests finish.
    std::vector<RevenueResult> results =
        co_await runRevenueStage(ids, run.period, run.currency, run.now, run.grant);
    if (loadAbandoned(self, grant, run.generation)) {
        co_return Next::stop;
    }
    publishRevenue(run, results);
    co_return Next::proceed;
}

// Sorts the results into revenue, failures and deferred reads and publishes them in one update.
// Which revenue belongs to the selection is settled later, in complete().
void RevenueCatRefreshRun::publishRevenue(Run& run, std::vector<RevenueResult>& results) {
    // Revenue of another period or currency must never be summed with this load's: the
    // markers say nothing was loaded until completion sets them for this period again.
    const bool sameRevenueScope = state().includedRevenueLoadedPeriod == run.period &&
                                  state().includedRevenueLoadedCurrency == run.upper;
    // Starting from the earlier map lets a project that was deferred or failed keep its last
    // figure of the same period and currency. For another scope the map starts empty.
    RevenueMap merged = sameRevenueScope ? state().revenueByProjectID : RevenueMap{};
    // Built anew in each load, so a project that now succeeds, or was merely deferred, loses its
    // old failure text.
    TextMap failures;
    for (RevenueResult& result : results) {
        // A deferred read has neither revenue nor failure. It is remembered so that
        // publishSelectedRevenue() does not report the missing figure as a fault.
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
        // Coming this far means that the grant was read and projects are known, so a failure text
        // left by an earlier fail() no longer applies.
        changed |= replaceIfDifferent(s.reportFailure, std::nullopt);
        return changed;
    });
}

// Stripe subscription identifiers, only for the projects that need them.
QCoro::Task<RevenueCatRefreshRun::Next> RevenueCatRefreshRun::loadIdentifiers(const Run& run,
                                                                              const IDSet& ids) {
    // Must come before expectListings(): a listing adopted here makes the project count as listed,
    // so it is not announced as a listing still under way.
    adoptRecentListings(ids, run.generation, run.now);
    expectListings(ids, run.now);
    QPointer<RevenueCatReportingModel> self(&model_);
    const RevenueCatGrant& grant = grant_;
    // Customers a listing names for the first time are read in this same refresh.
    if (co_await relistKnown(run, ids) == Next::stop) {
        co_return Next::stop;
    }
    // Taken after relistKnown(), which may have waited for requests, and before the reads below
    // are sent. publishIdentifiers() passes the start time on to the book together with what was
    // read.
    const RevenueCatSubscriptionBook::Now now = bookNow();
    const std::int64_t began = book_.providerNowMs(now);
    // Two parallel vectors that must grow together. An empty optional stands for a full read of
    // the project, a list for just those customers. With A due and two customers of known project
    // B to read again, they hold [A, B] and [empty, two customers].
    std::vector<QString> candidates;
    std::vector<std::optional<std::vector<QString>>> touchUps;
    for (const QString& id : ids) {
        if (identifiersDue(id, run.now)) {
            candidates.push_back(id);
            touchUps.emplace_back();
        } else if (book_.knows(id)) {
            std::vector<QString> customers =
                book_.dueCustomers(id, listings_.newestEvents(id, run.generation), now);
            if (!customers.empty()) {
                candidates.push_back(id);
                touchUps.emplace_back(std::move(customers));
            }
        }
    }
    // Nothing is published in this case, so the time of the last identifier update stays as it
    // was.
    if (candidates.empty()) {
        co_return Next::proceed;
    }
    std::vector<IdentifierResult> results =
        co_await runIdentifierStage(candidates, std::move(touchUps), run.grant);
    if (loadAbandoned(self, grant, run.generation)) {
        co_return Next::stop;
    }
    publishIdentifiers(run, candidates, results, began);
    co_return Next::proceed;
}

// Works on copies of the published sets and writes them back in one update, so a listener does not
// see some projects renewed and others not. A result is either a touch-up of some customers, a
// full read cut short, or a full read that ended.
void RevenueCatRefreshRun::publishIdentifiers(const Run& run,
                                              const std::vector<QString>& candidates,
                                              std::vector<IdentifierResult>& results,
                                              std::int64_t began) {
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
            // Some customers of a known project: what was read counts, a read cut short
            // included. A failed read changes nothing: the sets of the last reads serve until
            // the next refresh reads these customers again.
            if (result.succeeded && book_.takeReads(id, std::move(result.byCustomer), result.readAt,
                                                    result.goneCustomers, bookNow(), began)) {
                placeSets(id, book_.project(id)->merged(), all, active, trial, keys, incomplete);
            }
            // A touch-up ends here and leaves the failure set, the progress and the completion
            // time alone, because those belong to full reads.
            continue;
        }
        // A read the budget cut short publishes nothing: the last complete set stays until
        // the next one is complete.
        if (result.progress) {
            // runIdentifierStage() moved the scan out of its entry, so the progress must be put
            // back for the next refresh to continue from it. It also holds back the common update
            // time below.
            identifierScans_.insert_or_assign(id, std::move(*result.progress));
            underWay.insert(id);
            unfinished = true;
            continue;
        }
        // The full read has ended, with success or without, so its progress goes. After a failure
        // the next read starts from the beginning.
        identifierScans_.erase(id);
        underWay.erase(id);
        listings_.setFullReadUnderWay(id, false);
        if (result.record) {
            // The time is that of the refresh's start, so the interval until the next full read
            // counts from there and not from when the last customer was read.
            identifiersCompletedAt_.insert_or_assign(id, run.now);
            book_.takeFullRead(id, std::move(result.byCustomer), result.readAt, bookNow());
            placeSets(id, std::move(*result.record), all, active, trial, keys, incomplete);
            failed.erase(id);
        } else if (!result.succeeded) {
            // Unlike revenue, older identifiers are not kept after a failed full read. Marking the
            // project as failed makes identifiersDue() ask for a full read at the next refresh,
            // whatever its age.
            book_.forget(id);
            all.erase(id);
            active.erase(id);
            trial.erase(id);
            keys.erase(id);
            failed.insert(id);
        }
    }
    // Looks just at the projects read in this run; a failure left from another project does not
    // count. It has to be worked out here because the update moves the set away.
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
        // This time speaks for the projects together, so it advances just when no candidate failed
        // and none was cut short. identifiersDue() falls back on it for a project without a
        // completion time of its own.
        if (allSucceeded && !unfinished) {
            changed |= replaceIfDifferent(s.stripeSubscriptionIDsUpdatedAt,
                                          std::optional<QDateTime>(run.now));
        }
        return changed;
    });
}

// Looks for new customers of projects the book already knows. It first takes in listings that are
// at hand, then plans the budget over these projects, and last lists those that are due, one after
// another.
QCoro::Task<RevenueCatRefreshRun::Next> RevenueCatRefreshRun::relistKnown(const Run& run,
                                                                          const IDSet& ids) {
    QPointer<RevenueCatReportingModel> self(&model_);
    const RevenueCatGrant& grant = grant_;
    std::vector<QString> known;
    std::map<QString, const RevenueCatSubscriptionBook::Times*> events;
    for (const QString& id : ids) {
        // A project due for a full read gets its listing from identifierTask(), so listing it here
        // would spend requests twice.
        if (identifiersDue(id, run.now) || !book_.knows(id)) {
            continue;
        }
        // Taken in before the plan, so the plan counts the customers this listing brought. The
        // events are fetched afterwards, because listingTaken() has them trimmed to the customers
        // the book keeps.
        listingTaken(id, run.generation,
                     book_.takeLatest(id, listings_.latest(id, run.generation), bookNow()));
        known.push_back(id);
        events.emplace(id, listings_.newestEvents(id, run.generation));
    }
    listings_.setReportShare(book_.plan(known, events, bookNow()));
    for (const QString& id : known) {
        // The allowance comes from the plan just made. The book is asked again whether it knows
        // the project because the loop waits between projects and it may have been forgotten
        // meanwhile.
        const int pages = book_.allowance(id).pages;
        if (!book_.knows(id) || pages <= 0 || !book_.listingDue(id, bookNow())) {
            continue;
        }
        RevenueCatBillingScan scan = book_.startListing(id, pages, bookNow());
        auto listed = co_await reportLaneClient().listBillingCustomers(id, run.grant.accessToken,
                                                                       std::move(scan));
        if (loadAbandoned(self, grant, run.generation)) {
            co_return Next::stop;
        }
        // A failed listing starts over at the next refresh; the records stay as they are.
        if (!book_.knows(id) || !listed) {
            continue;
        }
        listingTaken(id, run.generation, book_.endListing(id, std::move(*listed), bookNow()));
    }
    co_return Next::proceed;
}

// Follows up a listing the book has taken in: events of customers it no longer keeps are dropped,
// and if customers left, the published sets are rebuilt without them.
void RevenueCatRefreshRun::listingTaken(const QString& projectID, std::uint64_t generation,
                                        RevenueCatSubscriptionBook::Taken taken) {
    const RevenueCatSubscriptionBook::Project* known = book_.project(projectID);
    if (taken == RevenueCatSubscriptionBook::Taken::none || known == nullptr) {
        return;
    }
    // The customers the book keeps: those listed, and those read since the listing began.
    struct Kept {
        const RevenueCatSubscriptionBook::Project* project;
        bool contains(const QString& customer) const {
            return project->byCustomer.contains(customer) || project->unread.contains(customer);
        }
    };
    // The small struct only borrows the book's project for this call, which avoids building a set
    // of every customer just to test membership.
    listings_.keepEventsOf(projectID, generation, Kept{known});
    if (taken == RevenueCatSubscriptionBook::Taken::leavers) {
        model_.update([&](State& s) {
            // Writes directly into the state being updated, and the result of placeSets() tells
            // update() whether anything differed.
            return placeSets(projectID, known->merged(), s.stripeSubscriptionIDsByProjectID,
                             s.activeStripeSubscriptionIDsByProjectID,
                             s.trialStripeSubscriptionIDsByProjectID,
                             s.billingSubscriptionKeysByProjectID,
                             s.billingSubscriptionIdentityIncompleteProjectIDs);
        });
    }
}

// The book is given two readings at once, the budget's time and the local clock's elapsed count,
// so the calls here pass the same pair of clocks.
RevenueCatSubscriptionBook::Now RevenueCatRefreshRun::bookNow() const {
    return {client_.budget()->now(), clock_->elapsed().count()};
}

RevenueCatReportingClient RevenueCatRefreshRun::reportLaneClient() const {
    // Three quarters of the customer domain are the report's, whatever the activity load takes:
    // that load keeps to the quarter left while these reads run (see
    // RevenueCatActivityFeed::connect).
    RevenueCatRateBudget::Pacing pacing;
    pacing.deadline = deadline_;
    pacing.lane = RevenueCatRequestLane::report;
    // A function and not a number, so the share follows the budget's limit as it stands when
    // asked. With a limit of 400 and an activity share of 100, the report's reads may use 300.
    pacing.share = [budget = client_.budget()] {
        return budget->limit(RevenueCatRateLimitDomain::customerInformation) -
               RevenueCatReportingModel::activityCustomerShare(*budget);
    };
    return client_.paced(std::move(pacing));
}

// Turns a customer listing the activity load has just completed into the start of this run's full
// read, which saves requesting the same pages again.
void RevenueCatRefreshRun::adoptRecentListings(const IDSet& ids, std::uint64_t generation,
                                               const QDateTime& now) {
    for (const QString& id : ids) {
        if (!identifiersDue(id, now)) {
            continue;
        }
        const auto held = identifierScans_.find(id);
        // A scan that already has its listing is left as it is. It may be partway through its
        // customers, and replacing it would read those again.
        if (held != identifierScans_.end() && held->second.listed) {
            continue;
        }
        const RevenueCatCustomerListings::Listing* listing = listings_.recent(
            id, RevenueCatCustomerListings::Reader::activity, generation, client_.budget()->now());
        // A shortened listing would leave customers out of the project's sets without a trace, so
        // only a complete one that names customers is adopted.
        if (listing == nullptr || !listing->complete || listing->customers.empty()) {
            continue;
        }
        // A listing of this project's own read cut short by the budget is dropped: the
        // complete one replaces what it would read.
        RevenueCatBillingScan scan;
        // With this set, identifierTask() skips the listing and goes straight to reading the
        // customers.
        scan.listed = true;
        scan.listedCustomers = listing->customers.size();
        scan.remainingCustomers.assign(listing->customers.begin(), listing->customers.end());
        identifierScans_.insert_or_assign(id, std::move(scan));
    }
}

// Last step of a successful run: marks the revenue as loaded, settles the figure of the selection
// and the message, and saves the report.
void RevenueCatRefreshRun::complete(Run& run) {
    // The user may have picked another project while this refresh waited: what it loaded for
    // the earlier selection is neither shown nor archived under the new one.
    const bool selectionUnchanged = state().selectedProjectID == run.selectedID;
    model_.update([&](State& s) {
        bool changed = false;
        // Set even if the selection changed, because the revenue of the included projects is valid
        // for this period either way. The next load may then build on the map.
        changed |= replaceIfDifferent(s.includedRevenueLoadedPeriod,
                                      std::optional<StripeReportingPeriod>(run.period));
        changed |=
            replaceIfDifferent(s.includedRevenueLoadedCurrency, std::optional<QString>(run.upper));
        if (selectionUnchanged) {
            changed |= publishSelectedRevenue(s, run);
        }
        // Comes after publishSelectedRevenue(), so the sentence about the selected project stands
        // before the one that lists failed projects.
        appendRevenueFailures(run.messages);
        changed |= replaceIfDifferent(
            s.message, run.messages.isEmpty()
                           ? std::optional<QString>()
                           : std::optional<QString>(run.messages.join(QLatin1Char(' '))));
        if (selectionUnchanged) {
            // The start time of the run, from which start() measures the throttle. It is not moved
            // when the selection changed, so the new selection's report does not pass for one just
            // loaded.
            changed |= replaceIfDifferent(s.lastUpdated, std::optional<QDateTime>(run.now));
        }
        return changed;
    });
    if (selectionUnchanged) {
        // Done after the update, so that what is saved is the state just published.
        reportCache_.persist();
    }
}

// Publishes the revenue of the project this run loaded for, or clears it and adds a sentence with
// the reason. complete() calls it only while that project is still selected.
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
    // The loaded markers are set together and only with a revenue in hand, since begin() and
    // start() take them as proof that the figures on screen belong to this scope. The currency is
    // the one the answer names.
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
    // Used when there is neither a revenue nor a failure text for the project and its read was not
    // deferred either.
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

// Adds one sentence for the failed projects, for example "Some included RevenueCat projects could
// not load revenue: Alpha, Beta." A selected project that failed is named here as well, in
// addition to its own sentence.
void RevenueCatRefreshRun::appendRevenueFailures(QStringList& messages) const {
    const State& shown = state();
    if (shown.revenueFailuresByProjectID.empty()) {
        return;
    }
    // The map iterates in ascending identifier order.
    QStringList names;
    for (const auto& [id, text] : shown.revenueFailuresByProjectID) {
        // A project that is no longer in the list has no name and is left out. If no name remains,
        // the sentence ends without a list.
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
    // The usable grant and the settled status go into one update, so a listener does not see the
    // status as known while the connection fields are still old.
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

// Settles whether a grant is held when no report needs loading. It does not count as loading, so a
// refresh can run beside it and overtake it.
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

// Takes its arguments by value because they must outlive the await at the end. The token is passed
// by a caller whose request was made with it.
QCoro::Task<> RevenueCatRefreshRun::fail(RevenueCatLoadFailure failure, QString accessToken) {
    grant_.recordFailure(failure.reason, ProviderFailureArea::projects);
    // A refusal that leaves the grant for its renewal needs no new connection.
    const bool renewing = failure.isUnauthorized() && grant_.keptAfterUnauthorized(accessToken);
    model_.update([&failure, renewing](State& s) {
        bool changed = false;
        // A failure settles the status too, so start() and loadConnectionStatus() do not read the
        // grant once more just to find it out.
        changed |= replaceIfDifferent(s.hasLoadedConnectionStatus, true);
        // While the grant waits for its renewal, neither a message nor a report failure is
        // published.
        if (renewing) {
            changed |= publishGrantRenewing(s);
            return changed;
        }
        // A refusal changes the connection itself, whereas another failure leaves the connection
        // as it is and is shown as a failure of the report.
        if (failure.isUnauthorized()) {
            changed |= publishGrantUnusable(s, RevenueCatReportingError::unauthorized);
        } else {
            changed |= replaceIfDifferent(s.reportFailure, std::optional(failure.description));
        }
        changed |= replaceIfDifferent(s.message, std::optional<QString>(failure.description));
        return changed;
    });
    // Comes last, after the state has been published: the model may go away during this await, and
    // nothing is touched after it. It is called for a grant kept for renewal as well.
    if (failure.isUnauthorized()) {
        co_await grant_.forgetAfterUnauthorized(std::move(accessToken));
    }
}

// A set, so a selected project that is also included is asked once: included {a, b} with b
// selected gives {a, b}, and with c selected {a, b, c}.
RevenueCatRefreshRun::IDSet RevenueCatRefreshRun::revenueProjectIDs(
    const QString& selectedID) const {
    IDSet ids;
    for (const RevenueCatProject& project : model_.includedProjects()) {
        ids.insert(project.id);
    }
    ids.insert(selectedID);
    return ids;
}

// Progress, completion times, customer records and listings belong to one account and are dropped
// together, since data left in one of them would be mixed into the next account's reads.
void RevenueCatRefreshRun::forgetAccount() {
    identifierScans_.clear();
    identifiersCompletedAt_.clear();
    book_.clear();
    listings_.forget();
}

// Announces which customer listings this refresh is going to read. The published set is replaced
// as a whole, so a project outside these ids drops out of it.
void RevenueCatRefreshRun::expectListings(const IDSet& ids, const QDateTime& now) {
    IDSet underWay;
    for (const QString& id : ids) {
        const auto scan = identifierScans_.find(id);
        const bool listed = scan != identifierScans_.end() && scan->second.listed;
        const bool due = identifiersDue(id, now);
        // The two marks have different spans. The published one ends with the listing, while the
        // one in the listings lasts for the entire full read, so a project that is listed but
        // still reading its customers has just the second.
        if (!listed && due) {
            underWay.insert(id);
        }
        listings_.setFullReadUnderWay(id, due);
    }
    model_.update([&underWay](State& s) {
        return replaceIfDifferent(s.customerListingsUnderWay, std::move(underWay));
    });
}

// Called when a listing ends in whatever way; a null scan means that it failed or was cut short.
// Either way the mark is removed, so that nobody goes on waiting for it.
void RevenueCatRefreshRun::settleListing(const QString& projectID, std::uint64_t generation,
                                         const RevenueCatBillingScan* listed) {
    // A listing that ends after the grant has changed belongs to the earlier one and is not
    // remembered.
    if (listed && grant_.generation() == generation) {
        RevenueCatCustomerListings::Listing listing;
        // Keeps the first customers up to a cap. If the cap were 3, a listing of 5 would keep 3
        // and be marked incomplete, and adoptRecentListings() would pass over it.
        const std::size_t kept =
            std::min(listed->remainingCustomers.size(), RevenueCatCustomerListings::keptCustomers);
        listing.customers.assign(
            listed->remainingCustomers.begin(),
            listed->remainingCustomers.begin() + static_cast<std::ptrdiff_t>(kept));
        listing.complete = listed->remainingCustomers.size() <= kept;
        // Uses the budget's time because adoptRecentListings() asks for recent listings by that
        // same time.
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

// Keeps the shown value when the new one would look the same, so the comparison in
// publishRevenue() finds no difference and a refresh without visible change is not announced.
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
    // These cases are due whatever their age: a read is in progress, the project has no published
    // sets or keys yet, or its last full read failed.
    if (identifierScans_.contains(id) || !state().stripeSubscriptionIDsByProjectID.contains(id) ||
        state().stripeSubscriptionIDFailuresByProjectID.contains(id) ||
        !state().billingSubscriptionKeysByProjectID.contains(id)) {
        return true;
    }
    // Known customer by customer: only some of them are read again
    // (RevenueCatSubscriptionBook::dueCustomers()).
    if (book_.knows(id)) {
        return false;
    }
    // Prefers the project's own completion time and else uses the common one from the state, as
    // for a report restored after a restart. Completed at 12:00:00, a project is not due at
    // 12:01:59 but is at 12:02:00; with no time at all it is due.
    const auto completed = identifiersCompletedAt_.find(id);
    const std::optional<QDateTime> last = completed != identifiersCompletedAt_.end()
                                              ? std::optional<QDateTime>(completed->second)
                                              : state().stripeSubscriptionIDsUpdatedAt;
    return !last || last->msecsTo(now) >= identifierRefreshMilliseconds;
}

// Gives a client whose requests wait for a slot no longer than the deadline set in connect() and
// leave the given number of slots free.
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
    // The fan-out addresses its tasks by index, which a set does not offer.
    const std::vector<QString> order(ids.begin(), ids.end());
    std::vector<RevenueResult> results;
    const std::shared_ptr<RevenueCatRevenueSource> source = metricLoader_.revenueSource();
    // Captures locals by reference. That holds because the fan-out is awaited below before they
    // leave scope, while revenueTask() takes its own arguments by value.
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

// Runs full reads and touch-ups side by side. The two vectors must have equal length, since they
// are read by the same index.
QCoro::Task<std::vector<RevenueCatRefreshRun::IdentifierResult>>
RevenueCatRefreshRun::runIdentifierStage(std::vector<QString> ids,
                                         std::vector<std::optional<std::vector<QString>>> touchUps,
                                         RevenueCatOAuthTokens tokens) {
    const RevenueCatReportingClient client = reportLaneClient();
    const QPointer<ProviderFailureDiagnosticsStore> store(grant_.diagnostics());
    // Moved, not copied: a large project's scan holds thousands of customers, and its entry is
    // replaced or erased once the read ends (the entry itself stays, so the read counts as due).
    std::vector<RevenueCatBillingScan> scans;
    // Prepares one scan per project. A touch-up is dressed as a scan whose listing is done and
    // whose remaining customers are those to read again, so both kinds go through
    // identifierTask().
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
        // Takes up the progress of an earlier refresh if there is some; an empty scan starts with
        // the listing.
        scans.push_back(found != identifierScans_.end() ? std::move(found->second)
                                                        : RevenueCatBillingScan{});
    }
    std::vector<IdentifierResult> results;
    // The activity load waiting for a listing takes it as soon as it is complete, not once
    // every customer's subscriptions are read.
    const QPointer<RevenueCatReportingModel> self(&model_);
    // The generation is fixed now, so settleListing() can recognise a listing that ends under a
    // later grant. The pointer guards against a model that is gone by then.
    const ListingEnded listingEnded = [self, this, generation = grant_.generation()](
                                          const QString& id, const RevenueCatBillingScan* listed) {
        if (self) {
            settleListing(id, generation, listed);
        }
    };
    const auto start = [&](std::size_t index) {
        // Moves the scan out of the vector, so an index can be started just once.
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

// Loads the revenue of one project and sorts the outcome into a revenue, a failure text or a
// deferral. It is given what it needs by value and does not touch the model.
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
        // Held back by the budget: both optionals stay empty and the flag alone carries the
        // outcome.
        RevenueResult held{std::move(projectID), std::nullopt, std::nullopt};
        held.deferred = true;
        co_return held;
    }
    if (!fetched) {
        co_return RevenueResult{std::move(projectID), std::nullopt,
                                errorDescription(fetched.error())};
    }
    // An answer in another currency is turned into a failure, because its amount would otherwise
    // be shown as the requested one. Case is ignored, so "usd" matches "USD".
    if (fetched->currency.toUpper() != currency.toUpper()) {
        co_return RevenueResult{std::move(projectID), std::nullopt, unexpectedCurrencyText};
    }
    co_return RevenueResult{std::move(projectID), std::move(*fetched), std::nullopt};
}

// Reads one project's subscription identifiers in two phases, the customer listing and then the
// subscriptions of each customer. The budget can interrupt either, and the scan reached so far is
// then returned as progress for the next refresh.
QCoro::Task<RevenueCatRefreshRun::IdentifierResult> RevenueCatRefreshRun::identifierTask(
    RevenueCatReportingClient client, QString projectID, RevenueCatOAuthTokens tokens,
    QPointer<ProviderFailureDiagnosticsStore> diagnostics, RevenueCatBillingScan scan,
    ListingEnded listingEnded, bool touchUp) {
    const auto failed = [&](RevenueCatReportingError error) {
        // The store is held weakly, since it may be destroyed while the read is waiting.
        if (diagnostics) {
            diagnostics->recordRevenueCat(error, ProviderFailureArea::overlapMatching);
        }
        IdentifierResult result{projectID, std::nullopt, false, std::nullopt, {}};
        // The flag must be kept on a failure too. Without it publishIdentifiers() would treat this
        // as a failed full read and drop the project's sets.
        result.touchUp = touchUp;
        return result;
    };
    if (!scan.listed) {
        auto listing =
            co_await client.listBillingCustomers(projectID, tokens.accessToken, std::move(scan));
        // Reported before the customers are read and in each outcome, with null for a failed or
        // interrupted listing. The callback has to copy what it wants to keep, because the scan is
        // moved on right afterwards.
        listingEnded(projectID, listing && listing->listed ? &*listing : nullptr);
        if (!listing) {
            co_return failed(listing.error());
        }
        // The budget ran out during the listing. The partial scan goes back as progress, and the
        // result is told from a failure by that progress.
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
    // Some customers are still unread, so no identifiers are handed out: a partial set would look
    // like a project that had lost subscriptions. The scan keeps what was read so far.
    if (!fetched->isComplete()) {
        co_return IdentifierResult{
            std::move(projectID), std::nullopt, false, std::move(*fetched), {}};
    }
    std::map<QString, RevenueCatProjectBillingSubscriptionIDs> byCustomer =
        std::move(fetched->byCustomer);
    // The merged sets go out as the record, which marks the read as complete for
    // publishIdentifiers(); the records by customer go to the book, so that later refreshes can
    // touch up single customers.
    IdentifierResult all{std::move(projectID), std::move(fetched->merged), true, std::nullopt,
                         std::move(byCustomer)};
    all.readAt = std::move(fetched->readAt);
    co_return all;
}

}  // namespace vk
