/*
 * Builds the account screen once and from then on redraws it from the session store. Store changes
 * pass through a coalescer to `refresh()`, the one place that decides which block is visible, what
 * the labels say and which buttons are enabled. Sign-out and deletion are coroutines that raise a
 * flag, refresh, await the store, then lower the flag and refresh again. Deletion is reached only
 * through the confirmation alert.
 */
#include "ui/account/AccountSettingsView.h"

#include "platform/StringCatalog.h"

#include "account/AccountSessionStore.h"
#include "ui/account/AccountAuthenticationView.h"
#include "ui/account/AccountViewTexts.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/Icons.h"
#include "ui/common/ProgressButton.h"
#include "ui/common/RedrawCoalescer.h"
#include "ui/common/SymbolLabel.h"
#include "ui/common/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vk::ui {

using theme::TextStyle;
namespace texts = account_texts;

AccountSettingsView::AccountSettingsView(AccountSessionStore& account,
                                         std::function<void()> openSettings, QWidget* parent)
    : QWidget(parent), account_(&account), openSettings_(std::move(openSettings)) {
    // `refresh()` uses the widgets created here without null checks, so they must all exist before
    // the first call at the end.
    theme::setIdentifier(this, QLatin1String(identifier), uiText("Account"));
    // Its own background and text colours, so that it reads the same inside any window.
    theme::applyWindowBackground(this);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(14);

    configurationNotice_ =
        new SymbolLabel(QStringLiteral("wrench.and.screwdriver"), texts::configurationMissing(),
                        TextStyle::footnote, theme::secondaryText(), this);
    configurationNotice_->setObjectName(QStringLiteral("account.configurationMissing"));
    configurationNotice_->setAccessibleName(texts::configurationMissing());
    configurationNotice_->setWordWrap(true);
    stack->addWidget(configurationNotice_);

    // Holds either the signed-in block or the sign-in form.
    accountBlock_ = new QWidget(this);
    auto* blockLayout = new QVBoxLayout(accountBlock_);
    blockLayout->setContentsMargins(0, 0, 0, 0);
    signedInBlock_ = buildSignedInBlock();
    blockLayout->addWidget(signedInBlock_);
    stack->addWidget(accountBlock_);

    noticeLine_ = theme::makeLabel(QString(), TextStyle::footnote, theme::secondaryText(), this);
    noticeLine_->setObjectName(QStringLiteral("account.notice"));
    noticeLine_->setWordWrap(true);
    stack->addWidget(noticeLine_);
    errorLine_ = theme::makeLabel(QString(), TextStyle::footnote, theme::errorRed(), this);
    errorLine_->setObjectName(QStringLiteral("account.error"));
    errorLine_->setWordWrap(true);
    stack->addWidget(errorLine_);

    auto* settingsHint =
        new SymbolLabel(QStringLiteral("gearshape"), uiText("App preferences are in Settings."),
                        TextStyle::footnote, theme::secondaryText(), this);
    stack->addWidget(settingsHint);

    auto* openSettingsButton = new QPushButton(uiText("Open Settings\u2026"), this);
    openSettingsButton->setObjectName(QStringLiteral("account.openSettings"));
    openSettingsButton->setFont(theme::font(TextStyle::callout, QFont::Medium));
    theme::styleLinkButton(openSettingsButton);
    // The callback may be empty, and calling an empty `std::function` throws, hence the test.
    connect(openSettingsButton, &QPushButton::clicked, this, [this] {
        if (openSettings_) {
            openSettings_();
        }
    });
    stack->addWidget(openSettingsButton, 0, Qt::AlignLeft);

    // The coalescer is a child of the view, so the connection ends with it. The direct `refresh()`
    // that follows fills in the current state, since `changed` only reports later ones; it also
    // creates the first sign-in form if nobody is signed in.
    connect(&account, &AccountSessionStore::changed,
            new RedrawCoalescer([this] { refresh(); }, this), &RedrawCoalescer::request);
    refresh();
}

// Needs `accountBlock_` to exist already, as the block's parent. Besides returning the block it
// sets `email_`, `signOut_` and `deleteAccount_`, which `refresh()` updates even while the block
// is hidden.
QWidget* AccountSettingsView::buildSignedInBlock() {
    auto* block = new QWidget(accountBlock_);
    block->setObjectName(QStringLiteral("account.signedIn"));
    auto* stack = new QVBoxLayout(block);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(theme::spacingMedium);

    auto* row = new QHBoxLayout();
    row->setSpacing(theme::spacingSmall);
    row->addWidget(
        theme::makeLabel(texts::signedInAs(), TextStyle::body, theme::secondaryText(), block));
    email_ = new ElidedLabel(QString(), block);
    email_->setObjectName(QStringLiteral("account.signedInEmail"));
    email_->setFont(theme::font(TextStyle::body, QFont::Medium));
    // The stretch of 1 gives the address all the width the caption leaves, and a long one is
    // elided.
    row->addWidget(email_, 1);
    stack->addLayout(row);

    signOut_ = new ProgressButton(texts::signOut(), block, ProgressButton::Placement::afterLabel);
    signOut_->setObjectName(QStringLiteral("account.signOut"));
    signOut_->setFont(theme::font(TextStyle::callout, QFont::Medium));
    theme::styleDestructiveButton(signOut_);
    signOut_->setIndicatorColor(theme::errorRed());
    // The returned task is dropped on purpose: a QCoro coroutine starts at once and keeps running
    // without its task object.
    connect(signOut_, &QPushButton::clicked, this, [this] { signOut(); });
    stack->addWidget(signOut_, 0, Qt::AlignLeft);

    deleteAccount_ =
        new ProgressButton(texts::deleteAccount(), block, ProgressButton::Placement::afterLabel);
    deleteAccount_->setObjectName(QStringLiteral("account.deleteAccount"));
    deleteAccount_->setFont(theme::font(TextStyle::callout, QFont::Medium));
    theme::styleDestructiveButton(deleteAccount_);
    icons::setSymbol(deleteAccount_, QStringLiteral("trash"), 15, theme::errorRed());
    deleteAccount_->setIndicatorColor(theme::errorRed());
    connect(deleteAccount_, &QPushButton::clicked, this,
            &AccountSettingsView::confirmAccountDeletion);
    stack->addWidget(deleteAccount_, 0, Qt::AlignLeft);
    return block;
}

// Can be called at any time and repeatedly, as it derives everything from the store and the two
// flags. Once the store is gone it leaves the last display as it was.
void AccountSettingsView::refresh() {
    if (!account_) {
        return;
    }
    const bool working = account_->isWorking();
    configurationNotice_->setVisible(!account_->isConfigured());

    // A session without an address is still signed in: the block names no address then, but
    // keeps sign-out and deletion within reach.
    const bool signedIn = account_->accountEmail().has_value() || account_->isSignedIn();
    // Recovery takes precedence over being signed in. With an address present and a recovery
    // session active this is true && !true, so false, and the form appears instead of the
    // signed-in block.
    const bool showsSignedIn = signedIn && !account_->isRecoveringPassword();
    if (showsSignedIn) {
        if (form_) {
            // Hidden at once because `deleteLater()` waits for the event loop, which keeps the
            // form valid for any of its own code still on the stack. Clearing the pointer lets the
            // next switch build a new form straight away.
            form_->hide();
            form_->deleteLater();
            form_ = nullptr;
        }
        email_->setText(
            account_->accountEmail().value_or(uiText("an account without an e-mail address")));
        signedInBlock_->show();
    } else {
        signedInBlock_->hide();
        // An existing form is kept, so typed text survives a refresh. It is created with feedback
        // off because this view shows the notice and error itself, below the block.
        if (!form_) {
            // A fresh form every time the block changes to it: empty fields, sign-in mode.
            form_ = new AccountAuthenticationView(*account_, false, accountBlock_);
            accountBlock_->layout()->addWidget(form_);
            form_->show();
        }
    }
    // Both wait while any account operation runs; only the one that runs shows progress, so a
    // sign-out never reads as a deletion.
    signOut_->setEnabled(!working);
    // Both conditions are needed: the flag is raised before the store is called, and the store may
    // also be busy with another operation. With `signingOut_` and `working` true, sign-out shows
    // progress while deletion is merely disabled.
    signOut_->setBusy(working && signingOut_);
    deleteAccount_->setEnabled(!working);
    const bool deleting = working && deleting_;
    deleteAccount_->setTitle(deleting ? texts::deleting() : texts::deleteAccount());
    deleteAccount_->setBusy(deleting);

    // An absent value hides its line and also clears it, so no old message lingers in the label.
    const std::optional<QString>& notice = account_->notice();
    noticeLine_->setVisible(notice.has_value());
    noticeLine_->setText(notice.value_or(QString()));
    const std::optional<QString>& error = account_->errorMessage();
    errorLine_->setVisible(error.has_value());
    errorLine_->setText(error.value_or(QString()));
}

void AccountSettingsView::confirmAccountDeletion() {
    // Only one alert exists at a time; a second request brings the open one forward.
    if (confirmation_) {
        confirmation_->raise();
        return;
    }
    // Nothing is sent until the user confirms.
    auto* alert = new QMessageBox(window());
    alert->setObjectName(QLatin1String(deleteConfirmationIdentifier));
    // Closing destroys the alert, which resets the `confirmation_` pointer and so allows the next
    // request to open a new one.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowTitle(texts::deleteTitle());
    alert->setTextFormat(Qt::PlainText);
    alert->setText(texts::deleteTitle());
    alert->setInformativeText(texts::deleteExplanation());
    QPushButton* confirm = alert->addButton(texts::deleteConfirm(), QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("account.deleteConfirm"));
    QPushButton* cancel = alert->addButton(texts::cancel(), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("account.cancel"));
    // Cancel is both the default and the Escape button, so neither Enter nor Escape on the fresh
    // alert deletes anything.
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    // Only this button leads to the deletion; every other way of closing does nothing more. The
    // alert belongs to the window, not to this view, so the view is given as context and the
    // connection ends if the view goes first.
    connect(confirm, &QPushButton::clicked, this, [this] { deleteAccount(); });
    confirmation_ = alert;
    // `open()` returns immediately, unlike `exec()`, so no nested event loop runs here.
    alert->open();
}

// The view may be destroyed while the store works, so the coroutine keeps guarded pointers in its
// own frame and touches no member after the await without testing `self`. With no store it returns
// early and `actionFinished` is not emitted.
QCoro::Task<> AccountSettingsView::signOut() {
    const QPointer<AccountSettingsView> self(this);
    const QPointer<AccountSessionStore> account = account_;
    if (!account) {
        co_return;
    }
    // Raised before the store is called, so that refreshes during the operation credit the
    // progress to this button.
    signingOut_ = true;
    refresh();
    co_await account->signOut();
    if (self) {
        // The flag is lowered before the refresh, and the signal comes last, so listeners find the
        // view up to date.
        signingOut_ = false;
        refresh();
        Q_EMIT actionFinished();
    }
}

// Follows the same pattern as `signOut()`, with its own flag, which also switches the button's
// title while the store works. It asks nothing itself; the confirmation must already have been
// given.
QCoro::Task<> AccountSettingsView::deleteAccount() {
    const QPointer<AccountSettingsView> self(this);
    const QPointer<AccountSessionStore> account = account_;
    if (!account) {
        co_return;
    }
    deleting_ = true;
    refresh();
    co_await account->deleteAccount();
    if (self) {
        deleting_ = false;
        refresh();
        Q_EMIT actionFinished();
    }
}

}  // namespace vk::ui
