#pragma once

#include "models/stripe/StripeModelCore.h"

#include "storage/EncryptedReportingArchive.h"

#include <QFuture>
#include <QString>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace vk {

// What a cached report puts back on screen, already in the state's own types.
struct StripeRestoredReport;

// The offline copy of the Stripe report: one encrypted record per account and tray period. It
// puts the record of the shown account and period on screen, writes the shown figures back after
// a run, and removes an account's records once its data must not outlive it. Without an archive
// nothing is restored or saved. The model owns it; it lives exactly as long as the model.
//
// A report can run to megabytes: reading, decoding and converting it (and, on the way back,
// converting and sealing it) all happen on the keychain worker. The main thread only moves the
// finished values into the state, or takes the state's shared lists (pointers, not sales) for a
// save.
class StripeReportCache final {
public:
    using Transactions = StripeDashboardState::Transactions;

    StripeReportCache(StripeModelCore& core, std::optional<EncryptedReportingArchive> archive);

    // The archive record key of an account for the current tray period.
    QString archiveKey(const QString& accountID) const;
    // Stores every cached Stripe record again in the current encoding, on the keychain worker;
    // nothing without an archive. A failed tidy-up leaves the records as they are.
    void tidySubscriptionIdentifiers() const;
    // The same tidy-up, owed until the refresh that follows has ended (tidyIfOwed()) and run at
    // the latest once `ceiling` has passed.
    void tidySubscriptionIdentifiersAfterRefresh(std::chrono::milliseconds ceiling);
    // Runs the tidy-up when it is still owed; a refresh calls it as it ends.
    void tidyIfOwed();
    // A record being read on the keychain worker before it is known to be wanted.
    struct ReadAhead {
        QString accountID;
        StripeReportingPeriod period = StripeReportingPeriod::thisMonth;
        QFuture<std::shared_ptr<StripeRestoredReport>> loaded;
    };
    // Starts reading the record of `accountID` for the current tray period, behind the work
    // already queued on the keychain worker; nothing without an archive.
    std::optional<ReadAhead> readAhead(const QString& accountID) const;
    // The small record of the tray's figures kept beside that report, read the same way.
    struct FiguresAhead {
        QString accountID;
        StripeReportingPeriod period = StripeReportingPeriod::thisMonth;
        QFuture<std::optional<StripeDashboardState::SavedSalesFigures>> loaded;
    };
    // Queue it before readAhead() of the same account: it is read, opened and decoded in a
    // fraction of the report's time, so the tray's figure can go up while the report is read.
    std::optional<FiguresAhead> readFiguresAhead(const QString& accountID) const;
    // Puts the figures read ahead on screen when they still belong to the shown account and
    // period and the report itself is not in yet; says whether it did.
    bool showFiguresAhead(const FiguresAhead& ahead,
                          std::optional<StripeDashboardState::SavedSalesFigures> figures);
    // Finishes once the record (if any is still wanted) is on screen. A record read ahead for the
    // same account and period is used instead of reading it again.
    QFuture<void> restoreCachedReport(const std::optional<QString>& accountID,
                                      std::optional<ReadAhead> ahead = std::nullopt);
    // keepExisting: only when no copy is stored yet (a report without the shown sales must not
    // replace one that has them).
    void persistCachedReport(bool keepExisting = false);
    // The archived reports and the sales held for an account, once its data must not outlive it.
    void deleteAccountReports(const QString& accountID);

private:
    // Reads, opens and converts the account's record for the current tray period on the worker.
    QFuture<std::shared_ptr<StripeRestoredReport>> startLoading(const QString& accountID) const;
    std::map<QString, SharedTransactions> salesKnownForShownPeriod() const;
    void deleteCachedReports(const QString& accountID);

    StripeModelCore& core_;
    std::optional<EncryptedReportingArchive> reportingArchive_;
    // Counts restores of the archived report; only the latest one is applied.
    std::uint64_t restoreTicket_ = 0;
    bool tidyOwed_ = false;
};

}  // namespace vk
