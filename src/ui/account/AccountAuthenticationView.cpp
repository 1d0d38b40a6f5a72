/*
 * Draws the sign-in, account-creation and password-recovery forms and carries out the user's
 * requests through AccountSessionStore. The constructor builds the widgets once; afterwards
 * refresh() decides what is visible, enabled and worded, from the store, the field texts,
 * createAccount_ and isAppleAuthorizationInProgress_. Field edits, store changes and toast changes
 * all lead to it. A sign-in, reset or update request starts a coroutine that waits for the store,
 * checks that the view still exists, shows the outcome as a toast and emits actionFinished.
 */
#include "ui/account/AccountAuthenticationView.h"

#include "account/AccountSessionStore.h"
#include "ui/account/AccountViewTexts.h"
#include "ui/account/AuthenticationToastPresenter.h"
#include "ui/account/AuthenticationToastView.h"
#include "ui/common/Icons.h"
#include "ui/common/ProgressButton.h"
#include "ui/common/RedrawCoalescer.h"
#include "ui/common/SegmentedControl.h"
#include "ui/common/SymbolLabel.h"
#include "ui/common/Theme.h"

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vk::ui {

using theme::TextStyle;
namespace texts = account_texts;

namespace {

constexpr int providerImageSize = 34;  // a 28 px image scaled by 1.2

// The 2 px radius is half the fixed height of 4 px, which makes the ends fully round; the width
// grows with the layout.
QFrame* dividerBar(QWidget* parent) {
    auto* bar = new QFrame(parent);
    bar->setFixedHeight(4);
    bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    bar->setStyleSheet(
        QStringLiteral("background-color: rgba(128, 128, 128, 0.4); "
                       "border-radius: 2px;"));
    return bar;
}

// Gives both provider buttons the same pill shape: 34 + 10 is a minimum height of 44 px, and half
// of that, 22 px, is the corner radius. The disabled colour is chosen by comparing the background
// text with "#000000", so black must be passed in exactly that spelling; another background gets
// the pale disabled colour.
void styleProviderButton(QPushButton* button, const QString& background, const QString& border) {
    button->setMinimumHeight(providerImageSize + 10);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(providerImageSize, providerImageSize));
    // The two colours are captured by value, so the lambda stays usable after this call has
    // returned and the reference parameters are gone. The gold of the focus border is looked up
    // whenever the lambda runs.
    theme::setStyleSheet(button, [=] {
        return QStringLiteral(
                   "QPushButton { background-color: %1; border: 1px solid %2; "
                   "border-radius: %3px; padding: 5px 24px; }"
                   "QPushButton:focus { border: 2px solid %4; }"
                   "QPushButton:disabled { background-color: %5; border-color: transparent; }")
            .arg(background, border)
            .arg((providerImageSize + 10) / 2)
            .arg(theme::css(theme::gold()), background == QLatin1String("#000000")
                                                ? QStringLiteral("rgba(0, 0, 0, 0.35)")
                                                : QStringLiteral("rgba(255, 255, 255, 0.45)"));
    });
}

}  // namespace

// Builds everything first and calls refresh() last, because refresh() uses the widgets of both
// forms and the toast presenter without null checks. Nothing on the way may change a field's text,
// since textChanged is connected to refresh() as soon as a field exists.
AccountAuthenticationView::AccountAuthenticationView(AccountSessionStore& account,
                                                     bool showsFeedback, QWidget* parent)
    : QWidget(parent), account_(&account), showsFeedback_(showsFeedback) {
    setObjectName(QStringLiteral("account.authentication"));
    // Its own background and text colours, so that it reads the same inside any window.
    theme::applyWindowBackground(this);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(theme::spacingLarge);

    configurationLabel_ =
        new SymbolLabel(QStringLiteral("wrench.and.screwdriver"), texts::configurationMissing(),
                        TextStyle::footnote, theme::secondaryText(), this);
    configurationLabel_->setObjectName(QStringLiteral("account.configurationMissing"));
    configurationLabel_->setAccessibleName(texts::configurationMissing());
    configurationLabel_->setWordWrap(true);
    stack->addWidget(configurationLabel_);

    signInForm_ = buildSignInForm();
    stack->addWidget(signInForm_);
    recoveryForm_ = buildRecoveryForm();
    stack->addWidget(recoveryForm_);

    // Both lines exist only when showsFeedback_ is set. refresh() touches them under the same
    // condition, and new code has to do so as well.
    if (showsFeedback_) {
        noticeLine_ =
            theme::makeLabel(QString(), TextStyle::footnote, theme::secondaryText(), this);
        noticeLine_->setObjectName(QStringLiteral("account.notice"));
        noticeLine_->setWordWrap(true);
        stack->addWidget(noticeLine_);
        errorLine_ = theme::makeLabel(QString(), TextStyle::footnote, theme::errorRed(), this);
        errorLine_->setObjectName(QStringLiteral("account.error"));
        errorLine_->setWordWrap(true);
        stack->addWidget(errorLine_);
    }

    // The form itself takes the window's first focus, so that no field or control shows a focus
    // ring before the user picks one.
    setFocusPolicy(Qt::ClickFocus);

    // Toasts appear in the free space below everything else, never over a control.
    stack->addStretch(1);
    auto* toastArea = new QWidget(this);
    toastArea->setObjectName(QStringLiteral("account.toastArea"));
    stack->addWidget(toastArea);
    toasts_ = new AuthenticationToastPresenter(toastArea);
    connect(toasts_, &AuthenticationToastPresenter::toastChanged, this,
            &AccountAuthenticationView::refresh);
    // Store changes reach refresh() through the coalescer, while field edits and toast changes
    // call it directly.
    connect(&account, &AccountSessionStore::changed,
            new RedrawCoalescer([this] { refresh(); }, this), &RedrawCoalescer::request);
    refresh();
}

// Every edit runs refresh(), which is how the button states and mismatch lines follow the typing
// with no further code at the call sites. The field starts as a child of the view, and the callers
// move it into their form.
QLineEdit* AccountAuthenticationView::makeField(const QString& identifier,
                                                const QString& placeholder, bool secret) {
    auto* field = new QLineEdit(this);
    field->setObjectName(identifier);
    field->setPlaceholderText(placeholder);
    theme::styleTextField(field);
    if (secret) {
        field->setEchoMode(QLineEdit::Password);
        // ImhSensitiveData asks the input method not to keep the typed text in its dictionary.
        // Predictions and automatic capitals are off because they could change a password
        // unnoticed behind the mask.
        field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                   Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    }
    connect(field, &QLineEdit::textChanged, this, &AccountAuthenticationView::refresh);
    return field;
}

void AccountAuthenticationView::addCredentialFields(QWidget* form, QVBoxLayout* stack) {
    email_ = makeField(QStringLiteral("account.email"), texts::emailPlaceholder(), false);
    email_->setParent(form);
    email_->setAccessibleName(texts::emailLabel());
    email_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase |
                                Qt::ImhNoPredictiveText);
    stack->addWidget(email_);

    password_ = makeField(QStringLiteral("account.password"), texts::passwordPlaceholder(), true);
    password_->setParent(form);
    password_->setAccessibleName(texts::passwordLabel());
    stack->addWidget(password_);

    // Created for both modes and merely hidden by refresh() while signing in, so switching modes
    // keeps its text. canSubmitCredentials() therefore has to ignore it in sign-in mode.
    confirmation_ =
        makeField(QStringLiteral("account.confirmPassword"), texts::confirmPassword(), true);
    confirmation_->setParent(form);
    confirmation_->setAccessibleName(texts::confirmPassword());
    stack->addWidget(confirmation_);

    for (QLineEdit* field : {email_, password_, confirmation_}) {
        connect(field, &QLineEdit::returnPressed, this, [this] {
            // Enter arrives from a field even while the submit button is disabled, so the
            // condition is tested here too; otherwise an incomplete form, or one already being
            // processed, would be sent.
            if (canSubmitCredentials()) {
                submitCredentials();
            }
        });
    }
}

QWidget* AccountAuthenticationView::makeDivider(QWidget* form) {
    // "Or Sign In With": a quiet divider between the credentials and the providers.
    auto* divider = new QWidget(form);
    divider->setObjectName(QStringLiteral("account.divider"));
    auto* dividerRow = new QHBoxLayout(divider);
    dividerRow->setContentsMargins(5, 5, 5, 5);
    dividerRow->setSpacing(17);
    QFrame* leftBar = dividerBar(divider);
    QFrame* rightBar = dividerBar(divider);
    // Empty for now: the phrase depends on the mode and is filled in by refresh().
    dividerText_ =
        theme::makeLabel(QString(), TextStyle::footnote, theme::secondaryText(), divider);
    // Equal stretch for the bars and none for the text keeps the phrase in the middle: 200 px to
    // spare gives each bar 100.
    dividerRow->addWidget(leftBar, 1, Qt::AlignVCenter);
    dividerRow->addWidget(dividerText_, 0, Qt::AlignVCenter);
    dividerRow->addWidget(rightBar, 1, Qt::AlignVCenter);
    for (QFrame* bar : {leftBar, rightBar}) {
        // A graphics effect can serve one widget at a time, so each bar gets its own. It
        // multiplies with the alpha of the bar's colour: 0.4 times 0.3 leaves about 0.12.
        auto* faded = new QGraphicsOpacityEffect(bar);
        faded->setOpacity(0.3);
        bar->setGraphicsEffect(faded);
    }
    return divider;
}

QHBoxLayout* AccountAuthenticationView::makeProviderButtons(QWidget* form) {
    auto* providers = new QHBoxLayout();
    providers->setSpacing(theme::spacingMedium);
    google_ = new QPushButton(form);
    theme::setIdentifier(google_, QStringLiteral("account.googleSignIn"),
                         texts::continueWithGoogle());
    google_->setToolTip(texts::continueWithGoogle());
    icons::setSymbol(google_, QStringLiteral("google_icon"), providerImageSize, Qt::black);
    styleProviderButton(google_, QStringLiteral("rgba(255, 255, 255, 0.8)"),
                        theme::css(theme::color(VembaKroltStyle::brown, 0.14)));
    // The returned task is dropped on purpose: a QCoro task starts running when it is called and
    // continues by itself once the store answers. The other handlers that start a coroutine work
    // the same way.
    connect(google_, &QPushButton::clicked, this, [this] { signInWithGoogle(); });
    providers->addWidget(google_, 1);

    apple_ = new QPushButton(form);
    theme::setIdentifier(apple_, QStringLiteral("account.appleSignIn"), texts::continueWithApple());
    apple_->setToolTip(texts::continueWithApple());
    icons::setSymbol(apple_, QStringLiteral("apple.logo"), 28, Qt::white);
    styleProviderButton(apple_, QStringLiteral("#000000"), QStringLiteral("#000000"));
    // Has to follow styleProviderButton(), which sets the icon size to 34 px, while this symbol is
    // made at 28 px.
    apple_->setIconSize(QSize(28, 28));
    // The refresh() in this handler disables both provider buttons at once, so a second press
    // cannot start another sign-in before the store reports that it is working. signInWithApple()
    // takes the flag back when it ends.
    connect(apple_, &QPushButton::clicked, this, [this] {
        // Set in the press itself, before the task starts.
        isAppleAuthorizationInProgress_ = true;
        refresh();
        signInWithApple();
    });
    providers->addWidget(apple_, 1);
    return providers;
}

void AccountAuthenticationView::addSubmitRows(QWidget* form, QVBoxLayout* stack) {
    submit_ = new ProgressButton(texts::signIn(), form);
    submit_->setObjectName(QStringLiteral("account.submit"));
    submit_->setFont(theme::font(TextStyle::title2, QFont::DemiBold));
    theme::stylePrimaryButton(submit_, 48);
    // Drawn on the disabled (pale) button while the store works.
    submit_->setIndicatorColor(theme::brown());
    submit_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    submit_->setDefault(true);
    // The button's enabled state dates from the last refresh(); this test uses the state at the
    // moment of the click.
    connect(submit_, &QPushButton::clicked, this, [this] {
        if (canSubmitCredentials()) {
            submitCredentials();
        }
    });
    stack->addWidget(submit_);

    forgotPassword_ = new QPushButton(texts::forgotPassword(), form);
    forgotPassword_->setObjectName(QStringLiteral("account.forgotPassword"));
    forgotPassword_->setFont(theme::font(TextStyle::callout, QFont::Medium));
    theme::styleLinkButton(forgotPassword_);
    // No test is needed in this handler: the link has no Enter path of its own, and refresh()
    // keeps it disabled while the e-mail is blank or the store is working.
    connect(forgotPassword_, &QPushButton::clicked, this, [this] { requestPasswordReset(); });
    stack->addWidget(forgotPassword_, 0, Qt::AlignLeft);

    mismatch_ =
        theme::makeLabel(texts::passwordMismatch(), TextStyle::caption, theme::errorRed(), form);
    mismatch_->setObjectName(QStringLiteral("account.passwordMismatch"));
    stack->addWidget(mismatch_);
}

QWidget* AccountAuthenticationView::buildSignInForm() {
    auto* form = new QWidget(this);
    form->setObjectName(QStringLiteral("account.signInForm"));
    auto* stack = new QVBoxLayout(form);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(theme::spacingLarge);

    // Segment 0 is sign-in and segment 1 is account creation. The index == 1 test below and the
    // index that refresh() sets both rely on this order, so the three must change together.
    modePicker_ = new SegmentedControl({texts::signIn(), texts::createAccount()}, form);
    theme::setIdentifier(modePicker_, QStringLiteral("account.modePicker"), texts::mode());
    modePicker_->segment(0)->setObjectName(QStringLiteral("account.modePicker.signIn"));
    modePicker_->segment(1)->setObjectName(QStringLiteral("account.modePicker.createAccount"));
    connect(modePicker_, &SegmentedControl::currentIndexChanged, this,
            [this](int index) { setCreatingAccount(index == 1); });
    stack->addWidget(modePicker_);

    addCredentialFields(form, stack);

    stack->addWidget(makeDivider(form));

    stack->addLayout(makeProviderButtons(form));

    // Shown only while a provider sign-in waits for the browser to come back: closing its tab
    // tells us nothing, so this is how the user ends the wait.
    cancelWebSignIn_ = new QPushButton(texts::cancel(), form);
    theme::setIdentifier(cancelWebSignIn_, QStringLiteral("account.cancelWebSignIn"),
                         texts::cancelWebSignIn());
    theme::styleSecondaryButton(cancelWebSignIn_);
    connect(cancelWebSignIn_, &QPushButton::clicked, this, [this] {
        if (account_) {
            account_->cancelWebSignIn();
        }
    });
    stack->addWidget(cancelWebSignIn_, 0, Qt::AlignLeft);

    addSubmitRows(form, stack);
    return form;
}

// Has password fields of its own, so text typed in the sign-in form does not count here. refresh()
// shows this form in place of the sign-in form while the store reports that a password is being
// recovered.
QWidget* AccountAuthenticationView::buildRecoveryForm() {
    auto* form = new QWidget(this);
    form->setObjectName(QStringLiteral("account.recoveryForm"));
    auto* stack = new QVBoxLayout(form);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(theme::spacingMedium);

    stack->addWidget(
        theme::makeLabel(texts::recoveryTitle(), TextStyle::headline, theme::brown(), form));

    recoveryPassword_ =
        makeField(QStringLiteral("account.recoveryPassword"), texts::newPassword(), true);
    recoveryPassword_->setParent(form);
    recoveryPassword_->setAccessibleName(texts::newPassword());
    stack->addWidget(recoveryPassword_);
    recoveryConfirmation_ =
        makeField(QStringLiteral("account.recoveryConfirmation"), texts::confirmPassword(), true);
    recoveryConfirmation_->setParent(form);
    recoveryConfirmation_->setAccessibleName(texts::confirmPassword());
    stack->addWidget(recoveryConfirmation_);
    for (QLineEdit* field : {recoveryPassword_, recoveryConfirmation_}) {
        connect(field, &QLineEdit::returnPressed, this, [this] {
            if (canUpdatePassword()) {
                updatePassword();
            }
        });
    }

    update_ = new QPushButton(texts::updatePassword(), form);
    update_->setObjectName(QStringLiteral("account.updatePassword"));
    update_->setFont(theme::font(TextStyle::headline));
    theme::stylePrimaryButton(update_, 44);
    update_->setDefault(true);
    connect(update_, &QPushButton::clicked, this, [this] {
        if (canUpdatePassword()) {
            updatePassword();
        }
    });
    stack->addWidget(update_, 0, Qt::AlignLeft);

    recoveryMismatch_ =
        theme::makeLabel(texts::passwordMismatch(), TextStyle::caption, theme::errorRed(), form);
    recoveryMismatch_->setObjectName(QStringLiteral("account.recoveryMismatch"));
    stack->addWidget(recoveryMismatch_);
    return form;
}

// Decides the submit button's state and whether Enter or a click goes through. The e-mail is
// trimmed for the test, so blanks alone do not count, whereas a password of blanks does. When
// creating an account, "abc" confirmed by "abd" is refused and by "abc" accepted; in sign-in mode
// text left in the confirmation has no effect.
bool AccountAuthenticationView::canSubmitCredentials() const {
    if (!account_ || !account_->isConfigured() || account_->isWorking()) {
        return false;
    }
    if (email_->text().trimmed().isEmpty() || password_->text().isEmpty()) {
        return false;
    }
    if (createAccount_) {
        return !confirmation_->text().isEmpty() && confirmation_->text() == password_->text();
    }
    return true;
}

// The emptiness test is needed because two empty fields compare as equal. One test suffices, since
// equality then rules out an empty confirmation.
bool AccountAuthenticationView::canUpdatePassword() const {
    return account_ && !account_->isWorking() && !recoveryPassword_->text().isEmpty() &&
           recoveryPassword_->text() == recoveryConfirmation_->text();
}

void AccountAuthenticationView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Takes the focus only when no widget of the window has it, so showing the view again does not
    // pull it away from a field the user picked.
    if (window()->focusWidget() == nullptr) {
        setFocus(Qt::OtherFocusReason);
    }
}

void AccountAuthenticationView::setCreatingAccount(bool creating) {
    // The early return also stops a loop: picking segment 1 leads here, refresh() sets the picker
    // to index 1 again, and a signal from that finds createAccount_ already true.
    if (createAccount_ == creating) {
        return;
    }
    createAccount_ = creating;
    refresh();
}

// Recomputes the display from the current state and remembers nothing between calls, so it can run
// as often as needed once the constructor has built the widgets. Without a store, configured,
// working and recovering are all false: the sign-in form shows, with its submit and provider
// buttons disabled.
void AccountAuthenticationView::refresh() {
    const bool configured = account_ && account_->isConfigured();
    const bool working = account_ && account_->isWorking();
    const bool recovering = account_ && account_->isRecoveringPassword();

    // A host that shows feedback of its own (the account screen) says this itself, once.
    configurationLabel_->setVisible(!configured && showsFeedback_);
    signInForm_->setVisible(!recovering);
    recoveryForm_->setVisible(recovering);

    modePicker_->setCurrentIndex(createAccount_ ? 1 : 0);
    modePicker_->setEnabled(!working);
    confirmation_->setVisible(createAccount_);
    dividerText_->setText(texts::dividerPhrase(createAccount_));
    // The Apple flag is counted beside working because the press sets it before the store has been
    // asked to do anything.
    const bool providersEnabled = configured && !working && !isAppleAuthorizationInProgress_;
    google_->setEnabled(providersEnabled);
    apple_->setEnabled(providersEnabled);
    cancelWebSignIn_->setVisible(account_ && account_->isAwaitingWebSignIn());
    submit_->setTitle(createAccount_ ? texts::createAccount() : texts::signIn());
    submit_->setBusy(working);
    submit_->setEnabled(canSubmitCredentials());
    forgotPassword_->setVisible(!createAccount_);
    forgotPassword_->setEnabled(!working && !email_->text().trimmed().isEmpty());
    // Hidden while the confirmation is empty, so nothing is called wrong before the user starts
    // repeating the password. With "abc" as the password, typing "ab" shows the line and the final
    // "c" hides it.
    mismatch_->setVisible(createAccount_ && !confirmation_->text().isEmpty() &&
                          confirmation_->text() != password_->text());

    update_->setEnabled(canUpdatePassword());
    recoveryMismatch_->setVisible(!recoveryConfirmation_->text().isEmpty() &&
                                  recoveryConfirmation_->text() != recoveryPassword_->text());

    if (showsFeedback_) {
        using NoticeKind = AccountSessionStore::NoticeKind;
        const std::optional<QString> notice = account_ ? account_->notice() : std::nullopt;
        // The two e-mail notices are said by their toast alone.
        bool saidByToast = false;
        // A notice of another kind, or one without a kind, leaves saidByToast false and is shown
        // in the line.
        if (account_) {
            if (const std::optional<NoticeKind> kind = account_->noticeKind()) {
                saidByToast = *kind == NoticeKind::signupVerificationSent ||
                              *kind == NoticeKind::resetEmailSent;
            }
        }
        const bool showsNotice = notice && !saidByToast;
        noticeLine_->setVisible(showsNotice);
        noticeLine_->setText(showsNotice ? *notice : QString());
        const std::optional<QString> error = account_ ? account_->errorMessage() : std::nullopt;
        // While an error toast is up the line stays empty, so the message is not said twice. The
        // toast's kind is compared, not its text. toastChanged runs refresh() again, which brings
        // the line back if the store still holds an error once the toast has gone.
        const bool errorToastShown =
            toasts_->toast() && toasts_->toast()->kind == AuthenticationToast::Kind::error;
        const bool showsError = error && !errorToastShown;
        errorLine_->setVisible(showsError);
        errorLine_->setText(showsError ? *error : QString());
    }
}

void AccountAuthenticationView::presentToast(const QString& message,
                                             AuthenticationToast::Kind kind) {
    toasts_->present(message, kind);
}

// Turns the result the store left behind into at most one toast. An error goes first, and a notice
// set at the same time is then not shown as a toast. With neither, nothing appears. Binding to
// const references also keeps a returned temporary alive for the whole branch.
void AccountAuthenticationView::showAccountOutcomeIfNeeded() {
    if (!account_) {
        return;
    }
    if (const std::optional<QString>& error = account_->errorMessage()) {
        presentToast(*error, AuthenticationToast::Kind::error);
    } else if (const std::optional<QString>& notice = account_->notice()) {
        presentToast(*notice, AuthenticationToast::Kind::success);
    }
}

// The store's calls hand back no result here; it is read afterwards from errorMessage(), notice()
// and noticeKind(). The QPointers do not keep the view or the store alive, they only tell whether
// each still exists.
QCoro::Task<> AccountAuthenticationView::submitCredentials() {
    const QPointer<AccountAuthenticationView> self(this);
    const QPointer<AccountSessionStore> account = account_;
    if (!account) {
        co_return;
    }
    // Mode and texts are taken before the wait, because the user may edit the fields or switch the
    // mode meanwhile. The outcome is then handled for the mode that was submitted.
    const bool creating = createAccount_;
    const QString email = email_->text();
    const QString password = password_->text();
    if (!creating) {
        co_await account->signIn(email, password);
        // The view can be deleted while the coroutine is suspended. self is then null, and using a
        // member would touch freed memory, so this test has to come straight after the co_await,
        // as in the other coroutines below.
        if (!self) {
            co_return;
        }
        showAccountOutcomeIfNeeded();
        // Emitted after the toast and as the last use of the view, so the coroutine does not
        // depend on what a receiver does with it.
        Q_EMIT actionFinished();
        co_return;
    }
    co_await account->createAccount(email, password);
    if (!self) {
        co_return;
    }
    // Applies only when there is both a text to show and the matching kind. Any other result, such
    // as an error, takes the general path below and leaves the mode and the fields as they are.
    if (account_ && account_->notice() &&
        account_->noticeKind() == AccountSessionStore::NoticeKind::signupVerificationSent) {
        // Copied first, because the steps up to the toast change widgets and run refresh(), and
        // the text is needed after them.
        const QString verificationSent = *account_->notice();
        // The new account must confirm its address first: back to sign-in, ready for the
        // password once the link is opened.
        setCreatingAccount(false);
        // The e-mail text stays in its field; just the passwords go. Clearing a filled field runs
        // refresh() through textChanged, which disables the submit button until a password is
        // typed again.
        password_->clear();
        confirmation_->clear();
        email_->setFocus(Qt::OtherFocusReason);
        presentToast(verificationSent, AuthenticationToast::Kind::success);
    } else {
        showAccountOutcomeIfNeeded();
    }
    Q_EMIT actionFinished();
}

QCoro::Task<> AccountAuthenticationView::requestPasswordReset() {
    const QPointer<AccountAuthenticationView> self(this);
    const QPointer<AccountSessionStore> account = account_;
    if (!account) {
        co_return;
    }
    // The temporary text lives until the whole co_await expression has finished, so it stays valid
    // while the store works.
    co_await account->requestPasswordReset(email_->text());
    if (!self) {
        co_return;
    }
    showAccountOutcomeIfNeeded();
    Q_EMIT actionFinished();
}

QCoro::Task<> AccountAuthenticationView::signInWithGoogle() {
    const QPointer<AccountAuthenticationView> self(this);
    const QPointer<AccountSessionStore> account = account_;
    if (!account) {
        co_return;
    }
    // createAccount_ is read before the wait, so switching the mode meanwhile does not alter this
    // request.
    co_await account->signInWithGoogle(createAccount_);
    if (!self) {
        co_return;
    }
    showAccountOutcomeIfNeeded();
    Q_EMIT actionFinished();
}

// Ends what the button press began: both ways out with a living view clear
// isAppleAuthorizationInProgress_ and call refresh(). If one of them left the flag set, both
// provider buttons would stay disabled. When the view is gone, the flag is gone with it.
QCoro::Task<> AccountAuthenticationView::signInWithApple() {
    const QPointer<AccountAuthenticationView> self(this);
    const QPointer<AccountSessionStore> account = account_;
    if (!account) {
        isAppleAuthorizationInProgress_ = false;
        refresh();
        co_return;
    }
    co_await account->signInWithApple(createAccount_);
    if (!self) {
        co_return;
    }
    isAppleAuthorizationInProgress_ = false;
    refresh();
    showAccountOutcomeIfNeeded();
    Q_EMIT actionFinished();
}

// Passes on the new password alone, since both callers have tested canUpdatePassword(), which
// compares it with the confirmation. The form is not switched here: refresh() does that once
// isRecoveringPassword() is false.
QCoro::Task<> AccountAuthenticationView::updatePassword() {
    const QPointer<AccountAuthenticationView> self(this);
    const QPointer<AccountSessionStore> account = account_;
    if (!account) {
        co_return;
    }
    co_await account->updateRecoveredPassword(recoveryPassword_->text());
    if (!self) {
        co_return;
    }
    showAccountOutcomeIfNeeded();
    Q_EMIT actionFinished();
}

}  // namespace vk::ui
