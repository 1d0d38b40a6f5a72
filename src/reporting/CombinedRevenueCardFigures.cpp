/*
 * Works out what the revenue card shows for one chosen source. The constructor works in a fixed
 * order: the currency, RevenueCat's part in that currency, one describe method that sets the
 * amount and the texts around it, and last the messages that depend on whether an amount exists.
 * File-local helpers turn the failures held in the two states into a single line. Once built,
 * statusText and statusSymbol only choose among the filled members, while the static reason
 * functions work from the states without a card.
 */
#include "reporting/CombinedRevenueCardFigures.h"

#include "platform/StringCatalog.h"
#include "reporting/AllSourcesRevenueSummary.h"
#include "reporting/ProviderRevenueTotal.h"
#include "reporting/RevenueCatConnectionStatus.h"
#include "reporting/RevenueCatReportingFigures.h"
#include "reporting/StripeDashboardFigures.h"
#include "revenuecat/RevenueCatCurrency.h"
#include "stripe/StripeMoney.h"

#include <QStringList>

#include <algorithm>

namespace vk {

QString CombinedRevenueCardFigures::refreshingText() {
    return uiText(
        "Refreshing included sources. The displayed total updates when refresh finishes.");
}

// The withholding described here happens in AllSourcesRevenueSummary, which supplies the combined
// amount, so the wording and that rule have to change together.
QString CombinedRevenueCardFigures::footnoteText() {
    return uiText(
        "RevenueCat reported Stripe subscriptions are matched by Stripe subscription ID and "
        "excluded from the Stripe amount. Other Stripe charges remain included. If matching "
        "cannot be completed, the combined total is withheld.");
}

namespace {

// Whether `text` holds `word` as a word of its own (not inside a longer one).
bool namesWord(const QString& text, const QString& word) {
    // The search resumes one character after a rejected hit, so a later standalone use is still
    // found: for "RevenueCat", the text "RevenueCats and RevenueCat" fails on the first hit
    // because "s" follows, then matches on the second.
    for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
        const qsizetype end = at + word.size();
        if ((at == 0 || !text.at(at - 1).isLetterOrNumber()) &&
            (end == text.size() || !text.at(end).isLetterOrNumber())) {
            return true;
        }
    }
    return false;
}

// "Name: reason", or the reason alone when it already begins with the name ("RevenueCat data is
// temporarily unavailable." needs no "RevenueCat: " before it). Where the name only stands in
// for one that is not known (`standIn`: the provider, or "RevenueCat project"), a reason that
// names `provider` anywhere goes alone as well: the line names its provider once.
QString namedFailure(const QString& name, const QString& reason, const QString& provider,
                     bool standIn) {
    // The character after the name must end the word. With the name "Shop", the reason "Shop is
    // offline" goes alone, but "Shopping is offline" becomes "Shop: Shopping is offline".
    if (reason.startsWith(name) &&
        (reason.size() == name.size() || !reason.at(name.size()).isLetterOrNumber())) {
        return reason;
    }
    // A real account or project name is kept even when the reason mentions the provider, since
    // otherwise the reader could not tell which account failed.
    if (standIn && namesWord(reason, provider)) {
        return reason;
    }
    return name + QStringLiteral(": ") + reason;
}

// "Name: error" for every failed key, in ascending key order (the maps are ordered).
QStringList stripeFailures(const StripeDashboardState& stripe) {
    QStringList details;
    const QString provider = title(OverviewRevenueSource::stripe);
    // A failure is keyed by account ID only, so the name is looked up among the connected
    // accounts. An ID that is no longer among them still gets its line, under the generic "Stripe
    // account".
    for (const auto& [accountID, error] : stripe.accountSalesFailures) {
        std::optional<QString> name;
        for (const StripeConnectedAccount& account : stripe.connectedAccounts) {
            if (account.id == accountID) {
                name = account.name;
                break;
            }
        }
        details << namedFailure(name.value_or(uiText("Stripe account")), error, provider,
                                !name.has_value());
    }
    return details;
}

// A refresh that ended before it read the revenue leaves the revenue of an earlier one, which is
// then a saved figure: RevenueCat's own entry says why. A currency RevenueCat does not report in
// is no failure to refresh: the card says so itself. Nor are the failures of a grant that is no
// longer usable: the card tells that story instead.
QStringList revenueCatFailures(const RevenueCatReportingState& revenueCat) {
    QStringList details;
    // Returning before either kind of failure is read keeps statusText free for the reconnect
    // sentence, which ranks below failures and would otherwise be hidden by them.
    if (RevenueCatConnectionStatus(revenueCat).withholdsFigures()) {
        return details;
    }
    if (revenueCat.reportFailure) {
        const QString provider = title(OverviewRevenueSource::revenueCat);
        details << namedFailure(provider, *revenueCat.reportFailure, provider, true);
    }
    for (const auto& [projectID, error] : revenueCat.revenueFailuresByProjectID) {
        // This error reaches the card through unsupportedCurrencyReason. Adding it here as well
        // would make it appear as a refresh failure, which statusText shows first.
        if (revenuecat::isUnacceptedCurrencyText(error)) {
            continue;
        }
        const std::optional<QString> name =
            RevenueCatReportingFigures::projectName(revenueCat, projectID);
        details << namedFailure(name.value_or(uiText("RevenueCat project")), error,
                                title(OverviewRevenueSource::revenueCat), !name.has_value());
    }
    return details;
}

std::optional<QString> couldNotRefresh(const QStringList& details) {
    // No details must give no value rather than an empty sentence, because callers treat any value
    // as a failure. Two details are joined as "first; second".
    if (details.isEmpty()) {
        return std::nullopt;
    }
    return uiText("Couldn\u2019t refresh: %1").arg(details.join(u"; "));
}

// Failed sources the chosen source reads, by name.
std::optional<QString> failedSources(const StripeDashboardState& stripe,
                                     const RevenueCatReportingState& revenueCat,
                                     OverviewRevenueSource source) {
    QStringList details;
    // Written as exclusions so that the source "all" passes both tests and lists the Stripe
    // failures before RevenueCat's.
    if (source != OverviewRevenueSource::revenueCat) {
        details << stripeFailures(stripe);
    }
    if (source != OverviewRevenueSource::stripe) {
        details << revenueCatFailures(revenueCat);
    }
    return couldNotRefresh(details);
}

}  // namespace

CombinedRevenueCardFigures::CombinedRevenueCardFigures(const StripeDashboardState& stripe,
                                                       const RevenueCatReportingState& revenueCat,
                                                       OverviewRevenueSource chosen)
    : source(chosen), period(stripe.menuBarPeriod) {
    // The currency has to be settled first: RevenueCat's part is requested in it, and the describe
    // methods and formattedAmount read the amount as minor units of it.
    currency = AllSourcesRevenueSummary::currencyFor(stripe, revenueCat, source);
    revenueCatAmount = AllSourcesRevenueSummary::revenueCatPart(revenueCat, currency, period);
    awaitingConnection =
        AllSourcesRevenueSummary::awaitsConnectionStatus(stripe, revenueCat, source);
    // Both models count whatever the chosen source is, so a Stripe card also shows as loading
    // while RevenueCat refreshes.
    isLoading = stripe.isLoading || revenueCat.isLoading || awaitingConnection;
    const std::optional<StripeConnectedAccount> selectedAccount =
        StripeDashboardFigures::selectedAccount(stripe);
    // Each branch sets the amount, hasConnectedProvider, sourceUnavailableMessage, title and
    // subtitle. A new source must set all five, because the code after the switch tests the
    // amount.
    switch (source) {
        case OverviewRevenueSource::all:
            describeAllSources(stripe, revenueCat);
            break;
        case OverviewRevenueSource::stripe:
            describeStripe(stripe, selectedAccount);
            break;
        case OverviewRevenueSource::revenueCat:
            describeRevenueCat(revenueCat);
            break;
    }
    // The first read of the Stripe subscriptions RevenueCat reports spans several refreshes: the
    // figure that waits for it is on its way between them too, not unavailable.
    if (!amount && source != OverviewRevenueSource::stripe &&
        RevenueCatReportingFigures::firstIdentifierReadUnderWay(revenueCat)) {
        isLoading = true;
    }
    failedSourceDetail = failedSources(stripe, revenueCat, source);
    const RevenueCatConnectionStatus connection(revenueCat);
    if (source != OverviewRevenueSource::stripe &&
        connection.kind == RevenueCatConnectionStatus::Kind::reconnectNeeded) {
        revenueCatConnectionText = connection.reason();
    }
    unsupportedCurrencyText = unsupportedCurrencyReason(revenueCat, source);
    // Must follow the switch, since coverageMessage reads the amount to tell a covered figure from
    // a missing one.
    activityMessage = coverageMessage(stripe, revenueCat, selectedAccount);
    // The note qualifies a figure on display, so it is left out when there is no amount or when
    // the figure holds no Stripe sales.
    if (amount && source != OverviewRevenueSource::revenueCat) {
        savedDataNote = StripeDashboardFigures::savedDataNote(stripe);
    }
}

std::optional<QString> CombinedRevenueCardFigures::unsupportedCurrencyReason(
    const RevenueCatReportingState& revenueCat, OverviewRevenueSource source) {
    if (source == OverviewRevenueSource::stripe ||
        RevenueCatConnectionStatus(revenueCat).withholdsFigures()) {
        return std::nullopt;
    }
    // Only the first matching project's text is returned, so several projects with the same
    // problem give one sentence instead of a list.
    for (const auto& [projectID, error] : revenueCat.revenueFailuresByProjectID) {
        if (revenuecat::isUnacceptedCurrencyText(error)) {
            return error;
        }
    }
    return std::nullopt;
}

// Goes through the same two helpers as the card's own failure line, so both word RevenueCat's
// failures alike; no failures gives no value.
std::optional<QString> CombinedRevenueCardFigures::revenueCatFailureDetail(
    const RevenueCatReportingState& revenueCat, OverviewRevenueSource source) {
    if (source == OverviewRevenueSource::stripe) {
        return std::nullopt;
    }
    return couldNotRefresh(revenueCatFailures(revenueCat));
}

QString CombinedRevenueCardFigures::periodPrefix() const {
    // The namespace is spelled out because the member string "title" hides the free function of
    // that name inside this struct.
    return vk::title(period) + QStringLiteral(" \u00B7 ");
}

void CombinedRevenueCardFigures::describeAllSources(const StripeDashboardState& stripe,
                                                    const RevenueCatReportingState& revenueCat) {
    // Only the amount is taken from the summary; the constructor has already set the currency
    // through currencyFor for the same source.
    amount = AllSourcesRevenueSummary(stripe, revenueCat).amount;
    // Stripe counts as connected here only through accounts included in the total, unlike the
    // Stripe card, which asks whether Stripe is connected at all.
    hasConnectedProvider = !StripeDashboardFigures::includedReportingAccounts(stripe).empty() ||
                           revenueCat.isConnected;
    sourceUnavailableMessage = uiText("Connect Stripe or RevenueCat to show revenue.");
    title = uiText("Total");
    // A grant that needs a new connection counts for nothing: the total is the Stripe accounts'
    // alone, and says so as the Stripe total does.
    if (RevenueCatConnectionStatus(revenueCat).kind ==
        RevenueCatConnectionStatus::Kind::reconnectNeeded) {
        subtitle = periodPrefix() + includedStripeAccountsText(stripe);
        return;
    }
    subtitle = periodPrefix() + uiText("RevenueCat plus non-overlapping Stripe");
}

QString CombinedRevenueCardFigures::includedStripeAccountsText(const StripeDashboardState& stripe) {
    return stripe.modePolicy.showsTestData ? uiText("included Live and Debug Test accounts")
                                           : uiText("included Live accounts");
}

void CombinedRevenueCardFigures::describeStripe(
    const StripeDashboardState& stripe, const std::optional<StripeConnectedAccount>& selected) {
    // Relies on currency and period being set already; the total covers either the selected
    // account or all of them, depending on the state.
    amount = StripeDashboardFigures::selectedAccountSalesTotal(stripe, currency, period);
    hasConnectedProvider = stripe.isConnected;
    sourceUnavailableMessage = uiText(
        "Connect a Stripe account to show its revenue. Live accounts can also be included in the "
        "total.");
    // The total of all accounts returns early, so the naming by selected account below applies to
    // the single-account view only.
    if (stripe.isShowingAllAccounts) {
        title = uiText("Stripe total");
        subtitle = periodPrefix() + includedStripeAccountsText(stripe);
        return;
    }
    title = selected ? uiText("%1 revenue").arg(selected->name) : uiText("Stripe revenue");
    const bool live = selected && selected->livemode;
    subtitle = periodPrefix() + (live ? uiText("Live account") : uiText("Test account"));
}

void CombinedRevenueCardFigures::describeRevenueCat(const RevenueCatReportingState& revenueCat) {
    // The amount is derived from the major-unit part the constructor stored, so that part must be
    // filled before this method runs. A part that is absent leaves the card to explain why through
    // coverageMessage.
    amount = ProviderRevenueTotal::revenueCatMinorUnits(revenueCatAmount, currency);
    hasConnectedProvider = revenueCat.isConnected;
    sourceUnavailableMessage =
        uiText("Connect RevenueCat and select a visible project to show its revenue.");
    title = uiText("RevenueCat revenue");
    subtitle = periodPrefix() + uiText("RevenueCat");
}

// The first matching case wins, so the order carries meaning: a missing selection is reported
// before a missing amount, because refreshing would not cure it, and the texts after the amount
// check can assume there is a figure to describe.
QString CombinedRevenueCardFigures::coverageMessage(
    const StripeDashboardState& stripe, const RevenueCatReportingState& revenueCat,
    const std::optional<StripeConnectedAccount>& selected) const {
    const bool hasSelectedProject =
        RevenueCatReportingFigures::selectedProject(revenueCat).has_value();
    const bool isStripe = source == OverviewRevenueSource::stripe;
    if (source == OverviewRevenueSource::revenueCat && !revenueCat.isShowingAllProjects &&
        !hasSelectedProject) {
        return uiText(
            "No visible RevenueCat project is selected. Choose a project or make one visible in "
            "Integrations.");
    }
    if (isStripe && !stripe.isShowingAllAccounts && !selected) {
        return uiText(
            "No visible Stripe account is selected. Choose an account or make one visible in "
            "Integrations.");
    }
    if (isStripe && stripe.isShowingAllAccounts &&
        StripeDashboardFigures::visibleAccounts(stripe).empty()) {
        return uiText(
            "No visible Stripe account contributes to this total. Choose accounts in "
            "Integrations.");
    }
    if (!amount) {
        return uiText("%1 revenue is unavailable for this period. Refresh the source to try again.")
            .arg(vk::title(source));
    }
    if (isStripe && stripe.isShowingAllAccounts) {
        return stripe.modePolicy.showsTestData
                   ? uiText("Total for included Live and Debug Test Stripe accounts.")
                   : uiText("Total for live Stripe accounts marked 'Include' in total");
    }
    // The combined source is tested whatever project view is chosen, while the RevenueCat source
    // is tested only when it shows all projects; a single selected project does not depend on the
    // included set.
    if ((source == OverviewRevenueSource::all ||
         (source == OverviewRevenueSource::revenueCat && revenueCat.isShowingAllProjects)) &&
        revenueCat.includedProjectIDs.empty()) {
        return uiText("No RevenueCat projects are included in this total.");
    }
    // Has to come before the general account text below, which would otherwise describe a test
    // account like a live one.
    if (isStripe && selected && !selected->livemode) {
        return uiText(
            "Test account data is shown separately and is never included in live totals.");
    }
    if (source == OverviewRevenueSource::all) {
        return uiText("RevenueCat revenue plus Stripe charges outside RevenueCat subscriptions");
    }
    if (isStripe && selected) {
        return uiText("Showing %1 \u00B7 sales less refunds before fees").arg(selected->name);
    }
    // Only the RevenueCat source gets this far: "all" has returned above, and so has Stripe with
    // or without a selected account.
    return uiText("Showing %1 reported revenue").arg(vk::title(source));
}

std::optional<QString> CombinedRevenueCardFigures::formattedAmount() const {
    if (!amount) {
        return std::nullopt;
    }
    return StripeMoney{*amount, currency}.formatted();
}

// Ranks problems above progress: a failed source stays visible during a refresh instead of being
// replaced by the refreshing text. The saved-data note replaces the coverage message only when
// nothing above it applies.
QString CombinedRevenueCardFigures::statusText() const {
    if (failedSourceDetail) {
        return *failedSourceDetail;
    }
    if (revenueCatConnectionText) {
        return *revenueCatConnectionText;
    }
    if (unsupportedCurrencyText) {
        return *unsupportedCurrencyText;
    }
    if (isLoading) {
        return refreshingText();
    }
    return savedDataNote.value_or(activityMessage);
}

QString CombinedRevenueCardFigures::statusSymbol() const {
    // The tick says the figure is current: saved figures, shown while Stripe is busy, down or out
    // of reach, are not, whatever their line says about when they will be.
    return failedSourceDetail || revenueCatConnectionText || unsupportedCurrencyText || !amount ||
                   savedDataNote
               ? QStringLiteral("info.circle")
               : QStringLiteral("checkmark.circle");
}

// The combined source has no single provider to name, so its button speaks of a source in general.
QString CombinedRevenueCardFigures::connectButtonTitle() const {
    return source == OverviewRevenueSource::all ? uiText("Connect a source")
                                                : uiText("Connect %1").arg(vk::title(source));
}

}  // namespace vk
