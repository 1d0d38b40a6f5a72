#pragma once

#include "reporting/OverviewRevenueSource.h"
#include "reporting/RevenueCatReportingState.h"
#include "reporting/StripeDashboardState.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace vk {

// What the revenue card shows for one source, read from the two models' states: its title and
// subtitle, the figure (or why there is none), and the one status line. Computed afresh on every
// redraw and never stored, so the card, the popover's Today section and any later reader agree.
struct CombinedRevenueCardFigures {
    OverviewRevenueSource source = OverviewRevenueSource::all;
    StripeReportingPeriod period = StripeReportingPeriod::thisMonth;
    QString currency;
    // Minor units of `currency`; absent when withheld or not loaded.
    std::optional<std::int64_t> amount;
    // RevenueCat's part in major units, for the source revenueCat.
    std::optional<double> revenueCatAmount;
    bool hasConnectedProvider = false;
    // A provider the source reads has not been found connected or not yet (launch): the card
    // waits, as while loading, instead of offering to connect or calling the figure unavailable.
    bool awaitingConnection = false;
    // Either model is refreshing, the card awaits a connection state, or the figure waits for the
    // first read of the Stripe subscriptions RevenueCat reports.
    bool isLoading = false;

    QString title;
    QString subtitle;
    // Which provider sources failed to refresh, by name, or none.
    std::optional<QString> failedSourceDetail;
    // RevenueCat does not report in the card's currency: why its part is missing.
    std::optional<QString> unsupportedCurrencyText;
    // The RevenueCat grant expired or was refused: the sentence that asks for a new connection
    // (the card's figure then leaves RevenueCat out).
    std::optional<QString> revenueCatConnectionText;
    QString activityMessage;
    // While the figure rests on saved Stripe sales (restored, or kept through a refresh that
    // could not reach Stripe): the saved-data line with the time they were read at.
    std::optional<QString> savedDataNote;
    QString sourceUnavailableMessage;

    CombinedRevenueCardFigures(const StripeDashboardState& stripe,
                               const RevenueCatReportingState& revenueCat,
                               OverviewRevenueSource source);

    // The figure as currency text; absent when the amount is.
    std::optional<QString> formattedAmount() const;
    // The line under the picker: a failure first, then a RevenueCat grant to reconnect, then a
    // currency RevenueCat does not report in, then the refresh note, then the saved-data note, then
    // the rest.
    QString statusText() const;
    // "info.circle" when something failed, the figure is missing or it rests on saved Stripe
    // figures; "checkmark.circle" only for a current figure.
    QString statusSymbol() const;
    // "Connect a source", or "Connect " and the source's title.
    QString connectButtonTitle() const;

    // Why RevenueCat's part of a source's figure is missing when RevenueCat does not report in
    // the figure's currency; none for the source stripe or while RevenueCat counts for nothing.
    // The tray's tool tip gives the same reason.
    static std::optional<QString> unsupportedCurrencyReason(
        const RevenueCatReportingState& revenueCat, OverviewRevenueSource source);

    // RevenueCat's part of the failures line: why its part of a source's figure was not
    // refreshed (the refresh failed before it read the revenue, or a project's revenue failed),
    // so that what is shown is a saved figure; none for the source stripe. The tray's tool tip
    // gives the same line.
    static std::optional<QString> revenueCatFailureDetail(
        const RevenueCatReportingState& revenueCat, OverviewRevenueSource source);

    static QString refreshingText();
    static QString footnoteText();

private:
    // " · " after the period's title: the start of every subtitle.
    QString periodPrefix() const;
    // Which Stripe accounts a total of them all counts, by the provider-mode policy.
    static QString includedStripeAccountsText(const StripeDashboardState& stripe);
    // Amount, connection, title, subtitle and the unavailable text, one source each.
    void describeAllSources(const StripeDashboardState& stripe,
                            const RevenueCatReportingState& revenueCat);
    void describeStripe(const StripeDashboardState& stripe,
                        const std::optional<StripeConnectedAccount>& selected);
    void describeRevenueCat(const RevenueCatReportingState& revenueCat);
    // What the figure covers, or why it is missing.
    QString coverageMessage(const StripeDashboardState& stripe,
                            const RevenueCatReportingState& revenueCat,
                            const std::optional<StripeConnectedAccount>& selected) const;
};

}  // namespace vk
