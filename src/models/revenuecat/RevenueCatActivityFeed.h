#pragma once

#include <QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QPointer>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "models/revenuecat/RevenueCatAccountSession.h"
#include "models/revenuecat/RevenueCatCustomerListings.h"
#include "models/revenuecat/RevenueCatGrant.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "reporting/ProviderClockEstimate.h"
#include "reporting/PurchaseRefreshOrigin.h"
#include "reporting/PurchaseSoundNotifier.h"
#include "reporting/RevenueCatPurchaseLedger.h"
#include "reporting/RevenueCatReportingState.h"
#include "revenuecat/RevenueCatEventScan.h"
#include "revenuecat/RevenueCatReportingClient.h"
#include "storage/ProviderModePolicy.h"

namespace vk {

class BackendClient;
class RevenueCatReportingModel;

// The RevenueCat activity feed: recent customer events of the selected or included projects, and
// the purchase alerts that automatic loads feed. Part of the RevenueCat model: it lives exactly
// as long as its model, reads its state and publishes through its updates. One load runs at a
// time, with at most one automatic request waiting behind it. A project's customers are more than
// one load may look up within the rate budget: each automatic load goes on where the previous one
// stopped, so every listed customer is looked up once a pass of a few loads. A pass starts from
// the customers the report's subscription read listed in the same cycle when that listing is at
// hand within a second, so a cycle usually reads each customers page once; otherwise it lists for
// itself rather than keep the cycle's purchases from the cycle's alert. Which of the events an
// automatic load finds are new purchases is RevenueCatPurchaseLedger's rule.
class RevenueCatActivityFeed {
public:
    struct Collaborators {
        RevenueCatReportingClient client;
        std::shared_ptr<const Clock> clock;
        // Where the purchase baselines live.
        std::shared_ptr<UserDefaults> preferences;
        // The alert switch and mute lists; without one, alerts count as off.
        std::shared_ptr<UserDefaults> standardDefaults;
        QPointer<PurchaseSoundNotifier> purchaseNotifier;
        ProviderModePolicy modePolicy{false};
    };

    // `providerClock`: the application's estimate of RevenueCat's clock, which the report's reads
    // weigh their times on as well.
    RevenueCatActivityFeed(RevenueCatReportingModel& model, RevenueCatGrant& grant,
                           RevenueCatCustomerListings& listings,
                           ProviderClockEstimate& providerClock, Collaborators collaborators)
        : model_(model),
          grant_(grant),
          listings_(listings),
          with_(std::move(collaborators)),
          ledger_(with_.preferences ? std::make_unique<RevenueCatPurchaseLedger>(with_.preferences)
                                    : nullptr),
          providerClock_(providerClock) {}
    RevenueCatActivityFeed(const RevenueCatActivityFeed&) = delete;
    RevenueCatActivityFeed& operator=(const RevenueCatActivityFeed&) = delete;

    QCoro::Task<> refresh(std::shared_ptr<RevenueCatAccountSession> account, bool force,
                          PurchaseRefreshOrigin origin, QDateTime now);

private:
    using State = RevenueCatReportingState;
    using IDSet = State::IDSet;
    using TextMap = State::TextMap;

    // One load, handed from stage to stage.
    struct Load {
        bool automatic = false;
        QDateTime now;
        QDate today;
        std::uint64_t generation = 0;
        QString accessToken;
        // Paced to the load's allowance; set once the grant is read.
        std::optional<RevenueCatReportingClient> client;
        // The projects shown in the feed, and those only read for purchase alerts as well.
        IDSet feedSet;
        std::vector<RevenueCatProject> loadList;
    };
    // What the projects' reads gathered.
    struct Gathered {
        std::vector<RevenueCatCustomerEvent> collected;
        QStringList failedNames;
        QStringList unavailableNames;
        TextMap names;
        long long examined = 0;
        long long successful = 0;
        long long failedLookups = 0;
    };
    enum class Next { proceed, stop };

    struct Queued {
        std::shared_ptr<RevenueCatAccountSession> account;
        bool force = false;
    };

    // How far the automatic loads have looked at one project's customers, and what they found.
    struct ProjectScan {
        RevenueCatEventScan scan;
        // The newest events of the customers looked up lately (at most 200, newest first): the
        // project's part of the feed while a pass is under way.
        std::vector<RevenueCatCustomerEvent> recent;
        // When this run's first automatic look at the project was answered, on RevenueCat's
        // clock (ms since 1970): what a customer never looked at before did until then is old to
        // the purchase alerts.
        std::optional<std::int64_t> firstLookAt;
        // When that was on the monotonic clock, and whether enough Dates were known then to tell
        // a wrong one (until they are, the first look is judged again at every hand-over).
        std::int64_t firstLookElapsed = 0;
        bool firstLookSettled = false;
    };

    QCoro::Task<> run(std::shared_ptr<BackendClient> backend, Load load);
    QCoro::Task<Next> connect(std::shared_ptr<BackendClient> backend, Load& load);
    QCoro::Task<Next> loadProjects(Load& load);
    // While the report is listing the projects, the load waits for its list rather than asking
    // for the same list beside it. A report that took the list this load read (`listedHere`; it
    // waited for it) is waited for until it has said which customers it lists, so that the
    // load's pass starts from that listing rather than reading the same pages beside it.
    QCoro::Task<> awaitReportProjects(const Load& load, bool listedHere = false);
    // Waits while `waiting` holds and the report of this cycle runs, waking at each of the
    // model's changes.
    QCoro::Task<> awaitReport(const Load& load, std::function<bool()> waiting);
    // A project's scan about to start a pass starts it from the customers the report listed in
    // this cycle, waiting for the report's listing while it is under way, until it ends; when
    // the report has no listing to give (it failed), the scan lists them itself.
    QCoro::Task<RevenueCatEventScan> passFromReport(const Load& load, const QString& projectID,
                                                    RevenueCatEventScan scan);
    // The customer-information requests a window may hold for the activity load: a quarter of
    // the domain's limit while the report reads every customer's subscriptions, all but the
    // report's share of re-reads otherwise.
    int customerShare() const;
    // The selected project, or every included one, and the projects read for alerts alone.
    QCoro::Task<Next> chooseProjects(Load& load);
    // One project's events; Next::stop when the load is over (abandoned or unauthorised).
    QCoro::Task<Next> readProject(const Load& load, const RevenueCatProject& project,
                                  Gathered& gathered);
    // Whether the project's events were found missing today (then named unavailable in the
    // feed and not asked again until tomorrow); an older finding is dropped.
    bool eventsMissingToday(const Load& load, const RevenueCatProject& project, Gathered& gathered);
    // A customer listing this load read afresh, offered to the report's reads of the cycle.
    void shareListing(const Load& load, const QString& projectID, const RevenueCatEventScan& scan);
    void keepShownEvents(const QString& projectID, Gathered& gathered) const;
    // Keeps what one step of the project's scan found; an automatic load moves the scan on.
    RevenueCatCustomerEventFetchResult keepStep(const Load& load, const QString& projectID,
                                                const RevenueCatEventScanStep& step);
    // `looked`: what this load's lookups found; `shown`: the project's part of the feed.
    void takeEvents(const Load& load, const RevenueCatProject& project,
                    const RevenueCatCustomerEventFetchResult& shown,
                    const RevenueCatEventScanStep& looked, Gathered& gathered);
    // Hands lookups of an automatic load's step to the purchase notifier, through the project's
    // purchase ledger: while the step goes on, and what is left at its end. The report hears
    // which customers' events it saw.
    void announce(const Load& load, const RevenueCatProject& project,
                  const std::vector<RevenueCatCustomerLook>& raw);
    // The moments the ledger weighs `looks` by; sets aside the Dates that are far from the others.
    RevenueCatPurchaseLedger::Moments timeLooks(ProjectScan& held,
                                                std::vector<RevenueCatCustomerLook>& looks);
    std::int64_t runFirstLook(ProjectScan& held, std::int64_t handedAt, std::int64_t elapsed) const;
    // The events as the feed and the alerts take them: sandbox ones only when test data is shown,
    // each tagged with its project.
    std::vector<RevenueCatCustomerEvent> relabelled(
        const RevenueCatProject& project, const std::vector<RevenueCatCustomerEvent>& raw) const;
    void publish(const Load& load, Gathered gathered);
    static std::optional<QString> message(const Gathered& gathered, std::size_t shown);
    // A failed load; `accessToken` is the token an unauthorised answer refused.
    QCoro::Task<> fail(RevenueCatLoadFailure failure, QString accessToken = {});
    void end();

    // The text for projects whose events RevenueCat does not give.
    static QString unavailableText(const QStringList& names);

    RevenueCatReportingModel& model_;
    RevenueCatGrant& grant_;
    RevenueCatCustomerListings& listings_;
    Collaborators with_;
    std::optional<Queued> queued_;
    // Projects whose events path answered 404, and the calendar day it did: not asked again
    // before the next day.
    std::map<QString, QDate> eventsMissingOn_;
    // Per project, how far the automatic loads have come, for the grant of `scansGeneration_`.
    std::map<QString, ProjectScan> scans_;
    std::uint64_t scansGeneration_ = 0;
    // What the purchase alerts have been through, kept in the preferences.
    std::unique_ptr<RevenueCatPurchaseLedger> ledger_;
    // RevenueCat's clock as its answers' Dates show it (the model's, shared with the report):
    // times a look whose answer carried no Date, or one far from the others. Nothing until an
    // answer carried one.
    ProviderClockEstimate& providerClock_;
    bool undatedAnswerSaid_ = false;
    bool strayDateSaid_ = false;
};

}  // namespace vk
