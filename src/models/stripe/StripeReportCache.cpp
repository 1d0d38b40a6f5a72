#include "models/stripe/StripeReportCache.h"

#include "models/stripe/StripeIncludedSalesLoader.h"

#include "platform/FutureContinuation.h"
#include "storage/CachedStripeReport.h"
#include "storage/ReportingArchiveBackgroundSave.h"

namespace vk {

namespace {

// The record of one account and tray period.
QString recordKey(const QString& accountID, StripeReportingPeriod period) {
    return QStringLiteral("stripe.account.") + accountID + QLatin1Char('.') + rawValue(period);
}

}  // namespace

StripeReportCache::StripeReportCache(StripeSandboxDashboardModel& model,
                                     std::optional<EncryptedReportingArchive> archive)
    : model_(model), reportingArchive_(std::move(archive)) {}

QString StripeReportCache::archiveKey(const QString& accountID) const {
    return recordKey(accountID, model_.menuBarPeriod_);
}

std::optional<QFuture<bool>> StripeReportCache::tidySubscriptionIdentifiers() const {
    if (!reportingArchive_) {
        return std::nullopt;
    }
    const EncryptedReportingArchive archive = *reportingArchive_;
    // A failed tidy-up leaves the records as they are; the cache still works. It reads the
    // archive key, so it waits its turn at the keyring with the rest.
    return model_.keychainWorker_->start([archive] {
        return archive.sanitizeCachedStripeSubscriptionIdentifiers<CachedStripeReport>()
            .has_value();
    });
}

// The record is read and opened on the keychain worker (opening needs the archive key from the
// keyring, and a large report takes tens of milliseconds to decrypt and decode) and applied here.
// A run started after this call reads its key on the same worker, so the record is on screen
// before anything that run fetches.
QFuture<void> StripeReportCache::restoreCachedReport(const std::optional<QString>& accountID) {
    if (!reportingArchive_ || !accountID) {
        return QtFuture::makeReadyFuture();
    }
    const EncryptedReportingArchive archive = *reportingArchive_;
    const QString key = archiveKey(*accountID);
    const StripeReportingPeriod period = model_.menuBarPeriod_;
    const std::uint64_t ticket = ++restoreTicket_;
    QFuture<std::optional<CachedStripeReport>> loaded =
        model_.keychainWorker_->start([archive, key] {
            auto record = archive.load<CachedStripeReport>(key);
            return record && *record ? std::optional<CachedStripeReport>(std::move(**record))
                                     : std::nullopt;
        });
    // The model as context: the record is dropped when the model is gone by the time it arrives.
    // The cache lives as long as the model.
    return whenFinished(
        std::move(loaded), &model_,
        [this, accountID, period, ticket](std::optional<CachedStripeReport> report) {
            // By now the user may have chosen another account or period, or asked
            // again.
            if (report && ticket == restoreTicket_ && model_.selectedAccountID_ == accountID &&
                model_.menuBarPeriod_ == period) {
                applyCachedReport(*report, *accountID);
            }
        });
}

void StripeReportCache::applyCachedReport(const CachedStripeReport& report,
                                          const QString& accountID) {
    const std::optional<StripeReportingPeriod> period =
        stripeReportingPeriodFromRawValue(report.reportingPeriod);
    if ((report.schemaVersion != 1 && report.schemaVersion != 2) || !period) {
        return;
    }

    model_.setBalance(StripeBalanceResponse{report.livemode, report.available, report.pending});
    model_.assign(model_.balanceHistory_, report.balanceHistory);
    model_.assign(model_.transactions_, report.transactionModels());
    model_.assign(model_.paymentIntents_, report.paymentModels());
    model_.assign(model_.hasMore_, report.hasMore);
    model_.assign(model_.paymentHasMore_, report.paymentHasMore);
    std::map<QString, Transactions> sales = report.salesModelsByAccount();
    const auto own = sales.find(accountID);
    Transactions ownSales = own != sales.end() ? own->second : Transactions();
    model_.assign(model_.reportingTransactionsByAccount_, std::move(sales));
    model_.assign(model_.reportingTransactions_, std::move(ownSales));
    model_.assign(model_.reportingComparisonTransactions_, report.comparisonModels());
    model_.assign(model_.loadedReportingComparisonPeriod_,
                  report.comparisonPeriod
                      ? stripeReportingPeriodFromRawValue(*report.comparisonPeriod)
                      : std::nullopt);
    model_.assign(model_.subscriptionMetrics_,
                  report.subscriptionMetrics ? report.subscriptionMetrics->model() : std::nullopt);
    std::map<QString, StripeSubscriptionMetrics> metrics;
    for (const auto& [id, cached] : report.subscriptionMetricsByAccountID) {
        if (std::optional<StripeSubscriptionMetrics> model = cached.model()) {
            metrics.emplace(id, std::move(*model));
        }
    }
    model_.assign(model_.subscriptionMetricsByAccountID_, std::move(metrics));
    model_.assign(model_.loadedReportingPeriod_, period);
    model_.assign(model_.includedSalesLoadedPeriod_, period);
    model_.assign(model_.lastUpdated_, std::optional<QDateTime>(report.lastUpdated));
    model_.setMessage(
        report.wasPartial
            ? QStringLiteral("Showing saved Stripe data; some values may be incomplete "
                             "until refresh succeeds.")
            : QStringLiteral("Showing saved Stripe data. Refreshing when the network is "
                             "available."));
}

// The period sales that are known to belong to the shown period. The record does not keep the
// failures, so an entry left from an earlier run (another period, or an account whose sales
// failed this time) would come back as a current figure; such entries stay out and the restored
// totals are absent instead.
std::map<QString, StripeSandboxDashboardModel::Transactions>
StripeReportCache::salesKnownForShownPeriod() const {
    QSet<QString> included;
    for (const StripeConnectedAccount& account : model_.includedReportingAccounts()) {
        included.insert(account.id);
    }
    std::map<QString, Transactions> known;
    for (const auto& [accountID, sales] : model_.reportingTransactionsByAccount_) {
        if (model_.accountSalesFailures_.contains(accountID)) {
            continue;
        }
        const bool selectedLoaded = model_.selectedAccountID_ == accountID &&
                                    model_.loadedReportingPeriod_ == model_.menuBarPeriod_;
        const bool includedLoaded = model_.includedSalesLoadedPeriod_ == model_.menuBarPeriod_ &&
                                    included.contains(accountID);
        if (selectedLoaded || includedLoaded) {
            known.emplace(accountID, sales);
        }
    }
    return known;
}

void StripeReportCache::persistCachedReport(bool keepExisting) {
    if (!reportingArchive_ || !model_.selectedAccountID_) {
        return;
    }
    CachedStripeReport::Source source;
    source.balance = model_.balance_;
    source.balanceHistory = model_.balanceHistory_;
    source.transactions = model_.transactions_;
    source.paymentIntents = model_.paymentIntents_;
    source.reportingTransactionsByAccount = salesKnownForShownPeriod();
    source.reportingComparisonTransactions = model_.reportingComparisonTransactions_;
    source.subscriptionMetrics = model_.subscriptionMetrics_;
    source.subscriptionMetricsByAccountID = model_.subscriptionMetricsByAccountID_;
    source.menuBarPeriod = model_.menuBarPeriod_;
    source.loadedReportingComparisonPeriod = model_.loadedReportingComparisonPeriod_;
    source.hasMore = model_.hasMore_;
    source.paymentHasMore = model_.paymentHasMore_;
    source.message = model_.message_;
    source.reportingMessage = model_.reportingMessage_;
    source.reportingComparisonMessage = model_.reportingComparisonMessage_;
    source.subscriptionMetricsMessage = model_.subscriptionMetricsMessage_;
    source.accountSalesFailures = model_.accountSalesFailures_;
    source.lastUpdated = model_.lastUpdated_;
    vk::saveInBackground(
        *model_.keychainWorker_, *reportingArchive_,
        CachedStripeReport::fromModel(source, *model_.clock_),
        archiveKey(*model_.selectedAccountID_), &model_,
        [this](bool saved) {
            if (saved) {
                return;
            }
            const QString failure =
                QStringLiteral("Stripe data refreshed but could not be saved for offline use.");
            model_.setMessage(model_.message_ ? *model_.message_ + QLatin1Char(' ') + failure
                                              : failure);
        },
        keepExisting);
}

void StripeReportCache::deleteCachedReports(const QString& accountID) {
    if (!reportingArchive_) {
        return;
    }
    for (const StripeReportingPeriod period : allStripeReportingPeriods) {
        // One record that cannot be removed does not keep the others.
        const auto removed = reportingArchive_->remove(recordKey(accountID, period));
        Q_UNUSED(removed);
    }
}

void StripeReportCache::deleteAccountReports(const QString& accountID) {
    deleteCachedReports(accountID);
    std::map<QString, Transactions> sales = model_.reportingTransactionsByAccount_;
    sales.erase(accountID);
    model_.assign(model_.reportingTransactionsByAccount_, std::move(sales));
    model_.salesLoader_->dropInvoicePaymentIndex(accountID);
    std::map<QString, QString> tieFailures = model_.salesTieFailures_;
    tieFailures.erase(accountID);
    model_.assign(model_.salesTieFailures_, std::move(tieFailures));
}

}  // namespace vk
