#pragma once

#include "reporting/StripeDashboardState.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace vk {

// The figures derived from the Stripe model's state: pure functions of a const snapshot, so the
// model, the combined total and the widget snapshot agree on one reading of it. A figure is
// absent whenever one of its inputs is missing, failed, cannot be classified safely or would
// overflow: never partial.
struct StripeDashboardFigures {
    // Subscription ids to leave out, per account id.
    using SubscriptionExclusions = std::map<QString, QSet<QString>>;

    // Accounts included in totals that the mode policy accepts, in registry order.
    static std::vector<StripeConnectedAccount> includedReportingAccounts(
        const StripeDashboardState& state);
    static std::vector<StripeConnectedAccount> visibleAccounts(const StripeDashboardState& state);
    static std::optional<StripeConnectedAccount> selectedAccount(const StripeDashboardState& state);

    // Sorted upper-case codes of the included accounts' (or the selected account's) sales.
    static std::vector<QString> includedLiveReportingCurrencies(const StripeDashboardState& state);
    static std::vector<QString> selectedAccountReportingCurrencies(
        const StripeDashboardState& state);
    // The tray currency when loaded, else USD when loaded, else the first loaded code.
    static std::optional<QString> selectedIncludedLiveCurrency(const StripeDashboardState& state);
    // As above, ending with the upper-cased tray currency instead of nothing.
    static QString selectedMenuBarCurrency(const StripeDashboardState& state);
    static std::optional<QString> selectedAccountReportingCurrency(
        const StripeDashboardState& state);

    // Absent whenever a figure would be partial: period not loaded, an included account failed or
    // is missing, exclusions that cannot be applied safely, or a sum beyond 64 bits.
    static std::optional<std::int64_t> includedSalesTotal(
        const StripeDashboardState& state, const QString& currency, StripeReportingPeriod period,
        const std::optional<SubscriptionExclusions>& excluding = std::nullopt);
    static std::optional<std::int64_t> selectedAccountSalesTotal(const StripeDashboardState& state,
                                                                 const QString& currency,
                                                                 StripeReportingPeriod period);
    // When the included total with these exclusions is withheld because an included account has
    // sales that cannot be tied to their subscriptions, that reason in words; none when that is
    // not why.
    static std::optional<QString> includedSalesTieUnavailableText(
        const StripeDashboardState& state, const SubscriptionExclusions& excluding);
    static std::optional<QString> menuBarDisplayText(const StripeDashboardState& state);

    // The status line while saved figures are shown: after a restore, and after a refresh that
    // could not reach Stripe and kept them. With a cause, the line says why the refresh kept
    // them: no network, Stripe busy, or Stripe unavailable.
    static QString savedDataText();
    static QString savedDataText(StripeSandboxError cause);
    static QString savedPartialDataText();
    // When the tray period's sales on screen are saved ones: the time they were read at.
    static std::optional<QDateTime> savedSalesTime(const StripeDashboardState& state);
    // That time in words ("Figures from …"), for the lines that say saved data is shown.
    static std::optional<QString> savedSalesTimeText(const StripeDashboardState& state);
    // The saved-data line with that time, while saved sales are shown (the tray's tool tip, the
    // revenue card).
    static std::optional<QString> savedDataNote(const StripeDashboardState& state);
    // The Stripe status line: the model's message, followed by the time of the saved figures
    // while those are shown.
    static std::optional<QString> statusLine(const StripeDashboardState& state);
    // The sales of `period` read at `readAt` still cover the period's window at `now`: the day,
    // week, month or year has not turned since.
    static bool sameWindow(StripeReportingPeriod period, const QDateTime& readAt,
                           const QDateTime& now, const QTimeZone& zone);
    static std::optional<QString> selectedAccountReportingDisplayText(
        const StripeDashboardState& state);

    // The metrics of the tray period for the scope shown, subscriptions of `excluding` left out
    // and each subscription counted once. `now` and `zone` fix the period's start.
    static std::optional<StripeSubscriptionMetrics> recurringMetrics(
        const StripeDashboardState& state, const SubscriptionExclusions& excluding,
        const QDateTime& now, const QTimeZone& zone);
    static std::optional<StripeSubscriptionMetrics> metricsForCurrentScope(
        const StripeDashboardState& state, const QDateTime& now, const QTimeZone& zone);

    // Per account (the included ones, or those listed), the ids of its subscriptions that
    // RevenueCat reports under one of `storeIdentifiers`; absent when any account's
    // subscriptions are unknown or an item id needed for matching is missing.
    static std::optional<SubscriptionExclusions> revenueCatMatchedStripeSubscriptions(
        const StripeDashboardState& state, const QSet<QString>& storeIdentifiers,
        const std::optional<QSet<QString>>& accountIDs = std::nullopt);
};

}  // namespace vk
