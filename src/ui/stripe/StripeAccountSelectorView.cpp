/*
 * Lets the user choose which Stripe account the dashboard model reports on, or names the account
 * when there is nothing to choose. The model holds the selection: a pick goes through select()
 * into the model, and the model's change signal comes back through the coalescer to redraw(),
 * which rebuilds the widgets from model state. Each method that reads the model first checks that
 * it is still set.
 */
#include "ui/stripe/StripeAccountSelectorView.h"

#include "models/stripe/StripeSandboxDashboardModel.h"
#include "ui/common/RedrawCoalescer.h"
#include "ui/common/SymbolLabel.h"
#include "ui/common/Theme.h"

#include <QComboBox>
#include <QHBoxLayout>

namespace vk::ui {

using theme::TextStyle;

namespace {

QString modeText(const StripeConnectedAccount& account) {
    return account.livemode ? QStringLiteral("Live") : QStringLiteral("Test");
}

}  // namespace

StripeAccountSelectorView::StripeAccountSelectorView(StripeSandboxDashboardModel& model,
                                                     bool compact, bool allowsAll,
                                                     QWidget* parent,
                                                     std::function<void()> onSelectionChanged)
    : QWidget(parent),
      model_(&model),
      compact_(compact),
      allowsAll_(allowsAll),
      onSelectionChanged_(std::move(onSelectionChanged)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    picker_ = new QComboBox(this);
    theme::setIdentifier(picker_, QStringLiteral("stripe.account.selector"));
    picker_->setFont(theme::font(compact ? TextStyle::caption : TextStyle::body));
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // QComboBox emits activated only for a user's choice, so clearing and refilling the picker in
    // redraw() does not call select().
    connect(picker_, &QComboBox::activated, this,
            [this](int index) { select(picker_->itemData(index).toString()); });
    row->addWidget(picker_);
    single_ = new SymbolLabel(QStringLiteral("creditcard"), QString(),
                              compact ? TextStyle::caption : TextStyle::subheadline,
                              theme::secondaryText(), this);
    single_->setObjectName(QStringLiteral("stripe.account.current"));
    row->addWidget(single_);
    row->addStretch(1);

    redraw_ = new RedrawCoalescer([this] { redraw(); }, this);
    connect(&model, &StripeSandboxDashboardModel::changed, redraw_, &RedrawCoalescer::request);
    // The first contents are drawn directly, without waiting for a change signal. Both widgets
    // must exist by now.
    redraw();
}

QString StripeAccountSelectorView::selection() const {
    const QString all = QLatin1String(allAccountKey);
    if (!model_) {
        return all;
    }
    // The aggregate wins over a selected account, but only where this selector allows it.
    // Otherwise the selected ID is used, then the first visible account, and the aggregate key
    // when none is visible.
    if (allowsAll_ && model_->isShowingAllAccounts()) {
        return all;
    }
    if (model_->selectedAccountID()) {
        return *model_->selectedAccountID();
    }
    const auto visible = model_->visibleAccounts();
    return visible.empty() ? all : visible.front().id;
}

void StripeAccountSelectorView::select(const QString& value) {
    // The callback runs before the model changes, so it still sees the old selection.
    if (onSelectionChanged_) {
        onSelectionChanged_();
    }
    if (!model_) {
        return;
    }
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
    if (model_->accountSalesFailures().contains(account.id)) {
        text += QStringLiteral(" \u00B7 Failed");
    } else if (model_->isLoading() && account.includedInTotal) {
        text += QStringLiteral(" \u00B7 Syncing");
    }
    return text;
}

void StripeAccountSelectorView::redraw() {
    if (!model_) {
        return;
    }
    const auto visible = model_->visibleAccounts();
    const bool anyConnected = !model_->connectedAccounts().empty();
    const bool offersAll = allowsAll_ && anyConnected;
    // With the aggregate on offer, even one visible account leaves a choice to make. Without it
    // the picker needs two accounts; one account gets the plain label, and none hides both
    // widgets.
    const bool showsPicker = offersAll || visible.size() >= 2;

    picker_->setVisible(showsPicker);
    single_->setVisible(!showsPicker && visible.size() == 1);
    if (showsPicker) {
        picker_->clear();
        if (offersAll) {
            picker_->addItem(tr("All Accounts"), QLatin1String(allAccountKey));
            picker_->setAccessibleName(tr("Stripe account or included aggregate total"));
        } else {
            picker_->setAccessibleName(tr("Stripe account"));
        }
        for (const StripeConnectedAccount& account : visible) {
            picker_->addItem(accountLabel(account), account.id);
        }
        // findData() gives -1 when the selection is not among the items, which leaves the picker
        // without a current entry.
        picker_->setCurrentIndex(picker_->findData(selection()));
    } else if (visible.size() == 1) {
        const StripeConnectedAccount& account = visible.front();
        single_->setText(account.name + QStringLiteral(" \u00B7 ") + modeText(account));
        single_->setAccessibleName(single_->text());
    }
}

}  // namespace vk::ui
