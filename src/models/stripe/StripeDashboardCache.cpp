// The offline copy of the report: one encrypted record per account and tray period.
#include "models/stripe/StripeSandboxDashboardModel.h"

#include "storage/CachedStripeReport.h"
#include "storage/ReportingArchiveBackgroundSave.h"

#include <QCoreApplication>
#include <QPointer>

namespace vk {

QString StripeSandboxDashboardModel::archiveKey(const QString& accountID) const {
    return QStringLiteral("stripe.account.") + accountID + QLatin1Char('.') +
           rawValue(menuBarPeriod_);
}

// The record is read and opened on the keychain worker (opening needs the archive key from the
// keyring, and a large report takes tens of milliseconds to decrypt and decode) and applied here.
// A run started after this call reads its key on the same worker, so the record is on screen
// before anything that run fetches.
QFuture<void> StripeSandboxDashboardModel::restoreCachedReport(
    const std::optional<QString>& accountID) {
    if (!reportingArchive_ || !accountID) {
        return QtFuture::makeReadyFuture();
    }
    const EncryptedReportingArchive archive = *reportingArchive_;
    const QString key = archiveKey(*accountID);
    const StripeReportingPeriod period = menuBarPeriod_;
    const std::uint64_t ticket = ++restoreTicket_;
    return keychainWorker_
        ->start([archive, key] {
            auto loaded = archive.load<CachedStripeReport>(key);
            return loaded && *loaded ? std::optional<CachedStripeReport>(std::move(**loaded))
                                     : std::nullopt;
        })
        // The application object as context: the model may be gone when the record arrives.
        .then(QCoreApplication::instance(), [self = QPointer(this), accountID, period,
                                             ticket](std::optional<CachedStripeReport> report) {
            // By now the user may have chosen another account or period, or asked again.
            if (self && report && ticket == self->restoreTicket_ &&
                self->selectedAccountID_ == accountID && self->menuBarPeriod_ == period) {
                self->applyCachedReport(*report, *accountID);
            }
        });
}

void StripeSandboxDashboardModel::applyCachedReport(const CachedStripeReport& report,
                                                    const QString& accountID) {
    const std::optional<StripeReportingPeriod> period =
        stripeReportingPeriodFromRawValue(report.reportingPeriod);
    if ((report.schemaVersion != 1 && report.schemaVersion != 2) || !period) {
        return;
    }

    setBalance(StripeBalanceResponse{report.livemode, report.available, report.pending});
    assign(balanceHistory_, report.balanceHistory);
    assign(transactions_, report.transactionModels());
    assign(paymentIntents_, report.paymentModels());
    assign(hasMore_, report.hasMore);
    assign(paymentHasMore_, report.paymentHasMore);
    std::map<QString, Transactions> sales = report.salesModelsByAccount();
    const auto own = sales.find(accountID);
    Transactions ownSales = own != sales.end() ? own->second : Transactions();
    assign(reportingTransactionsByAccount_, std::move(sales));
    assign(reportingTransactions_, std::move(ownSales));
    assign(reportingComparisonTransactions_, report.comparisonModels());
    assign(loadedReportingComparisonPeriod_,
           report.comparisonPeriod ? stripeReportingPeriodFromRawValue(*report.comparisonPeriod)
                                   : std::nullopt);
    assign(subscriptionMetrics_,
           report.subscriptionMetrics ? report.subscriptionMetrics->model() : std::nullopt);
    std::map<QString, StripeSubscriptionMetrics> metrics;
    for (const auto& [id, cached] : report.subscriptionMetricsByAccountID) {
        if (std::optional<StripeSubscriptionMetrics> model = cached.model()) {
            metrics.emplace(id, std::move(*model));
        }
    }
    assign(subscriptionMetricsByAccountID_, std::move(metrics));
    assign(loadedReportingPeriod_, period);
    assign(includedSalesLoadedPeriod_, period);
    assign(lastUpdated_, std::optional<QDateTime>(report.lastUpdated));
    setMessage(report.wasPartial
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
StripeSandboxDashboardModel::salesKnownForShownPeriod() const {
    QSet<QString> included;
    for (const StripeConnectedAccount& account : includedReportingAccounts()) {
        included.insert(account.id);
    }
    std::map<QString, Transactions> known;
    for (const auto& [accountID, sales] : reportingTransactionsByAccount_) {
        if (accountSalesFailures_.contains(accountID)) {
            continue;
        }
        const bool selectedLoaded =
            selectedAccountID_ == accountID && loadedReportingPeriod_ == menuBarPeriod_;
        const bool includedLoaded =
            includedSalesLoadedPeriod_ == menuBarPeriod_ && included.contains(accountID);
        if (selectedLoaded || includedLoaded) {
            known.emplace(accountID, sales);
        }
    }
    return known;
}

void StripeSandboxDashboardModel::persistCachedReport(bool keepExisting) {
    if (!reportingArchive_ || !selectedAccountID_) {
        return;
    }
    CachedStripeReport::Source source;
    source.balance = balance_;
    source.balanceHistory = balanceHistory_;
    source.transactions = transactions_;
    source.paymentIntents = paymentIntents_;
    source.reportingTransactionsByAccount = salesKnownForShownPeriod();
    source.reportingComparisonTransactions = reportingComparisonTransactions_;
    source.subscriptionMetrics = subscriptionMetrics_;
    source.subscriptionMetricsByAccountID = subscriptionMetricsByAccountID_;
    source.menuBarPeriod = menuBarPeriod_;
    source.loadedReportingComparisonPeriod = loadedReportingComparisonPeriod_;
    source.hasMore = hasMore_;
    source.paymentHasMore = paymentHasMore_;
    source.message = message_;
    source.reportingMessage = reportingMessage_;
    source.reportingComparisonMessage = reportingComparisonMessage_;
    source.subscriptionMetricsMessage = subscriptionMetricsMessage_;
    source.accountSalesFailures = accountSalesFailures_;
    source.lastUpdated = lastUpdated_;
    vk::saveInBackground(*keychainWorker_, *reportingArchive_,
                     CachedStripeReport::fromModel(source, *clock_),
                     archiveKey(*selectedAccountID_), this, [this](bool saved) {
                         if (saved) {
                             return;
                         }
                         const QString failure = QStringLiteral(
                             "Stripe data refreshed but could not be saved for offline use.");
                         setMessage(message_ ? *message_ + QLatin1Char(' ') + failure : failure);
                     },
                     keepExisting);
}

void StripeSandboxDashboardModel::deleteCachedReports(const QString& accountID) {
    if (!reportingArchive_) {
        return;
    }
    for (const StripeReportingPeriod period : allStripeReportingPeriods) {
        // One record that cannot be removed does not keep the others.
        const auto removed = reportingArchive_->remove(
            QStringLiteral("stripe.account.") + accountID + QLatin1Char('.') + rawValue(period));
        Q_UNUSED(removed);
    }
}

void StripeSandboxDashboardModel::deleteAccountReports(const QString& accountID) {
    deleteCachedReports(accountID);
    std::map<QString, Transactions> sales = reportingTransactionsByAccount_;
    sales.erase(accountID);
    assign(reportingTransactionsByAccount_, std::move(sales));
    invoicePaymentIndexes_.erase(accountID);
    std::map<QString, QString> tieFailures = salesTieFailures_;
    tieFailures.erase(accountID);
    assign(salesTieFailures_, std::move(tieFailures));
}

}  // namespace vk
