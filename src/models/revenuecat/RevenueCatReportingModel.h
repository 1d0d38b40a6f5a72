#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "models/ObservableState.h"
#include "models/revenuecat/RevenueCatAccountSession.h"
#include "models/revenuecat/RevenueCatCustomerListings.h"
#include "models/revenuecat/RevenueCatGrant.h"
#include "models/revenuecat/RevenueCatStateChanges.h"
#include "platform/Clock.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "reporting/ProviderClockEstimate.h"
#include "reporting/ProviderFailureArea.h"
#include "reporting/ProviderFailureDiagnosticsStore.h"
#include "reporting/ProviderFailureReason.h"
#include "reporting/PurchaseRefreshOrigin.h"
#include "reporting/PurchaseSoundNotifier.h"
#include "reporting/RevenueCatReportingFigures.h"
#include "reporting/RevenueCatReportingState.h"
#include "revenuecat/KeychainRevenueCatTokenStore.h"
#include "revenuecat/RevenueCatCustomerEvent.h"
#include "revenuecat/RevenueCatOAuthService.h"
#include "revenuecat/RevenueCatOAuthTokens.h"
#include "revenuecat/RevenueCatOverviewMetric.h"
#include "revenuecat/RevenueCatPeriodRevenue.h"
#include "revenuecat/RevenueCatProject.h"
#include "revenuecat/RevenueCatProjectMetricValue.h"
#include "revenuecat/RevenueCatReportingClient.h"
#include "revenuecat/RevenueCatReportingError.h"
#include "storage/EncryptedReportingArchive.h"
#include "storage/ProviderModePolicy.h"
#include "stripe/StripeReportingPeriod.h"

namespace vk {

class RevenueCatActivityFeed;
class RevenueCatMetricLoader;
class RevenueCatRefreshRun;
class RevenueCatReportCache;

// The one observable RevenueCat model of the application: the projects of the connected account,
// which of them are shown, counted and selected, their metrics, period revenue and the Stripe
// subscriptions they report, the recent customer events, and the markers that say which period,
// currency and project scope the figures belong to.
//
// Lives on the main thread. Its state is one value (RevenueCatReportingState), held in an
// ObservableState like the Stripe model's and changed only through update(); views read it
// through the getters and redraw on changed(), which follows once per event-loop turn in which
// some value really changed (the updates write with replaceIfDifferent: an equal write is
// silent). The refresh and the activity load are coroutines that run one at a time each, with at
// most one request waiting behind the running one.
//
// The model may be destroyed while a load waits for the network: the load then ends without
// touching anything. A disconnect while a load runs ends that load as well: it neither publishes
// nor archives what it read for the grant that no longer exists.
//
// The work is done by concerns the model owns, each with its own bookkeeping; they read the
// state, submit updates and call the collaborators they are given:
//   RevenueCatGrant         the tokens, a refused grant, the disconnect generation, failures
//   RevenueCatRefreshRun    the refresh, its queue and stages, identifier scans
//   RevenueCatMetricLoader  the metric stage of a refresh: chart cache and overview pacing
//   RevenueCatActivityFeed  the activity load, its queue and its purchase alerts
//   RevenueCatCustomerListings  the report's customer listings, shared with the activity load
//   RevenueCatSubscriptionBook  (the refresh's) each known customer's subscriptions, the re-reads
//   RevenueCatReportCache   the archived report: its key, restore, apply and save
class RevenueCatReportingModel final : public QObject {
    Q_OBJECT

public:
    using MetricMap = RevenueCatReportingState::MetricMap;
    using ProjectMetricMap = RevenueCatReportingState::ProjectMetricMap;
    using TextMap = RevenueCatReportingState::TextMap;
    using RevenueMap = RevenueCatReportingState::RevenueMap;
    using IDSet = RevenueCatReportingState::IDSet;
    using IDSetMap = RevenueCatReportingState::IDSetMap;
    using ChartCodeMap = RevenueCatReportingState::ChartCodeMap;

    // RevenueCat's per-minute allowance is far smaller than what a refresh of every figure would
    // ask: a refresh waits for request slots at most this long, and an activity load at most the
    // second; what does not fit is asked again by the next refresh.
    static constexpr qint64 refreshAllowanceMilliseconds = 45'000;
    static constexpr qint64 activityAllowanceMilliseconds = 30'000;
    // The customer-information requests a minute the activity load may take while the report
    // reads every customer's subscriptions: a quarter of the domain's limit. The report takes the
    // rest, so the first total comes as fast as without the activity load.
    static int activityCustomerShare(const RevenueCatRateBudget& budget) {
        return budget.limit(RevenueCatRateLimitDomain::customerInformation) / 4;
    }
    // Once a project's subscriptions are known, the report reads again only those of customers
    // newly listed or whose events moved, and a slice of the others on a slow round: at most
    // this many requests a minute, which the activity load leaves it.
    static constexpr int reportCustomerReserve = 40;
    // A chart metric is asked again once it is this old. The overview and revenue of a project
    // take two of the five chart-domain requests a minute, so three charts a minute remain: the
    // fifteen charts of one project fit in five minutes.
    static constexpr qint64 chartMaxAgeMilliseconds = 300'000;

    // Fixed texts the model publishes.
    static const QString disconnectFailedMessage;
    static const QString savedDataMessage;
    static const QString saveFailedMessage;

    // Which keychain service holds the grant. A UI-test launch works on its own isolated item
    // and never reads, renews or deletes the user's grant.
    enum class Launch { application, uiTest };
    static KeychainRevenueCatTokenStore tokenStoreFor(std::shared_ptr<Keychain> keychain,
                                                      std::shared_ptr<KeychainWorker> worker,
                                                      Launch launch);

    struct Collaborators {
        Collaborators(RevenueCatReportingClient reportingClient,
                      KeychainRevenueCatTokenStore grantStore)
            : client(std::move(reportingClient)), tokenStore(std::move(grantStore)) {}

        RevenueCatReportingClient client;
        // Token renewal and deletion; made on `tokenStore` when none is given.
        KeychainRevenueCatTokenStore tokenStore;
        std::shared_ptr<RevenueCatOAuthService> oauthService;
        // Where the project choices and the purchase baselines live; required (the launch gives
        // the user's store, tests a store of their own).
        std::shared_ptr<UserDefaults> preferences;
        ProviderModePolicy modePolicy{false};
        // Where the last report is kept; none keeps nothing (the UI-test surface).
        std::optional<EncryptedReportingArchive> reportingArchive;
        StripeReportingPeriod initialPeriod = StripeReportingPeriod::today;
        QString initialCurrency = QStringLiteral("USD");
        // The present for queued runs and untimed stamps, and the calendar of period starts.
        std::shared_ptr<const Clock> clock;
        // The standard store that holds the purchase-alert switch and the mute lists; without
        // one, alerts count as off.
        std::shared_ptr<UserDefaults> standardDefaults;
        // Announces new purchases; none announces nothing (the baselines still move).
        QPointer<PurchaseSoundNotifier> purchaseNotifier;
        // Where provider failures are recorded; nothing is recorded when none is given.
        QPointer<ProviderFailureDiagnosticsStore> diagnostics;
    };

    // Restores the archived report of the start-up period, currency and scope before returning.
    explicit RevenueCatReportingModel(Collaborators collaborators, QObject* parent = nullptr);
    ~RevenueCatReportingModel() override;

    // --- Observable state ---
    // All of it at once, for the figures that span both providers.
    const RevenueCatReportingState& state() const { return state_.value(); }
    // The one write path of the state: applies `change` to it, and announces it with changed()
    // once control is back in the event loop, however many updates the turn made (see
    // ObservableState::update: a change that returns false changed nothing and announces
    // nothing). Project choices that changed are written to the preferences at once.
    template <typename Change>
    void update(Change&& change) {
        const ProjectChoices before = projectChoices();
        if (state_.update(std::forward<Change>(change))) {
            storeProjectChoices(before);
        }
    }
    const std::vector<RevenueCatProject>& projects() const { return state().projects; }
    const MetricMap& metrics() const { return state().metrics; }
    const ProjectMetricMap& metricsByProjectID() const { return state().metricsByProjectID; }
    const TextMap& metricFailuresByProjectID() const { return state().metricFailuresByProjectID; }
    const ChartCodeMap& chartFailureCodesByProjectID() const {
        return state().chartFailureCodesByProjectID;
    }
    const std::optional<RevenueCatPeriodRevenue>& revenue() const { return state().revenue; }
    const std::vector<RevenueCatCustomerEvent>& activities() const { return state().activities; }
    const TextMap& activityProjectNames() const { return state().activityProjectNames; }
    bool activitiesLoading() const { return state().activitiesLoading; }
    const std::optional<QString>& activitiesMessage() const { return state().activitiesMessage; }
    const std::optional<QDateTime>& activitiesUpdatedAt() const {
        return state().activitiesUpdatedAt;
    }
    const RevenueMap& revenueByProjectID() const { return state().revenueByProjectID; }
    const TextMap& revenueFailuresByProjectID() const { return state().revenueFailuresByProjectID; }
    const IDSetMap& stripeSubscriptionIDsByProjectID() const {
        return state().stripeSubscriptionIDsByProjectID;
    }
    const IDSetMap& activeStripeSubscriptionIDsByProjectID() const {
        return state().activeStripeSubscriptionIDsByProjectID;
    }
    const IDSetMap& trialStripeSubscriptionIDsByProjectID() const {
        return state().trialStripeSubscriptionIDsByProjectID;
    }
    const IDSetMap& billingSubscriptionKeysByProjectID() const {
        return state().billingSubscriptionKeysByProjectID;
    }
    const IDSet& billingSubscriptionIdentityIncompleteProjectIDs() const {
        return state().billingSubscriptionIdentityIncompleteProjectIDs;
    }
    const IDSet& stripeSubscriptionIDFailuresByProjectID() const {
        return state().stripeSubscriptionIDFailuresByProjectID;
    }
    const std::optional<QDateTime>& stripeSubscriptionIDsUpdatedAt() const {
        return state().stripeSubscriptionIDsUpdatedAt;
    }
    const std::optional<StripeReportingPeriod>& includedRevenueLoadedPeriod() const {
        return state().includedRevenueLoadedPeriod;
    }
    const std::optional<QString>& includedRevenueLoadedCurrency() const {
        return state().includedRevenueLoadedCurrency;
    }
    const IDSet& visibleProjectIDs() const { return state().visibleProjectIDs; }
    const IDSet& includedProjectIDs() const { return state().includedProjectIDs; }
    const std::optional<QString>& currency() const { return state().currency; }
    bool isLoading() const { return state().isLoading; }
    const std::optional<QString>& message() const { return state().message; }
    const std::optional<QDateTime>& lastUpdated() const { return state().lastUpdated; }
    bool isConnected() const { return state().isConnected; }
    bool hasLoadedConnectionStatus() const { return state().hasLoadedConnectionStatus; }
    StripeReportingPeriod reportingPeriod() const { return state().reportingPeriod; }
    const QString& reportingCurrency() const { return state().reportingCurrency; }
    const std::optional<QString>& selectedProjectID() const { return state().selectedProjectID; }
    bool isShowingAllProjects() const { return state().isShowingAllProjects; }
    const ProviderModePolicy& modePolicy() const { return modePolicy_; }

    // Load markers (what the loaded figures belong to), readable for diagnostics and tests.
    const std::optional<StripeReportingPeriod>& loadedPeriod() const {
        return state().loadedPeriod;
    }
    const std::optional<QString>& loadedCurrency() const { return state().loadedCurrency; }
    const std::optional<QString>& loadedProjectID() const { return state().loadedProjectID; }
    const std::optional<QString>& loadedMetricScopeKey() const {
        return state().loadedMetricScopeKey;
    }

    // The service that runs an OAuth connection and deletes the grant, and the token item whose
    // presence says whether this computer holds a grant (the connection view reads both).
    const std::shared_ptr<RevenueCatOAuthService>& oauthService() const { return oauthService_; }
    const KeychainRevenueCatTokenStore& tokenStore() const { return tokenStore_; }
    // The model's clock (the views that start a refresh read the time from it); may be null.
    const std::shared_ptr<const Clock>& clock() const { return clock_; }

    // --- Projects and selection ---
    std::vector<RevenueCatProject> visibleProjects() const;
    std::vector<RevenueCatProject> includedProjects() const;
    std::optional<RevenueCatProject> selectedProject() const;
    // The per-project "Show" and "Include in total" switches; an absent value leaves that
    // choice alone. Nothing happens for an identifier no project has.
    void setProject(const QString& id, std::optional<bool> visible, std::optional<bool> included);
    void selectProject(const QString& id);
    void selectAllProjects();
    // Takes newly seen projects in as visible and included; what the user hid stays hidden.
    void reconcileProjectPreferences();
    // Deletes the grant on this computer and empties the figures and the selection, keeping the
    // project preferences and the archived reports. False (with a message) when the keychain
    // refused.
    QCoro::Task<bool> disconnect();

    // --- Refresh ---
    // Brings the report up to date for the period and currency; never fails to its caller.
    // Returns when the refresh ended, or at once when it was dropped, skipped or queued.
    QCoro::Task<> refresh(std::shared_ptr<RevenueCatAccountSession> account,
                          StripeReportingPeriod period, QString currency, bool force,
                          QDateTime now);
    // Reads the grant and settles whether RevenueCat is connected, without asking RevenueCat for
    // any figure: for a launch that must know both providers' states before it knows the
    // currency to ask the figures in. Nothing happens once a refresh has settled it.
    QCoro::Task<> loadConnectionStatus(std::shared_ptr<RevenueCatAccountSession> account,
                                       QDateTime now);

    // --- Activity feed ---
    QCoro::Task<> refreshActivities(std::shared_ptr<RevenueCatAccountSession> account, bool force,
                                    PurchaseRefreshOrigin origin, QDateTime now);
    QString activityProjectName(const RevenueCatCustomerEvent& event) const;

    // --- Metrics of the selected and included projects ---
    std::optional<RevenueCatOverviewMetric> metricValue(const QStringList& ids) const;
    std::vector<RevenueCatProjectMetricValue> includedProjectMetricValues(
        const QStringList& ids) const;
    std::optional<RevenueCatOverviewMetric> aggregateIncludedMetric(const QStringList& ids) const;
    std::optional<QString> includedMetricFailureMessage(const QStringList& ids) const;
    QStringList includedMetricFailureCodes(const QStringList& ids) const;
    bool includedMetricScopeIsCurrent() const;
    // The identifiers whose metrics a refresh loads: the included projects (sorted) in the
    // all-projects scope, else the selected one.
    QStringList metricScopeProjectIDs() const;
    // "all"/"selected" | period | CURRENCY | scope identifiers joined with ",".
    QString metricScopeKey(StripeReportingPeriod period, const QString& currency) const;
    // "VK-RC-CHART-" + token of the metric id + "-" + token of the failure category.
    static QString chartSupportCode(const QString& metricID, const QString& category);

    // --- Revenue totals and Stripe overlap ---
    bool isRevenueCurrent(StripeReportingPeriod period, const QString& currency) const;
    std::optional<double> includedRevenueTotal(const QString& currency,
                                               StripeReportingPeriod period) const;
    IDSet revenueScopeProjectIDs() const;
    std::optional<QSet<QString>> stripeStoreSubscriptionIdentifiers(const IDSet& projectIDs) const;
    std::optional<QSet<QString>> activeStripeStoreSubscriptionIdentifiers(
        const IDSet& projectIDs) const;
    std::optional<QSet<QString>> trialStripeStoreSubscriptionIdentifiers(
        const IDSet& projectIDs) const;
    std::optional<bool> includedProjectsHaveUniqueBillingSubscriptions() const;

    // --- Report cache ---
    // "revenuecat." + period + "." + CURRENCY + "." + ("all:" + included ids | "project:" + id).
    QString archiveKey(StripeReportingPeriod period, const QString& currency) const;

Q_SIGNALS:
    void changed();

private:
    // What the preferences keep of the state.
    struct ProjectChoices {
        std::optional<QString> selectedProjectID;
        bool showsAll = false;
        IDSet visible;
        IDSet included;
    };
    ProjectChoices projectChoices() const;
    // Writes the project choices that differ from `before` to the preferences.
    void storeProjectChoices(const ProjectChoices& before);

    // Writes with a persistence step after every write, also of an equal value.
    void setSelectedProjectID(std::optional<QString> id);
    void setShowingAllProjects(bool value);
    void setVisibleProjectIDs(IDSet ids);
    void setIncludedProjectIDs(IDSet ids);
    IDSet readIDSet(const PreferenceKey<QStringList>& key) const;
    void writeIDSet(const PreferenceKey<QStringList>& key, const IDSet& ids);
    bool hasProject(const QString& id) const;
    // Empties everything read for the grant: figures, projects, feed and status.
    static bool clearAccount(RevenueCatReportingState& s);

    // Collaborators.
    RevenueCatReportingClient client_;
    std::shared_ptr<RevenueCatOAuthService> oauthService_;
    KeychainRevenueCatTokenStore tokenStore_;
    std::shared_ptr<UserDefaults> preferences_;
    ProviderModePolicy modePolicy_;
    std::shared_ptr<const Clock> clock_;

    ObservableState<RevenueCatReportingState> state_;

    // The concerns, made in the constructor; each lives exactly as long as the model.
    std::unique_ptr<RevenueCatGrant> grant_;
    std::unique_ptr<RevenueCatReportCache> reportCache_;
    std::unique_ptr<RevenueCatMetricLoader> metricLoader_;
    // The report's recent customer listings, which the activity load starts its passes from.
    RevenueCatCustomerListings customerListings_;
    // RevenueCat's clock as its answers' Dates show it: one estimate for the report's re-reads
    // and the purchase alerts alike.
    ProviderClockEstimate providerClock_;
    std::unique_ptr<RevenueCatRefreshRun> refreshRun_;
    std::unique_ptr<RevenueCatActivityFeed> activityFeed_;
};

}  // namespace vk
