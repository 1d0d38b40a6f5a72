/*
 * Adds the revenue of the included Stripe accounts and of RevenueCat into one amount in one
 * currency. The constructor does the work: it picks the currency, stops while a provider's
 * connection status is unknown, gets each part for the same period, takes the sales both providers
 * report out of Stripe's part, and combines the two. Throughout, a part without a value means "not
 * known", which is kept apart from zero.
 */
#include "reporting/AllSourcesRevenueSummary.h"

#include "reporting/ProviderRevenueTotal.h"
#include "reporting/RevenueCatReportingFigures.h"
#include "reporting/StripeDashboardFigures.h"
#include "stripe/StripeMoney.h"

namespace vk {

QString AllSourcesRevenueSummary::currencyFor(const StripeDashboardState& stripe,
                                              const RevenueCatReportingState& revenueCat) {
    return currencyFor(stripe, revenueCat, OverviewRevenueSource::all);
}

QString AllSourcesRevenueSummary::currencyFor(const StripeDashboardState& stripe,
                                              const RevenueCatReportingState& revenueCat,
                                              OverviewRevenueSource source) {
    const std::optional<QString> includedLive =
        StripeDashboardFigures::selectedIncludedLiveCurrency(stripe);
    // An empty currency code counts as none, so that it cannot win over the fallbacks below.
    const std::optional<QString> revenueCatCurrency =
        revenueCat.revenue && !revenueCat.revenue->currency.isEmpty()
            ? std::optional<QString>(revenueCat.revenue->currency.toUpper())
            : std::nullopt;
    const QString usd = QStringLiteral("USD");
    switch (source) {
        case OverviewRevenueSource::stripe:
            // The selected account's own currency, or the included accounts' when showing them all.
            if (std::optional<QString> own =
                    StripeDashboardFigures::selectedAccountReportingCurrency(stripe)) {
                return *own;
            }
            // Without a currency of its own, the Stripe source falls through to the same order as
            // `all`.
            break;
        case OverviewRevenueSource::revenueCat:
            // RevenueCat's own currency comes first here, while the return below prefers Stripe's.
            // With "eur" from RevenueCat and USD from the included accounts, this source gives
            // "EUR" and `all` gives "USD".
            return revenueCatCurrency.value_or(includedLive.value_or(usd));
        case OverviewRevenueSource::all:
            break;
    }
    return includedLive.value_or(revenueCatCurrency.value_or(usd));
}

// None has two meanings here: RevenueCat is not connected, or it is connected but has no usable
// figure. The caller tells them apart by `isConnected`.
std::optional<double> AllSourcesRevenueSummary::revenueCatPart(
    const RevenueCatReportingState& revenueCat, const QString& currency,
    StripeReportingPeriod period) {
    if (!revenueCat.isConnected) {
        return std::nullopt;
    }
    if (revenueCat.isShowingAllProjects) {
        return RevenueCatReportingFigures::includedRevenueTotal(revenueCat, currency, period);
    }
    // A single project's figure counts only if it is current for this period and currency; one
    // loaded for another period or currency must not enter the sum.
    if (revenueCat.revenue &&
        RevenueCatReportingFigures::isRevenueCurrent(revenueCat, period, currency)) {
        return revenueCat.revenue->value;
    }
    return std::nullopt;
}

AllSourcesRevenueSummary::AllSourcesRevenueSummary(const StripeDashboardState& stripe,
                                                   const RevenueCatReportingState& revenueCat) {
    // One period serves both providers, so the parts added together cover the same span.
    const StripeReportingPeriod period = stripe.menuBarPeriod;
    // Set ahead of the early return, so the currency is filled in even while the amount is still
    // awaited.
    currency = currencyFor(stripe, revenueCat);
    // Until each provider's connection is known, a total without it would show as a real
    // figure: zero, RevenueCat's part alone before the Stripe accounts have been read, or
    // Stripe's part alone before the RevenueCat grant has been read.
    if (awaitsConnectionStatus(stripe, revenueCat, OverviewRevenueSource::all)) {
        return;
    }

    const bool anyStripeIncluded =
        !StripeDashboardFigures::includedReportingAccounts(stripe).empty();
    // With no account included, Stripe's part is a known zero; none would mark it as unknown.
    std::optional<std::int64_t> stripePart =
        anyStripeIncluded ? StripeDashboardFigures::includedSalesTotal(stripe, currency, period)
                          : std::optional<std::int64_t>(0);
    const std::optional<double> revenueCatValue = revenueCatPart(revenueCat, currency, period);

    // Sales of Stripe subscriptions that RevenueCat reports are in its revenue already. A zero
    // revenue holds none of them, so nothing needs to be (or can be) excluded then.
    if (anyStripeIncluded && stripePart && revenueCatValue && *revenueCatValue != 0) {
        const std::optional<QSet<QString>> reported =
            RevenueCatReportingFigures::stripeStoreSubscriptionIdentifiers(
                revenueCat, RevenueCatReportingFigures::revenueScopeProjectIDs(revenueCat));
        // Stays none while the overlap is unknown. An empty set of reported identifiers is a
        // definite answer, so it yields a present but empty exclusion and Stripe's sales are kept
        // whole.
        std::optional<StripeDashboardFigures::SubscriptionExclusions> excluding;
        if (reported && reported->isEmpty()) {
            excluding.emplace();
        } else if (reported) {
            // Of $100 in Stripe sales with $30 from subscriptions RevenueCat reports too, $70
            // remains as Stripe's part, so the $30 is not counted twice.
            excluding =
                StripeDashboardFigures::revenueCatMatchedStripeSubscriptions(stripe, *reported);
        }
        // Unknown overlap: the figure cannot be verified.
        stripePart = excluding ? StripeDashboardFigures::includedSalesTotal(stripe, currency,
                                                                            period, excluding)
                               : std::nullopt;
    }
    // `isConnected` is passed along because a missing RevenueCat value alone does not say whether
    // there is nothing to add or a figure is lacking.
    amount = ProviderRevenueTotal::combineIfComplete(stripePart, revenueCatValue,
                                                     revenueCat.isConnected, currency);
}

bool AllSourcesRevenueSummary::awaitsConnectionStatus(const StripeDashboardState& stripe,
                                                      const RevenueCatReportingState& revenueCat,
                                                      OverviewRevenueSource source) {
    switch (source) {
        case OverviewRevenueSource::stripe:
            return !stripe.hasLoadedConnectionStatus;
        case OverviewRevenueSource::revenueCat:
            return !revenueCat.hasLoadedConnectionStatus;
        case OverviewRevenueSource::all:
            break;
    }
    // One unread provider is enough to wait when both are shown; a single source above waits for
    // its own status only.
    return !stripe.hasLoadedConnectionStatus || !revenueCat.hasLoadedConnectionStatus;
}

std::optional<QString> AllSourcesRevenueSummary::formatted() const {
    if (!amount) {
        // An unknown total gives no text, so it cannot be mistaken for a zero amount.
        return std::nullopt;
    }
    return StripeMoney{*amount, currency}.formatted();
}

}  // namespace vk
