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
#include <vector>

#include "models/revenuecat/RevenueCatAccountSession.h"
#include "platform/Clock.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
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
struct RevenueCatReportingModelTestAccess;

// The one observable RevenueCat model of the application: the projects of the connected account,
// which of them are shown, counted and selected, their metrics, period revenue and the Stripe
// subscriptions they report, the recent customer events, and the markers that say which period,
// currency and project scope the figures belong to.
//
// Lives on the main thread. Views read its getters and redraw on changed(), which is emitted
// only when a value really changed (an equal write is silent). Publications that belong together
// are made in one batch and announced once. The refresh and the activity load are coroutines
// that run one at a time each, with at most one request waiting behind the running one.
//
// The model may be destroyed while a load waits for the network: the load then ends without
// touching anything. A disconnect while a load runs ends that load as well: it neither publishes
// nor archives what it read for the grant that no longer exists.
//
// The model keeps the observable state, the batching of announcements and the disconnect
// generation; its work is done by concerns it owns, each with its own bookkeeping, writing the
// state through the model's writers:
//   RevenueCatRefreshRun    the refresh, its queue and stages, token loading, identifier scans
//   RevenueCatMetricLoader  the metric stage of a refresh: chart cache and overview pacing
//   RevenueCatActivityFeed  the activity load, its queue and its purchase alerts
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

    // Preference keys of the project choices.
    static constexpr auto selectedProjectIDKey = "revenueCat.selectedProjectID";
    static constexpr auto showAllProjectsKey = "revenueCat.showAllProjects";
    static constexpr auto visibleProjectIDsKey = "revenueCat.visibleProjectIDs";
    static constexpr auto includedProjectIDsKey = "revenueCat.includedProjectIDs";
    static constexpr auto everKnownProjectIDsKey = "revenueCat.everKnownProjectIDs";

    // RevenueCat's per-minute allowance is far smaller than what a refresh of every figure would
    // ask: a refresh waits for request slots at most this long, and the activity load after it
    // at most the second; what does not fit is asked again by the next refresh.
    static constexpr qint64 refreshAllowanceMilliseconds = 45'000;
    static constexpr qint64 activityAllowanceMilliseconds = 30'000;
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
        // Where the project choices and the purchase baselines live.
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
        // Where provider failures are recorded; ProviderFailureDiagnosticsStore::shared() when
        // none is given, and nothing is recorded when there is none at all.
        QPointer<ProviderFailureDiagnosticsStore> diagnostics;
    };

    // Restores the archived report of the start-up period, currency and scope before returning.
    explicit RevenueCatReportingModel(Collaborators collaborators, QObject* parent = nullptr);
    ~RevenueCatReportingModel() override;

    // --- Observable state ---
    // All of it at once, for the figures that span both providers.
    const RevenueCatReportingState& state() const { return state_; }
    const std::vector<RevenueCatProject>& projects() const { return projects_; }
    const MetricMap& metrics() const { return metrics_; }
    const ProjectMetricMap& metricsByProjectID() const { return metricsByProjectID_; }
    const TextMap& metricFailuresByProjectID() const { return metricFailuresByProjectID_; }
    const ChartCodeMap& chartFailureCodesByProjectID() const {
        return chartFailureCodesByProjectID_;
    }
    const std::optional<RevenueCatPeriodRevenue>& revenue() const { return revenue_; }
    const std::vector<RevenueCatCustomerEvent>& activities() const { return activities_; }
    const TextMap& activityProjectNames() const { return activityProjectNames_; }
    bool activitiesLoading() const { return activitiesLoading_; }
    const std::optional<QString>& activitiesMessage() const { return activitiesMessage_; }
    const std::optional<QDateTime>& activitiesUpdatedAt() const { return activitiesUpdatedAt_; }
    const RevenueMap& revenueByProjectID() const { return revenueByProjectID_; }
    const TextMap& revenueFailuresByProjectID() const { return revenueFailuresByProjectID_; }
    const IDSetMap& stripeSubscriptionIDsByProjectID() const {
        return stripeSubscriptionIDsByProjectID_;
    }
    const IDSetMap& activeStripeSubscriptionIDsByProjectID() const {
        return activeStripeSubscriptionIDsByProjectID_;
    }
    const IDSetMap& trialStripeSubscriptionIDsByProjectID() const {
        return trialStripeSubscriptionIDsByProjectID_;
    }
    const IDSetMap& billingSubscriptionKeysByProjectID() const {
        return billingSubscriptionKeysByProjectID_;
    }
    const IDSet& billingSubscriptionIdentityIncompleteProjectIDs() const {
        return billingSubscriptionIdentityIncompleteProjectIDs_;
    }
    const IDSet& stripeSubscriptionIDFailuresByProjectID() const {
        return stripeSubscriptionIDFailuresByProjectID_;
    }
    const std::optional<QDateTime>& stripeSubscriptionIDsUpdatedAt() const {
        return stripeSubscriptionIDsUpdatedAt_;
    }
    const std::optional<StripeReportingPeriod>& includedRevenueLoadedPeriod() const {
        return includedRevenueLoadedPeriod_;
    }
    const std::optional<QString>& includedRevenueLoadedCurrency() const {
        return includedRevenueLoadedCurrency_;
    }
    const IDSet& visibleProjectIDs() const { return visibleProjectIDs_; }
    const IDSet& includedProjectIDs() const { return includedProjectIDs_; }
    const std::optional<QString>& currency() const { return currency_; }
    bool isLoading() const { return isLoading_; }
    const std::optional<QString>& message() const { return message_; }
    const std::optional<QDateTime>& lastUpdated() const { return lastUpdated_; }
    bool isConnected() const { return isConnected_; }
    bool hasLoadedConnectionStatus() const { return hasLoadedConnectionStatus_; }
    StripeReportingPeriod reportingPeriod() const { return reportingPeriod_; }
    const QString& reportingCurrency() const { return reportingCurrency_; }
    const std::optional<QString>& selectedProjectID() const { return selectedProjectID_; }
    bool isShowingAllProjects() const { return isShowingAllProjects_; }
    const ProviderModePolicy& modePolicy() const { return modePolicy_; }

    // Load markers (what the loaded figures belong to), readable for diagnostics and tests.
    const std::optional<StripeReportingPeriod>& loadedPeriod() const { return loadedPeriod_; }
    const std::optional<QString>& loadedCurrency() const { return loadedCurrency_; }
    const std::optional<QString>& loadedProjectID() const { return loadedProjectID_; }
    const std::optional<QString>& loadedMetricScopeKey() const { return loadedMetricScopeKey_; }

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
    friend struct RevenueCatReportingModelTestAccess;
    friend class RevenueCatActivityFeed;
    friend class RevenueCatMetricLoader;
    friend class RevenueCatRefreshRun;
    friend class RevenueCatReportCache;

    // A failure that ends a refresh or an activity load as a whole.
    struct LoadFailure {
        std::optional<RevenueCatReportingError> error;  // none: a keychain or renewal failure
        QString description;
        ProviderFailureReason reason = ProviderFailureReason::unavailable;

        static LoadFailure of(RevenueCatReportingError error);
        bool isUnauthorized() const { return error == RevenueCatReportingError::unauthorized; }
    };
    // Holds back changed() until the outermost batch ends, so observers see one consistent state.
    class Batch {
    public:
        explicit Batch(RevenueCatReportingModel* model);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        RevenueCatReportingModel* model_;
    };

    // Observable writes: stored and announced only when the value differs.
    template <typename T>
    bool assign(T& field, T value) {
        if (field == value) {
            return false;
        }
        field = std::move(value);
        markChanged();
        return true;
    }
    void markChanged();

    // Writes with a persistence step after every write.
    void setSelectedProjectID(std::optional<QString> id);
    void setShowingAllProjects(bool value);
    void setVisibleProjectIDs(IDSet ids);
    void setIncludedProjectIDs(IDSet ids);
    IDSet readIDSet(const char* key) const;
    void writeIDSet(const char* key, const IDSet& ids);

    ProviderFailureDiagnosticsStore* diagnostics() const;
    void recordFailure(ProviderFailureReason reason, ProviderFailureArea area) const;
    std::optional<QString> projectName(const QString& id) const;
    bool hasProject(const QString& id) const;

    // Deletes the stored grant after the API called it unauthorised; a keychain failure here
    // changes nothing further. From then on "no grant" reads as an expired access rather than
    // one that was never given.
    QCoro::Task<> forgetGrantAfterUnauthorized();
    // Why there is no usable grant, as the texts tell it: expired after RevenueCat refused the
    // grant this computer held, otherwise not connected (nothing stored, or a token that nothing
    // can renew in time).
    QString noGrantDescription() const;
    // No usable grant was found: not connected, settled, with the reason as `message`. Nothing
    // was asked of RevenueCat, so nothing is recorded and the stored grant (if any) stays.
    void publishNoGrant();

    // Collaborators.
    RevenueCatReportingClient client_;
    std::shared_ptr<RevenueCatOAuthService> oauthService_;
    KeychainRevenueCatTokenStore tokenStore_;
    std::shared_ptr<UserDefaults> preferences_;
    ProviderModePolicy modePolicy_;
    std::shared_ptr<const Clock> clock_;
    std::shared_ptr<UserDefaults> standardDefaults_;
    QPointer<PurchaseSoundNotifier> purchaseNotifier_;
    QPointer<ProviderFailureDiagnosticsStore> diagnostics_;

    // The concerns, made in the constructor; each lives exactly as long as the model.
    std::unique_ptr<RevenueCatActivityFeed> activityFeed_;
    std::unique_ptr<RevenueCatMetricLoader> metricLoader_;
    std::unique_ptr<RevenueCatRefreshRun> refreshRun_;
    std::unique_ptr<RevenueCatReportCache> reportCache_;

    // Observable state and the load markers: one plain value that the derived figures read.
    // The names below alias its fields, so the model and its concerns read and write the state
    // as plain members.
    RevenueCatReportingState state_;
    std::vector<RevenueCatProject>& projects_ = state_.projects;
    MetricMap& metrics_ = state_.metrics;
    ProjectMetricMap& metricsByProjectID_ = state_.metricsByProjectID;
    TextMap& metricFailuresByProjectID_ = state_.metricFailuresByProjectID;
    ChartCodeMap& chartFailureCodesByProjectID_ = state_.chartFailureCodesByProjectID;
    std::optional<RevenueCatPeriodRevenue>& revenue_ = state_.revenue;
    std::vector<RevenueCatCustomerEvent>& activities_ = state_.activities;
    TextMap& activityProjectNames_ = state_.activityProjectNames;
    bool& activitiesLoading_ = state_.activitiesLoading;
    std::optional<QString>& activitiesMessage_ = state_.activitiesMessage;
    std::optional<QDateTime>& activitiesUpdatedAt_ = state_.activitiesUpdatedAt;
    RevenueMap& revenueByProjectID_ = state_.revenueByProjectID;
    TextMap& revenueFailuresByProjectID_ = state_.revenueFailuresByProjectID;
    IDSetMap& stripeSubscriptionIDsByProjectID_ = state_.stripeSubscriptionIDsByProjectID;
    IDSetMap& activeStripeSubscriptionIDsByProjectID_ =
        state_.activeStripeSubscriptionIDsByProjectID;
    IDSetMap& trialStripeSubscriptionIDsByProjectID_ = state_.trialStripeSubscriptionIDsByProjectID;
    IDSetMap& billingSubscriptionKeysByProjectID_ = state_.billingSubscriptionKeysByProjectID;
    IDSet& billingSubscriptionIdentityIncompleteProjectIDs_ =
        state_.billingSubscriptionIdentityIncompleteProjectIDs;
    IDSet& stripeSubscriptionIDFailuresByProjectID_ =
        state_.stripeSubscriptionIDFailuresByProjectID;
    std::optional<QDateTime>& stripeSubscriptionIDsUpdatedAt_ =
        state_.stripeSubscriptionIDsUpdatedAt;
    std::optional<StripeReportingPeriod>& includedRevenueLoadedPeriod_ =
        state_.includedRevenueLoadedPeriod;
    std::optional<QString>& includedRevenueLoadedCurrency_ = state_.includedRevenueLoadedCurrency;
    IDSet& visibleProjectIDs_ = state_.visibleProjectIDs;
    IDSet& includedProjectIDs_ = state_.includedProjectIDs;
    std::optional<QString>& currency_ = state_.currency;
    bool& isLoading_ = state_.isLoading;
    std::optional<QString>& message_ = state_.message;
    std::optional<QDateTime>& lastUpdated_ = state_.lastUpdated;
    bool& isConnected_ = state_.isConnected;
    bool& hasLoadedConnectionStatus_ = state_.hasLoadedConnectionStatus;
    StripeReportingPeriod& reportingPeriod_ = state_.reportingPeriod;
    QString& reportingCurrency_ = state_.reportingCurrency;
    std::optional<QString>& selectedProjectID_ = state_.selectedProjectID;
    bool& isShowingAllProjects_ = state_.isShowingAllProjects;
    std::optional<StripeReportingPeriod>& loadedPeriod_ = state_.loadedPeriod;
    std::optional<QString>& loadedCurrency_ = state_.loadedCurrency;
    std::optional<QString>& loadedProjectID_ = state_.loadedProjectID;
    std::optional<QString>& loadedMetricScopeKey_ = state_.loadedMetricScopeKey;
    std::optional<StripeReportingPeriod>& loadedMetricPeriod_ = state_.loadedMetricPeriod;
    std::optional<QString>& loadedMetricCurrency_ = state_.loadedMetricCurrency;

    // Bumped by every successful disconnect: a load that sees it change after an await stops
    // without publishing or archiving anything.
    std::uint64_t generation_ = 0;
    // RevenueCat answered unauthorised for the grant this computer held; cleared when a grant is
    // read again or the user disconnects.
    bool grantRefused_ = false;
    int batchDepth_ = 0;
    bool pendingChange_ = false;

    // The activity views' tests put feed and revenue state in place through it.
    friend struct RevenueCatReportingModelActivityTestAccess;
};

}  // namespace vk
