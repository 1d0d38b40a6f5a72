#include "app/tray/MenuBarStatusLabel.h"

#include "models/revenuecat/RevenueCatAccountSession.h"
#include "models/revenuecat/RevenueCatReportingModel.h"
#include "models/stripe/StripeSandboxDashboardModel.h"
#include "models/stripe/TrayReportingScope.h"
#include "platform/CurrencyFormatter.h"
#include "platform/StringCatalog.h"
#include "platform/UserDefaults.h"
#include "reporting/AllSourcesRevenueSummary.h"
#include "reporting/CombinedRevenueCardFigures.h"
#include "reporting/ProviderRevenueTotal.h"
#include "reporting/PurchaseRefreshOrigin.h"
#include "reporting/RevenueCatReportingFigures.h"
#include "reporting/StripeDashboardFigures.h"
#include "stripe/StripeMoney.h"
#include "stripe/StripeReportingPeriod.h"
#include "ui/common/PreferenceBinding.h"
#include "ui/common/RedrawCoalescer.h"

#include <QDateTime>

namespace vk {

namespace {

const QString ellipsis = QStringLiteral("\u2026");
const QString emDash = QStringLiteral("\u2014");

}  // namespace

MenuBarStatusLabel::Texts MenuBarStatusLabel::textsFor(const Inputs& inputs) {
    Texts texts;
    const QString sourceTitle = title(inputs.source);
    if (inputs.selectedDisplayValue) {
        texts.statusItemText = inputs.selectedDisplayValue;
    } else {
        bool connected = false;
        switch (inputs.source) {
            case OverviewRevenueSource::stripe:
                connected = inputs.stripeConnected;
                break;
            case OverviewRevenueSource::revenueCat:
                connected = inputs.revenueCatConnected;
                break;
            case OverviewRevenueSource::all:
                connected = inputs.stripeConnected || inputs.revenueCatConnected;
                break;
        }
        // At launch the figure waits for the providers it adds up to be known as connected or
        // not; a dash or no text before then would say something nobody knows yet.
        const bool awaiting = !inputs.stripeConnectionStatusLoaded ||
                              (inputs.source != OverviewRevenueSource::stripe &&
                               !inputs.revenueCatConnectionStatusLoaded);
        if (inputs.keyringUnavailable) {
            // Nothing is on its way: a dash, not a figure that never comes.
            texts.statusItemText = emDash;
        } else if (connected) {
            texts.statusItemText = inputs.stripeLoading || inputs.revenueCatLoading || awaiting ||
                                           inputs.overlapReadUnderWay
                                       ? ellipsis
                                       : emDash;
        } else if (awaiting) {
            texts.statusItemText = ellipsis;
        }
    }

    if (inputs.selectedDisplayValue) {
        texts.accessibilityLabel =
            uiText("VembaKrolt, %1, %2").arg(sourceTitle, *inputs.selectedDisplayValue);
        texts.helpText = inputs.periodTitle + QStringLiteral(" \u00b7 ") + sourceTitle +
                         QStringLiteral(": ") + *inputs.selectedDisplayValue;
        if (inputs.savedDataNote) {
            texts.helpText += QLatin1Char('\n') + *inputs.savedDataNote;
        }
        if (inputs.revenueCatFailureDetail) {
            texts.helpText += QLatin1Char('\n') + *inputs.revenueCatFailureDetail;
        }
    } else if (texts.statusItemText == ellipsis) {
        // The figure is on its way: the name a screen reader announces and the tool tip say so,
        // as the ellipsis does, rather than that there is none.
        texts.accessibilityLabel = uiText("VembaKrolt, %1, loading").arg(sourceTitle);
        texts.helpText = inputs.reportingMessage.value_or(uiText("Loading the revenue\u2026"));
    } else {
        texts.accessibilityLabel = uiText("VembaKrolt, %1, revenue unavailable").arg(sourceTitle);
        texts.helpText = inputs.keyringUnavailable ? keyringUnavailableText()
                         : inputs.reportingMessage ? *inputs.reportingMessage
                         : inputs.unsupportedCurrencyReason
                             ? *inputs.unsupportedCurrencyReason
                             : uiText("Open VembaKrolt to check the selected revenue source.");
    }
    return texts;
}

std::optional<QString> MenuBarStatusLabel::revenueCatDisplayValue(
    const RevenueCatReportingState& state, const QString& currency, StripeReportingPeriod period) {
    // Unlike the combined total, the connection is not consulted: a revenue still held for this
    // period and currency is shown while RevenueCat is disconnected.
    std::optional<double> value;
    if (state.isShowingAllProjects) {
        value = RevenueCatReportingFigures::includedRevenueTotal(state, currency, period);
    } else if (state.revenue &&
               RevenueCatReportingFigures::isRevenueCurrent(state, period, currency)) {
        value = state.revenue->value;
    }
    if (const auto minor = ProviderRevenueTotal::revenueCatMinorUnits(value, currency)) {
        return StripeMoney{*minor, currency}.formatted();
    }
    return std::nullopt;
}

QString MenuBarStatusLabel::keyringUnavailableText() {
    return uiText(
        "The keyring is not available. VembaKrolt keeps your keys in the desktop keyring and "
        "cannot read them until it runs; it checks again every minute.");
}

void MenuBarStatusLabel::setKeyringUnavailable(bool unavailable) {
    if (keyringUnavailable_ != unavailable) {
        keyringUnavailable_ = unavailable;
        scheduleUpdate();
    }
}

MenuBarStatusLabel::MenuBarStatusLabel(TrayItem* item, StripeSandboxDashboardModel* stripe,
                                       RevenueCatReportingModel* revenueCat,
                                       std::shared_ptr<RevenueCatAccountSession> account,
                                       std::shared_ptr<UserDefaults> defaults, QImage icon,
                                       QObject* parent)
    : QObject(parent),
      item_(item),
      stripe_(stripe),
      revenueCat_(revenueCat),
      account_(std::move(account)),
      defaults_(std::move(defaults)),
      icon_(std::move(icon)),
      redraw_(new ui::RedrawCoalescer([this] { update(); }, this)) {
    connect(stripe_, &StripeSandboxDashboardModel::changed, this,
            &MenuBarStatusLabel::scheduleUpdate);
    connect(revenueCat_, &RevenueCatReportingModel::changed, this,
            &MenuBarStatusLabel::scheduleUpdate);
    // The source is chosen in the revenue card: the figure follows at once, connected or not.
    connect(new ui::PreferenceBinding(defaults_, preference::overviewRevenueSource, this),
            &ui::PreferenceBinding::changed, this, &MenuBarStatusLabel::scheduleUpdate);
    update();
}

QString MenuBarStatusLabel::displayCurrency(OverviewRevenueSource source) const {
    return AllSourcesRevenueSummary::currencyFor(stripe_->state(), revenueCat_->state(), source);
}

OverviewRevenueSource MenuBarStatusLabel::storedSource() const {
    return overviewRevenueSourceFromStored(defaults_->value(preference::overviewRevenueSource));
}

MenuBarStatusLabel::Inputs MenuBarStatusLabel::currentInputs() const {
    Inputs inputs;
    inputs.source = storedSource();
    const StripeReportingPeriod period = stripe_->menuBarPeriod();
    const QString currency = displayCurrency(inputs.source);
    switch (inputs.source) {
        case OverviewRevenueSource::all:
            // The one total of both providers, without a subscription counted twice; withheld
            // whenever it cannot be computed safely.
            inputs.selectedDisplayValue =
                AllSourcesRevenueSummary(stripe_->state(), revenueCat_->state()).formatted();
            break;
        case OverviewRevenueSource::stripe:
            if (const auto total = stripe_->selectedAccountSalesTotal(currency, period)) {
                inputs.selectedDisplayValue = StripeMoney{*total, currency}.formatted();
            }
            break;
        case OverviewRevenueSource::revenueCat:
            inputs.selectedDisplayValue =
                revenueCatDisplayValue(revenueCat_->state(), currency, period);
            break;
    }
    inputs.stripeConnected = stripe_->isConnected();
    inputs.revenueCatConnected = revenueCat_->isConnected();
    inputs.stripeLoading = stripe_->isLoading();
    inputs.revenueCatLoading = revenueCat_->isLoading();
    inputs.stripeConnectionStatusLoaded = stripe_->hasLoadedConnectionStatus();
    inputs.revenueCatConnectionStatusLoaded = revenueCat_->hasLoadedConnectionStatus();
    // Stripe's figure alone needs no overlap.
    inputs.overlapReadUnderWay =
        inputs.source != OverviewRevenueSource::stripe &&
        RevenueCatReportingFigures::firstIdentifierReadUnderWay(revenueCat_->state());
    inputs.periodTitle = title(period);
    inputs.reportingMessage = stripe_->reportingMessage();
    inputs.unsupportedCurrencyReason =
        CombinedRevenueCardFigures::unsupportedCurrencyReason(revenueCat_->state(), inputs.source);
    // RevenueCat's figure alone does not rest on the Stripe sales.
    if (inputs.source != OverviewRevenueSource::revenueCat) {
        inputs.savedDataNote = StripeDashboardFigures::savedDataNote(stripe_->state());
    }
    inputs.revenueCatFailureDetail =
        CombinedRevenueCardFigures::revenueCatFailureDetail(revenueCat_->state(), inputs.source);
    inputs.keyringUnavailable = keyringUnavailable_;
    return inputs;
}

void MenuBarStatusLabel::scheduleUpdate() {
    redraw_->request();
}

void MenuBarStatusLabel::update() {
    if (!item_ || !stripe_ || !revenueCat_) {
        return;
    }
    const Texts texts = textsFor(currentInputs());
    item_->setContent({icon_, texts.statusItemText, texts.helpText, texts.accessibilityLabel});
}

QCoro::Task<> MenuBarStatusLabel::runFirstAppearance() {
    QPointer<MenuBarStatusLabel> self(this);
    QPointer<StripeSandboxDashboardModel> stripe = stripe_;
    QPointer<RevenueCatReportingModel> revenueCat = revenueCat_;
    if (!stripe || !revenueCat) {
        co_return;
    }
    QCoro::Task<> connectionStatus = stripe->loadConnectionStatus();
    // The saved figures are read on the keyring's worker meanwhile; the formatting of the first
    // amount is readied here, so that it does not hold up the figure once they are in.
    CurrencyFormatter::warmUp(displayCurrency(storedSource()));
    co_await std::move(connectionStatus);
    if (!self || !stripe || !revenueCat) {
        co_return;
    }
    // The restored figure goes up now, not after the refresh below has started its first
    // requests in this same turn.
    redraw_->flush();
    if (stripe->isConnected()) {
        co_await stripe->refresh(PurchaseRefreshOrigin::automatic);
        if (!self || !stripe || !revenueCat) {
            co_return;
        }
    }
    // The refresh above may have been taken in by one already under way: RevenueCat's figures
    // wait for its currency all the same.
    const TrayReportingScope scope = co_await TrayReportingScope::settled(stripe);
    if (!self || !revenueCat) {
        co_return;
    }
    co_await revenueCat->refresh(account_, scope.period, scope.currency, false,
                                 QDateTime::currentDateTimeUtc());
}

}  // namespace vk
