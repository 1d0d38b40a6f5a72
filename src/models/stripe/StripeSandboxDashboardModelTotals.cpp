// The derived figures, read from the model's state through the pure functions that the combined
// total and the widget snapshot use as well.
#include "models/stripe/StripeSandboxDashboardModel.h"

namespace vk {

using Figures = StripeDashboardFigures;

std::vector<StripeConnectedAccount> StripeSandboxDashboardModel::includedReportingAccounts() const {
    return Figures::includedReportingAccounts(state_);
}

std::vector<StripeConnectedAccount> StripeSandboxDashboardModel::visibleAccounts() const {
    return Figures::visibleAccounts(state_);
}

std::optional<StripeConnectedAccount> StripeSandboxDashboardModel::selectedAccount() const {
    return Figures::selectedAccount(state_);
}

std::vector<QString> StripeSandboxDashboardModel::includedLiveReportingCurrencies() const {
    return Figures::includedLiveReportingCurrencies(state_);
}

std::vector<QString> StripeSandboxDashboardModel::selectedAccountReportingCurrencies() const {
    return Figures::selectedAccountReportingCurrencies(state_);
}

std::optional<QString> StripeSandboxDashboardModel::selectedIncludedLiveCurrency() const {
    return Figures::selectedIncludedLiveCurrency(state_);
}

QString StripeSandboxDashboardModel::selectedMenuBarCurrency() const {
    return Figures::selectedMenuBarCurrency(state_);
}

std::optional<QString> StripeSandboxDashboardModel::selectedAccountReportingCurrency() const {
    return Figures::selectedAccountReportingCurrency(state_);
}

std::optional<std::int64_t> StripeSandboxDashboardModel::includedSalesTotal(
    const QString& currency, StripeReportingPeriod period,
    const std::optional<SubscriptionExclusions>& excluding) const {
    return Figures::includedSalesTotal(state_, currency, period, excluding);
}

std::optional<std::int64_t> StripeSandboxDashboardModel::selectedAccountSalesTotal(
    const QString& currency, StripeReportingPeriod period) const {
    return Figures::selectedAccountSalesTotal(state_, currency, period);
}

std::optional<QString> StripeSandboxDashboardModel::includedSalesTieUnavailableText(
    const SubscriptionExclusions& excluding) const {
    for (const StripeConnectedAccount& account : includedReportingAccounts()) {
        const auto excluded = excluding.find(account.id);
        const auto sales = reportingTransactionsByAccount_.find(account.id);
        if (excluded == excluding.end() || excluded->second.isEmpty() ||
            sales == reportingTransactionsByAccount_.end() ||
            accountSalesFailures_.contains(account.id)) {
            continue;
        }
        if (std::none_of(sales->second.begin(), sales->second.end(),
                         [](const StripeBalanceTransaction& t) {
                             return t.salesCategory().has_value() &&
                                    !t.sourceClassificationComplete;
                         })) {
            continue;
        }
        const auto failure = salesTieFailures_.find(account.id);
        const QString reason = failure != salesTieFailures_.end()
                                   ? failure->second
                                   : QStringLiteral("Refresh Stripe to try again.");
        return QStringLiteral("The combined total is unavailable: the Stripe sales of ") +
               account.name +
               QStringLiteral(" couldn\u2019t be matched to their subscriptions. ") + reason;
    }
    return std::nullopt;
}

std::optional<QString> StripeSandboxDashboardModel::menuBarDisplayText() const {
    return Figures::menuBarDisplayText(state_);
}

std::optional<QString> StripeSandboxDashboardModel::selectedAccountReportingDisplayText() const {
    return Figures::selectedAccountReportingDisplayText(state_);
}

std::optional<StripeSubscriptionMetrics> StripeSandboxDashboardModel::recurringMetrics(
    const SubscriptionExclusions& excluding) const {
    return Figures::recurringMetrics(state_, excluding, now(), zone());
}

std::optional<StripeSubscriptionMetrics> StripeSandboxDashboardModel::metricsForCurrentScope()
    const {
    return Figures::metricsForCurrentScope(state_, now(), zone());
}

std::optional<std::map<QString, QSet<QString>>>
StripeSandboxDashboardModel::revenueCatMatchedStripeSubscriptions(
    const QSet<QString>& storeIdentifiers, const std::optional<QSet<QString>>& accountIDs) const {
    return Figures::revenueCatMatchedStripeSubscriptions(state_, storeIdentifiers, accountIDs);
}

}  // namespace vk
