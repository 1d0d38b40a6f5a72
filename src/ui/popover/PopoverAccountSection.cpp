/*
 * Builds the account page once in the constructor and afterwards only switches its parts: a line
 * with the address, a signed-out sentence, and a button whose label follows the same state. The
 * session store's change signal goes through the coalescer to redraw(), which reads the store
 * afresh instead of taking a value from the signal.
 */
#include "ui/popover/PopoverAccountSection.h"

#include "account/AccountSessionStore.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/Icons.h"
#include "ui/common/RedrawCoalescer.h"
#include "ui/common/Theme.h"
#include "ui/popover/MenuBarPopoverView.h"
#include "ui/popover/PopoverStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vk::ui {

using theme::TextStyle;

PopoverAccountSection::PopoverAccountSection(MenuBarPopoverView& popover, QWidget* parent)
    : QWidget(parent), popover_(popover) {
    setObjectName(QStringLiteral("popover.account"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(popover::sectionTitle(QStringLiteral("Account"), this));

    signedIn_ = new QWidget(this);
    auto* line = new QHBoxLayout(signedIn_);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    auto* symbol = new QLabel(signedIn_);
    icons::setSymbol(symbol, QStringLiteral("person.crop.circle"), 16, theme::gold());
    line->addWidget(symbol);
    email_ = new ElidedLabel(QString(), signedIn_);
    email_->setObjectName(QStringLiteral("popover.account.email"));
    email_->setFont(theme::font(TextStyle::subheadline));
    email_->setTextColor(theme::brown());
    line->addWidget(email_, 1);
    column->addWidget(signedIn_);

    signedOut_ = popover::subtitle(
        QStringLiteral("Sign in to keep your VembaKrolt account with you."), this);
    signedOut_->setObjectName(QStringLiteral("popover.account.signedOut"));
    column->addWidget(signedOut_);
    column->addStretch(1);

    button_ = popover::prominentButton(QString(), this);
    button_->setObjectName(QStringLiteral("popover.account.button"));
    connect(button_, &QPushButton::clicked, this,
            [this] { popover_.openDashboard(QStringLiteral("account")); });
    column->addWidget(button_, 0, Qt::AlignLeft);

    // Comes after the widgets, since redraw() writes to them without null checks; the direct call
    // at the end fills them before the first signal.
    redraw_ = new RedrawCoalescer([this] { redraw(); }, this);
    // The store is optional: without one nothing is connected and redraw() finds no address, so
    // the page stays signed out.
    if (AccountSessionStore* store = popover_.collaborators().accountStore) {
        connect(store, &AccountSessionStore::changed, redraw_, &RedrawCoalescer::request);
    }
    redraw();
}

void PopoverAccountSection::redraw() {
    std::optional<QString> email;
    if (AccountSessionStore* store = popover_.collaborators().accountStore) {
        email = store->accountEmail();
    }
    // The two blocks exclude each other. With an address the line and "Manage account" appear;
    // without one the sentence and "Sign in or create account" do, and the hidden label is emptied
    // so that no former address stays in it.
    signedIn_->setVisible(email.has_value());
    signedOut_->setVisible(!email.has_value());
    email_->setText(email.value_or(QString()));
    button_->setText(email ? QStringLiteral("Manage account")
                           : QStringLiteral("Sign in or create account"));
}

}  // namespace vk::ui
