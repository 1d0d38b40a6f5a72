#include "models/stripe/StripeReportCache.h"

#include "platform/FutureContinuation.h"
#include "platform/StringCatalog.h"
#include "reporting/StripeDashboardFigures.h"
#include "storage/CachedStripeReport.h"
#include "storage/CachedStripeTrayFigures.h"

#include <QFileInfo>
#include <QTimer>

#include <memory>
#include <utility>

namespace vk {

namespace {

using Transactions = StripeDashboardState::Transactions;

// The record of one account and tray period.
QString recordKey(const QString& accountID, StripeReportingPeriod period) {
    return QStringLiteral("stripe.account.") + accountID + QLatin1Char('.') + rawValue(period);
}

// The tray's figures of the same report, kept apart so they read without the report's sales.
QString figuresKey(const QString& accountID, StripeReportingPeriod period) {
    return QStringLiteral("stripe.trayFigures.") + accountID + QLatin1Char('.') + rawValue(period);
}

}  // namespace

struct StripeRestoredReport {
    StripeBalanceResponse balance;
    std::vector<StripeBalanceSnapshot> balanceHistory;
    SharedTransactions transactions;
    std::vector<StripePaymentIntent> paymentIntents;
    bool hasMore = false;
    bool paymentHasMore = false;
    std::map<QString, SharedTransactions> salesByAccount;
    // The shown account's entry of salesByAccount, shared with it.
    SharedTransactions ownSales;
    SharedTransactions comparison;
    std::optional<StripeReportingPeriod> comparisonPeriod;
    std::optional<StripeSubscriptionMetrics> subscriptionMetrics;
    std::map<QString, StripeSubscriptionMetrics> metricsByAccount;
    StripeReportingPeriod period = StripeReportingPeriod::thisMonth;
    QDateTime lastUpdated;
    bool wasPartial = false;
};

namespace {

using RestoredReport = StripeRestoredReport;

// Runs on the worker: absent when there is no usable record.
std::shared_ptr<RestoredReport> convert(CachedStripeReport report, const QString& accountID) {
    const std::optional<StripeReportingPeriod> period =
        stripeReportingPeriodFromRawValue(report.reportingPeriod);
    if ((report.schemaVersion != 1 && report.schemaVersion != 2) || !period) {
        return nullptr;
    }
    auto restored = std::make_shared<RestoredReport>();
    restored->balance = StripeBalanceResponse{report.livemode, std::move(report.available),
                                              std::move(report.pending)};
    restored->balanceHistory = std::move(report.balanceHistory);
    restored->transactions = report.transactionModels();
    restored->paymentIntents = report.paymentModels();
    restored->hasMore = report.hasMore;
    restored->paymentHasMore = report.paymentHasMore;
    for (auto& [id, sales] : report.salesModelsByAccount()) {
        restored->salesByAccount.emplace(id, std::move(sales));
    }
    if (const auto own = restored->salesByAccount.find(accountID);
        own != restored->salesByAccount.end()) {
        restored->ownSales = own->second;
    }
    restored->comparison = report.comparisonModels();
    restored->comparisonPeriod = report.comparisonPeriod
                                     ? stripeReportingPeriodFromRawValue(*report.comparisonPeriod)
                                     : std::nullopt;
    restored->subscriptionMetrics =
        report.subscriptionMetrics ? report.subscriptionMetrics->model() : std::nullopt;
    for (const auto& [id, cached] : report.subscriptionMetricsByAccountID) {
        if (std::optional<StripeSubscriptionMetrics> model = cached.model()) {
            restored->metricsByAccount.emplace(id, std::move(*model));
        }
    }
    restored->period = *period;
    restored->lastUpdated = report.lastUpdated;
    restored->wasPartial = report.wasPartial;
    return restored;
}

// Moves a restored report into the state; the lists it replaces go to `replaced`.
void apply(RestoredReport& report, StripeDashboardState& s, RestoredReport& replaced) {
    s.balance = std::move(report.balance);
    s.balanceHistory = std::move(report.balanceHistory);
    replaced.transactions = std::exchange(s.transactions, std::move(report.transactions));
    replaced.paymentIntents = std::exchange(s.paymentIntents, std::move(report.paymentIntents));
    s.hasMore = report.hasMore;
    s.paymentHasMore = report.paymentHasMore;
    replaced.salesByAccount =
        std::exchange(s.reportingTransactionsByAccount, std::move(report.salesByAccount));
    replaced.ownSales = std::exchange(s.reportingTransactions, std::move(report.ownSales));
    replaced.comparison =
        std::exchange(s.reportingComparisonTransactions, std::move(report.comparison));
    s.loadedReportingComparisonPeriod = report.comparisonPeriod;
    s.subscriptionMetrics = std::move(report.subscriptionMetrics);
    s.subscriptionMetricsByAccountID = std::move(report.metricsByAccount);
    s.loadedReportingPeriod = report.period;
    s.includedSalesLoadedPeriod = report.period;
    s.lastUpdated = report.lastUpdated;
    s.showingSavedReport = true;
    s.savedDataCause = StripeSandboxError::network;
    s.savedSalesFigures.reset();
    s.message = report.wasPartial ? StripeDashboardFigures::savedPartialDataText()
                                  : StripeDashboardFigures::savedDataText();
}

// Puts a restored report on screen. With tens of thousands of sales, freeing the lists it
// replaces takes longer than a frame, and their last holder is usually the state: they are let go
// on the worker, behind whatever it is doing.
void applyRestored(StripeModelCore& core, RestoredReport& report) {
    auto replaced = std::make_shared<RestoredReport>();
    core.update([&report, &replaced](StripeDashboardState& s) { apply(report, s, *replaced); });
    QFuture<bool> released = core.worker().start([replaced = std::move(replaced)]() mutable {
        replaced.reset();
        return true;
    });
    Q_UNUSED(released);
}

}  // namespace

StripeReportCache::StripeReportCache(StripeModelCore& core,
                                     std::optional<EncryptedReportingArchive> archive)
    : core_(core), reportingArchive_(std::move(archive)) {}

QString StripeReportCache::archiveKey(const QString& accountID) const {
    return recordKey(accountID, core_.state().menuBarPeriod);
}

void StripeReportCache::tidySubscriptionIdentifiers() const {
    if (!reportingArchive_) {
        return;
    }
    const EncryptedReportingArchive archive = *reportingArchive_;
    // It reads the archive key, so it waits its turn at the keyring with the rest.
    QFuture<bool> tidied = core_.worker().start([archive] {
        return archive.sanitizeCachedStripeSubscriptionIdentifiers<CachedStripeReport>()
            .has_value();
    });
    Q_UNUSED(tidied);
}

void StripeReportCache::tidySubscriptionIdentifiersAfterRefresh(std::chrono::milliseconds ceiling) {
    if (!reportingArchive_ || std::exchange(tidyOwed_, true)) {
        return;
    }
    // The cache lives as long as the model, the timer's context.
    QTimer::singleShot(ceiling, core_.context(), [this] { tidyIfOwed(); });
}

void StripeReportCache::tidyIfOwed() {
    if (std::exchange(tidyOwed_, false)) {
        tidySubscriptionIdentifiers();
    }
}

// The record is read, opened and converted on the keychain worker (opening needs the archive key
// from the keyring); the main thread only moves the result in. A run started after this call
// reads its key on the same worker, so the record is on screen before anything that run fetches.
QFuture<std::shared_ptr<RestoredReport>> StripeReportCache::startLoading(
    const QString& accountID) const {
    const EncryptedReportingArchive archive = *reportingArchive_;
    return core_.worker().start([archive, key = archiveKey(accountID),
                                 id = accountID]() -> std::shared_ptr<RestoredReport> {
        auto record = archive.load<CachedStripeReport>(key);
        if (!record || !*record) {
            return nullptr;
        }
        return convert(std::move(**record), id);
    });
}

std::optional<StripeReportCache::FiguresAhead> StripeReportCache::readFiguresAhead(
    const QString& accountID) const {
    if (!reportingArchive_) {
        return std::nullopt;
    }
    const StripeReportingPeriod period = core_.state().menuBarPeriod;
    const EncryptedReportingArchive archive = *reportingArchive_;
    QFuture<std::optional<StripeDashboardState::SavedSalesFigures>> loaded =
        core_.worker().start([archive, key = figuresKey(accountID, period),
                              period]() -> std::optional<StripeDashboardState::SavedSalesFigures> {
            // A record that cannot be read or opened is set aside by the archive; either way
            // the report read next gives the figure.
            auto record = archive.load<CachedStripeTrayFigures>(key);
            if (!record || !*record) {
                return std::nullopt;
            }
            const CachedStripeTrayFigures& figures = **record;
            if (stripeReportingPeriodFromRawValue(figures.reportingPeriod) != period) {
                return std::nullopt;
            }
            StripeDashboardState::SavedSalesFigures saved;
            saved.period = period;
            saved.lastUpdated = figures.lastUpdated;
            for (const auto& [id, sales] : figures.salesByAccount) {
                saved.summaries.emplace(id, CachedStripeTrayFigures::summaryOf(sales));
            }
            return saved;
        });
    return FiguresAhead{accountID, period, std::move(loaded)};
}

bool StripeReportCache::showFiguresAhead(
    const FiguresAhead& ahead, std::optional<StripeDashboardState::SavedSalesFigures> figures) {
    const StripeDashboardState& s = core_.state();
    if (!figures || s.selectedAccountID != ahead.accountID || s.menuBarPeriod != ahead.period ||
        s.loadedReportingPeriod == ahead.period || s.includedSalesLoadedPeriod == ahead.period) {
        return false;
    }
    core_.update(
        [&figures](StripeDashboardState& state) { state.savedSalesFigures = std::move(figures); });
    return true;
}

std::optional<StripeReportCache::ReadAhead> StripeReportCache::readAhead(
    const QString& accountID) const {
    if (!reportingArchive_) {
        return std::nullopt;
    }
    return ReadAhead{accountID, core_.state().menuBarPeriod, startLoading(accountID)};
}

QFuture<void> StripeReportCache::restoreCachedReport(const std::optional<QString>& accountID,
                                                     std::optional<ReadAhead> ahead) {
    if (!reportingArchive_ || !accountID) {
        return QtFuture::makeReadyFuture();
    }
    const QString& id = *accountID;
    const StripeReportingPeriod period = core_.state().menuBarPeriod;
    const std::uint64_t ticket = ++restoreTicket_;
    QFuture<std::shared_ptr<RestoredReport>> loaded =
        ahead && ahead->accountID == id && ahead->period == period ? std::move(ahead->loaded)
                                                                   : startLoading(id);
    // The model as context: the record is dropped when the model is gone by the time it arrives.
    return whenFinished(std::move(loaded), core_.context(),
                        [this, id, period, ticket](std::shared_ptr<RestoredReport> report) {
                            // By now the user may have chosen another account or period, or
                            // asked again.
                            const StripeDashboardState& s = core_.state();
                            if (ticket != restoreTicket_) {
                                return;
                            }
                            if (report && s.selectedAccountID == id && s.menuBarPeriod == period) {
                                applyRestored(core_, *report);
                                return;
                            }
                            // The figures read ahead stood in for this report: once it is found
                            // unusable (or no longer wanted) they must not outlive it.
                            core_.update([](StripeDashboardState& state) {
                                if (!state.savedSalesFigures) {
                                    return false;
                                }
                                state.savedSalesFigures.reset();
                                return true;
                            });
                        });
}

// The period sales that are known to belong to the shown period. The record does not keep the
// failures, so an entry left from an earlier run (another period, or an account whose sales
// failed this time) would come back as a current figure; such entries stay out and the restored
// totals are absent instead.
std::map<QString, SharedTransactions> StripeReportCache::salesKnownForShownPeriod() const {
    const StripeDashboardState& s = core_.state();
    QSet<QString> included;
    for (const StripeConnectedAccount& account :
         StripeDashboardFigures::includedReportingAccounts(s)) {
        included.insert(account.id);
    }
    std::map<QString, SharedTransactions> known;
    for (const auto& [accountID, sales] : s.reportingTransactionsByAccount) {
        if (s.accountSalesFailures.contains(accountID)) {
            continue;
        }
        const bool selectedLoaded =
            s.selectedAccountID == accountID && s.loadedReportingPeriod == s.menuBarPeriod;
        const bool includedLoaded =
            s.includedSalesLoadedPeriod == s.menuBarPeriod && included.contains(accountID);
        if (selectedLoaded || includedLoaded) {
            known.emplace(accountID, sales);
        }
    }
    return known;
}

// The sales lists are taken as the state shares them, so nothing here copies a sale; converting,
// encoding and sealing run on the worker, in save order.
void StripeReportCache::persistCachedReport(bool keepExisting) {
    const StripeDashboardState& s = core_.state();
    if (!reportingArchive_ || !s.selectedAccountID) {
        return;
    }
    CachedStripeReport::Source source;
    source.balance = s.balance;
    source.balanceHistory = s.balanceHistory;
    source.transactions = s.transactions;
    source.paymentIntents = s.paymentIntents;
    source.reportingTransactionsByAccount = salesKnownForShownPeriod();
    source.reportingComparisonTransactions = s.reportingComparisonTransactions;
    source.subscriptionMetrics = s.subscriptionMetrics;
    source.subscriptionMetricsByAccountID = s.subscriptionMetricsByAccountID;
    source.menuBarPeriod = s.menuBarPeriod;
    source.loadedReportingComparisonPeriod = s.loadedReportingComparisonPeriod;
    source.hasMore = s.hasMore;
    source.paymentHasMore = s.paymentHasMore;
    source.message = s.message;
    source.reportingMessage = s.reportingMessage;
    source.reportingComparisonMessage = s.reportingComparisonMessage;
    source.subscriptionMetricsMessage = s.subscriptionMetricsMessage;
    source.accountSalesFailures = s.accountSalesFailures;
    // Fixed here, so that the worker never reads the clock.
    source.lastUpdated = s.lastUpdated.value_or(core_.now());
    const FakeClock stamp(*source.lastUpdated, core_.zone());

    const EncryptedReportingArchive archive = *reportingArchive_;
    QFuture<bool> saved = core_.worker().start(
        [archive, source = std::move(source), stamp, key = archiveKey(*s.selectedAccountID),
         figures = figuresKey(*s.selectedAccountID, s.menuBarPeriod), keepExisting] {
            if (keepExisting && QFileInfo::exists(archive.archivePath(key))) {
                return true;
            }
            // The tray's figures must never stand for another report than the one beside them:
            // they go before the report is replaced and come back once it is stored. Without
            // them start-up reads the whole report, as it did before they were kept.
            if (!archive.remove(figures)) {
                return false;
            }
            const CachedStripeReport report = CachedStripeReport::fromModel(source, stamp);
            if (!archive.save(report, key)) {
                return false;
            }
            const auto figuresSaved = archive.save(CachedStripeTrayFigures::of(report), figures);
            Q_UNUSED(figuresSaved);
            return true;
        });
    whenFinished(std::move(saved), core_.context(), [this](bool stored) {
        if (stored) {
            return;
        }
        const QString failure =
            uiText("Stripe data refreshed but could not be saved for offline use.");
        const std::optional<QString>& message = core_.state().message;
        core_.setMessage(message ? *message + QLatin1Char(' ') + failure : failure);
    });
}

void StripeReportCache::deleteCachedReports(const QString& accountID) {
    if (!reportingArchive_) {
        return;
    }
    for (const StripeReportingPeriod period : allStripeReportingPeriods) {
        // One record that cannot be removed does not keep the others.
        const auto figures = reportingArchive_->remove(figuresKey(accountID, period));
        const auto removed = reportingArchive_->remove(recordKey(accountID, period));
        Q_UNUSED(figures);
        Q_UNUSED(removed);
    }
}

void StripeReportCache::deleteAccountReports(const QString& accountID) {
    deleteCachedReports(accountID);
    core_.update([&accountID](StripeDashboardState& s) {
        s.reportingTransactionsByAccount.erase(accountID);
        s.salesTieFailures.erase(accountID);
    });
}

}  // namespace vk
