#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "models/revenuecat/RevenueCatAccountSession.h"
#include "models/revenuecat/RevenueCatReportingModel.h"
#include "reporting/ProviderFailureDiagnosticsStore.h"
#include "revenuecat/RevenueCatBillingScan.h"
#include "revenuecat/RevenueCatOAuthTokens.h"
#include "revenuecat/RevenueCatPeriodRevenue.h"
#include "revenuecat/RevenueCatProjectBillingSubscriptionIDs.h"
#include "revenuecat/RevenueCatReportingClient.h"
#include "stripe/StripeReportingPeriod.h"

namespace vk {

class RevenueCatRevenueSource;

// The refresh of the RevenueCat report: tokens, projects and selection, the metric stage
// (RevenueCatMetricLoader), the revenue of every included project, the Stripe subscription
// identifiers they report, completion and the error path. One refresh runs at a time; the latest
// request that differs from the running one waits behind it. Every request of a refresh waits for
// its rate-budget slot no later than the refresh's deadline. Part of the RevenueCat model: it
// lives exactly as long as its model and publishes through the model's own batched writes.
class RevenueCatRefreshRun {
public:
    using LoadFailure = RevenueCatReportingModel::LoadFailure;

    explicit RevenueCatRefreshRun(RevenueCatReportingModel& model) : model_(model) {}
    RevenueCatRefreshRun(const RevenueCatRefreshRun&) = delete;
    RevenueCatRefreshRun& operator=(const RevenueCatRefreshRun&) = delete;

    // Returns when the refresh ended, or at once when it was dropped, skipped or queued.
    QCoro::Task<> refresh(std::shared_ptr<RevenueCatAccountSession> account,
                          StripeReportingPeriod period, QString currency, bool force,
                          QDateTime now);
    // Stored tokens usable at `now`: renewed through the backend when there is a client, read
    // from the keychain (and used only when they outlive now + 120 s) when there is none. The
    // activity feed reads its tokens the same way.
    QCoro::Task<std::expected<std::optional<RevenueCatOAuthTokens>, LoadFailure>> loadTokens(
        std::shared_ptr<BackendClient> backend, QDateTime now);
    // The client for one stage of the running refresh: its requests wait for budget slots no
    // later than `deadline` (the refresh's own when none) and leave `reserve` slots free.
    RevenueCatReportingClient pacedClient(int reserve,
                                          std::optional<QDateTime> deadline = std::nullopt) const;
    // The projects whose revenue a refresh reads: every included one and the selection. The
    // metric stage keeps a chart-domain slot free for each.
    RevenueCatReportingModel::IDSet revenueProjectIDs(const QString& selectedID) const;
    // The running refresh's deadline; none before the first refresh has its tokens.
    const std::optional<QDateTime>& deadline() const { return deadline_; }
    // Drops the identifier reads of a grant that no longer exists.
    void forgetAccount();

private:
    using Batch = RevenueCatReportingModel::Batch;
    using IDSet = RevenueCatReportingModel::IDSet;
    using IDSetMap = RevenueCatReportingModel::IDSetMap;
    using MetricMap = RevenueCatReportingModel::MetricMap;
    using ProjectMetricMap = RevenueCatReportingModel::ProjectMetricMap;
    using RevenueMap = RevenueCatReportingModel::RevenueMap;
    using TextMap = RevenueCatReportingModel::TextMap;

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
    };

    QCoro::Task<> run(std::shared_ptr<BackendClient> backend, StripeReportingPeriod period,
                      QString currency, bool force, QDateTime now, std::uint64_t generation);
    QCoro::Task<std::vector<RevenueResult>> runRevenueStage(IDSet ids, StripeReportingPeriod period,
                                                            QString currency, QDateTime now,
                                                            RevenueCatOAuthTokens tokens);
    QCoro::Task<std::vector<IdentifierResult>> runIdentifierStage(std::vector<QString> ids,
                                                                  RevenueCatOAuthTokens tokens);
    // Reads the grant and settles the connection state alone, for a refresh that the throttle
    // holds back before any refresh of this run has read the grant.
    QCoro::Task<> settleConnection(std::shared_ptr<BackendClient> backend, QDateTime now);
    // Records the failure, publishes its text and, for an unauthorised answer, forgets the grant.
    QCoro::Task<> fail(LoadFailure failure);
    void end();
    bool identifiersDue(const QString& id, const QDateTime& now) const;
    // Revenue equal for display to the one shown keeps the shown value, so that a refresh that
    // changed nothing visible announces nothing.
    RevenueMap stabilizedRevenue(const RevenueMap& input) const;

    // Per-project tasks: they read nothing of the model and get copies of what they need.
    static QCoro::Task<RevenueResult> revenueTask(RevenueCatReportingClient client,
                                                  std::shared_ptr<RevenueCatRevenueSource> source,
                                                  QString projectID, StripeReportingPeriod period,
                                                  QDateTime now, QString currency,
                                                  RevenueCatOAuthTokens tokens, QTimeZone zone);
    static QCoro::Task<IdentifierResult> identifierTask(
        RevenueCatReportingClient client, QString projectID, RevenueCatOAuthTokens tokens,
        QPointer<ProviderFailureDiagnosticsStore> diagnostics, RevenueCatBillingScan scan);

    RevenueCatReportingModel& model_;
    // What the running refresh was asked for, and the request waiting behind it.
    std::optional<QString> requestMetricScopeKey_;
    std::optional<StripeReportingPeriod> requestPeriod_;
    std::optional<QString> requestCurrency_;
    std::optional<QString> requestProjectID_;
    std::optional<Queued> queued_;
    // The identifier reads still under way and when each project's last one completed, and the
    // running refresh's deadline.
    std::map<QString, RevenueCatBillingScan> identifierScans_;
    std::map<QString, QDateTime> identifiersCompletedAt_;
    std::optional<QDateTime> deadline_;
};

}  // namespace vk
