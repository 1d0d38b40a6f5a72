#include "reporting/CombinedRevenueCardFigures.h"

#include "reporting/AllSourcesRevenueSummary.h"
#include "reporting/ProviderRevenueTotal.h"
#include "reporting/RevenueCatReportingFigures.h"
#include "reporting/StripeDashboardFigures.h"
#include "stripe/StripeMoney.h"

#include <QStringList>

#include <algorithm>

namespace vk {

const QString CombinedRevenueCardFigures::refreshingText = QStringLiteral(
    "Refreshing included sources. The displayed total updates when refresh finishes.");
const QString CombinedRevenueCardFigures::footnoteText = QStringLiteral(
    "RevenueCat reported Stripe subscriptions are matched by Stripe subscription ID and excluded "
    "from the Stripe amount. Other Stripe charges remain included. If matching cannot be "
    "completed, the combined total is withheld.");

namespace {

// "Name: error" for every failed key, in ascending key order (the maps are ordered).
QStringList stripeFailures(const StripeDashboardState& stripe) {
    QStringList details;
    for (const auto& [accountID, error] : stripe.accountSalesFailures) {
        QString name = QStringLiteral("Stripe account");
        for (const StripeConnectedAccount& account : stripe.connectedAccounts) {
            if (account.id == accountID) {
                name = account.name;
                break;
            }
        }
        details << name + QStringLiteral(": ") + error;
    }
    return details;
}

QStringList revenueCatFailures(const RevenueCatReportingState& revenueCat) {
    QStringList details;
    for (const auto& [projectID, error] : revenueCat.revenueFailuresByProjectID) {
        const std::optional<QString> name = RevenueCatReportingFigures::projectName(revenueCat,
                                                                                    projectID);
        details << name.value_or(QStringLiteral("RevenueCat project")) + QStringLiteral(": ") +
                       error;
    }
    return details;
}

}  // namespace

CombinedRevenueCardFigures::CombinedRevenueCardFigures(const StripeDashboardState& stripe,
                                                       const RevenueCatReportingState& revenueCat,
                                                       OverviewRevenueSource chosen)
    : source(chosen), period(stripe.menuBarPeriod) {
    currency = AllSourcesRevenueSummary::currencyFor(stripe, revenueCat, source);
    revenueCatAmount = AllSourcesRevenueSummary::revenueCatPart(revenueCat, currency, period);
    awaitingConnection =
        AllSourcesRevenueSummary::awaitsConnectionStatus(stripe, revenueCat, source);
    isLoading = stripe.isLoading || revenueCat.isLoading || awaitingConnection;
    const std::optional<StripeConnectedAccount> selectedAccount =
        StripeDashboardFigures::selectedAccount(stripe);
    const bool showsTestData = stripe.modePolicy.showsTestData;
    const QString periodTitle = vk::title(period) + QStringLiteral(" \u00B7 ");

    switch (source) {
        case OverviewRevenueSource::all:
            amount = AllSourcesRevenueSummary(stripe, revenueCat).amount;
            hasConnectedProvider =
                !StripeDashboardFigures::includedReportingAccounts(stripe).empty() ||
                revenueCat.isConnected;
            sourceUnavailableMessage = QStringLiteral("Connect Stripe or RevenueCat to show revenue.");
            title = QStringLiteral("Total");
            subtitle = periodTitle + QStringLiteral("RevenueCat plus non-overlapping Stripe");
            break;
        case OverviewRevenueSource::stripe:
            amount = StripeDashboardFigures::selectedAccountSalesTotal(stripe, currency, period);
            hasConnectedProvider = stripe.isConnected;
            sourceUnavailableMessage = QStringLiteral(
                "Connect a Stripe account to show its revenue. Live accounts can also be included "
                "in the total.");
            if (stripe.isShowingAllAccounts) {
                title = QStringLiteral("Stripe total");
                subtitle = periodTitle + (showsTestData
                                              ? QStringLiteral("included Live and Debug Test accounts")
                                              : QStringLiteral("included Live accounts"));
            } else {
                title = (selectedAccount ? selectedAccount->name : QStringLiteral("Stripe")) +
                        QStringLiteral(" revenue");
                const bool live = selectedAccount && selectedAccount->livemode;
                subtitle = periodTitle + (live ? QStringLiteral("Live") : QStringLiteral("Test")) +
                           QStringLiteral(" account");
            }
            break;
        case OverviewRevenueSource::revenueCat:
            amount = ProviderRevenueTotal::revenueCatMinorUnits(revenueCatAmount, currency);
            hasConnectedProvider = revenueCat.isConnected;
            sourceUnavailableMessage = QStringLiteral(
                "Connect RevenueCat and select a visible project to show its revenue.");
            title = QStringLiteral("RevenueCat revenue");
            subtitle = periodTitle + QStringLiteral("RevenueCat");
            break;
    }

    // Failed sources, by name.
    QStringList details;
    if (source != OverviewRevenueSource::revenueCat) {
        details << stripeFailures(stripe);
    }
    if (source != OverviewRevenueSource::stripe) {
        details << revenueCatFailures(revenueCat);
    }
    if (!details.isEmpty()) {
        failedSourceDetail = QStringLiteral("Couldn\u2019t refresh: ") + details.join(u"; ");
    }

    // What the figure covers, or why it is missing.
    const bool hasSelectedProject = RevenueCatReportingFigures::selectedProject(revenueCat)
                                        .has_value();
    if (source == OverviewRevenueSource::revenueCat && !revenueCat.isShowingAllProjects &&
        !hasSelectedProject) {
        activityMessage = QStringLiteral(
            "No visible RevenueCat project is selected. Choose a project or make one visible in "
            "Integrations.");
    } else if (source == OverviewRevenueSource::stripe && !stripe.isShowingAllAccounts &&
               !selectedAccount) {
        activityMessage = QStringLiteral(
            "No visible Stripe account is selected. Choose an account or make one visible in "
            "Integrations.");
    } else if (source == OverviewRevenueSource::stripe && stripe.isShowingAllAccounts &&
               StripeDashboardFigures::visibleAccounts(stripe).empty()) {
        activityMessage = QStringLiteral(
            "No visible Stripe account contributes to this total. Choose accounts in "
            "Integrations.");
    } else if (!amount) {
        activityMessage = vk::title(source) +
                          QStringLiteral(" revenue is unavailable for this period. Refresh the "
                                         "source to try again.");
    } else if (source == OverviewRevenueSource::stripe && stripe.isShowingAllAccounts) {
        activityMessage =
            showsTestData
                ? QStringLiteral("Total for included Live and Debug Test Stripe accounts.")
                : QStringLiteral("Total for live Stripe accounts marked 'Include' in total");
    } else if ((source == OverviewRevenueSource::all ||
                (source == OverviewRevenueSource::revenueCat && revenueCat.isShowingAllProjects)) &&
               revenueCat.includedProjectIDs.empty()) {
        activityMessage = QStringLiteral("No RevenueCat projects are included in this total.");
    } else if (source == OverviewRevenueSource::stripe && selectedAccount &&
               !selectedAccount->livemode) {
        activityMessage = QStringLiteral(
            "Test account data is shown separately and is never included in live totals.");
    } else if (source == OverviewRevenueSource::all) {
        activityMessage =
            QStringLiteral("RevenueCat revenue plus Stripe charges outside RevenueCat subscriptions");
    } else if (source == OverviewRevenueSource::stripe && selectedAccount) {
        activityMessage = QStringLiteral("Showing ") + selectedAccount->name +
                          QStringLiteral(" \u00B7 sales less refunds before fees");
    } else {
        activityMessage = QStringLiteral("Showing ") + vk::title(source) +
                          QStringLiteral(" reported revenue");
    }
}

std::optional<QString> CombinedRevenueCardFigures::formattedAmount() const {
    if (!amount) {
        return std::nullopt;
    }
    return StripeMoney{*amount, currency}.formatted();
}

QString CombinedRevenueCardFigures::statusText() const {
    if (failedSourceDetail) {
        return *failedSourceDetail;
    }
    if (isLoading) {
        return refreshingText;
    }
    return activityMessage;
}

QString CombinedRevenueCardFigures::statusSymbol() const {
    return failedSourceDetail || !amount ? QStringLiteral("info.circle")
                                         : QStringLiteral("checkmark.circle");
}

QString CombinedRevenueCardFigures::connectButtonTitle() const {
    return source == OverviewRevenueSource::all ? QStringLiteral("Connect a source")
                                                : QStringLiteral("Connect ") + vk::title(source);
}

}  // namespace vk
