#include "models/revenuecat/RevenueCatActivityFeed.h"

#include "models/revenuecat/RevenueCatRefreshRun.h"

#include <QTimer>

#include <algorithm>
#include <utility>

namespace vk {

namespace {

constexpr qint64 activitySkipMilliseconds = 60'000;
constexpr std::size_t maxFeedEvents = 400;

}  // namespace

QCoro::Task<> RevenueCatActivityFeed::refresh(std::shared_ptr<RevenueCatAccountSession> account,
                                              bool force, PurchaseRefreshOrigin origin,
                                              QDateTime now) {
    if (model_.activitiesLoading_) {
        // Only automatic requests wait; the user's own request is answered by the running load.
        if (origin == PurchaseRefreshOrigin::automatic) {
            queued_ = Queued{std::move(account), force};
        }
        co_return;
    }
    if (!force && model_.activitiesUpdatedAt_ &&
        model_.activitiesUpdatedAt_->msecsTo(now) < activitySkipMilliseconds) {
        co_return;
    }
    {
        Batch batch(&model_);
        model_.assign(model_.activitiesLoading_, true);
        model_.assign(model_.activitiesMessage_, std::optional<QString>{});
    }
    std::shared_ptr<BackendClient> backend =
        account ? account->backendClientForRevenueCatOAuth() : nullptr;
    QPointer<RevenueCatReportingModel> self(&model_);
    QCoro::Task<> body = run(std::move(backend), origin, now, model_.generation_);
    co_await std::move(body);
    if (self) {
        end();
    }
}

void RevenueCatActivityFeed::end() {
    model_.assign(model_.activitiesLoading_, false);
    if (!queued_) {
        return;
    }
    Queued queued = std::move(*queued_);
    queued_.reset();
    QTimer::singleShot(0, &model_, [this, queued = std::move(queued)]() {
        QCoro::Task<> next = refresh(queued.account, queued.force, PurchaseRefreshOrigin::automatic,
                                     model_.clock_->now());
        (void)next;
    });
}

QCoro::Task<> RevenueCatActivityFeed::run(std::shared_ptr<BackendClient> backend,
                                          PurchaseRefreshOrigin origin, QDateTime now,
                                          std::uint64_t generation) {
    QPointer<RevenueCatReportingModel> self(&model_);
    const auto abandoned = [&self, generation] { return !self || self->generation_ != generation; };
    const bool automatic = origin == PurchaseRefreshOrigin::automatic;

    auto loading = model_.refreshRun_->loadTokens(std::move(backend), now);
    auto tokens = co_await std::move(loading);
    if (abandoned()) {
        co_return;
    }
    if (!tokens) {
        co_await fail(tokens.error());
        co_return;
    }
    if (!*tokens) {
        // Nothing was asked of RevenueCat: no failure to record, and a stored grant whose token
        // cannot be renewed in time stays for a later renewal. Only RevenueCat's own unauthorised
        // answer ends a grant.
        Batch batch(&model_);
        model_.assign(model_.activities_, std::vector<RevenueCatCustomerEvent>{});
        model_.assign(model_.activitiesMessage_,
                      std::optional<QString>(model_.noGrantDescription()));
        model_.assign(model_.isConnected_, false);
        co_return;
    }
    const QString accessToken = (*tokens)->accessToken;
    model_.grantRefused_ = false;
    model_.assign(model_.isConnected_, true);

    // The feed waits for rate-budget slots no longer than its allowance; customers it could not
    // reach in that time are looked at by a later load.
    RevenueCatRateBudget::Pacing pacing;
    pacing.deadline = model_.client_.budget()->now().addMSecs(
        RevenueCatReportingModel::activityAllowanceMilliseconds);
    const RevenueCatReportingClient client = model_.client_.paced(pacing);
    if (model_.projects_.empty()) {
        auto fetched = co_await client.fetchProjects(accessToken);
        if (abandoned()) {
            co_return;
        }
        if (!fetched && fetched.error() == RevenueCatReportingError::deferred) {
            co_return;
        }
        if (!fetched) {
            co_await fail(LoadFailure::of(fetched.error()));
            co_return;
        }
        model_.assign(model_.projects_, std::move(*fetched));
    }
    if (!model_.selectedProjectID_ || !model_.hasProject(*model_.selectedProjectID_)) {
        model_.setSelectedProjectID(model_.projects_.empty()
                                        ? std::nullopt
                                        : std::optional<QString>(model_.projects_.front().id));
    }

    std::vector<RevenueCatProject> feedProjects;
    if (model_.isShowingAllProjects_) {
        feedProjects = model_.includedProjects();
    } else if (std::optional<RevenueCatProject> selected = model_.selectedProject()) {
        feedProjects.push_back(std::move(*selected));
    }
    if (feedProjects.empty()) {
        co_await fail(LoadFailure::of(RevenueCatReportingError::noProjects));
        co_return;
    }
    IDSet feedSet;
    for (const RevenueCatProject& project : feedProjects) {
        feedSet.insert(project.id);
    }
    std::vector<RevenueCatProject> loadList = feedProjects;
    const bool alertsOn =
        model_.standardDefaults_ && PurchaseSoundNotifier::isEnabled(*model_.standardDefaults_);
    if (automatic && alertsOn) {
        IDSet listed = feedSet;
        for (const RevenueCatProject& project : model_.projects_) {
            if (!listed.contains(project.id) &&
                PurchaseSoundNotifier::isSourceEnabled(
                    QString::fromLatin1(PurchaseSoundNotifier::revenueCatSource), project.id,
                    *model_.standardDefaults_)) {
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
    const bool showsTestData = model_.modePolicy_.showsTestData;
    const std::shared_ptr<UserDefaults> preferences = model_.preferences_;

    const QDate today = now.toTimeZone(model_.clock_->timeZone()).date();
    QStringList unavailableNames;
    for (const RevenueCatProject& project : loadList) {
        const bool inFeed = feedSet.contains(project.id);
        if (const auto missing = eventsMissingOn_.find(project.id);
            missing != eventsMissingOn_.end()) {
            if (missing->second == today) {
                if (inFeed) {
                    unavailableNames.append(project.name);
                }
                continue;
            }
            eventsMissingOn_.erase(missing);
        }
        auto fetched = co_await client.fetchRecentCustomerEvents(project.id, accessToken);
        if (abandoned()) {
            co_return;
        }
        if (fetched && fetched->eventsUnavailable) {
            eventsMissingOn_.insert_or_assign(project.id, today);
            if (inFeed) {
                unavailableNames.append(project.name);
            }
            continue;
        }
        if (!fetched && fetched.error() == RevenueCatReportingError::deferred) {
            // Not asked this time: the project's events shown so far stay.
            if (inFeed) {
                for (const RevenueCatCustomerEvent& event : model_.activities_) {
                    if (event.projectID() == project.id) {
                        collected.push_back(event);
                    }
                }
                if (const auto named = model_.activityProjectNames_.find(project.id);
                    named != model_.activityProjectNames_.end()) {
                    names.insert_or_assign(project.id, named->second);
                }
            }
            continue;
        }
        if (!fetched) {
            if (inFeed) {
                failedNames.append(project.name);
            } else if (ProviderFailureDiagnosticsStore* store = model_.diagnostics()) {
                store->recordRevenueCat(fetched.error(), ProviderFailureArea::activity);
            }
            if (fetched.error() == RevenueCatReportingError::unauthorized) {
                co_await fail(LoadFailure::of(RevenueCatReportingError::unauthorized));
                co_return;
            }
            continue;
        }
        const RevenueCatCustomerEventFetchResult result =
            showsTestData ? *fetched : fetched->withoutSandboxEnvironment();
        std::vector<RevenueCatCustomerEvent> events;
        events.reserve(result.events.size());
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
        if (automatic) {
            // Also while alerts are off: the baseline moves, so switching alerts on later does
            // not announce old purchases.
            const std::vector<PurchaseRevenue> purchases =
                PurchaseSoundNotifier::revenueCatNewPurchases(events, project.id, *preferences);
            if (model_.purchaseNotifier_) {
                model_.purchaseNotifier_->notifyNewPurchases(purchases);
            }
        }
    }

    // One event per project and event identifier, the first collected staying; newest first.
    std::vector<RevenueCatCustomerEvent> merged;
    merged.reserve(collected.size());
    QSet<QString> seen;
    for (RevenueCatCustomerEvent& event : collected) {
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
    if (merged.size() > maxFeedEvents) {
        merged.erase(merged.begin() + maxFeedEvents, merged.end());
    }

    Batch batch(&model_);
    const bool failures = failedLookups > 0 || !failedNames.isEmpty();
    std::optional<QString> message;
    if (failures && merged.empty()) {
        message = QStringLiteral("RevenueCat activity could not be loaded for ") +
                  failedNames.join(QStringLiteral(", ")) + QLatin1Char('.');
    } else if (failures) {
        const long long failedRequests =
            std::max<long long>(failedLookups, static_cast<long long>(failedNames.size()));
        message = QStringLiteral("RevenueCat activity is partial: ") +
                  QString::number(merged.size()) + QStringLiteral(" events loaded; ") +
                  QString::number(failedRequests) +
                  QStringLiteral(" customer or project requests failed.");
    } else if (merged.empty() && !unavailableNames.isEmpty()) {
        message = unavailableText(unavailableNames);
    } else if (merged.empty() && examined == 0) {
        message = QStringLiteral("No customers were returned for the selected RevenueCat project.");
    } else if (merged.empty()) {
        message = QStringLiteral("Checked ") + QString::number(successful) +
                  QStringLiteral(" RevenueCat customers; no events were returned.");
    }
    // Said beside any other text: the other projects' events are shown without these.
    if (!unavailableNames.isEmpty() && message && *message != unavailableText(unavailableNames)) {
        message = *message + QLatin1Char(' ') + unavailableText(unavailableNames);
    } else if (!unavailableNames.isEmpty() && !message) {
        message = unavailableText(unavailableNames);
    }
    model_.assign(model_.activities_, std::move(merged));
    model_.assign(model_.activityProjectNames_, std::move(names));
    model_.assign(model_.activitiesUpdatedAt_, std::optional<QDateTime>(now));
    model_.assign(model_.activitiesMessage_, std::move(message));
}

QString RevenueCatActivityFeed::unavailableText(const QStringList& names) {
    return QStringLiteral("RevenueCat activity is not available for ") +
           names.join(QStringLiteral(", ")) +
           QStringLiteral(": RevenueCat does not provide customer events for it.");
}

QCoro::Task<> RevenueCatActivityFeed::fail(LoadFailure failure) {
    model_.recordFailure(failure.reason, ProviderFailureArea::activity);
    {
        Batch batch(&model_);
        model_.assign(model_.activities_, std::vector<RevenueCatCustomerEvent>{});
        model_.assign(model_.activitiesMessage_, std::optional<QString>(failure.description));
        if (failure.isUnauthorized()) {
            model_.assign(model_.isConnected_, false);
        }
    }
    if (failure.isUnauthorized()) {
        co_await model_.forgetGrantAfterUnauthorized();
    }
}

}  // namespace vk
