// The derived figures, read from the model's state through the pure functions that the combined
// total and the widget snapshot use as well.
#include "models/stripe/StripeSandboxDashboardModel.h"

namespace vk {

using Figures = StripeDashboardFigures;

// No figure is stored here: each call works from the state() of that moment, so a returned list
// does not follow later changes and has to be asked for again.
std::vector<StripeConnectedAccount> StripeSandboxDashboardModel::includedReportingAccounts() const {
    return Figures::includedReportingAccounts(state());
}

std::vector<StripeConnectedAccount> StripeSandboxDashboardModel::visibleAccounts() const {
    return Figures::visibleAccounts(state());
}

// Empty when there is no selected account to give; callers have to test the optional before using
// it.
std::optional<StripeConnectedAccount> StripeSandboxDashboardModel::selectedAccount() const {
    return Figures::selectedAccount(state());
}

// The list can be empty, and TrayReportingScope::currencyPending relies on that: it calls the same
// function and takes an empty list to mean that no currency is known yet.
std::vector<QString> StripeSandboxDashboardModel::includedLiveReportingCurrencies() const {
    return Figures::includedLiveReportingCurrencies(state());
}

std::vector<QString> StripeSandboxDashboardModel::selectedAccountReportingCurrencies() const {
    return Figures::selectedAccountReportingCurrencies(state());
}

std::optional<QString> StripeSandboxDashboardModel::selectedIncludedLiveCurrency() const {
    return Figures::selectedIncludedLiveCurrency(state());
}

// A plain string, unlike the optional currencies beside it: TrayReportingScope::of tests for an
// empty one and then keeps its default.
QString StripeSandboxDashboardModel::selectedMenuBarCurrency() const {
    return Figures::selectedMenuBarCurrency(state());
}

std::optional<QString> StripeSandboxDashboardModel::selectedAccountReportingCurrency() const {
    return Figures::selectedAccountReportingCurrency(state());
}

// An absent total is a different answer from a total of 0, so callers must not merge the two.
// `excluding` is handed on as it came, absent or not.
std::optional<std::int64_t> StripeSandboxDashboardModel::includedSalesTotal(
    const QString& currency, StripeReportingPeriod period,
    const std::optional<SubscriptionExclusions>& excluding) const {
    return Figures::includedSalesTotal(state(), currency, period, excluding);
}

// Takes no exclusions, unlike includedSalesTotal, so the two need not agree for the same currency
// and period.
std::optional<std::int64_t> StripeSandboxDashboardModel::selectedAccountSalesTotal(
    const QString& currency, StripeReportingPeriod period) const {
    return Figures::selectedAccountSalesTotal(state(), currency, period);
}

std::optional<QString> StripeSandboxDashboardModel::includedSalesTieUnavailableText(
    const SubscriptionExclusions& excluding) const {
    return Figures::includedSalesTieUnavailableText(state(), excluding);
}

std::optional<QString> StripeSandboxDashboardModel::menuBarDisplayText() const {
    return Figures::menuBarDisplayText(state());
}

std::optional<QString> StripeSandboxDashboardModel::selectedAccountReportingDisplayText() const {
    return Figures::selectedAccountReportingDisplayText(state());
}

// The current time and the time zone are read here and passed in, which leaves the calculation a
// function of its arguments alone.
std::optional<StripeSubscriptionMetrics> StripeSandboxDashboardModel::recurringMetrics(
    const SubscriptionExclusions& excluding) const {
    return Figures::recurringMetrics(state(), excluding, now(), zone());
}

std::optional<StripeSubscriptionMetrics> StripeSandboxDashboardModel::metricsForCurrentScope()
    const {
    return Figures::metricsForCurrentScope(state(), now(), zone());
}

// An absent result differs from an empty map, and absent `accountIDs` differ from an empty set;
// both distinctions pass through unchanged.
std::optional<std::map<QString, QSet<QString>>>
StripeSandboxDashboardModel::revenueCatMatchedStripeSubscriptions(
    const QSet<QString>& storeIdentifiers, const std::optional<QSet<QString>>& accountIDs) const {
    return Figures::revenueCatMatchedStripeSubscriptions(state(), storeIdentifiers, accountIDs);
}

}  // namespace vk
