// Construction, observable writes, project preferences and disconnection of the RevenueCat model,
// the entry points its concerns serve, and the figures it reads over its state.

#include "models/revenuecat/RevenueCatReportingModel.h"

#include "models/revenuecat/RevenueCatActivityFeed.h"
#include "models/revenuecat/RevenueCatMetricLoader.h"
#include "models/revenuecat/RevenueCatRefreshRun.h"
#include "models/revenuecat/RevenueCatReportCache.h"

#include <algorithm>
#include <utility>

namespace vk {

const QString RevenueCatReportingModel::disconnectFailedMessage =
    QStringLiteral("RevenueCat could not be disconnected on this computer.");
const QString RevenueCatReportingModel::savedDataMessage =
    QStringLiteral("Showing saved RevenueCat data. Refreshing when the network is available.");
const QString RevenueCatReportingModel::saveFailedMessage =
    QStringLiteral("RevenueCat data refreshed but could not be saved for offline use.");

KeychainRevenueCatTokenStore RevenueCatReportingModel::tokenStoreFor(
    std::shared_ptr<Keychain> keychain, std::shared_ptr<KeychainWorker> worker, Launch launch) {
    const QLatin1StringView service = launch == Launch::uiTest
                                          ? KeychainRevenueCatTokenStore::uiTestService
                                          : KeychainRevenueCatTokenStore::applicationService;
    return KeychainRevenueCatTokenStore(std::move(keychain), std::move(worker), QString(service),
                                        QString(KeychainRevenueCatTokenStore::tokensAccount));
}

RevenueCatReportingModel::RevenueCatReportingModel(Collaborators collaborators, QObject* parent)
    : QObject(parent),
      client_(std::move(collaborators.client)),
      oauthService_(std::move(collaborators.oauthService)),
      tokenStore_(std::move(collaborators.tokenStore)),
      preferences_(std::move(collaborators.preferences)),
      modePolicy_(collaborators.modePolicy),
      clock_(std::move(collaborators.clock)) {
    state_.reportingPeriod = collaborators.initialPeriod;
    state_.reportingCurrency = collaborators.initialCurrency.toUpper();
    if (!clock_) {
        clock_ = std::make_shared<SystemClock>();
    }
    if (!preferences_) {
        preferences_ = UserDefaults::standard();
    }
    if (!oauthService_) {
        oauthService_ =
            std::make_shared<RevenueCatOAuthService>(tokenStore_, nullptr, nullptr, clock_);
    }
    grant_ =
        std::make_unique<RevenueCatGrant>(oauthService_, tokenStore_, collaborators.diagnostics);
    reportCache_ = std::make_unique<RevenueCatReportCache>(
        *this, std::move(collaborators.reportingArchive), tokenStore_.worker(), clock_);
    metricLoader_ = std::make_unique<RevenueCatMetricLoader>(*this, *grant_, client_, clock_);
    refreshRun_ = std::make_unique<RevenueCatRefreshRun>(*this, *grant_, client_, clock_,
                                                         *metricLoader_, *reportCache_);
    RevenueCatActivityFeed::Collaborators feed{client_,
                                               clock_,
                                               preferences_,
                                               std::move(collaborators.standardDefaults),
                                               collaborators.purchaseNotifier,
                                               modePolicy_};
    activityFeed_ = std::make_unique<RevenueCatActivityFeed>(*this, *grant_, std::move(feed));
    // Read straight into the state: nothing is announced and nothing written back.
    state_.selectedProjectID = preferences_->stored(preference::revenueCatSelectedProjectID);
    state_.isShowingAllProjects = preferences_->value(preference::revenueCatShowAllProjects);
    state_.visibleProjectIDs = readIDSet(preference::revenueCatVisibleProjectIDs);
    state_.includedProjectIDs = readIDSet(preference::revenueCatIncludedProjectIDs);
    // The saved figures arrive from the worker a moment later, announced like any change.
    reportCache_->restore();
}

RevenueCatReportingModel::~RevenueCatReportingModel() = default;

RevenueCatReportingModel::ProjectChoices RevenueCatReportingModel::projectChoices() const {
    return ProjectChoices{state_.selectedProjectID, state_.isShowingAllProjects,
                          state_.visibleProjectIDs, state_.includedProjectIDs};
}

void RevenueCatReportingModel::finishUpdate(bool changedValue, const ProjectChoices& before) {
    if (!changedValue) {
        return;
    }
    if (before.selectedProjectID != state_.selectedProjectID) {
        if (state_.selectedProjectID) {
            preferences_->set(preference::revenueCatSelectedProjectID, *state_.selectedProjectID);
        } else {
            preferences_->remove(preference::revenueCatSelectedProjectID);
        }
    }
    if (before.showsAll != state_.isShowingAllProjects) {
        preferences_->set(preference::revenueCatShowAllProjects, state_.isShowingAllProjects);
    }
    if (before.visible != state_.visibleProjectIDs) {
        writeIDSet(preference::revenueCatVisibleProjectIDs, state_.visibleProjectIDs);
    }
    if (before.included != state_.includedProjectIDs) {
        writeIDSet(preference::revenueCatIncludedProjectIDs, state_.includedProjectIDs);
    }
    // Observers see the state once the turn's updates are all made.
    announcement_.request();
}

RevenueCatReportingModel::IDSet RevenueCatReportingModel::readIDSet(
    const PreferenceKey<QStringList>& key) const {
    const QStringList stored = preferences_->value(key);
    return IDSet(stored.begin(), stored.end());
}

void RevenueCatReportingModel::writeIDSet(const PreferenceKey<QStringList>& key, const IDSet& ids) {
    // A std::set iterates in ascending order: the stored list is sorted.
    preferences_->set(key, QStringList(ids.begin(), ids.end()));
}

void RevenueCatReportingModel::setSelectedProjectID(std::optional<QString> id) {
    update([&id](RevenueCatStateWriter& writer) { writer.selectProject(std::move(id)); });
    if (state_.selectedProjectID) {
        preferences_->set(preference::revenueCatSelectedProjectID, *state_.selectedProjectID);
    } else {
        preferences_->remove(preference::revenueCatSelectedProjectID);
    }
}

void RevenueCatReportingModel::setShowingAllProjects(bool value) {
    update([value](RevenueCatStateWriter& writer) {
        writer.set(&RevenueCatReportingState::isShowingAllProjects, value);
    });
    preferences_->set(preference::revenueCatShowAllProjects, value);
}

void RevenueCatReportingModel::setVisibleProjectIDs(IDSet ids) {
    update([&ids](RevenueCatStateWriter& writer) {
        writer.set(&RevenueCatReportingState::visibleProjectIDs, std::move(ids));
    });
    writeIDSet(preference::revenueCatVisibleProjectIDs, state_.visibleProjectIDs);
}

void RevenueCatReportingModel::setIncludedProjectIDs(IDSet ids) {
    update([&ids](RevenueCatStateWriter& writer) {
        writer.set(&RevenueCatReportingState::includedProjectIDs, std::move(ids));
    });
    writeIDSet(preference::revenueCatIncludedProjectIDs, state_.includedProjectIDs);
}

bool RevenueCatReportingModel::hasProject(const QString& id) const {
    return std::any_of(state_.projects.begin(), state_.projects.end(),
                       [&id](const RevenueCatProject& project) { return project.id == id; });
}

std::vector<RevenueCatProject> RevenueCatReportingModel::visibleProjects() const {
    return RevenueCatReportingFigures::visibleProjects(state_);
}

std::vector<RevenueCatProject> RevenueCatReportingModel::includedProjects() const {
    return RevenueCatReportingFigures::includedProjects(state_);
}

std::optional<RevenueCatProject> RevenueCatReportingModel::selectedProject() const {
    return RevenueCatReportingFigures::selectedProject(state_);
}

void RevenueCatReportingModel::setProject(const QString& id, std::optional<bool> visible,
                                          std::optional<bool> included) {
    if (!hasProject(id)) {
        return;
    }
    const bool wasShowingAll = state_.isShowingAllProjects;
    if (visible == true) {
        IDSet ids = state_.visibleProjectIDs;
        ids.insert(id);
        setVisibleProjectIDs(std::move(ids));
        if (!state_.selectedProjectID ||
            !state_.visibleProjectIDs.contains(*state_.selectedProjectID)) {
            setSelectedProjectID(id);
        }
    } else if (visible == false) {
        IDSet ids = state_.visibleProjectIDs;
        ids.erase(id);
        setVisibleProjectIDs(std::move(ids));
        if (state_.selectedProjectID == id) {
            const std::vector<RevenueCatProject> shown = visibleProjects();
            setSelectedProjectID(shown.empty() ? std::nullopt
                                               : std::optional<QString>(shown.front().id));
        }
    }
    if (included) {
        IDSet ids = state_.includedProjectIDs;
        if (*included) {
            ids.insert(id);
        } else {
            ids.erase(id);
        }
        setIncludedProjectIDs(std::move(ids));
    }
    if (wasShowingAll) {
        // A selection change above switched the all-projects scope off; the user did not.
        setShowingAllProjects(true);
    }
}

void RevenueCatReportingModel::selectProject(const QString& id) {
    if (!state_.visibleProjectIDs.contains(id) || !hasProject(id)) {
        return;
    }
    setShowingAllProjects(false);
    if (state_.selectedProjectID == id) {
        return;
    }
    setSelectedProjectID(id);
}

void RevenueCatReportingModel::selectAllProjects() {
    if (visibleProjects().empty()) {
        return;
    }
    setShowingAllProjects(true);
}

void RevenueCatReportingModel::reconcileProjectPreferences() {
    IDSet current;
    for (const RevenueCatProject& project : state_.projects) {
        current.insert(project.id);
    }
    // Only whether a list was ever stored counts, not what it holds.
    const bool hasVisibleList = preferences_->contains(preference::revenueCatVisibleProjectIDs);
    const bool hasIncludedList = preferences_->contains(preference::revenueCatIncludedProjectIDs);
    const IDSet everKnown = readIDSet(preference::revenueCatEverKnownProjectIDs);
    IDSet newIDs;
    std::set_difference(current.begin(), current.end(), everKnown.begin(), everKnown.end(),
                        std::inserter(newIDs, newIDs.end()));
    IDSet known = everKnown;
    known.insert(current.begin(), current.end());
    writeIDSet(preference::revenueCatEverKnownProjectIDs, known);

    IDSet visible = current;
    if (hasVisibleList) {
        visible = state_.visibleProjectIDs;
        visible.insert(newIDs.begin(), newIDs.end());
    }
    setVisibleProjectIDs(std::move(visible));
    IDSet included = current;
    if (hasIncludedList) {
        included = state_.includedProjectIDs;
        included.insert(newIDs.begin(), newIDs.end());
    }
    setIncludedProjectIDs(std::move(included));
}

QCoro::Task<bool> RevenueCatReportingModel::disconnect() {
    QPointer<RevenueCatReportingModel> self(this);
    std::shared_ptr<RevenueCatOAuthService> service = oauthService_;
    const auto removed = co_await service->disconnect();
    if (!self) {
        co_return removed.has_value();
    }
    if (!removed) {
        update([](RevenueCatStateWriter& writer) {
            writer.set(&RevenueCatReportingState::message, disconnectFailedMessage);
        });
        co_return false;
    }
    // Loads still running read for the grant that is gone: they must not publish afterwards.
    grant_->endGeneration();
    update([](RevenueCatStateWriter& writer) { clearAccount(writer); });
    setSelectedProjectID(std::nullopt);
    setShowingAllProjects(false);
    metricLoader_->forgetAccount();
    refreshRun_->forgetAccount();
    co_return true;
}

void RevenueCatReportingModel::clearAccount(RevenueCatStateWriter& writer) {
    using S = RevenueCatReportingState;
    writer.set(&S::projects, std::vector<RevenueCatProject>{});
    writer.set(&S::metrics, MetricMap{});
    writer.set(&S::revenue, std::nullopt);
    writer.set(&S::revenueByProjectID, RevenueMap{});
    writer.set(&S::revenueFailuresByProjectID, TextMap{});
    writer.set(&S::stripeSubscriptionIDsByProjectID, IDSetMap{});
    writer.set(&S::activeStripeSubscriptionIDsByProjectID, IDSetMap{});
    writer.set(&S::trialStripeSubscriptionIDsByProjectID, IDSetMap{});
    writer.set(&S::billingSubscriptionKeysByProjectID, IDSetMap{});
    writer.set(&S::billingSubscriptionIdentityIncompleteProjectIDs, IDSet{});
    writer.set(&S::stripeSubscriptionIDFailuresByProjectID, IDSet{});
    writer.set(&S::stripeSubscriptionIDsUpdatedAt, std::nullopt);
    writer.set(&S::includedRevenueLoadedPeriod, std::nullopt);
    writer.set(&S::includedRevenueLoadedCurrency, std::nullopt);
    writer.set(&S::activities, std::vector<RevenueCatCustomerEvent>{});
    writer.set(&S::activitiesUpdatedAt, std::nullopt);
    writer.set(&S::activitiesMessage, std::nullopt);
    writer.set(&S::currency, std::nullopt);
    writer.set(&S::lastUpdated, std::nullopt);
    writer.set(&S::isConnected, false);
    writer.set(&S::message, std::nullopt);
    writer.forgetLoadedReport();
}

QCoro::Task<> RevenueCatReportingModel::refresh(std::shared_ptr<RevenueCatAccountSession> account,
                                                StripeReportingPeriod period, QString currency,
                                                bool force, QDateTime now) {
    return refreshRun_->refresh(std::move(account), period, std::move(currency), force,
                                std::move(now));
}

QCoro::Task<> RevenueCatReportingModel::refreshActivities(
    std::shared_ptr<RevenueCatAccountSession> account, bool force, PurchaseRefreshOrigin origin,
    QDateTime now) {
    return activityFeed_->refresh(std::move(account), force, origin, std::move(now));
}

QString RevenueCatReportingModel::activityProjectName(const RevenueCatCustomerEvent& event) const {
    return RevenueCatReportingFigures::activityProjectName(state_, event);
}

QString RevenueCatReportingModel::archiveKey(StripeReportingPeriod period,
                                             const QString& currency) const {
    return reportCache_->archiveKey(period, currency);
}

// What the metric cards read: the selected project's metrics, each included project's value, the
// combined value where adding is sound, failure sentences and chart support codes. Then the
// revenue totals of the selected and included projects, and the Stripe subscriptions RevenueCat
// already reports, so that the combined total never counts a subscription twice. The rules live
// in RevenueCatReportingFigures; these read them over the model's state.

using Figures = RevenueCatReportingFigures;

QString RevenueCatReportingModel::chartSupportCode(const QString& metricID,
                                                   const QString& category) {
    return RevenueCatMetricLoader::chartSupportCode(metricID, category);
}

QStringList RevenueCatReportingModel::metricScopeProjectIDs() const {
    return Figures::metricScopeProjectIDs(state_);
}

QString RevenueCatReportingModel::metricScopeKey(StripeReportingPeriod period,
                                                 const QString& currency) const {
    return Figures::metricScopeKey(state_, period, currency);
}

bool RevenueCatReportingModel::includedMetricScopeIsCurrent() const {
    return Figures::includedMetricScopeIsCurrent(state_);
}

std::optional<RevenueCatOverviewMetric> RevenueCatReportingModel::metricValue(
    const QStringList& ids) const {
    return Figures::metricValue(state_, ids);
}

std::vector<RevenueCatProjectMetricValue> RevenueCatReportingModel::includedProjectMetricValues(
    const QStringList& ids) const {
    return Figures::includedProjectMetricValues(state_, ids);
}

std::optional<RevenueCatOverviewMetric> RevenueCatReportingModel::aggregateIncludedMetric(
    const QStringList& ids) const {
    return Figures::aggregateIncludedMetric(state_, ids);
}

std::optional<QString> RevenueCatReportingModel::includedMetricFailureMessage(
    const QStringList& ids) const {
    return Figures::includedMetricFailureMessage(state_, ids);
}

QStringList RevenueCatReportingModel::includedMetricFailureCodes(const QStringList& ids) const {
    return Figures::includedMetricFailureCodes(state_, ids);
}

bool RevenueCatReportingModel::isRevenueCurrent(StripeReportingPeriod period,
                                                const QString& currency) const {
    return Figures::isRevenueCurrent(state_, period, currency);
}

std::optional<double> RevenueCatReportingModel::includedRevenueTotal(
    const QString& currency, StripeReportingPeriod period) const {
    return Figures::includedRevenueTotal(state_, currency, period);
}

RevenueCatReportingModel::IDSet RevenueCatReportingModel::revenueScopeProjectIDs() const {
    return Figures::revenueScopeProjectIDs(state_);
}

std::optional<QSet<QString>> RevenueCatReportingModel::stripeStoreSubscriptionIdentifiers(
    const IDSet& projectIDs) const {
    return Figures::stripeStoreSubscriptionIdentifiers(state_, projectIDs);
}

std::optional<QSet<QString>> RevenueCatReportingModel::activeStripeStoreSubscriptionIdentifiers(
    const IDSet& projectIDs) const {
    return Figures::activeStripeStoreSubscriptionIdentifiers(state_, projectIDs);
}

std::optional<QSet<QString>> RevenueCatReportingModel::trialStripeStoreSubscriptionIdentifiers(
    const IDSet& projectIDs) const {
    return Figures::trialStripeStoreSubscriptionIdentifiers(state_, projectIDs);
}

std::optional<bool> RevenueCatReportingModel::includedProjectsHaveUniqueBillingSubscriptions()
    const {
    return Figures::includedProjectsHaveUniqueBillingSubscriptions(state_);
}

}  // namespace vk
