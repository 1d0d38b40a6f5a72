#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "models/revenuecat/RevenueCatAccountSession.h"
#include "models/revenuecat/RevenueCatCustomerListings.h"
#include "models/revenuecat/RevenueCatGrant.h"
#include "models/revenuecat/RevenueCatSubscriptionBook.h"
#include "platform/Clock.h"
#include "reporting/ProviderFailureDiagnosticsStore.h"
#include "reporting/RevenueCatReportingState.h"
#include "revenuecat/RevenueCatBillingScan.h"
#include "revenuecat/RevenueCatOAuthTokens.h"
#include "revenuecat/RevenueCatPeriodRevenue.h"
#include "revenuecat/RevenueCatProjectBillingSubscriptionIDs.h"
#include "revenuecat/RevenueCatReportingClient.h"
#include "stripe/StripeReportingPeriod.h"

namespace vk {

class RevenueCatMetricLoader;
class RevenueCatReportCache;
class RevenueCatReportingModel;
class RevenueCatRevenueSource;

// The refresh of the RevenueCat report: tokens, projects and selection, the metric stage
// (RevenueCatMetricLoader), the revenue of every included project, the Stripe subscription
// identifiers they report, completion and the error path. One refresh runs at a time; the latest
// request that differs from the running one waits behind it. Every request of a refresh waits for
// its rate-budget slot no later than the refresh's deadline. What it knows of the customers of
// each project read in full is its subscription book's (RevenueCatSubscriptionBook), which says
// which of them to read again and how many listing pages to read. Part of the RevenueCat model:
// it lives exactly as long as its model, reads its state and publishes through its updates.
class RevenueCatRefreshRun {
public:
    RevenueCatRefreshRun(RevenueCatReportingModel& model, RevenueCatGrant& grant,
                         RevenueCatReportingClient client, std::shared_ptr<const Clock> clock,
                         RevenueCatMetricLoader& metricLoader, RevenueCatReportCache& reportCache,
                         RevenueCatCustomerListings& listings, ProviderClockEstimate& providerClock)
        : model_(model),
          grant_(grant),
          client_(std::move(client)),
          clock_(std::move(clock)),
          metricLoader_(metricLoader),
          reportCache_(reportCache),
          listings_(listings),
          book_(providerClock) {}
    RevenueCatRefreshRun(const RevenueCatRefreshRun&) = delete;
    RevenueCatRefreshRun& operator=(const RevenueCatRefreshRun&) = delete;

    // Returns when the refresh ended, or at once when it was dropped, skipped or queued.
    QCoro::Task<> refresh(std::shared_ptr<RevenueCatAccountSession> account,
                          StripeReportingPeriod period, QString currency, bool force,
                          QDateTime now);
    // Reads the grant and settles whether RevenueCat is connected, asking RevenueCat for
    // nothing; nothing happens once a refresh has settled it.
    QCoro::Task<> loadConnectionStatus(std::shared_ptr<RevenueCatAccountSession> account,
                                       QDateTime now);
    // Drops the identifier reads of a grant that no longer exists.
    void forgetAccount();

private:
    using State = RevenueCatReportingState;
    using IDSet = State::IDSet;
    using IDSetMap = State::IDSetMap;
    using MetricMap = State::MetricMap;
    using ProjectMetricMap = State::ProjectMetricMap;
    using RevenueMap = State::RevenueMap;
    using TextMap = State::TextMap;

    // What one run asked for, handed from stage to stage.
    struct Run {
        StripeReportingPeriod period = StripeReportingPeriod::today;
        QString currency;
        QString upper;
        bool force = false;
        // The refresh this one waited behind read the project list a moment ago: that list
        // serves, forced or not.
        bool projectsFresh = false;
        QDateTime now;
        std::uint64_t generation = 0;
        RevenueCatOAuthTokens grant;
        QString selectedID;
        QStringList messages;
        // Revenue the budget held back this minute: the last good figure stays, with no failure.
        IDSet deferredRevenue;
    };
    // How a stage ended: go on, or the run is over (failed, abandoned or nothing to show).
    enum class Next { proceed, stop };

    struct Queued {
        std::shared_ptr<RevenueCatAccountSession> account;
        StripeReportingPeriod period;
        QString currency;
    };
    struct RevenueResult {
        QString projectID;
        std::optional<RevenueCatPeriodRevenue> revenue;
        std::optional<QString> failure;
        bool deferred = false;  // not asked: no slot of the rate budget this minute
    };
    struct IdentifierResult {
        QString projectID;
        std::optional<RevenueCatProjectBillingSubscriptionIDs> record;
        bool succeeded = false;
        // The read stopped where the rate budget ran out; it goes on from here next time.
        std::optional<RevenueCatBillingScan> progress;
        // Each customer's subscriptions as read (a full read: every customer's).
        std::map<QString, RevenueCatProjectBillingSubscriptionIDs> byCustomer;
        // A read of some customers of a known project (RevenueCatSubscriptionBook::dueCustomers()),
        // and those of them deleted since their last read.
        bool touchUp = false;
        std::vector<QString> goneCustomers{};
        // When RevenueCat answered each customer's read, by its clock (ms since 1970).
        std::map<QString, std::int64_t> readAt{};
    };
    const State& state() const;
    // refresh(), and the queued request's run (`projectsFresh`: see Run).
    QCoro::Task<> start(std::shared_ptr<RevenueCatAccountSession> account,
                        StripeReportingPeriod period, QString currency, bool force, QDateTime now,
                        bool projectsFresh);
    // The stages of one refresh, in order; each ends the run when it fails or finds the model
    // gone or disconnected.
    QCoro::Task<> run(std::shared_ptr<BackendClient> backend, Run run);
    // The figures of another period, currency or scope leave; the refresh shows it is loading.
    void begin(StripeReportingPeriod period, const QString& upper, const QString& scopeKey);
    QCoro::Task<Next> connect(std::shared_ptr<BackendClient> backend, Run& run);
    QCoro::Task<Next> loadProjects(Run& run);
    // While the activity load is asking for the project list, the refresh waits for its list
    // rather than asking for the same list beside it.
    QCoro::Task<> awaitActivityProjects(const Run& run);
    QCoro::Task<Next> selectProject(Run& run);
    QCoro::Task<Next> loadMetrics(Run& run);
    QCoro::Task<Next> loadRevenue(Run& run, const IDSet& ids);
    void publishRevenue(Run& run, std::vector<RevenueResult>& results);
    QCoro::Task<Next> loadIdentifiers(const Run& run, const IDSet& ids);
    // Keeps what the reads found. `began`: RevenueCat's time when the reads of some customers of
    // known projects began (RevenueCatSubscriptionBook::takeReads()).
    void publishIdentifiers(const Run& run, const std::vector<QString>& candidates,
                            std::vector<IdentifierResult>& results, std::int64_t began);
    // Takes in the latest listing of each known project of `ids`, settles the re-reads' shares
    // of this minute, and lists the customers of the projects whose own listing is due, a few
    // pages a refresh (RevenueCatSubscriptionBook says which and how many).
    QCoro::Task<Next> relistKnown(const Run& run, const IDSet& ids);
    // A listing was taken in: the customers it no longer names leave the events the activity
    // load saw of them, and the published sets.
    void listingTaken(const QString& projectID, std::uint64_t generation,
                      RevenueCatSubscriptionBook::Taken taken);
    // The present, as the subscription book weighs it.
    RevenueCatSubscriptionBook::Now bookNow() const;
    // The client of the report's customer reads: its lane, its share, the refresh's deadline.
    RevenueCatReportingClient reportLaneClient() const;
    // A full read that has listed nothing yet takes the activity load's complete listing of
    // this cycle, rather than reading the same pages.
    void adoptRecentListings(const IDSet& ids, std::uint64_t generation, const QDateTime& now);
    void complete(Run& run);
    // The selected project's revenue of this run, or the sentence that says why there is none.
    bool publishSelectedRevenue(State& s, Run& run);
    void appendRevenueFailures(QStringList& messages) const;

    QCoro::Task<std::vector<RevenueResult>> runRevenueStage(IDSet ids, StripeReportingPeriod period,
                                                            QString currency, QDateTime now,
                                                            RevenueCatOAuthTokens tokens);
    // `touchUps`: for each of `ids`, the customers to read again, or none for a full read.
    QCoro::Task<std::vector<IdentifierResult>> runIdentifierStage(
        std::vector<QString> ids, std::vector<std::optional<std::vector<QString>>> touchUps,
        RevenueCatOAuthTokens tokens);
    // Reads the grant and settles the connection state alone, for a refresh that the throttle
    // holds back before any refresh of this run has read the grant.
    QCoro::Task<> settleConnection(std::shared_ptr<BackendClient> backend, QDateTime now);
    // Records the failure, publishes its text and, for an unauthorised answer, forgets the grant.
    // `accessToken`: the token RevenueCat refused, when the failure is its answer to one.
    QCoro::Task<> fail(RevenueCatLoadFailure failure, QString accessToken = {});
    void publishConnected();
    void publishNoGrant();
    void end();
    // Every customer's subscriptions are to be read (again).
    bool identifiersDue(const QString& id, const QDateTime& now) const;
    // Marks the projects of `ids` whose identifier read is due and still has to list the
    // customers: their listings are under way for the activity load.
    void expectListings(const IDSet& ids, const QDateTime& now);
    // The listing of `projectID` ended: remembered when it is complete (`listed`), and no
    // longer under way either way.
    void settleListing(const QString& projectID, std::uint64_t generation,
                       const RevenueCatBillingScan* listed);
    // Revenue equal for display to the one shown keeps the shown value, so that a refresh that
    // changed nothing visible announces nothing.
    RevenueMap stabilizedRevenue(const RevenueMap& input) const;
    // The client for one stage of the running refresh: its requests wait for budget slots no
    // later than the refresh's deadline and leave `reserve` slots free.
    RevenueCatReportingClient pacedClient(int reserve) const;
    // The projects whose revenue a refresh reads: every included one and the selection.
    IDSet revenueProjectIDs(const QString& selectedID) const;

    // Per-project tasks: they read nothing of the model and get copies of what they need.
    static QCoro::Task<RevenueResult> revenueTask(RevenueCatReportingClient client,
                                                  std::shared_ptr<RevenueCatRevenueSource> source,
                                                  QString projectID, StripeReportingPeriod period,
                                                  QDateTime now, QString currency,
                                                  RevenueCatOAuthTokens tokens, QTimeZone zone);
    // Told once the customer listing of a read ended: the scan when the listing is complete,
    // none when it failed or the budget held it back.
    using ListingEnded = std::function<void(const QString&, const RevenueCatBillingScan*)>;
    static QCoro::Task<IdentifierResult> identifierTask(
        RevenueCatReportingClient client, QString projectID, RevenueCatOAuthTokens tokens,
        QPointer<ProviderFailureDiagnosticsStore> diagnostics, RevenueCatBillingScan scan,
        ListingEnded listingEnded, bool touchUp);

    RevenueCatReportingModel& model_;
    RevenueCatGrant& grant_;
    RevenueCatReportingClient client_;
    std::shared_ptr<const Clock> clock_;
    RevenueCatMetricLoader& metricLoader_;
    RevenueCatReportCache& reportCache_;
    RevenueCatCustomerListings& listings_;
    // What the running refresh was asked for, and the request waiting behind it.
    std::optional<QString> requestMetricScopeKey_;
    std::optional<StripeReportingPeriod> requestPeriod_;
    std::optional<QString> requestCurrency_;
    std::optional<QString> requestProjectID_;
    std::optional<Queued> queued_;
    // The running refresh read the project list (or took the activity load's).
    bool listedProjects_ = false;
    // The identifier reads still under way and when each project's last one completed, and the
    // running refresh's deadline.
    std::map<QString, RevenueCatBillingScan> identifierScans_;
    std::map<QString, QDateTime> identifiersCompletedAt_;
    QDateTime deadline_;
    // What the report knows of the customers of each project it has read in full.
    RevenueCatSubscriptionBook book_;
};

}  // namespace vk
