// Construction, observable writes, project preferences and disconnection of the RevenueCat model,
// the entry points its concerns serve, and the figures it reads over its state.

#include "models/revenuecat/RevenueCatReportingModel.h"

#include "models/revenuecat/RevenueCatActivityFeed.h"
#include "models/revenuecat/RevenueCatMetricLoader.h"
#include "models/revenuecat/RevenueCatRefreshRun.h"
#include "models/revenuecat/RevenueCatReportCache.h"
#include "reporting/RevenueCatPurchaseLedger.h"

#include <algorithm>
#include <utility>

namespace vk {

// This text goes into the shared message field when disconnect() fails, and that path changes
// nothing else in the state.
const QString RevenueCatReportingModel::disconnectFailedMessage =
    QStringLiteral("RevenueCat could not be disconnected on this computer.");
// The report cache puts this in the message field together with the restored figures, so the user
// can tell archived numbers from freshly read ones.
const QString RevenueCatReportingModel::savedDataMessage =
    QStringLiteral("Showing saved RevenueCat data. Refreshing when the network is available.");
// The report cache appends this to whatever message is already shown, separated by one space, so
// it has to read as a complete sentence both alone and after another one.
const QString RevenueCatReportingModel::saveFailedMessage =
    QStringLiteral("RevenueCat data refreshed but could not be saved for offline use.");

// Both launches use the same account name and differ only in the service, which is what keeps a UI
// test's tokens in a different keyring entry from the application's. The worker passed here is
// also the one the constructor takes back from the store for the report cache.
KeychainRevenueCatTokenStore RevenueCatReportingModel::tokenStoreFor(
    std::shared_ptr<Keychain> keychain, std::shared_ptr<KeychainWorker> worker, Launch launch) {
    const QLatin1StringView service = launch == Launch::uiTest
                                          ? KeychainRevenueCatTokenStore::uiTestService
                                          : KeychainRevenueCatTokenStore::applicationService;
    return KeychainRevenueCatTokenStore(std::move(keychain), std::move(worker), QString(service),
                                        QString(KeychainRevenueCatTokenStore::tokensAccount));
}

namespace {

using Model = RevenueCatReportingModel;

// A free function because initialState() needs it while the model is still being built;
// readIDSet() uses it later. Going through a set drops duplicates and puts the ids in ascending
// order, so a stored list of b, a, b becomes {a, b}.
Model::IDSet storedIDSet(const UserDefaults& preferences, const PreferenceKey<QStringList>& key) {
    const QStringList stored = preferences.value(key);
    return Model::IDSet(stored.begin(), stored.end());
}

// The start-up period and currency, and the project choices read straight from the preferences:
// nothing is announced and nothing written back.
RevenueCatReportingState initialState(const Model::Collaborators& c,
                                      const UserDefaults& preferences) {
    // The project list starts empty, so none of the ids read below can be checked against real
    // projects yet. That happens in reconcileProjectPreferences(), once a list has been put into
    // the state.
    RevenueCatReportingState state;
    state.reportingPeriod = c.initialPeriod;
    // Upper case from the start, so that "eur" and "EUR" are the same currency for comparisons on
    // the state. The archive key applies the same conversion to its currency part.
    state.reportingCurrency = c.initialCurrency.toUpper();
    // Assigned directly rather than through changeSelectedProject, because a selection change can
    // switch the all-projects scope off. This way a remembered selection and a remembered
    // all-projects choice both survive a restart.
    state.selectedProjectID = preferences.stored(preference::revenueCatSelectedProjectID);
    state.isShowingAllProjects = preferences.value(preference::revenueCatShowAllProjects);
    state.visibleProjectIDs = storedIDSet(preferences, preference::revenueCatVisibleProjectIDs);
    state.includedProjectIDs = storedIDSet(preferences, preference::revenueCatIncludedProjectIDs);
    return state;
}

}  // namespace

// The initialisers move most collaborators out, and initialState() then gets the remaining struct.
// That works because it reads only the initial period and currency from it and takes the
// preferences from the member. The preferences member must therefore be initialised before the
// state, which depends on the order of declaration in the class. A new read in initialState() must
// not touch a collaborator that has been moved.
RevenueCatReportingModel::RevenueCatReportingModel(Collaborators collaborators, QObject* parent)
    : QObject(parent),
      client_(std::move(collaborators.client)),
      oauthService_(std::move(collaborators.oauthService)),
      tokenStore_(std::move(collaborators.tokenStore)),
      preferences_(std::move(collaborators.preferences)),
      modePolicy_(collaborators.modePolicy),
      clock_(std::move(collaborators.clock)),
      state_(initialState(collaborators, *preferences_), *this, [this] { Q_EMIT changed(); }) {
    // The default clock has to be in place before anything below is built, since the OAuth
    // service, cache, loader, refresh run and activity feed each receive their own copy of this
    // pointer.
    if (!clock_) {
        clock_ = std::make_shared<SystemClock>();
    }
    // The fallback service works on the model's own token store and clock, so it and the grant
    // built next refer to the same stored tokens.
    if (!oauthService_) {
        oauthService_ =
            std::make_shared<RevenueCatOAuthService>(tokenStore_, nullptr, nullptr, clock_);
    }
    grant_ =
        std::make_unique<RevenueCatGrant>(oauthService_, tokenStore_, collaborators.diagnostics);
    // The cache gets the token store's worker rather than one of its own. A restore queued at the
    // end of this constructor therefore comes before token reads queued later, and a refresh
    // cannot be overwritten by the older saved copy.
    reportCache_ = std::make_unique<RevenueCatReportCache>(
        *this, std::move(collaborators.reportingArchive), tokenStore_.worker(), clock_);
    metricLoader_ = std::make_unique<RevenueCatMetricLoader>(*this, *grant_, client_, clock_);
    // The run takes references to the loader and the cache, so both must exist by now. The
    // customer listings and the provider clock are handed to the activity feed as well, so the two
    // concerns share them instead of keeping separate ones.
    refreshRun_ =
        std::make_unique<RevenueCatRefreshRun>(*this, *grant_, client_, clock_, *metricLoader_,
                                               *reportCache_, customerListings_, providerClock_);
    RevenueCatActivityFeed::Collaborators feed{client_,
                                               clock_,
                                               preferences_,
                                               std::move(collaborators.standardDefaults),
                                               collaborators.purchaseNotifier,
                                               modePolicy_};
    activityFeed_ = std::make_unique<RevenueCatActivityFeed>(*this, *grant_, customerListings_,
                                                             providerClock_, std::move(feed));
    // The saved figures arrive from the worker a moment later, announced like any change.
    reportCache_->restore();
}

// Defined here because destroying the unique_ptr members needs the complete types of the grant,
// cache, loader, run and feed, which the includes of this file bring in.
RevenueCatReportingModel::~RevenueCatReportingModel() = default;

// Returns copies, not references, so a snapshot taken before an update still holds the old choices
// when storeProjectChoices() compares it with the state afterwards.
RevenueCatReportingModel::ProjectChoices RevenueCatReportingModel::projectChoices() const {
    return ProjectChoices{state().selectedProjectID, state().isShowingAllProjects,
                          state().visibleProjectIDs, state().includedProjectIDs};
}

// Brings the preferences in line after a change made directly on the state, past the setters
// below. Only choices that differ from the snapshot are written: if the selection went from A to B
// and nothing else moved, just the selected id is stored.
void RevenueCatReportingModel::storeProjectChoices(const ProjectChoices& before) {
    const RevenueCatReportingState& after = state();
    if (before.selectedProjectID != after.selectedProjectID) {
        if (after.selectedProjectID) {
            preferences_->set(preference::revenueCatSelectedProjectID, *after.selectedProjectID);
        } else {
            // No selection is expressed by the key being absent, not by an empty string, so an
            // empty id is never read back at the next start.
            preferences_->remove(preference::revenueCatSelectedProjectID);
        }
    }
    if (before.showsAll != after.isShowingAllProjects) {
        preferences_->set(preference::revenueCatShowAllProjects, after.isShowingAllProjects);
    }
    if (before.visible != after.visibleProjectIDs) {
        writeIDSet(preference::revenueCatVisibleProjectIDs, after.visibleProjectIDs);
    }
    if (before.included != after.includedProjectIDs) {
        writeIDSet(preference::revenueCatIncludedProjectIDs, after.includedProjectIDs);
    }
}

RevenueCatReportingModel::IDSet RevenueCatReportingModel::readIDSet(
    const PreferenceKey<QStringList>& key) const {
    return storedIDSet(*preferences_, key);
}

// Replaces the whole stored list. A caller that wants to add ids must pass the union, as
// reconcileProjectPreferences() does for the ever-known ids.
void RevenueCatReportingModel::writeIDSet(const PreferenceKey<QStringList>& key, const IDSet& ids) {
    // A std::set iterates in ascending order: the stored list is sorted.
    preferences_->set(key, QStringList(ids.begin(), ids.end()));
}

// Changes the state first and then stores what the state holds. The preference is written even
// when the selection was already the same, and the id is not checked against the known projects;
// selectProject() is the entry that checks.
void RevenueCatReportingModel::setSelectedProjectID(std::optional<QString> id) {
    update([&id](RevenueCatReportingState& s) { return changeSelectedProject(s, std::move(id)); });
    // The argument has been moved from by this point, so the value to store is read back from the
    // state.
    if (state().selectedProjectID) {
        preferences_->set(preference::revenueCatSelectedProjectID, *state().selectedProjectID);
    } else {
        preferences_->remove(preference::revenueCatSelectedProjectID);
    }
}

// Leaves the selected project alone, so switching the all-projects scope off again returns to the
// project that was selected before.
void RevenueCatReportingModel::setShowingAllProjects(bool value) {
    update([value](RevenueCatReportingState& s) {
        return replaceIfDifferent(s.isShowingAllProjects, value);
    });
    preferences_->set(preference::revenueCatShowAllProjects, value);
}

void RevenueCatReportingModel::setVisibleProjectIDs(IDSet ids) {
    update([&ids](RevenueCatReportingState& s) {
        return replaceIfDifferent(s.visibleProjectIDs, std::move(ids));
    });
    // Read from the state because the set passed in may have been moved away. The write is
    // unconditional, so the list becomes a stored one even if the set did not change, and
    // reconcileProjectPreferences() looks at exactly that.
    writeIDSet(preference::revenueCatVisibleProjectIDs, state().visibleProjectIDs);
}

void RevenueCatReportingModel::setIncludedProjectIDs(IDSet ids) {
    update([&ids](RevenueCatReportingState& s) {
        return replaceIfDifferent(s.includedProjectIDs, std::move(ids));
    });
    writeIDSet(preference::revenueCatIncludedProjectIDs, state().includedProjectIDs);
}

// Looks only at the projects currently loaded. An id that is still in the visible or included set
// but whose project has disappeared gives false.
bool RevenueCatReportingModel::hasProject(const QString& id) const {
    return std::any_of(state().projects.begin(), state().projects.end(),
                       [&id](const RevenueCatProject& project) { return project.id == id; });
}

std::vector<RevenueCatProject> RevenueCatReportingModel::visibleProjects() const {
    return RevenueCatReportingFigures::visibleProjects(state());
}

std::vector<RevenueCatProject> RevenueCatReportingModel::includedProjects() const {
    return RevenueCatReportingFigures::includedProjects(state());
}

std::optional<RevenueCatProject> RevenueCatReportingModel::selectedProject() const {
    return RevenueCatReportingFigures::selectedProject(state());
}

// An empty optional means "leave as it is": it equals neither true nor false, so both visibility
// branches are skipped. Visibility and inclusion are independent, so a hidden project can still
// count in the included totals. An unknown id changes nothing.
void RevenueCatReportingModel::setProject(const QString& id, std::optional<bool> visible,
                                          std::optional<bool> included) {
    if (!hasProject(id)) {
        return;
    }
    // Remembered before any setter runs, because changing the selection below may clear the flag
    // and the original value would be lost.
    const bool wasShowingAll = state().isShowingAllProjects;
    if (visible == true) {
        IDSet ids = state().visibleProjectIDs;
        ids.insert(id);
        setVisibleProjectIDs(std::move(ids));
        // Showing a project takes over the selection only when there is none or the selected one
        // is itself hidden. With B selected and hidden, showing A selects A; with B selected and
        // visible, B stays.
        if (!state().selectedProjectID ||
            !state().visibleProjectIDs.contains(*state().selectedProjectID)) {
            setSelectedProjectID(id);
        }
    } else if (visible == false) {
        IDSet ids = state().visibleProjectIDs;
        ids.erase(id);
        setVisibleProjectIDs(std::move(ids));
        // Checked after the id has left the visible set, so the replacement is looked up in the
        // reduced list and cannot be the project just hidden. With A and B visible and A selected,
        // hiding A selects B; hiding B as well leaves no selection.
        if (state().selectedProjectID == id) {
            const std::vector<RevenueCatProject> shown = visibleProjects();
            setSelectedProjectID(shown.empty() ? std::nullopt
                                               : std::optional<QString>(shown.front().id));
        }
    }
    if (included) {
        IDSet ids = state().includedProjectIDs;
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

// Accepts an id only if it is both marked visible and present in the loaded list, since the
// visible set may still name projects that are gone.
void RevenueCatReportingModel::selectProject(const QString& id) {
    if (!state().visibleProjectIDs.contains(id) || !hasProject(id)) {
        return;
    }
    // Comes before the test for an unchanged selection: picking the project that was already
    // selected must still leave the all-projects scope.
    setShowingAllProjects(false);
    if (state().selectedProjectID == id) {
        return;
    }
    setSelectedProjectID(id);
}

// With no visible project the request is ignored, and the current scope stays.
void RevenueCatReportingModel::selectAllProjects() {
    if (visibleProjects().empty()) {
        return;
    }
    setShowingAllProjects(true);
}

// Merges a newly arrived project list with the stored choices. Projects never seen before become
// visible and included, while those the user switched off stay off. With A and B ever known, only
// A visible, and A, B, C arriving, C is the only new id and the visible set becomes {A, C}.
void RevenueCatReportingModel::reconcileProjectPreferences() {
    IDSet current;
    for (const RevenueCatProject& project : state().projects) {
        current.insert(project.id);
    }
    // Only whether a list was ever stored counts, not what it holds.
    const bool hasVisibleList = preferences_->contains(preference::revenueCatVisibleProjectIDs);
    // Both flags are read before the setters below run, because those setters store the lists and
    // would make every first run look like a later one.
    const bool hasIncludedList = preferences_->contains(preference::revenueCatIncludedProjectIDs);
    const IDSet everKnown = readIDSet(preference::revenueCatEverKnownProjectIDs);
    IDSet newIDs;
    // set_difference needs both ranges in ascending order, which the sets provide. It also emits
    // its results in that order, so inserting at the end is the right hint.
    std::set_difference(current.begin(), current.end(), everKnown.begin(), everKnown.end(),
                        std::inserter(newIDs, newIDs.end()));
    // Ids are only ever added here. A project that disappears and comes back later is thus not
    // taken for a new one, and a choice to hide it still holds.
    IDSet known = everKnown;
    known.insert(current.begin(), current.end());
    writeIDSet(preference::revenueCatEverKnownProjectIDs, known);

    // Without a stored list there is no choice to respect, so every current project is shown. With
    // one, the state's set is extended by the new ids only; ids of vanished projects are not
    // removed from it.
    IDSet visible = current;
    if (hasVisibleList) {
        visible = state().visibleProjectIDs;
        visible.insert(newIDs.begin(), newIDs.end());
    }
    setVisibleProjectIDs(std::move(visible));
    IDSet included = current;
    if (hasIncludedList) {
        included = state().includedProjectIDs;
        included.insert(newIDs.begin(), newIDs.end());
    }
    setIncludedProjectIDs(std::move(included));
}

// The model may be destroyed while the removal is awaited, so the guarded pointer and the local
// copy of the service are taken before suspending. No member may be touched after the wait until
// the pointer has been checked. Nothing suspends after that check; another co_await added further
// down would need a check of its own.
QCoro::Task<bool> RevenueCatReportingModel::disconnect() {
    QPointer<RevenueCatReportingModel> self(this);
    std::shared_ptr<RevenueCatOAuthService> service = oauthService_;
    const auto removed = co_await service->disconnect();
    if (!self) {
        co_return removed.has_value();
    }
    // If the removal failed, the grant is still there, so the figures, the selection and the
    // running loads are left alone and only the message changes.
    if (!removed) {
        update([](RevenueCatReportingState& s) {
            return replaceIfDifferent(s.message, disconnectFailedMessage);
        });
        co_return false;
    }
    // Loads still running read for the grant that is gone: they must not publish afterwards.
    grant_->endGeneration();
    update([](RevenueCatReportingState& s) { return clearAccount(s); });
    // Goes through the setters rather than clearAccount() so that the stored preferences are
    // updated as well as the state. Otherwise the next start would read the old account's
    // selection back.
    setSelectedProjectID(std::nullopt);
    setShowingAllProjects(false);
    metricLoader_->forgetAccount();
    refreshRun_->forgetAccount();
    // What the purchase alerts went through belongs to the grant that is gone: the next one
    // starts with a silent first look, as on a first connection.
    if (preferences_) {
        RevenueCatPurchaseLedger::forgetEveryProject(*preferences_);
    }
    co_return true;
}

// Returns whether any field really changed, as the update function expects. The results are
// combined with |= because it evaluates its right side each time; a short-circuiting || would stop
// resetting fields after the first change.
bool RevenueCatReportingModel::clearAccount(RevenueCatReportingState& s) {
    bool changed = false;
    changed |= replaceIfDifferent(s.projects, std::vector<RevenueCatProject>{});
    changed |= replaceIfDifferent(s.metrics, MetricMap{});
    changed |= replaceIfDifferent(s.revenue, std::nullopt);
    changed |= replaceIfDifferent(s.revenueByProjectID, RevenueMap{});
    changed |= replaceIfDifferent(s.revenueFailuresByProjectID, TextMap{});
    changed |= replaceIfDifferent(s.stripeSubscriptionIDsByProjectID, IDSetMap{});
    changed |= replaceIfDifferent(s.activeStripeSubscriptionIDsByProjectID, IDSetMap{});
    changed |= replaceIfDifferent(s.trialStripeSubscriptionIDsByProjectID, IDSetMap{});
    changed |= replaceIfDifferent(s.billingSubscriptionKeysByProjectID, IDSetMap{});
    changed |= replaceIfDifferent(s.billingSubscriptionIdentityIncompleteProjectIDs, IDSet{});
    changed |= replaceIfDifferent(s.stripeSubscriptionIDFailuresByProjectID, IDSet{});
    changed |= replaceIfDifferent(s.stripeSubscriptionIDsUpdatedAt, std::nullopt);
    changed |= replaceIfDifferent(s.stripeSubscriptionIDReadsUnderWay, IDSet{});
    changed |= replaceIfDifferent(s.customerListingsUnderWay, IDSet{});
    changed |= replaceIfDifferent(s.includedRevenueLoadedPeriod, std::nullopt);
    changed |= replaceIfDifferent(s.includedRevenueLoadedCurrency, std::nullopt);
    changed |= replaceIfDifferent(s.activities, std::vector<RevenueCatCustomerEvent>{});
    changed |= replaceIfDifferent(s.activitiesUpdatedAt, std::nullopt);
    changed |= replaceIfDifferent(s.activitiesMessage, std::nullopt);
    changed |= replaceIfDifferent(s.currency, std::nullopt);
    changed |= replaceIfDifferent(s.lastUpdated, std::nullopt);
    changed |= replaceIfDifferent(s.isConnected, false);
    // Disconnected on purpose: not connected, with nothing to reconnect.
    changed |= replaceIfDifferent(
        s.missingGrantReason,
        std::optional<RevenueCatReportingError>(RevenueCatReportingError::notConnected));
    changed |= replaceIfDifferent(s.message, std::nullopt);
    changed |= replaceIfDifferent(s.reportFailure, std::nullopt);
    changed |= forgetLoadedReport(s);
    return changed;
}

// Not a coroutine itself: it passes on the refresh run's task. The arguments are taken by value
// and moved along, so the task does not depend on the caller's variables across its suspensions.
QCoro::Task<> RevenueCatReportingModel::refresh(std::shared_ptr<RevenueCatAccountSession> account,
                                                StripeReportingPeriod period, QString currency,
                                                bool force, QDateTime now) {
    return refreshRun_->refresh(std::move(account), period, std::move(currency), force,
                                std::move(now));
}

QCoro::Task<> RevenueCatReportingModel::loadConnectionStatus(
    std::shared_ptr<RevenueCatAccountSession> account, QDateTime now) {
    return refreshRun_->loadConnectionStatus(std::move(account), std::move(now));
}

QCoro::Task<> RevenueCatReportingModel::refreshActivities(
    std::shared_ptr<RevenueCatAccountSession> account, bool force, PurchaseRefreshOrigin origin,
    QDateTime now) {
    return activityFeed_->refresh(std::move(account), force, origin, std::move(now));
}

QString RevenueCatReportingModel::activityProjectName(const RevenueCatCustomerEvent& event) const {
    return RevenueCatReportingFigures::activityProjectName(state(), event);
}

// The caller chooses the period and currency, but the scope part comes from the current state, so
// the same arguments give another key after a scope change. Without the all-projects scope and
// without a selection, the key ends in "project:none".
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
    return Figures::metricScopeProjectIDs(state());
}

// The cache stores this key with a report and, on restore, applies the figures only if the key
// computed then is equal. Changing how it is formed makes reports already saved yield just their
// project list.
QString RevenueCatReportingModel::metricScopeKey(StripeReportingPeriod period,
                                                 const QString& currency) const {
    return Figures::metricScopeKey(state(), period, currency);
}

bool RevenueCatReportingModel::includedMetricScopeIsCurrent() const {
    return Figures::includedMetricScopeIsCurrent(state());
}

std::optional<RevenueCatOverviewMetric> RevenueCatReportingModel::metricValue(
    const QStringList& ids) const {
    return Figures::metricValue(state(), ids);
}

std::vector<RevenueCatProjectMetricValue> RevenueCatReportingModel::includedProjectMetricValues(
    const QStringList& ids) const {
    return Figures::includedProjectMetricValues(state(), ids);
}

std::optional<RevenueCatOverviewMetric> RevenueCatReportingModel::aggregateIncludedMetric(
    const QStringList& ids) const {
    return Figures::aggregateIncludedMetric(state(), ids);
}

std::optional<QString> RevenueCatReportingModel::includedMetricFailureMessage(
    const QStringList& ids) const {
    return Figures::includedMetricFailureMessage(state(), ids);
}

QStringList RevenueCatReportingModel::includedMetricFailureCodes(const QStringList& ids) const {
    return Figures::includedMetricFailureCodes(state(), ids);
}

bool RevenueCatReportingModel::isRevenueCurrent(StripeReportingPeriod period,
                                                const QString& currency) const {
    return Figures::isRevenueCurrent(state(), period, currency);
}

std::optional<double> RevenueCatReportingModel::includedRevenueTotal(
    const QString& currency, StripeReportingPeriod period) const {
    return Figures::includedRevenueTotal(state(), currency, period);
}

RevenueCatReportingModel::IDSet RevenueCatReportingModel::revenueScopeProjectIDs() const {
    return Figures::revenueScopeProjectIDs(state());
}

// An absent result and an empty set are different answers here and in the two functions below, so
// callers have to test for presence before using the identifiers.
std::optional<QSet<QString>> RevenueCatReportingModel::stripeStoreSubscriptionIdentifiers(
    const IDSet& projectIDs) const {
    return Figures::stripeStoreSubscriptionIdentifiers(state(), projectIDs);
}

std::optional<QSet<QString>> RevenueCatReportingModel::activeStripeStoreSubscriptionIdentifiers(
    const IDSet& projectIDs) const {
    return Figures::activeStripeStoreSubscriptionIdentifiers(state(), projectIDs);
}

std::optional<QSet<QString>> RevenueCatReportingModel::trialStripeStoreSubscriptionIdentifiers(
    const IDSet& projectIDs) const {
    return Figures::trialStripeStoreSubscriptionIdentifiers(state(), projectIDs);
}

// The result has three values. Testing the optional itself only tells whether there is an answer,
// so a caller must also read the contained bool.
std::optional<bool> RevenueCatReportingModel::includedProjectsHaveUniqueBillingSubscriptions()
    const {
    return Figures::includedProjectsHaveUniqueBillingSubscriptions(state());
}

}  // namespace vk
