#include "models/revenuecat/RevenueCatActivityFeed.h"

#include "models/revenuecat/RevenueCatReportingModel.h"
#include "platform/PreferenceKeys.h"
#include "platform/SignalOrElapsed.h"
#include "platform/SystemLog.h"
#include "reporting/RevenueCatPurchaseLedger.h"
#include "reporting/RevenueCatReportingFigures.h"

#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <utility>

namespace vk {

namespace {

constexpr qint64 activitySkipMilliseconds = 60'000;
constexpr std::size_t maxFeedEvents = 400;
// The events a project's scan keeps to show, as one look at its customers returns.
constexpr std::size_t maxProjectEvents = 200;
// How often a wait for the report looks at its guard when nothing changes meanwhile.
constexpr qint64 guardLookMilliseconds = 1'000;

}  // namespace

QCoro::Task<> RevenueCatActivityFeed::refresh(std::shared_ptr<RevenueCatAccountSession> account,
                                              bool force, PurchaseRefreshOrigin origin,
                                              QDateTime now) {
    const State& shown = model_.state();
    if (shown.activitiesLoading) {
        // Only automatic requests wait; the user's own request is answered by the running load.
        if (origin == PurchaseRefreshOrigin::automatic) {
            queued_ = Queued{std::move(account), force};
        }
        co_return;
    }
    if (!force && shown.activitiesUpdatedAt &&
        shown.activitiesUpdatedAt->msecsTo(now) < activitySkipMilliseconds) {
        co_return;
    }
    model_.update([](State& s) {
        bool changed = false;
        changed |= replaceIfDifferent(s.activitiesLoading, true);
        changed |= replaceIfDifferent(s.activitiesMessage, std::nullopt);
        return changed;
    });
    std::shared_ptr<BackendClient> backend =
        account ? account->backendClientForRevenueCatOAuth() : nullptr;
    QPointer<RevenueCatReportingModel> self(&model_);
    Load load;
    load.automatic = origin == PurchaseRefreshOrigin::automatic;
    load.now = now;
    load.today = now.toTimeZone(with_.clock->timeZone()).date();
    load.generation = grant_.generation();
    if (load.generation != scansGeneration_) {
        // Another grant: what the scans hold belongs to the one before.
        scans_.clear();
        scansGeneration_ = load.generation;
    }
    QCoro::Task<> body = run(std::move(backend), std::move(load));
    co_await std::move(body);
    if (self) {
        end();
    }
}

void RevenueCatActivityFeed::end() {
    // The load's steps are over: what they recorded goes to the store now, not 30 s later.
    if (ledger_) {
        ledger_->save();
    }
    model_.update([](State& s) { return replaceIfDifferent(s.activitiesLoading, false); });
    if (!queued_) {
        return;
    }
    Queued queued = std::move(*queued_);
    queued_.reset();
    QTimer::singleShot(0, &model_, [this, queued = std::move(queued)]() {
        QCoro::Task<> next = refresh(queued.account, queued.force, PurchaseRefreshOrigin::automatic,
                                     with_.clock->now());
        (void)next;
    });
}

QCoro::Task<> RevenueCatActivityFeed::run(std::shared_ptr<BackendClient> backend, Load load) {
    // One await per statement: GCC 12 mishandles an await in the operand of || .
    if (co_await connect(std::move(backend), load) == Next::stop) {
        co_return;
    }
    if (co_await loadProjects(load) == Next::stop) {
        co_return;
    }
    if (co_await chooseProjects(load) == Next::stop) {
        co_return;
    }
    Gathered gathered;
    for (const RevenueCatProject& project : load.loadList) {
        if (co_await readProject(load, project, gathered) == Next::stop) {
            co_return;
        }
    }
    publish(load, std::move(gathered));
}

QCoro::Task<RevenueCatActivityFeed::Next> RevenueCatActivityFeed::connect(
    std::shared_ptr<BackendClient> backend, Load& load) {
    QPointer<RevenueCatReportingModel> self(&model_);
    const RevenueCatGrant& grant = grant_;
    auto tokens = co_await grant_.loadTokens(std::move(backend), load.now);
    if (loadAbandoned(self, grant, load.generation)) {
        co_return Next::stop;
    }
    if (!tokens) {
        co_await fail(tokens.error());
        co_return Next::stop;
    }
    if (!*tokens) {
        // Nothing was asked of RevenueCat: no failure to record, and a stored grant whose token
        // cannot be renewed in time stays for a later renewal. Only RevenueCat's own unauthorised
        // answer ends a grant.
        const RevenueCatReportingError reason = grant_.noGrantReason();
        model_.update([reason](State& s) {
            bool changed = false;
            changed |= replaceIfDifferent(s.activities, std::vector<RevenueCatCustomerEvent>{});
            changed |= replaceIfDifferent(s.activitiesMessage,
                                          std::optional<QString>(errorDescription(reason)));
            changed |= publishGrantUnusable(s, reason);
            return changed;
        });
        co_return Next::stop;
    }
    load.accessToken = (*tokens)->accessToken;
    grant_.markRead();
    model_.update([](State& s) { return publishGrantUsable(s); });
    // The feed waits for rate-budget slots no longer than its allowance; customers it could not
    // reach in that time are looked at by the next load, which goes on from there. While the
    // report reads every customer's subscriptions (the first total waits for them), the feed
    // takes no more than the quarter of the customer domain the report leaves.
    RevenueCatRateBudget::Pacing pacing;
    pacing.deadline = with_.client.budget()->now().addMSecs(
        RevenueCatReportingModel::activityAllowanceMilliseconds);
    pacing.lane = RevenueCatRequestLane::activity;
    pacing.share = [self, this] { return self ? customerShare() : 0; };
    load.client = with_.client.paced(pacing);
    co_return Next::proceed;
}

int RevenueCatActivityFeed::customerShare() const {
    const RevenueCatRateBudget& budget = *with_.client.budget();
    const State& shown = model_.state();
    if (listings_.anyFullReadUnderWay() || !shown.stripeSubscriptionIDReadsUnderWay.empty()) {
        return RevenueCatReportingModel::activityCustomerShare(budget);
    }
    return budget.limit(RevenueCatRateLimitDomain::customerInformation) - listings_.reportShare();
}

QCoro::Task<> RevenueCatActivityFeed::awaitReport(const Load& load, std::function<bool()> waiting) {
    QPointer<RevenueCatReportingModel> self(&model_);
    // Only a guard against a report that never moves on: the report's own steps end each wait.
    // It runs on the rate budget's clock, which the report's waits for their slots follow.
    const auto budget = with_.client.budget();
    const QDateTime guard =
        budget->now().addMSecs(RevenueCatReportingModel::activityAllowanceMilliseconds);
    while (self && model_.state().isLoading && waiting() &&
           !loadAbandoned(self, grant_, load.generation) && budget->now() < guard) {
        QCoro::Task<> change = signalOrElapsed(&model_, &RevenueCatReportingModel::changed,
                                               std::chrono::milliseconds(guardLookMilliseconds));
        co_await std::move(change);
    }
}

QCoro::Task<> RevenueCatActivityFeed::awaitReportProjects(const Load& load, bool listedHere) {
    std::function<bool()> waiting = [this, listedHere] {
        const State& shown = model_.state();
        return listedHere ? shown.customerListingsUnderWay.empty() : shown.projects.empty();
    };
    co_await awaitReport(load, std::move(waiting));
}

QCoro::Task<RevenueCatEventScan> RevenueCatActivityFeed::passFromReport(const Load& load,
                                                                        const QString& projectID,
                                                                        RevenueCatEventScan scan) {
    QPointer<RevenueCatReportingModel> self(&model_);
    // However long the report's pages take: the report reaches its listing once its chart reads
    // are through, and a chart waits only moments for its slot. A listing that fails leaves none
    // to take, and the scan lists for itself.
    std::function<bool()> underWay = [this, projectID] {
        return model_.state().customerListingsUnderWay.contains(projectID);
    };
    co_await awaitReport(load, std::move(underWay));
    if (!self) {
        co_return scan;
    }
    const RevenueCatCustomerListings::Listing* listing =
        listings_.recent(projectID, RevenueCatCustomerListings::Reader::report, load.generation,
                         with_.client.budget()->now());
    // A listing of nobody would leave the pass complete before it began: the scan lists.
    if (!listing || listing->customers.empty()) {
        co_return scan;
    }
    RevenueCatEventScan pass = RevenueCatReportingClient::eventPassFrom(listing->customers);
    pass.listedAll = listing->complete;
    co_return pass;
}

QCoro::Task<RevenueCatActivityFeed::Next> RevenueCatActivityFeed::loadProjects(Load& load) {
    QPointer<RevenueCatReportingModel> self(&model_);
    const RevenueCatGrant& grant = grant_;
    if (model_.state().projects.empty() && model_.state().isLoading) {
        co_await awaitReportProjects(load);
        if (loadAbandoned(self, grant, load.generation)) {
            co_return Next::stop;
        }
    }
    const bool listedHere = model_.state().projects.empty();
    if (listedHere) {
        model_.update([](State& s) { return replaceIfDifferent(s.activityListsProjects, true); });
        auto fetched = co_await load.client->fetchProjects(load.accessToken);
        if (self) {
            model_.update(
                [](State& s) { return replaceIfDifferent(s.activityListsProjects, false); });
        }
        if (loadAbandoned(self, grant, load.generation)) {
            co_return Next::stop;
        }
        if (!fetched && fetched.error() == RevenueCatReportingError::deferred) {
            co_return Next::stop;
        }
        if (!fetched) {
            co_await fail(RevenueCatLoadFailure::of(fetched.error()), load.accessToken);
            co_return Next::stop;
        }
        grant_.accepted(load.accessToken);
        model_.update(
            [&fetched](State& s) { return replaceIfDifferent(s.projects, std::move(*fetched)); });
    }
    const State& shown = model_.state();
    if (!shown.selectedProjectID ||
        !RevenueCatReportingFigures::projectName(shown, *shown.selectedProjectID)) {
        std::optional<QString> first;
        if (!shown.projects.empty()) {
            first = shown.projects.front().id;
        }
        model_.update([&first](State& s) { return changeSelectedProject(s, first); });
    }
    if (listedHere && model_.state().isLoading) {
        co_await awaitReportProjects(load, true);
        if (loadAbandoned(self, grant, load.generation)) {
            co_return Next::stop;
        }
    }
    co_return Next::proceed;
}

QCoro::Task<RevenueCatActivityFeed::Next> RevenueCatActivityFeed::chooseProjects(Load& load) {
    std::vector<RevenueCatProject> feedProjects;
    if (model_.state().isShowingAllProjects) {
        feedProjects = model_.includedProjects();
    } else if (std::optional<RevenueCatProject> selected = model_.selectedProject()) {
        feedProjects.push_back(std::move(*selected));
    }
    if (feedProjects.empty()) {
        co_await fail(RevenueCatLoadFailure::of(RevenueCatReportingError::noProjects));
        co_return Next::stop;
    }
    for (const RevenueCatProject& project : feedProjects) {
        load.feedSet.insert(project.id);
    }
    load.loadList = feedProjects;
    const bool alertsOn =
        with_.standardDefaults && PurchaseSoundNotifier::isEnabled(*with_.standardDefaults);
    if (!load.automatic || !alertsOn) {
        co_return Next::proceed;
    }
    IDSet listed = load.feedSet;
    for (const RevenueCatProject& project : model_.state().projects) {
        if (!listed.contains(project.id) &&
            PurchaseSoundNotifier::isSourceEnabled(
                QString::fromLatin1(PurchaseSoundNotifier::revenueCatSource), project.id,
                *with_.standardDefaults)) {
            listed.insert(project.id);
            load.loadList.push_back(project);
        }
    }
    co_return Next::proceed;
}

QCoro::Task<RevenueCatActivityFeed::Next> RevenueCatActivityFeed::readProject(
    const Load& load, const RevenueCatProject& project, Gathered& gathered) {
    const bool inFeed = load.feedSet.contains(project.id);
    if (eventsMissingToday(load, project, gathered)) {
        co_return Next::proceed;
    }
    QPointer<RevenueCatReportingModel> self(&model_);
    const RevenueCatGrant& grant = grant_;
    // An automatic load that ends a pass an earlier load began, with budget to spare, begins the
    // next pass at once, once: a pass over many customers then takes the budget's time rather
    // than whole loads, and no load lists the customers twice.
    for (bool nextPass = false;; nextPass = true) {
        RevenueCatEventScan scan;
        if (const auto held = scans_.find(project.id); held != scans_.end()) {
            scan = held->second.scan;
        }
        const bool continuing = scan.listed && !scan.isComplete();
        if (!continuing) {
            scan = co_await passFromReport(load, project.id, std::move(scan));
            if (loadAbandoned(self, grant, load.generation)) {
                co_return Next::stop;
            }
        }
        // An automatic load's lookups reach the purchase alerts as they come.
        RevenueCatLookHandOver handOver;
        if (load.automatic) {
            handOver = [this, self, &load, project](std::vector<RevenueCatCustomerLook> looks) {
                if (!loadAbandoned(self, grant_, load.generation)) {
                    announce(load, project, looks);
                }
            };
        }
        auto fetched = co_await load.client->continueRecentCustomerEvents(
            project.id, load.accessToken, scan, std::move(handOver));
        if (loadAbandoned(self, grant, load.generation)) {
            co_return Next::stop;
        }
        if (fetched && fetched->result.eventsUnavailable) {
            eventsMissingOn_.insert_or_assign(project.id, load.today);
            if (inFeed) {
                gathered.unavailableNames.append(project.name);
            }
            co_return Next::proceed;
        }
        if (!fetched && fetched.error() == RevenueCatReportingError::deferred) {
            // Not asked this time: the project's events shown so far stay.
            if (inFeed && !nextPass) {
                keepShownEvents(project.id, gathered);
            }
            co_return Next::proceed;
        }
        if (!fetched) {
            if (inFeed) {
                gathered.failedNames.append(project.name);
            } else if (ProviderFailureDiagnosticsStore* store = grant_.diagnostics()) {
                store->recordRevenueCat(fetched.error(), ProviderFailureArea::activity);
            }
            if (fetched.error() == RevenueCatReportingError::unauthorized) {
                co_await fail(RevenueCatLoadFailure::of(RevenueCatReportingError::unauthorized),
                              load.accessToken);
                co_return Next::stop;
            }
            co_return Next::proceed;
        }
        grant_.accepted(load.accessToken);
        if (fetched->listedAfresh) {
            shareListing(load, project.id, fetched->scan);
        }
        const RevenueCatCustomerEventFetchResult shownResult = keepStep(load, project.id, *fetched);
        takeEvents(load, project, shownResult, *fetched, gathered);
        // Every customer left was looked up: the budget held none back.
        const bool spare = fetched->scan.isComplete();
        if (nextPass || !continuing || !load.automatic || !spare) {
            co_return Next::proceed;
        }
    }
}

bool RevenueCatActivityFeed::eventsMissingToday(const Load& load, const RevenueCatProject& project,
                                                Gathered& gathered) {
    const auto missing = eventsMissingOn_.find(project.id);
    if (missing == eventsMissingOn_.end()) {
        return false;
    }
    if (missing->second != load.today) {
        eventsMissingOn_.erase(missing);
        return false;
    }
    if (load.feedSet.contains(project.id)) {
        gathered.unavailableNames.append(project.name);
    }
    return true;
}

void RevenueCatActivityFeed::shareListing(const Load& load, const QString& projectID,
                                          const RevenueCatEventScan& scan) {
    // The report's subscription read of this cycle, and its look for new customers, take this
    // listing rather than reading the same pages.
    RevenueCatCustomerListings::Listing listing;
    listing.reader = RevenueCatCustomerListings::Reader::activity;
    listing.customers = scan.customers;
    listing.complete = scan.listedAll;
    listing.completedAt = with_.client.budget()->now();
    listing.generation = load.generation;
    listings_.remember(projectID, std::move(listing));
}

RevenueCatCustomerEventFetchResult RevenueCatActivityFeed::keepStep(
    const Load& load, const QString& projectID, const RevenueCatEventScanStep& step) {
    ProjectScan& held = scans_[projectID];
    std::vector<RevenueCatCustomerEvent> merged = step.result.events;
    merged.insert(merged.end(), held.recent.begin(), held.recent.end());
    held.recent = newestDistinctEvents(std::move(merged), maxProjectEvents);
    // Only automatic loads move the scan on: the customers a manual load looked up have not
    // been through the purchase alerts.
    if (load.automatic) {
        held.scan = step.scan;
    }
    RevenueCatCustomerEventFetchResult shown = step.result;
    shown.events = held.recent;
    return shown;
}

void RevenueCatActivityFeed::keepShownEvents(const QString& projectID, Gathered& gathered) const {
    const State& shown = model_.state();
    for (const RevenueCatCustomerEvent& event : shown.activities) {
        if (event.projectID() == projectID) {
            gathered.collected.push_back(event);
        }
    }
    if (const auto named = shown.activityProjectNames.find(projectID);
        named != shown.activityProjectNames.end()) {
        gathered.names.insert_or_assign(projectID, named->second);
    }
}

void RevenueCatActivityFeed::takeEvents(const Load& load, const RevenueCatProject& project,
                                        const RevenueCatCustomerEventFetchResult& shown,
                                        const RevenueCatEventScanStep& looked, Gathered& gathered) {
    if (load.automatic) {
        announce(load, project, looked.looks);
    }
    if (!load.feedSet.contains(project.id)) {
        return;
    }
    const RevenueCatCustomerEventFetchResult& result = shown;
    std::vector<RevenueCatCustomerEvent> events = relabelled(project, shown.events);
    gathered.examined += result.examinedCustomers;
    gathered.successful += result.successfulCustomerLookups;
    gathered.failedLookups += result.failedCustomerLookups;
    if (result.failedCustomerLookups > 0) {
        gathered.failedNames.append(project.name);
    }
    if (!events.empty()) {
        gathered.names.insert_or_assign(project.id, project.name);
    }
    gathered.collected.insert(gathered.collected.end(), std::make_move_iterator(events.begin()),
                              std::make_move_iterator(events.end()));
}

// Also while alerts are off: the baseline moves, so switching alerts on later does not announce
// old purchases. What counts as new is the ledger's rule.
std::vector<RevenueCatCustomerEvent> RevenueCatActivityFeed::relabelled(
    const RevenueCatProject& project, const std::vector<RevenueCatCustomerEvent>& raw) const {
    RevenueCatCustomerEventFetchResult kept;
    kept.events = raw;
    if (!with_.modePolicy.showsTestData) {
        kept = kept.withoutSandboxEnvironment();
    }
    std::vector<RevenueCatCustomerEvent> events;
    events.reserve(kept.events.size());
    for (const RevenueCatCustomerEvent& event : kept.events) {
        events.push_back(event.inProject(project.id));
    }
    return events;
}

void RevenueCatActivityFeed::announce(const Load& load, const RevenueCatProject& project,
                                      const std::vector<RevenueCatCustomerLook>& raw) {
    if (raw.empty()) {
        return;
    }
    std::vector<RevenueCatCustomerLook> looks;
    looks.reserve(raw.size());
    for (const RevenueCatCustomerLook& look : raw) {
        // Sandbox events too: they change the subscriptions the report reads as well.
        if (!look.events.empty()) {
            const auto latest = std::max_element(
                look.events.begin(), look.events.end(),
                [](const RevenueCatCustomerEvent& a, const RevenueCatCustomerEvent& b) {
                    return a.occurredAt() < b.occurredAt();
                });
            listings_.noteEvents(project.id, load.generation, look.customerID,
                                 latest->occurredAt());
        }
        looks.push_back(RevenueCatCustomerLook{look.customerID, relabelled(project, look.events),
                                               look.answeredAt});
    }
    const RevenueCatPurchaseLedger::Moments moments = timeLooks(scans_[project.id], looks);
    // The purchases stay untold in the store until their banner is about to show: the records
    // that mark them as told go with them to the notifier.
    PurchaseRecords told;
    const std::vector<PurchaseRevenue> purchases =
        ledger_ ? ledger_->take(looks, project.id, moments, &told) : std::vector<PurchaseRevenue>{};
    if (with_.purchaseNotifier) {
        with_.purchaseNotifier->notifyNewPurchases(purchases, std::move(told));
    } else if (told) {
        told.write();
    }
}

// Every time the alerts weigh events against is RevenueCat's, as its answers' Dates say: the
// computer's clock may be hours off, or be stepped while the application runs. A look whose
// answer had no Date, or one far from the others' (a proxy's wrong clock), is timed by the
// others. Until enough Dates are known to tell a wrong one, no look is timed later than this
// computer's clock: a look timed early costs nothing but a second weighing of its customer's
// events (the baseline keeps those from being told twice), one timed a day late hides that day.
RevenueCatPurchaseLedger::Moments RevenueCatActivityFeed::timeLooks(
    ProjectScan& held, std::vector<RevenueCatCustomerLook>& looks) {
    const std::int64_t localNow = with_.clock->now().toMSecsSinceEpoch();
    const std::int64_t elapsed = with_.clock->elapsed().count();
    std::vector<std::int64_t> dates;
    for (const RevenueCatCustomerLook& look : looks) {
        if (look.answeredAt) {
            dates.push_back(*look.answeredAt);
        }
    }
    if (dates.empty() && !std::exchange(undatedAnswerSaid_, true)) {
        SystemLog(QStringLiteral("revenuecat"))
            .write(SystemLogLevel::info,
                   QStringLiteral("RevenueCat answered without a readable Date: purchase alerts "
                                  "time its lookups by this computer's clock"));
    }
    const std::vector<bool> kept = providerClock_.take(dates, elapsed);
    const bool settled = providerClock_.settled();
    RevenueCatPurchaseLedger::Moments moments;
    moments.lookedAt = providerClock_.at(elapsed).value_or(localNow);
    if (!settled) {
        moments.lookedAt = std::min(moments.lookedAt, localNow);
    }
    std::optional<std::int64_t> earliest;
    bool strayed = false;
    std::size_t next = 0;
    for (RevenueCatCustomerLook& look : looks) {
        if (!look.answeredAt) {
            continue;
        }
        if (!kept[next++]) {
            look.answeredAt.reset();
            strayed = true;
            continue;
        }
        earliest = std::min(earliest.value_or(*look.answeredAt), *look.answeredAt);
        if (!settled) {
            look.answeredAt = std::min(*look.answeredAt, localNow);
        }
    }
    if (strayed && !std::exchange(strayDateSaid_, true)) {
        SystemLog(QStringLiteral("revenuecat"))
            .write(SystemLogLevel::info,
                   QStringLiteral("RevenueCat answered with a Date far from its other answers': "
                                  "purchase alerts time that lookup by the others"));
    }
    moments.runFirstLook = runFirstLook(held, earliest.value_or(moments.lookedAt), elapsed);
    return moments;
}

// The run's first look is the earliest good Date of its first hand-over. While too few Dates were
// known to judge those, each later hand-over judges it again: it moves earlier to what the Dates
// known since say, and once they are enough, to their median when it lies far from it.
std::int64_t RevenueCatActivityFeed::runFirstLook(ProjectScan& held, std::int64_t handedAt,
                                                  std::int64_t elapsed) const {
    if (!held.firstLookAt) {
        held.firstLookAt = handedAt;
        held.firstLookElapsed = elapsed;
        held.firstLookSettled = providerClock_.settled();
        return handedAt;
    }
    if (held.firstLookSettled) {
        return *held.firstLookAt;
    }
    if (const auto estimate = providerClock_.at(held.firstLookElapsed)) {
        held.firstLookSettled = providerClock_.settled();
        if (!held.firstLookSettled) {
            held.firstLookAt = std::min(*held.firstLookAt, *estimate);
        } else if (std::abs(*held.firstLookAt - *estimate) > ProviderClockEstimate::toleranceMs) {
            held.firstLookAt = *estimate;
        }
    }
    return *held.firstLookAt;
}

std::optional<QString> RevenueCatActivityFeed::message(const Gathered& gathered,
                                                       std::size_t shown) {
    const bool failures = gathered.failedLookups > 0 || !gathered.failedNames.isEmpty();
    std::optional<QString> message;
    if (failures && shown == 0) {
        message = QStringLiteral("RevenueCat activity could not be loaded for ") +
                  gathered.failedNames.join(QStringLiteral(", ")) + QLatin1Char('.');
    } else if (failures) {
        const long long failedRequests = std::max<long long>(
            gathered.failedLookups, static_cast<long long>(gathered.failedNames.size()));
        message = QStringLiteral("RevenueCat activity is partial: ") + QString::number(shown) +
                  QStringLiteral(" events loaded; ") + QString::number(failedRequests) +
                  QStringLiteral(" customer or project requests failed.");
    } else if (shown == 0 && !gathered.unavailableNames.isEmpty()) {
        message = unavailableText(gathered.unavailableNames);
    } else if (shown == 0 && gathered.examined == 0) {
        message = QStringLiteral("No customers were returned for the selected RevenueCat project.");
    } else if (shown == 0) {
        message = QStringLiteral("Checked ") + QString::number(gathered.successful) +
                  QStringLiteral(" RevenueCat customers; no events were returned.");
    }
    // Said beside any other text: the other projects' events are shown without these.
    const QStringList& unavailable = gathered.unavailableNames;
    if (!unavailable.isEmpty() && message && *message != unavailableText(unavailable)) {
        message = *message + QLatin1Char(' ') + unavailableText(unavailable);
    } else if (!unavailable.isEmpty() && !message) {
        message = unavailableText(unavailable);
    }
    return message;
}

void RevenueCatActivityFeed::publish(const Load& load, Gathered gathered) {
    // One event per project and event identifier, the first collected staying; newest first.
    std::vector<RevenueCatCustomerEvent> merged = newestDistinctEvents(
        std::move(gathered.collected), maxFeedEvents, [](const RevenueCatCustomerEvent& event) {
            return event.projectID().value_or(QString()) + QLatin1Char('|') + event.id();
        });
    std::optional<QString> text = message(gathered, merged.size());
    model_.update([&](State& s) {
        bool changed = false;
        changed |= replaceIfDifferent(s.activities, std::move(merged));
        changed |= replaceIfDifferent(s.activityProjectNames, std::move(gathered.names));
        changed |= replaceIfDifferent(s.activitiesUpdatedAt, std::optional<QDateTime>(load.now));
        changed |= replaceIfDifferent(s.activitiesMessage, std::move(text));
        return changed;
    });
}

QString RevenueCatActivityFeed::unavailableText(const QStringList& names) {
    return QStringLiteral("RevenueCat activity is not available for ") +
           names.join(QStringLiteral(", ")) +
           QStringLiteral(": RevenueCat does not provide customer events for it.");
}

QCoro::Task<> RevenueCatActivityFeed::fail(RevenueCatLoadFailure failure, QString accessToken) {
    grant_.recordFailure(failure.reason, ProviderFailureArea::activity);
    // A refusal that leaves the grant for its renewal: the events shown stay, with the renewal
    // as the reason they are not new, and RevenueCat is read on.
    const bool renewing = failure.isUnauthorized() && grant_.keptAfterUnauthorized(accessToken);
    model_.update([&failure, renewing](State& s) {
        bool changed = false;
        if (renewing) {
            changed |= replaceIfDifferent(s.activitiesMessage,
                                          std::optional<QString>(renewingAccessText()));
            changed |= publishGrantRenewing(s);
            return changed;
        }
        changed |= replaceIfDifferent(s.activities, std::vector<RevenueCatCustomerEvent>{});
        changed |=
            replaceIfDifferent(s.activitiesMessage, std::optional<QString>(failure.description));
        if (failure.isUnauthorized()) {
            changed |= publishGrantUnusable(s, RevenueCatReportingError::unauthorized);
        }
        return changed;
    });
    if (failure.isUnauthorized()) {
        co_await grant_.forgetAfterUnauthorized(std::move(accessToken));
    }
}

}  // namespace vk
