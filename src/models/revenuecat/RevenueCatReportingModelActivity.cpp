// The activity feed: recent customer events of the selected or included projects, and the
// purchase alerts that automatic loads feed.

#include "models/revenuecat/RevenueCatReportingModel.h"

#include <QTimer>

#include <algorithm>
#include <utility>

namespace vk {

namespace {

// Measured from the `now` of the last load that reached its end. With an update at 12:00:00, an
// unforced request at 12:00:59 is skipped and one at 12:01:00 runs. A `now` earlier than the stamp
// gives a negative difference and is skipped too.
constexpr qint64 activitySkipMilliseconds = 60'000;
constexpr std::size_t maxFeedEvents = 400;

}  // namespace

// Gatekeeper of the activity load: it drops or queues a request while another runs, skips one that
// comes too soon, and otherwise raises the loading flag, awaits runActivities and hands over to
// endActivities. The flag is what keeps two loads from interleaving at their suspension points.
QCoro::Task<> RevenueCatReportingModel::refreshActivities(
    std::shared_ptr<RevenueCatAccountSession> account, bool force, PurchaseRefreshOrigin origin,
    QDateTime now) {
    if (activitiesLoading_) {
        // Only automatic requests wait; the user's own request is answered by the running load.
        if (origin == PurchaseRefreshOrigin::automatic) {
            // One slot only: a later automatic request overwrites the waiting one, so however many
            // arrive during a load, a single run follows it.
            activitiesRefreshQueued_ = QueuedActivities{std::move(account), force};
        }
        co_return;
    }
    if (!force && activitiesUpdatedAt_ &&
        activitiesUpdatedAt_->msecsTo(now) < activitySkipMilliseconds) {
        co_return;
    }
    {
        // The block closes the batch before the coroutine can suspend, so the batch is not held
        // open while the network is awaited.
        Batch batch(this);
        assign(activitiesLoading_, true);
        assign(activitiesMessage_, std::optional<QString>{});
    }
    std::shared_ptr<BackendClient> backend =
        account ? account->backendClientForRevenueCatOAuth() : nullptr;
    QPointer<RevenueCatReportingModel> self(this);
    // The generation is taken at the start; a load that later finds a different value knows its
    // grant is gone and stops.
    QCoro::Task<> body = runActivities(std::move(backend), force, origin, now, generation_);
    co_await std::move(body);
    // A disconnect ends the body early but leaves the model alive, so the loading flag is still
    // lowered here. Only a destroyed model skips this.
    if (self) {
        endActivities();
    }
}

// The flag has to fall before the queued request starts, or that request would meet the loading
// check in refreshActivities and only queue itself again.
void RevenueCatReportingModel::endActivities() {
    assign(activitiesLoading_, false);
    if (!activitiesRefreshQueued_) {
        return;
    }
    // Emptying the slot before the run is scheduled leaves it free for requests that arrive during
    // that run.
    QueuedActivities queued = std::move(*activitiesRefreshQueued_);
    activitiesRefreshQueued_.reset();
    // The zero timer starts the next load from the event loop instead of inside the finishing
    // coroutine, and with `this` as context it does not fire once the model is destroyed. The time
    // is read afresh, so an unforced request may still be skipped when the finished load has just
    // stamped the feed.
    QTimer::singleShot(0, this, [this, queued = std::move(queued)]() {
        QCoro::Task<> next = refreshActivities(queued.account, queued.force,
                                               PurchaseRefreshOrigin::automatic, clock_->now());
        (void)next;
    });
}

// Each early return here leaves the loading flag alone, since refreshActivities lowers it for
// every outcome.
QCoro::Task<> RevenueCatReportingModel::runActivities(std::shared_ptr<BackendClient> backend,
                                                      bool force, PurchaseRefreshOrigin origin,
                                                      QDateTime now, std::uint64_t generation) {
    (void)force;
    QPointer<RevenueCatReportingModel> self(this);
    // To be asked after each co_await that is followed by use of a member: the model may have been
    // destroyed or disconnected during the wait. `self` is tested first because reading the
    // generation needs a living model.
    const auto abandoned = [&self, generation] { return !self || self->generation_ != generation; };
    const bool automatic = origin == PurchaseRefreshOrigin::automatic;

    auto tokens = co_await loadTokens(std::move(backend), now);
    if (abandoned()) {
        co_return;
    }
    if (!tokens) {
        co_await failActivities(tokens.error());
        co_return;
    }
    // The read succeeded but found no tokens. That is handled like a refused grant, so
    // failActivities also marks the model as not connected.
    if (!*tokens) {
        co_await failActivities(LoadFailure::of(RevenueCatReportingError::unauthorized));
        co_return;
    }
    const QString accessToken = (*tokens)->accessToken;
    assign(isConnected_, true);

    // The feed waits for rate-budget slots no longer than its allowance; customers it could not
    // reach in that time are looked at by a later load.
    RevenueCatRateBudget::Pacing pacing;
    // One deadline covers the project list and the events of every project together. It is counted
    // from the budget's own clock after the tokens are loaded, not from `now`.
    pacing.deadline = client_.budget()->now().addMSecs(activityAllowanceMilliseconds);
    const RevenueCatReportingClient client = client_.paced(pacing);
    if (projects_.empty()) {
        auto fetched = co_await client.fetchProjects(accessToken);
        if (abandoned()) {
            co_return;
        }
        // Running out of request slots is not a failure: the feed and its timestamp stay as they
        // were, so this run does not delay the next request.
        if (!fetched && fetched.error() == RevenueCatReportingError::deferred) {
            co_return;
        }
        if (!fetched) {
            co_await failActivities(LoadFailure::of(fetched.error()));
            co_return;
        }
        assign(projects_, std::move(*fetched));
    }
    // A selection that is missing or names no known project falls back to the first project; with
    // no projects at all it is cleared, and the load ends below with noProjects.
    if (!selectedProjectID_ || !hasProject(*selectedProjectID_)) {
        setSelectedProjectID(projects_.empty() ? std::nullopt
                                               : std::optional<QString>(projects_.front().id));
    }

    std::vector<RevenueCatProject> feedProjects;
    if (isShowingAllProjects_) {
        feedProjects = includedProjects();
    } else if (std::optional<RevenueCatProject> selected = selectedProject()) {
        feedProjects.push_back(std::move(*selected));
    }
    if (feedProjects.empty()) {
        co_await failActivities(LoadFailure::of(RevenueCatReportingError::noProjects));
        co_return;
    }
    IDSet feedSet;
    for (const RevenueCatProject& project : feedProjects) {
        feedSet.insert(project.id);
    }
    // These are copies, so the loop's references stay valid even if the model's project list is
    // replaced during a wait.
    std::vector<RevenueCatProject> loadList = feedProjects;
    const bool alertsOn = standardDefaults_ && PurchaseSoundNotifier::isEnabled(*standardDefaults_);
    // Automatic loads also read projects outside the feed whose alerts are on. With A in the feed,
    // B unmuted and C muted, A and B are read, but B's events serve only the purchase check.
    if (automatic && alertsOn) {
        IDSet listed = feedSet;
        for (const RevenueCatProject& project : projects_) {
            if (!listed.contains(project.id) &&
                PurchaseSoundNotifier::isSourceEnabled(
                    QString::fromLatin1(PurchaseSoundNotifier::revenueCatSource), project.id,
                    *standardDefaults_)) {
                listed.insert(project.id);
                loadList.push_back(project);
            }
        }
    }

    std::vector<RevenueCatCustomerEvent> collected;
    QStringList failedNames;
    TextMap names;
    long long examined = 0;
    long long successful = 0;
    long long failedLookups = 0;
    const bool showsTestData = modePolicy_.showsTestData;
    const std::shared_ptr<UserDefaults> preferences = preferences_;

    for (const RevenueCatProject& project : loadList) {
        const bool inFeed = feedSet.contains(project.id);
        auto fetched = co_await client.fetchRecentCustomerEvents(project.id, accessToken);
        if (abandoned()) {
            co_return;
        }
        // Must come before the general error branch, which would report the project as failed and
        // let its shown events drop out of the feed.
        if (!fetched && fetched.error() == RevenueCatReportingError::deferred) {
            // Not asked this time: the project's events shown so far stay.
            if (inFeed) {
                for (const RevenueCatCustomerEvent& event : activities_) {
                    if (event.projectID() == project.id) {
                        collected.push_back(event);
                    }
                }
                if (const auto named = activityProjectNames_.find(project.id);
                    named != activityProjectNames_.end()) {
                    names.insert_or_assign(project.id, named->second);
                }
            }
            continue;
        }
        if (!fetched) {
            // Only feed projects are named in the user's message; failures of projects read just
            // for alerts go to the diagnostics.
            if (inFeed) {
                failedNames.append(project.name);
            } else if (ProviderFailureDiagnosticsStore* store = diagnostics()) {
                store->recordRevenueCat(fetched.error(), ProviderFailureArea::activity);
            }
            // The same token serves every project, so a refusal ends the whole load and discards
            // what was collected.
            if (fetched.error() == RevenueCatReportingError::unauthorized) {
                co_await failActivities(LoadFailure::of(RevenueCatReportingError::unauthorized));
                co_return;
            }
            continue;
        }
        const RevenueCatCustomerEventFetchResult result =
            showsTestData ? *fetched : fetched->withoutSandboxEnvironment();
        std::vector<RevenueCatCustomerEvent> events;
        events.reserve(result.events.size());
        // The project id set here is what the deferred branch of a later load and the duplicate
        // key below rely on.
        for (const RevenueCatCustomerEvent& event : result.events) {
            events.push_back(event.inProject(project.id));
        }
        if (inFeed) {
            examined += result.examinedCustomers;
            successful += result.successfulCustomerLookups;
            failedLookups += result.failedCustomerLookups;
            if (result.failedCustomerLookups > 0) {
                failedNames.append(project.name);
            }
            if (!events.empty()) {
                names.insert_or_assign(project.id, project.name);
            }
            collected.insert(collected.end(), events.begin(), events.end());
        }
        // A load the user asked for leaves the baseline alone, so purchases it shows can still be
        // announced by the next automatic load.
        if (automatic) {
            // Also while alerts are off: the baseline moves, so switching alerts on later does
            // not announce old purchases.
            const std::vector<PurchaseRevenue> purchases =
                PurchaseSoundNotifier::revenueCatNewPurchases(events, project.id, *preferences);
            if (purchaseNotifier_) {
                purchaseNotifier_->notifyNewPurchases(purchases);
            }
        }
    }

    // One event per project and event identifier, the first collected staying; newest first.
    std::vector<RevenueCatCustomerEvent> merged;
    merged.reserve(collected.size());
    QSet<QString> seen;
    for (RevenueCatCustomerEvent& event : collected) {
        // The project is part of the key, so event "e1" in projects A and B gives two entries.
        const QString key = event.projectID().value_or(QString()) + QLatin1Char('|') + event.id();
        if (!seen.contains(key)) {
            seen.insert(key);
            merged.push_back(std::move(event));
        }
    }
    std::stable_sort(merged.begin(), merged.end(),
                     [](const RevenueCatCustomerEvent& a, const RevenueCatCustomerEvent& b) {
                         return a.occurredAt() > b.occurredAt();
                     });
    // Trimming after the sort drops the oldest: of 450 events the newest 400 stay, and the partial
    // message counts 400.
    if (merged.size() > maxFeedEvents) {
        merged.erase(merged.begin() + maxFeedEvents, merged.end());
    }

    Batch batch(this);
    const bool failures = failedLookups > 0 || !failedNames.isEmpty();
    std::optional<QString> message;
    if (failures && merged.empty()) {
        message = QStringLiteral("RevenueCat activity could not be loaded for ") +
                  failedNames.join(QStringLiteral(", ")) + QLatin1Char('.');
    } else if (failures) {
        // A project with failed lookups is in both counts, so adding them would count it twice.
        // Three failed lookups in one project give 3; two projects that failed outright, with no
        // lookups, give 2.
        const long long failedRequests =
            std::max<long long>(failedLookups, static_cast<long long>(failedNames.size()));
        message = QStringLiteral("RevenueCat activity is partial: ") +
                  QString::number(merged.size()) + QStringLiteral(" events loaded; ") +
                  QString::number(failedRequests) +
                  QStringLiteral(" customer or project requests failed.");
    } else if (merged.empty() && examined == 0) {
        message = QStringLiteral("No customers were returned for the selected RevenueCat project.");
    } else if (merged.empty()) {
        message = QStringLiteral("Checked ") + QString::number(successful) +
                  QStringLiteral(" RevenueCat customers; no events were returned.");
    }
    // The message is built before this move because it needs the size of `merged`. Without
    // failures and with events it is empty, which leaves no notice.
    assign(activities_, std::move(merged));
    assign(activityProjectNames_, std::move(names));
    // A partial result is stamped as well, so the skip interval applies to it; failActivities
    // leaves the stamp untouched.
    assign(activitiesUpdatedAt_, std::optional<QDateTime>(now));
    assign(activitiesMessage_, std::move(message));
}

// Ends a load that has nothing to show: the failure is recorded, the feed emptied and the reason
// published. These writes come before the await, after which no member is touched, as the model
// may be gone by then.
QCoro::Task<> RevenueCatReportingModel::failActivities(LoadFailure failure) {
    recordFailure(failure.reason, ProviderFailureArea::activity);
    {
        Batch batch(this);
        assign(activities_, std::vector<RevenueCatCustomerEvent>{});
        assign(activitiesMessage_, std::optional<QString>(failure.description));
        if (failure.isUnauthorized()) {
            assign(isConnected_, false);
        }
    }
    if (failure.isUnauthorized()) {
        co_await forgetGrantAfterUnauthorized();
    }
}

QString RevenueCatReportingModel::activityProjectName(const RevenueCatCustomerEvent& event) const {
    return RevenueCatReportingFigures::activityProjectName(state_, event);
}

}  // namespace vk
