#pragma once

#include "models/stripe/StripeModelCore.h"

#include "reporting/PurchaseRefreshOrigin.h"
#include "reporting/PurchaseSoundNotifier.h"
#include "stripe/StripeReportingPeriod.h"
#include "stripe/StripeSandboxClient.h"

#include <QDateTime>
#include <QString>

#include <QCoroTask>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace vk {

class StripeIncludedSalesLoader;
class StripeReportCache;

// The refresh of the selected account, and the payment page load that holds the same busy flag.
// One piece of work holds isLoading at a time; what is asked for meanwhile is dropped when the
// work already loads it, or folded into one follow-up run that starts as the work ends. The model
// owns it; it lives exactly as long as the model.
class StripeRefreshRun final {
public:
    StripeRefreshRun(StripeModelCore& core, StripeIncludedSalesLoader& salesLoader,
                     StripeReportCache& reportCache);

    // Reloads the selected account, or settles the request against the work under way.
    QCoro::Task<> refresh(PurchaseRefreshOrigin origin);
    QCoro::Task<> loadMorePayments();
    // A refresh of its own on the main thread, started once control is back in the event loop.
    void startRefreshLater(PurchaseRefreshOrigin origin);
    // While work holds isLoading, a run is owed once it ends: the work may have chosen what to
    // load before the change that asks for this.
    void queueFollowUpIfBusy();
    bool isFollowUpOwed() const { return refreshQueued_; }
    PurchaseRefreshOrigin followUpOrigin() const { return queuedRefreshOrigin_; }
    // A run holds isLoading, or one asked for with startRefreshLater has not begun yet.
    bool isUnderWay() const;
    // The model's time when the last run ended, whatever it found.
    const std::optional<QDateTime>& lastEnded() const { return lastEnded_; }
    std::uint64_t runsStarted() const { return runsStarted_; }
    // A run is under way, or the last one ended less than `seconds` ago: another one now would
    // read the same figures again.
    bool readRecently(qint64 seconds) const;

private:
    // What one refresh run is for: the account it reads, the period it loads and the key
    // generation of that account when its key was read. Its figures reach the shown fields and
    // the cache only while all three are still what the model shows.
    struct RunTarget {
        QString accountID;
        StripeReportingPeriod period;
        std::uint64_t keyGeneration = 0;
    };
    // The stages that can fail, in the order their failures are shown.
    enum class Stage : std::size_t {
        profile,
        balance,
        recentActivity,
        payments,
        subscriptions,
        periodSales,
        count,
    };
    // A run under way: its target, its client and the failures met so far. The stages run side
    // by side, so each keeps its own failures: the one shown is the first in stage order, not
    // the first to arrive. Keyring work that no request depends on (the balance history) goes on
    // beside the requests; the run waits for it before it ends and saves its report.
    struct Failure {
        QString text;
        // Set when the failure passes by itself: Stripe not reached at all (offline, no name
        // lookup, refused, timed out), rate limited, or failing on its side.
        std::optional<StripeSandboxError> transient;
    };
    struct Run {
        RunTarget target;
        StripeSandboxClient client;
        PurchaseRefreshOrigin origin;
        std::array<std::vector<Failure>, static_cast<std::size_t>(Stage::count)> failures;
        std::vector<QCoro::Task<>> besideRequests;
        // Stripe could not be reached for the shown account's period sales, and the ones on
        // screen (still of this period's window) were kept.
        bool selectedSalesKept = false;
        // The same for one or more of the other included accounts: why the first was kept.
        std::optional<StripeSandboxError> includedSalesKept;

        void fail(Stage stage, QString text, std::optional<StripeSandboxError> error = {}) {
            if (error && !isTransientStripeError(*error)) {
                error.reset();
            }
            failures[static_cast<std::size_t>(stage)].push_back({std::move(text), error});
        }
        // Why saved sales were kept: the first transient failure in stage order, else the
        // included accounts' one.
        StripeSandboxError savedDataCause() const;
        // The first failure in stage order. While saved figures stay on screen, a failure that
        // passes by itself is no news: the first failure that does not, else the saved-data line
        // with its cause.
        std::optional<QString> shownFailure(bool keptSavedSales) const;
    };

    // Returns whether the request was settled against the work under way.
    bool settleAgainstBusyWork(PurchaseRefreshOrigin origin);
    QCoro::Task<> performRun(PurchaseRefreshOrigin origin);
    // The selected account's key and client; absent (with the reason shown) when there is none.
    QCoro::Task<std::optional<Run>> startRun(PurchaseRefreshOrigin origin);
    // One stage per endpoint, in stage order; the run starts them all together. readProfiles and
    // readSubscriptionsAndSales chain the stages that need what another one reads.
    QCoro::Task<> readProfile(Run& run);
    // readProfile, then readRestoredProfiles: both write the registry, one after the other.
    QCoro::Task<> readProfiles(Run& run);
    QCoro::Task<> readBalance(Run& run);
    QCoro::Task<> readRecentActivity(Run& run);
    QCoro::Task<> readPayments(Run& run);
    QCoro::Task<> readSubscriptions(Run& run);
    // True when the period's sales are on screen for the run: read now, or (Stripe out of
    // reach) kept from an earlier read of the same window.
    QCoro::Task<bool> readPeriodSales(Run& run);
    // Whether the shown account's period sales on screen may stay through a failure to reach
    // Stripe: they are of the run's period and its window has not turned since they were read.
    bool canKeepShownSales(const RunTarget& target) const;
    // readSubscriptions and readPeriodSales side by side, then the included accounts' sales once
    // the period sales are in (and the subscriptions too when the run has no sales of its own);
    // true when the period sales were read and kept.
    QCoro::Task<bool> readSubscriptionsAndSales(Run& run);
    QCoro::Task<> readComparison(Run& run);
    // Records the balance in the account's history (a keyring write) and shows the history.
    QCoro::Task<> recordBalanceHistory(RunTarget target, StripeBalanceResponse balance);
    void chooseLoadedCurrency();
    // Puts the name the account has at Stripe into the registry entry; false when the registry
    // could not be written (the name shows until the application quits).
    QCoro::Task<bool> applyProfileName(QString accountID, QString name);
    // Reads the profile of every account brought back from its key item whose name is not known
    // yet; one that cannot be read now is tried again on the next refresh.
    QCoro::Task<> readRestoredProfiles();
    // Holds the purchase notifier's deliveries for an automatic run's payments; nothing without
    // a notifier.
    PurchaseSoundNotifier::CycleHold holdForPayments() const;
    // Ends whatever holds isLoading (a refresh run or a payment page load) and starts the owed
    // follow-up run, with its origin.
    void finishRun();
    void setLoading(bool loading);
    bool targetStillShown(const RunTarget& target) const;
    bool keyStillCurrent(const RunTarget& target) const;
    // The payment page after `cursor` for the selected account, appended while its list still
    // ends there.
    QCoro::Task<> loadPaymentPage(QString accountID, QString cursor, std::uint64_t generation);

    StripeModelCore& core_;
    StripeIncludedSalesLoader& salesLoader_;
    StripeReportCache& reportCache_;
    bool refreshQueued_ = false;
    PurchaseRefreshOrigin queuedRefreshOrigin_ = PurchaseRefreshOrigin::manual;
    // The account (and, once fixed, the period) that the work holding isLoading is for.
    std::optional<QString> busyAccountID_;
    std::optional<StripeReportingPeriod> busyPeriod_;
    // The key generation of busyAccountID_ that the busy work read its key under.
    std::optional<std::uint64_t> busyKeyGeneration_;
    // Runs asked for with startRefreshLater whose turn has not come yet.
    int laterRuns_ = 0;
    std::uint64_t runsStarted_ = 0;
    // One purchase alert per refresh cycle, whichever provider answers first: an alert waits
    // (within the notifier's bound) while the automatic run under way has not handed over its
    // payments yet, or while an automatic run is owed and has not started.
    PurchaseSoundNotifier::CycleHold paymentsHold_;
    PurchaseSoundNotifier::CycleHold owedPaymentsHold_;
    std::optional<QDateTime> lastEnded_;
};

}  // namespace vk
