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

RevenueCatReportingModel::LoadFailure RevenueCatReportingModel::LoadFailure::of(
    RevenueCatReportingError error) {
    return LoadFailure{error, errorDescription(error),
                       ProviderFailureDiagnosticsStore::revenueCatReason(error)};
}

RevenueCatReportingModel::Batch::Batch(RevenueCatReportingModel* model) : model_(model) {
    ++model_->batchDepth_;
}

RevenueCatReportingModel::Batch::~Batch() {
    if (--model_->batchDepth_ == 0 && std::exchange(model_->pendingChange_, false)) {
        Q_EMIT model_->changed();
    }
}

RevenueCatReportingModel::RevenueCatReportingModel(Collaborators collaborators, QObject* parent)
    : QObject(parent),
      client_(std::move(collaborators.client)),
      oauthService_(std::move(collaborators.oauthService)),
      tokenStore_(std::move(collaborators.tokenStore)),
      preferences_(std::move(collaborators.preferences)),
      modePolicy_(collaborators.modePolicy),
      clock_(std::move(collaborators.clock)),
      standardDefaults_(std::move(collaborators.standardDefaults)),
      purchaseNotifier_(collaborators.purchaseNotifier),
      diagnostics_(collaborators.diagnostics),
      activityFeed_(std::make_unique<RevenueCatActivityFeed>(*this)),
      metricLoader_(std::make_unique<RevenueCatMetricLoader>(*this)),
      refreshRun_(std::make_unique<RevenueCatRefreshRun>(*this)),
      reportCache_(std::make_unique<RevenueCatReportCache>(
          *this, std::move(collaborators.reportingArchive))) {
    reportingPeriod_ = collaborators.initialPeriod;
    reportingCurrency_ = collaborators.initialCurrency.toUpper();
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
    // Read straight into the fields: nothing is announced and nothing written back.
    selectedProjectID_ = preferences_->string(QString::fromLatin1(selectedProjectIDKey));
    isShowingAllProjects_ = preferences_->boolValue(QString::fromLatin1(showAllProjectsKey));
    visibleProjectIDs_ = readIDSet(visibleProjectIDsKey);
    includedProjectIDs_ = readIDSet(includedProjectIDsKey);
    // The saved figures arrive from the worker a moment later, announced like any change.
    reportCache_->restore();
}

RevenueCatReportingModel::~RevenueCatReportingModel() = default;

void RevenueCatReportingModel::markChanged() {
    if (batchDepth_ > 0) {
        pendingChange_ = true;
    } else {
        Q_EMIT changed();
    }
}

RevenueCatReportingModel::IDSet RevenueCatReportingModel::readIDSet(const char* key) const {
    const std::optional<QStringList> stored = preferences_->stringList(QString::fromLatin1(key));
    if (!stored) {
        return {};
    }
    return IDSet(stored->begin(), stored->end());
}

void RevenueCatReportingModel::writeIDSet(const char* key, const IDSet& ids) {
    // A std::set iterates in ascending order: the stored list is sorted.
    preferences_->setStringList(QString::fromLatin1(key), QStringList(ids.begin(), ids.end()));
}

void RevenueCatReportingModel::setSelectedProjectID(std::optional<QString> id) {
    Batch batch(this);
    const bool changedValue = assign(selectedProjectID_, std::move(id));
    if (selectedProjectID_) {
        preferences_->setString(QString::fromLatin1(selectedProjectIDKey), *selectedProjectID_);
    } else {
        preferences_->remove(QString::fromLatin1(selectedProjectIDKey));
    }
    if (!changedValue) {
        return;
    }
    if (isShowingAllProjects_) {
        setShowingAllProjects(false);
    }
    // The figures of the previous selection do not belong to the new one.
    assign(metrics_, MetricMap{});
    assign(revenue_, std::optional<RevenueCatPeriodRevenue>{});
    assign(activities_, std::vector<RevenueCatCustomerEvent>{});
    assign(activitiesUpdatedAt_, std::optional<QDateTime>{});
    assign(currency_, std::optional<QString>{});
    assign(lastUpdated_, std::optional<QDateTime>{});
    loadedPeriod_.reset();
    loadedCurrency_.reset();
    loadedProjectID_.reset();
}

void RevenueCatReportingModel::setShowingAllProjects(bool value) {
    assign(isShowingAllProjects_, value);
    preferences_->setBool(QString::fromLatin1(showAllProjectsKey), value);
}

void RevenueCatReportingModel::setVisibleProjectIDs(IDSet ids) {
    assign(visibleProjectIDs_, std::move(ids));
    writeIDSet(visibleProjectIDsKey, visibleProjectIDs_);
}

void RevenueCatReportingModel::setIncludedProjectIDs(IDSet ids) {
    assign(includedProjectIDs_, std::move(ids));
    writeIDSet(includedProjectIDsKey, includedProjectIDs_);
}

bool RevenueCatReportingModel::hasProject(const QString& id) const {
    return std::any_of(projects_.begin(), projects_.end(),
                       [&id](const RevenueCatProject& project) { return project.id == id; });
}

std::optional<QString> RevenueCatReportingModel::projectName(const QString& id) const {
    return RevenueCatReportingFigures::projectName(state_, id);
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
    Batch batch(this);
    const bool wasShowingAll = isShowingAllProjects_;
    if (visible == true) {
        IDSet ids = visibleProjectIDs_;
        ids.insert(id);
        setVisibleProjectIDs(std::move(ids));
        if (!selectedProjectID_ || !visibleProjectIDs_.contains(*selectedProjectID_)) {
            setSelectedProjectID(id);
        }
    } else if (visible == false) {
        IDSet ids = visibleProjectIDs_;
        ids.erase(id);
        setVisibleProjectIDs(std::move(ids));
        if (selectedProjectID_ == id) {
            const std::vector<RevenueCatProject> shown = visibleProjects();
            setSelectedProjectID(shown.empty() ? std::nullopt
                                               : std::optional<QString>(shown.front().id));
        }
    }
    if (included) {
        IDSet ids = includedProjectIDs_;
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
    if (!visibleProjectIDs_.contains(id) || !hasProject(id)) {
        return;
    }
    Batch batch(this);
    setShowingAllProjects(false);
    if (selectedProjectID_ == id) {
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
    Batch batch(this);
    IDSet current;
    for (const RevenueCatProject& project : projects_) {
        current.insert(project.id);
    }
    // Only whether a list was ever stored counts, not what it holds.
    const bool hasVisibleList = preferences_->contains(QString::fromLatin1(visibleProjectIDsKey));
    const bool hasIncludedList = preferences_->contains(QString::fromLatin1(includedProjectIDsKey));
    const IDSet everKnown = readIDSet(everKnownProjectIDsKey);
    IDSet newIDs;
    std::set_difference(current.begin(), current.end(), everKnown.begin(), everKnown.end(),
                        std::inserter(newIDs, newIDs.end()));
    IDSet known = everKnown;
    known.insert(current.begin(), current.end());
    writeIDSet(everKnownProjectIDsKey, known);

    IDSet visible = current;
    if (hasVisibleList) {
        visible = visibleProjectIDs_;
        visible.insert(newIDs.begin(), newIDs.end());
    }
    setVisibleProjectIDs(std::move(visible));
    IDSet included = current;
    if (hasIncludedList) {
        included = includedProjectIDs_;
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
        assign(message_, std::optional<QString>(disconnectFailedMessage));
        co_return false;
    }
    // Loads still running read for the grant that is gone: they must not publish afterwards.
    ++generation_;
    Batch batch(this);
    assign(projects_, std::vector<RevenueCatProject>{});
    assign(metrics_, MetricMap{});
    assign(revenue_, std::optional<RevenueCatPeriodRevenue>{});
    assign(revenueByProjectID_, RevenueMap{});
    assign(revenueFailuresByProjectID_, TextMap{});
    assign(stripeSubscriptionIDsByProjectID_, IDSetMap{});
    assign(activeStripeSubscriptionIDsByProjectID_, IDSetMap{});
    assign(trialStripeSubscriptionIDsByProjectID_, IDSetMap{});
    assign(billingSubscriptionKeysByProjectID_, IDSetMap{});
    assign(billingSubscriptionIdentityIncompleteProjectIDs_, IDSet{});
    assign(stripeSubscriptionIDFailuresByProjectID_, IDSet{});
    assign(stripeSubscriptionIDsUpdatedAt_, std::optional<QDateTime>{});
    assign(includedRevenueLoadedPeriod_, std::optional<StripeReportingPeriod>{});
    assign(includedRevenueLoadedCurrency_, std::optional<QString>{});
    assign(activities_, std::vector<RevenueCatCustomerEvent>{});
    assign(activitiesUpdatedAt_, std::optional<QDateTime>{});
    assign(activitiesMessage_, std::optional<QString>{});
    assign(currency_, std::optional<QString>{});
    assign(lastUpdated_, std::optional<QDateTime>{});
    assign(isConnected_, false);
    setSelectedProjectID(std::nullopt);
    setShowingAllProjects(false);
    loadedPeriod_.reset();
    loadedCurrency_.reset();
    loadedProjectID_.reset();
    assign(message_, std::optional<QString>{});
    metricLoader_->forgetAccount();
    refreshRun_->forgetAccount();
    grantRefused_ = false;
    co_return true;
}

QString RevenueCatReportingModel::noGrantDescription() const {
    return errorDescription(grantRefused_ ? RevenueCatReportingError::unauthorized
                                          : RevenueCatReportingError::notConnected);
}

void RevenueCatReportingModel::publishNoGrant() {
    Batch batch(this);
    assign(isConnected_, false);
    assign(hasLoadedConnectionStatus_, true);
    assign(message_, std::optional<QString>(noGrantDescription()));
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

ProviderFailureDiagnosticsStore* RevenueCatReportingModel::diagnostics() const {
    if (diagnostics_) {
        return diagnostics_.data();
    }
    return ProviderFailureDiagnosticsStore::shared();
}

void RevenueCatReportingModel::recordFailure(ProviderFailureReason reason,
                                             ProviderFailureArea area) const {
    if (ProviderFailureDiagnosticsStore* store = diagnostics()) {
        store->recordRevenueCatFailure(reason, area);
    }
}

QCoro::Task<> RevenueCatReportingModel::forgetGrantAfterUnauthorized() {
    grantRefused_ = true;
    std::shared_ptr<RevenueCatOAuthService> service = oauthService_;
    const auto removed = co_await service->disconnect();
    (void)removed;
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
