/*
 * Shows the model's Stripe accounts in a ScopePicker and passes picks back to the model, keeping
 * no selection of its own. A change in the model asks the coalescer for a redraw, which reads the
 * accounts and the selection afresh and decides between combo box, single label and nothing. A
 * pick runs the other way, through select() to the owner's callback and then the model. The model
 * is held by a QPointer, so the methods check that it still exists.
 */
#include "ui/common/StripeAccountSelectorView.h"

#include "platform/StringCatalog.h"

#include "models/stripe/StripeSandboxDashboardModel.h"
#include "ui/common/RedrawCoalescer.h"
#include "ui/common/SymbolLabel.h"
#include "ui/common/Theme.h"

#include <QComboBox>

namespace vk::ui {

namespace {

QString modeText(const StripeConnectedAccount& account) {
    return account.livemode ? QStringLiteral("Live") : QStringLiteral("Test");
}

}  // namespace

StripeAccountSelectorView::StripeAccountSelectorView(StripeSandboxDashboardModel& model,
                                                     bool compact, bool allowsAll, QWidget* parent,
                                                     std::function<void()> onSelectionChanged)
    : QWidget(parent),
      model_(&model),
      allowsAll_(allowsAll),
      onSelectionChanged_(std::move(onSelectionChanged)),
      row_(this, QStringLiteral("creditcard"), compact,
           [this](const QString& value) { select(value); }) {
    theme::setIdentifier(row_.picker(), QStringLiteral("stripe.account.selector"));
    row_.single()->setObjectName(QStringLiteral("stripe.account.current"));

    redraw_ = new RedrawCoalescer([this] { redraw(); }, this);
    connect(&model, &StripeSandboxDashboardModel::changed, redraw_, &RedrawCoalescer::request);
    // The first fill is done directly, so the row has its content as soon as it is built.
    redraw();
}

QString StripeAccountSelectorView::selection() const {
    QString all = QLatin1String(allAccountKey);
    if (!model_) {
        return all;
    }
    if (allowsAll_ && model_->isShowingAllAccounts()) {
        return all;
    }
    // A selected account is returned even if it is not among the visible ones; with none selected,
    // the first visible account stands in, and with none visible the aggregate key.
    if (model_->selectedAccountID()) {
        return *model_->selectedAccountID();
    }
    const auto visible = model_->visibleAccounts();
    return visible.empty() ? all : visible.front().id;
}

void StripeAccountSelectorView::select(const QString& value) {
    // The callback runs before the model is told, so it still finds the previous selection there,
    // and it runs even when the model is gone.
    if (onSelectionChanged_) {
        onSelectionChanged_();
    }
    if (!model_) {
        return;
    }
    // The key means the aggregate only where that is allowed; otherwise the value is treated as an
    // account id.
    if (allowsAll_ && value == QLatin1String(allAccountKey)) {
        model_->selectAllAccounts();
    } else {
        model_->selectAccount(value);
    }
}

QString StripeAccountSelectorView::accountLabel(const StripeConnectedAccount& account) const {
    QString text = account.name + QStringLiteral(" \u00B7 ") + modeText(account);
    if (!model_) {
        return text;
    }
    // A failure takes precedence over syncing, so an account that failed earlier reads "Failed"
    // even during a new load. Only accounts included in the total are marked as syncing.
    if (model_->accountSalesFailures().contains(account.id)) {
        text += uiText(" \u00B7 Failed");
    } else if (model_->isLoading() && account.includedInTotal) {
        text += uiText(" \u00B7 Syncing");
    }
    return text;
}

void StripeAccountSelectorView::redraw() {
    if (!model_) {
        return;
    }
    const auto visible = model_->visibleAccounts();
    const bool anyConnected = !model_->connectedAccounts().empty();
    // This asks for connected accounts, not visible ones, so the aggregate can be offered with no
    // account visible.
    const bool offersAll = allowsAll_ && anyConnected;
    // One visible account gives a combo box of two entries where the aggregate is offered, and a
    // plain label where it is not.
    if (offersAll || visible.size() >= 2) {
        std::vector<ScopePicker::Entry> entries;
        entries.reserve(visible.size());
        for (const StripeConnectedAccount& account : visible) {
            entries.push_back({accountLabel(account), account.id});
        }
        std::optional<ScopePicker::Entry> all;
        if (offersAll) {
            all = ScopePicker::Entry{uiText("All Accounts"), QLatin1String(allAccountKey)};
        }
        row_.picker()->setAccessibleName(offersAll
                                             ? uiText("Stripe account or included aggregate total")
                                             : uiText("Stripe account"));
        row_.showChoices(all, entries, selection());
    } else if (visible.size() == 1) {
        const StripeConnectedAccount& account = visible.front();
        row_.showSingle(account.name + QStringLiteral(" \u00B7 ") + modeText(account));
        // Taken from the label after showSingle(), so the spoken name matches the account now
        // shown.
        row_.single()->setAccessibleName(row_.single()->text());
    } else {
        row_.showNone();
    }
}

}  // namespace vk::ui
