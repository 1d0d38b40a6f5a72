/*
 * Shows one of four pages, chosen from the session store's current values. The pages are built
 * once in the constructor; after that each change of the store leads to refresh(), which asks
 * stateFor() for the state, switches the page and updates what varies. Only the password form has
 * a shorter life: it is created on entering the new-password state and dropped on leaving it. The
 * state is derived afresh each time, so no transition has to be tracked here.
 */
#include "ui/account/PasswordRecoveryCallbackView.h"

#include "platform/StringCatalog.h"

#include "account/AccountSessionStore.h"
#include "ui/account/AccountAuthenticationView.h"
#include "ui/common/BusyIndicator.h"
#include "ui/common/Icons.h"
#include "ui/common/RedrawCoalescer.h"
#include "ui/common/Theme.h"

#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace vk::ui {

using theme::TextStyle;

namespace {

// A page that centres one fixed-size frame holding a stack with the given margin and spacing.
QVBoxLayout* centredFrame(QWidget* page, QSize size, int margin, int spacing,
                          QWidget** frameOut = nullptr) {
    // The outer layout fills the page and centres the frame, which keeps its size when the window
    // grows. The returned stack is the frame's own layout, and widgets put into it should have the
    // frame as parent.
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QWidget(page);
    frame->setFixedSize(size);
    outer->addWidget(frame, 0, Qt::AlignCenter);
    auto* stack = new QVBoxLayout(frame);
    stack->setContentsMargins(margin, margin, margin, margin);
    stack->setSpacing(spacing);
    // Callers that need the frame as a parent for their labels, or later for the form, get it
    // here.
    if (frameOut != nullptr) {
        *frameOut = frame;
    }
    return stack;
}

QLabel* symbolLabel(QWidget* parent, const QString& symbol, int size, const QColor& color) {
    auto* label = new QLabel(parent);
    icons::setSymbol(label, symbol, size, color);
    // The symbols only repeat what the text beside them says, so they carry no accessible name.
    label->setAccessibleName(QString());
    return label;
}

}  // namespace

PasswordRecoveryCallbackView::PasswordRecoveryCallbackView(AccountSessionStore& account,
                                                           QWidget* parent)
    : QWidget(parent), account_(&account) {
    theme::setIdentifier(this, QLatin1String(identifier), uiText("Reset password"));
    theme::applyWindowBackground(this);
    pages_ = new QStackedLayout(this);
    // The build functions also set newPasswordFrame_ and failureMessage_, which refresh() uses
    // without a null check, so they must all have run before its first call.
    newPasswordPage_ = buildNewPasswordPage();
    passwordUpdatedPage_ = buildPasswordUpdatedPage();
    linkFailedPage_ = buildLinkFailedPage();
    verifyingPage_ = buildVerifyingPage();
    for (QWidget* page :
         {newPasswordPage_, passwordUpdatedPage_, linkFailedPage_, verifyingPage_}) {
        // The order has no effect on later switching, which goes by widget and not by index.
        pages_->addWidget(page);
    }
    connect(&account, &AccountSessionStore::changed,
            new RedrawCoalescer([this] { refresh(); }, this), &RedrawCoalescer::request);
    // A stacked layout makes the first page added the current one. Without this call the view
    // would open on the new-password page, with no form in it, until the store's next change.
    refresh();
}

PasswordRecoveryCallbackView::State PasswordRecoveryCallbackView::stateFor(
    const AccountSessionStore& account) {
    // Tested first, so an error raised while the new password is being chosen does not throw the
    // user out of the form; the page stays as long as the store reports a recovery.
    if (account.isRecoveringPassword()) {
        return State::newPassword;
    }
    if (account.noticeKind() == AccountSessionStore::NoticeKind::passwordUpdated) {
        return State::passwordUpdated;
    }
    // An error counts only once the callback is finished. With an error left over from earlier and
    // a link still being handled, the result is verifying; when handling ends and the error is
    // still set, it becomes linkFailed. An error that is set but empty counts as well.
    if (account.errorMessage() && !account.isHandlingAuthCallback()) {
        return State::linkFailed;
    }
    // Also the answer when the store has nothing to report: no recovery, no notice of an updated
    // password and no error.
    return State::verifying;
}

QWidget* PasswordRecoveryCallbackView::buildNewPasswordPage() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("auth.passwordRecovery.newPassword"));
    // The frame is kept in a member because refresh() needs it later as the form's parent and to
    // reach this stack.
    QVBoxLayout* stack = centredFrame(page, QSize(470, 390), 26, 14, &newPasswordFrame_);
    stack->addWidget(theme::makeLabel(uiText("Choose a new password"), TextStyle::title2,
                                      theme::brown(), newPasswordFrame_, QFont::DemiBold));
    auto* text = theme::makeLabel(
        uiText("Your reset link is ready. Choose a new password for your account."),
        TextStyle::callout, theme::secondaryText(), newPasswordFrame_);
    text->setWordWrap(true);
    stack->addWidget(text);
    // The form goes here (index 2) each time the state is entered.
    stack->addStretch(1);
    return page;
}

QWidget* PasswordRecoveryCallbackView::buildPasswordUpdatedPage() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("auth.passwordRecovery.updated"));
    QWidget* frame = nullptr;
    QVBoxLayout* stack = centredFrame(page, QSize(400, 220), 28, 14, &frame);
    stack->addStretch(1);
    stack->addWidget(symbolLabel(frame, QStringLiteral("checkmark.circle.fill"), 40, theme::gold()),
                     0, Qt::AlignHCenter);
    stack->addWidget(theme::makeLabel(uiText("Password updated"), TextStyle::title2, theme::brown(),
                                      frame, QFont::DemiBold),
                     0, Qt::AlignHCenter);
    auto* text = theme::makeLabel(uiText("Your new password is ready to use."), TextStyle::body,
                                  theme::secondaryText(), frame);
    text->setAlignment(Qt::AlignHCenter);
    stack->addWidget(text);
    stack->addStretch(1);
    return page;
}

QWidget* PasswordRecoveryCallbackView::buildLinkFailedPage() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("auth.passwordRecovery.linkFailed"));
    QWidget* frame = nullptr;
    QVBoxLayout* stack = centredFrame(page, QSize(440, 250), 28, 14, &frame);
    stack->addStretch(1);
    stack->addWidget(
        symbolLabel(frame, QStringLiteral("exclamationmark.circle.fill"), 38, theme::errorRed()), 0,
        Qt::AlignHCenter);
    auto* title = theme::makeLabel(uiText("This reset link couldn\u2019t be opened"),
                                   TextStyle::title3, theme::brown(), frame, QFont::DemiBold);
    title->setAlignment(Qt::AlignHCenter);
    stack->addWidget(title);
    // Starts empty; refresh() writes the store's message into it each time the failed state is
    // shown.
    failureMessage_ =
        theme::makeLabel(QString(), TextStyle::callout, theme::secondaryText(), frame);
    failureMessage_->setObjectName(QStringLiteral("auth.passwordRecovery.error"));
    failureMessage_->setAlignment(Qt::AlignHCenter);
    failureMessage_->setWordWrap(true);
    stack->addWidget(failureMessage_);
    auto* advice = theme::makeLabel(
        uiText("Request a new password reset email and open its link on this computer."),
        TextStyle::callout, theme::secondaryText(), frame);
    advice->setAlignment(Qt::AlignHCenter);
    advice->setWordWrap(true);
    stack->addWidget(advice);
    stack->addStretch(1);
    return page;
}

QWidget* PasswordRecoveryCallbackView::buildVerifyingPage() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("auth.passwordRecovery.verifying"));
    QWidget* frame = nullptr;
    QVBoxLayout* stack = centredFrame(page, QSize(400, 220), 28, 12, &frame);
    stack->addStretch(1);
    stack->addWidget(new BusyIndicator(24, theme::brown(), frame), 0, Qt::AlignHCenter);
    auto* text = theme::makeLabel(uiText("Verifying your reset link\u2026"), TextStyle::callout,
                                  theme::secondaryText(), frame);
    text->setAlignment(Qt::AlignHCenter);
    stack->addWidget(text);
    stack->addStretch(1);
    return page;
}

void PasswordRecoveryCallbackView::refresh() {
    // The QPointer turns null when the store is destroyed; the view then stays on its last page.
    if (!account_) {
        return;
    }
    state_ = stateFor(*account_);
    switch (state_) {
        case State::newPassword:
            // Store changes that leave the state as it is keep the existing form, and with it what
            // has been typed so far.
            if (!form_) {
                // Starts empty each time the new-password state is entered.
                form_ = new AccountAuthenticationView(*account_, false, newPasswordFrame_);
                // The title has index 0 and the text 1, so the form goes in at 2 and pushes the
                // stretch to 3. Anything added above it in buildNewPasswordPage() must change this
                // number too.
                static_cast<QVBoxLayout*>(newPasswordFrame_->layout())->insertWidget(2, form_);
                form_->show();
            }
            pages_->setCurrentWidget(newPasswordPage_);
            // Returns instead of breaking, because the code after the switch removes the form.
            return;
        case State::passwordUpdated:
            pages_->setCurrentWidget(passwordUpdatedPage_);
            break;
        case State::linkFailed:
            // The text is set on each refresh, so a second error replaces the first while the page
            // stays the same.
            failureMessage_->setText(account_->errorMessage().value_or(QString()));
            pages_->setCurrentWidget(linkFailedPage_);
            break;
        case State::verifying:
            pages_->setCurrentWidget(verifyingPage_);
            break;
    }
    // Reached in every state but newPassword. The pointer is cleared at once because deletion
    // waits for the event loop: if the state came back before that, refresh() would otherwise keep
    // the form about to be deleted instead of making an empty one.
    if (form_) {
        form_->hide();
        form_->deleteLater();
        form_ = nullptr;
    }
}

}  // namespace vk::ui
