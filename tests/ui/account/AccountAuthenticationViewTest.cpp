/*
 * Drives the account authentication form in a real window, on top of a store that talks to a
 * scripted backend client, and checks both what the user sees and which requests reach the client.
 * Fixture tests call build() before they touch the form, then enter text as key events and press
 * buttons. The store carries out the action and its outcome comes back as store state, a toast and
 * the actionFinished signal. Tests of the waiting state call hold() on the client before the click
 * and release() after their checks, so that the request stays open in between.
 */
#include "ui/account/AccountAuthenticationView.h"

#include "ui/account/AccountViewTexts.h"
#include "ui/account/AuthenticationToastPresenter.h"
#include "ui/account/AuthenticationToastView.h"
#include "ui/common/Theme.h"

#include "common/TestCeiling.h"
#include "ui/UiBackendClient.h"
#include "ui/UiTestSupport.h"

#include "platform/CallbackUrlRouter.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace vk::test {
namespace {

using ui::AccountAuthenticationView;
using ui::AuthenticationToast;
namespace texts = ui::account_texts;
using NoticeKind = AccountSessionStore::NoticeKind;

// The store's notices, as the user reads them.
const QString kVerificationSent = QStringLiteral(
    "Check your inbox: we sent you a link to confirm your e-mail address. Open it on this "
    "computer to finish creating your account.");
// The sentences are spelled out here instead of being read back from the store, so a change of
// wording there makes a test fail.
const QString kResetEmailSent = QStringLiteral(
    "If an account exists for that address, we sent it a link to reset your password.");
const QString kPasswordUpdated = QStringLiteral("Your new password is saved.");

// The form in a cream window, as a host shows it.
class SignInFormTest : public ::testing::Test {
protected:
    // The helpers below search under form, so this has to run before them, and once per test.
    // Whatever the store needs from the start, such as a router or a browser hook, goes into the
    // fixture before the call.
    void build(bool showsFeedback = true, bool configured = true) {
        if (configured) {
            fixture.make(&window);
        } else {
            fixture.makeUnconfigured();
        }
        ui::theme::applyWindowBackground(&window);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(24, 24, 24, 24);
        // The form is constructed from a reference to the store, which is why one of the two make
        // calls has to come first. The window is the form's parent and deletes it, so a test must
        // not.
        form = new AccountAuthenticationView(*fixture.store, showsFeedback, &window);
        layout->addWidget(form);
        layout->addStretch(1);
        window.resize(420, 640);
        window.show();
        // Qt reports keyboard focus only for a widget in the active window. The checks on
        // hasFocus() and QApplication::focusWidget() further down depend on this call.
        QApplication::setActiveWindow(&window);
    }

    template <typename T = QWidget>
    T* view(const char* identifier) {
        // ASSERT macros need a function that returns void, so a failed lookup is recorded here
        // with its identifier and null goes back to the caller.
        T* found = findView<T>(form, QLatin1String(identifier));
        EXPECT_NE(found, nullptr) << identifier;
        return found;
    }
    QLineEdit* field(const char* identifier) { return view<QLineEdit>(identifier); }
    QPushButton* button(const char* identifier) { return view<QPushButton>(identifier); }

    void type(const char* identifier, const QString& text) {
        QLineEdit* edit = field(identifier);
        // Clearing first makes the text replace what an earlier step typed. The new text then
        // arrives key by key, so the form reacts to the same intermediate values as with a real
        // user: "pw" is "p" first.
        edit->clear();
        QTest::keyClicks(edit, text);
    }

    // Clicks and waits until the form has shown the action's outcome.
    void clickAndWait(QAbstractButton* target) {
        // The spy must exist before the click, because an action can finish inside click() itself.
        // QSignalSpy::wait() counts only signals that arrive while it waits, so a signal that is
        // already recorded must skip the wait, or the helper would sit there until the ceiling and
        // fail. The ASSERT leaves this helper, not the test that called it.
        QSignalSpy finished(form, &AccountAuthenticationView::actionFinished);
        target->click();
        if (finished.isEmpty()) {
            ASSERT_TRUE(finished.wait(vk::test::waitCeiling()));
        }
    }

    void chooseCreateAccount() { button("account.modePicker.createAccount")->click(); }

    QWidget window;
    StoreFixture fixture;
    AccountAuthenticationView* form = nullptr;
};

TEST_F(SignInFormTest, SubmitFollowsTheEnableRulesInBothModes) {
    build();
    QPushButton* submit = button("account.submit");
    QPushButton* forgot = button("account.forgotPassword");
    EXPECT_FALSE(submit->isEnabled());
    EXPECT_FALSE(forgot->isEnabled());

    // An address of white space only counts as empty; Return does nothing then.
    type("account.email", QStringLiteral("  \t "));
    // With a real password in place, the address alone can be what keeps submit disabled.
    type("account.password", QStringLiteral("secret"));
    EXPECT_FALSE(submit->isEnabled());
    EXPECT_FALSE(forgot->isEnabled());
    // Return is a second way to submit, beside the button, so the same rule is checked on it. The
    // client's record of calls shows that no request went out.
    QTest::keyClick(field("account.password"), Qt::Key_Return);
    EXPECT_TRUE(fixture.client->signIns.empty());

    // A password of spaces counts as entered.
    type("account.email", QStringLiteral(" jane@example.com "));
    type("account.password", QStringLiteral("   "));
    EXPECT_TRUE(submit->isEnabled());
    EXPECT_TRUE(forgot->isEnabled());

    chooseCreateAccount();
    QLineEdit* confirmation = field("account.confirmPassword");
    QLabel* mismatch = view<QLabel>("account.passwordMismatch");
    EXPECT_TRUE(isShown(confirmation));
    EXPECT_FALSE(isShown(forgot));
    // An empty confirmation: disabled, no mismatch line.
    EXPECT_FALSE(submit->isEnabled());
    EXPECT_FALSE(isShown(mismatch));
    // The password is three spaces and "  x" has the same length, so the contents must be compared
    // and not the lengths. The three spaces typed later match exactly, and submit becomes enabled
    // although both values would be empty if they were trimmed.
    type("account.confirmPassword", QStringLiteral("  x"));
    EXPECT_FALSE(submit->isEnabled());
    EXPECT_TRUE(isShown(mismatch));
    EXPECT_EQ(mismatch->text(), texts::passwordMismatch());
    QTest::keyClick(confirmation, Qt::Key_Return);
    EXPECT_TRUE(fixture.client->signUps.empty());
    type("account.confirmPassword", QStringLiteral("   "));
    EXPECT_TRUE(submit->isEnabled());
    EXPECT_FALSE(isShown(mismatch));
    EXPECT_TRUE(saveScreenshot(&window, QStringLiteral("sign-in-form-create-account")));
}

TEST_F(SignInFormTest, ChangingTheModeKeepsEveryTypedValue) {
    build();
    EXPECT_FALSE(form->isCreatingAccount());
    auto* divider = findView<QWidget>(form, QStringLiteral("account.divider"));
    ASSERT_NE(divider, nullptr);
    // Returns the text of the first label inside the divider, or an empty string if it has none.
    // The label is looked up on each call, so the result stays right even if the form replaces it
    // when the mode changes.
    auto dividerText = [divider] {
        for (QLabel* label : divider->findChildren<QLabel*>()) {
            return label->text();
        }
        return QString();
    };
    EXPECT_EQ(dividerText(), QStringLiteral("Or Sign In With"));
    EXPECT_EQ(button("account.submit")->text(), texts::signIn());
    EXPECT_FALSE(isShown(field("account.confirmPassword")));
    EXPECT_TRUE(saveScreenshot(&window, QStringLiteral("sign-in-form-empty")));

    type("account.email", QStringLiteral("jane@example.com"));
    type("account.password", QStringLiteral("pw-1"));
    chooseCreateAccount();
    type("account.confirmPassword", QStringLiteral("pw-2"));
    EXPECT_TRUE(form->isCreatingAccount());
    EXPECT_EQ(dividerText(), QStringLiteral("Or Sign Up With"));
    EXPECT_EQ(button("account.submit")->text(), texts::createAccount());

    // The round trip is what could lose the confirmation, since its field is hidden in sign-in
    // mode. Back in create mode it still holds "pw-2" against "pw-1", so the mismatch line has to
    // return without another key press.
    button("account.modePicker.signIn")->click();
    EXPECT_FALSE(form->isCreatingAccount());
    EXPECT_FALSE(isShown(field("account.confirmPassword")));
    chooseCreateAccount();
    EXPECT_EQ(field("account.email")->text(), QStringLiteral("jane@example.com"));
    EXPECT_EQ(field("account.password")->text(), QStringLiteral("pw-1"));
    EXPECT_EQ(field("account.confirmPassword")->text(), QStringLiteral("pw-2"));
    EXPECT_TRUE(isShown(view<QLabel>("account.passwordMismatch")));
}

TEST_F(SignInFormTest, ASignUpThatMustVerifyTheAddressReturnsToSignInWithAToast) {
    build();
    // A user without the first value is the client's way to say that the account exists but is not
    // signed in yet. The store answers it with the signupVerificationSent notice checked below.
    fixture.client->signUpResult = BackendSignUpResult{
        std::nullopt, BackendUser{QUuid::createUuid(), QStringLiteral("jane@example.com")}};
    chooseCreateAccount();
    type("account.email", QStringLiteral("jane@example.com"));
    type("account.password", QStringLiteral("correct horse"));
    type("account.confirmPassword", QStringLiteral("correct horse"));
    clickAndWait(button("account.submit"));

    ASSERT_EQ(fixture.client->signUps.size(), 1U);
    EXPECT_EQ(fixture.client->signUps.front().password, QStringLiteral("correct horse"));
    // The form leaves create mode by itself. It keeps the address for the sign-in that follows the
    // confirmation, but empties both password fields, including the one that is now hidden.
    EXPECT_FALSE(form->isCreatingAccount());
    EXPECT_EQ(field("account.email")->text(), QStringLiteral("jane@example.com"));
    EXPECT_TRUE(field("account.password")->text().isEmpty());
    EXPECT_TRUE(field("account.confirmPassword")->text().isEmpty());
    // QWidget::focusWidget() gives the window's own focus child, which does not depend on whether
    // the window is active.
    EXPECT_EQ(window.focusWidget(), field("account.email"));

    const auto& toast = form->toasts().toast();
    ASSERT_TRUE(toast.has_value());
    EXPECT_EQ(toast->kind, AuthenticationToast::Kind::success);
    EXPECT_EQ(fixture.store->noticeKind(), NoticeKind::signupVerificationSent);
    // The notice is optional, and an empty optional compares unequal to a string, so this also
    // proves that a notice is set.
    EXPECT_EQ(toast->message, fixture.store->notice());
    auto* toastView = findView<ui::AuthenticationToastView>(form, QStringLiteral("account.toast"));
    ASSERT_NE(toastView, nullptr);
    EXPECT_EQ(toastView->message(), kVerificationSent);
    // The toast already says it: no notice line repeats it.
    EXPECT_FALSE(isShown(view<QLabel>("account.notice")));
    EXPECT_TRUE(saveScreenshot(&window, QStringLiteral("sign-in-form-verification-toast")));
}

TEST_F(SignInFormTest, AFailedSignInShowsAnErrorToastAndTheErrorLineAfterIt) {
    build();
    // Short display times let the toast run out within this test. They are set before the sign-in
    // so that they are in force when its toast appears.
    form->toasts().setDisplayTimes(std::chrono::milliseconds(200), std::chrono::milliseconds(300));
    type("account.email", QStringLiteral("jane@example.com"));
    type("account.password", QStringLiteral("wrong"));
    // The key press submits here, so clickAndWait() does not fit, but its order does: spy first,
    // then the action, then a wait only if nothing has been recorded yet.
    QSignalSpy finished(form, &AccountAuthenticationView::actionFinished);
    QTest::keyClick(field("account.password"), Qt::Key_Return);  // Return submits when allowed
    if (finished.isEmpty()) {
        ASSERT_TRUE(finished.wait(vk::test::waitCeiling()));
    }
    ASSERT_EQ(fixture.client->signIns.size(), 1U);
    EXPECT_EQ(fixture.client->signIns.front().email, QStringLiteral("jane@example.com"));
    ASSERT_TRUE(fixture.store->errorMessage().has_value());
    const auto& toast = form->toasts().toast();
    ASSERT_TRUE(toast.has_value());
    EXPECT_EQ(toast->kind, AuthenticationToast::Kind::error);
    EXPECT_EQ(toast->message, *fixture.store->errorMessage());
    QLabel* errorLine = view<QLabel>("account.error");
    EXPECT_FALSE(isShown(errorLine));  // the error toast says it
    EXPECT_TRUE(saveScreenshot(&window, QStringLiteral("sign-in-form-error-toast")));
    // Typed values survive the failure.
    EXPECT_EQ(field("account.password")->text(), QStringLiteral("wrong"));

    // qWaitFor() runs the event loop while it polls, which lets the toast's timer fire. The error
    // line was hidden while the toast was up and must now take over with the same message, still
    // held by the store.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->toasts().toast().has_value(); },
                                vk::test::waitCeiling()));
    EXPECT_TRUE(isShown(errorLine));
    EXPECT_EQ(errorLine->text(), *fixture.store->errorMessage());
    // A QLabel left at its default guesses whether its text is rich text. Plain text makes it show
    // a message that contains markup characters as it is.
    EXPECT_EQ(errorLine->textFormat(), Qt::PlainText);
}

// The error toast stays clear of every control, and a click on it acts on nothing: it used to
// cover Sign In and pass the click on, which sent a second sign-in.
TEST_F(SignInFormTest, TheErrorToastCoversNoControlAndSwallowsClicks) {
    build();
    type("account.email", QStringLiteral("jane@example.com"));
    type("account.password", QStringLiteral("wrong"));
    clickAndWait(button("account.submit"));
    ASSERT_EQ(fixture.client->signIns.size(), 1U);
    auto* toast = findView<ui::AuthenticationToastView>(form, QStringLiteral("account.toast"));
    ASSERT_NE(toast, nullptr);
    // Gives the toast a turn of the event loop to be laid out and placed before its geometry is
    // read.
    QApplication::processEvents();
    ASSERT_TRUE(toast->isVisible());
    // The toast and the controls can have different parents, so their own coordinates do not
    // compare. Mapping each to the window puts the rectangles in one system.
    const QRect toastArea(toast->mapTo(&window, QPoint(0, 0)), toast->size());
    for (QWidget* control : form->findChildren<QWidget*>()) {
        const bool input = qobject_cast<QAbstractButton*>(control) != nullptr ||
                           qobject_cast<QLineEdit*>(control) != nullptr;
        // Buttons and line edits that are hidden or disabled are left out, since a toast over them
        // takes nothing away from the user.
        if (!input || !control->isVisible() || !control->isEnabled()) {
            continue;
        }
        const QRect area(control->mapTo(&window, QPoint(0, 0)), control->size());
        EXPECT_FALSE(toastArea.intersects(area)) << control->objectName().toStdString();
    }

    // Read before the click, so that the check after it can show that the click moved no focus.
    QWidget* focused = QApplication::focusWidget();
    const QPoint centre = toastArea.center();
    // childAt() finds the innermost visible child at that point and skips widgets that are
    // transparent for mouse events. If the toast let clicks through, this would be the widget
    // beneath it and the next check would fail. A label inside the toast is a valid result, hence
    // the ancestor test.
    QWidget* target = window.childAt(centre);
    ASSERT_NE(target, nullptr);
    EXPECT_TRUE(target == toast || toast->isAncestorOf(target))
        << target->metaObject()->className();
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&window, centre));
    QApplication::processEvents();
    // Still the one sign-in from the start: the click on the toast sent no second one.
    EXPECT_EQ(fixture.client->signIns.size(), 1U);
    EXPECT_EQ(QApplication::focusWidget(), focused);
    EXPECT_FALSE(fixture.store->isWorking());
    ASSERT_TRUE(form->toasts().toast().has_value());
    EXPECT_EQ(form->toasts().toast()->kind, AuthenticationToast::Kind::error);
}

// The mode switch is a tab list to assistive technologies, and its keyboard focus shows as the
// segment's own ring without moving anything.
TEST_F(SignInFormTest, TheModeSwitchReadsAsTabsAndItsFocusMovesNothing) {
    build();
    QAbstractButton* signIn = button("account.modePicker.signIn");
    QAbstractButton* create = button("account.modePicker.createAccount");
    QAccessibleInterface* picker =
        QAccessible::queryAccessibleInterface(view("account.modePicker"));
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->role(), QAccessible::PageTabList);
    // Both segments are checked, so one is selected and the other is not. A tab reports its state
    // as selected; if it also reported checkable, a screen reader could announce it as a check
    // button.
    for (QAbstractButton* segment : {signIn, create}) {
        QAccessibleInterface* tab = QAccessible::queryAccessibleInterface(segment);
        ASSERT_NE(tab, nullptr);
        EXPECT_EQ(tab->role(), QAccessible::PageTab);
        EXPECT_EQ(tab->text(QAccessible::Name), segment->text());
        EXPECT_EQ(tab->state().selected, segment->isChecked());
        EXPECT_FALSE(tab->state().checkable);
    }

    QLineEdit* email = field("account.email");
    // Position and size are taken before the focus moves. A focus ring that added to the segment's
    // size would change them and push the fields below it.
    const QPoint emailBefore = email->mapTo(&window, QPoint(0, 0));
    const QSize segmentBefore = create->size();
    // The Tab reason marks this as keyboard focus, which a style can tell apart from focus gained
    // by a mouse click.
    create->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_TRUE(create->hasFocus());
    EXPECT_EQ(email->mapTo(&window, QPoint(0, 0)), emailBefore);
    EXPECT_EQ(create->size(), segmentBefore);
    EXPECT_TRUE(saveScreenshot(&window, QStringLiteral("sign-in-form-switch-focused")));
}

// "Forgot password?" looks different with keyboard focus than under the pointer.
TEST_F(SignInFormTest, ALinkShowsKeyboardFocusUnlikeHover) {
    build();
    // The link is disabled while the address is empty, and a disabled widget does not take the
    // focus, so an address has to be there first.
    type("account.email", QStringLiteral("jane@example.com"));
    QAbstractButton* link = button("account.forgotPassword");
    const QImage plain = link->grab().toImage();
    // Setting the attribute by hand makes the link draw as hovered without moving the real
    // pointer. It is taken away again before the link gets the focus, so the third picture shows
    // focus alone.
    link->setAttribute(Qt::WA_UnderMouse, true);
    link->update();
    const QImage hovered = link->grab().toImage();
    link->setAttribute(Qt::WA_UnderMouse, false);
    link->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_TRUE(link->hasFocus());
    const QImage focused = link->grab().toImage();
    // Two comparisons are needed: focus has to differ from the resting look, and a keyboard user
    // must not see the same picture as under the pointer.
    EXPECT_NE(focused, plain);
    EXPECT_NE(focused, hovered);
    EXPECT_TRUE(saveScreenshot(link, QStringLiteral("sign-in-form-link-focused")));
}

// Larger desktop text makes the form's text larger, and the form keeps its own light background
// inside a dark window.
TEST(SignInFormLookTest, TheFormFollowsTheDesktopFontAndPaintsItsOwnBackground) {
    // The application font is shared by the whole test program, so it is kept here and put back at
    // the end. The inner block makes the widgets after the larger font is set and destroys them
    // before the old one returns.
    const QFont standard = QApplication::font();
    QFont large = standard;
    large.setPointSizeF(standard.pointSizeF() * 1.5);
    QApplication::setFont(large);
    {
        // Locals are destroyed in reverse order. With the fixture declared first, the window and
        // the form inside it go before the store that the form refers to.
        StoreFixture fixture;
        QWidget window;
        fixture.make(&window);
        // Children inherit their parent's palette unless they set their own colours. The dark
        // colours on the window therefore make the cream found on the form proof that the form
        // sets it itself.
        QPalette dark = window.palette();
        dark.setColor(QPalette::Window, QColor(0x20, 0x22, 0x25));
        dark.setColor(QPalette::WindowText, QColor(0xE8, 0xE8, 0xE8));
        dark.setColor(QPalette::Base, QColor(0x2B, 0x2D, 0x31));
        dark.setColor(QPalette::Text, QColor(0xE8, 0xE8, 0xE8));
        window.setPalette(dark);
        window.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(24, 24, 24, 24);
        auto* form = new AccountAuthenticationView(*fixture.store, true, &window);
        layout->addWidget(form);
        window.resize(560, 900);
        window.show();
        QApplication::processEvents();

        // The colour alone is not enough: without this property a plain widget paints no
        // background and the dark window would show through.
        EXPECT_TRUE(form->autoFillBackground());
        EXPECT_EQ(form->palette().color(QPalette::Window), ui::theme::cream());
        auto* submit = findView<QPushButton>(form, QStringLiteral("account.submit"));
        ASSERT_NE(submit, nullptr);
        // The desktop font was made 1.5 times larger, and 22 * 1.5 = 33. pixelSize() gives -1 for
        // a font set in points, so the check also needs the form to size its text in pixels.
        EXPECT_EQ(submit->font().pixelSize(), 33);  // 22 px at the standard size
        auto* email = findView<QLineEdit>(form, QStringLiteral("account.email"));
        ASSERT_NE(email, nullptr);
        // The field has to grow with its text: one line of the enlarged font plus 12 px is the
        // least height accepted.
        EXPECT_GE(email->height(), email->fontMetrics().height() + 12);
        // Nothing is cut: the form gets the height its larger text needs.
        EXPECT_GE(form->height(), form->minimumSizeHint().height());
        EXPECT_TRUE(saveScreenshot(&window, QStringLiteral("sign-in-form-dark-window-large-text")));
    }
    QApplication::setFont(standard);
}

TEST_F(SignInFormTest, WhileTheStoreWorksSubmitShowsProgressAndTheControlsWait) {
    build();
    // Keeps the client's answer back until release(), so the form can be examined in the middle of
    // the sign-in.
    fixture.client->hold();
    fixture.client->signInResult = UiBackendClient::session(QStringLiteral("jane@example.com"));
    type("account.email", QStringLiteral("jane@example.com"));
    type("account.password", QStringLiteral("pw"));
    QSignalSpy finished(form, &AccountAuthenticationView::actionFinished);
    // A plain click, since clickAndWait() would wait for an outcome that is being held back. The
    // store is working as soon as click() returns, but the form redraws in a later turn of the
    // event loop, hence the processEvents() before the checks.
    button("account.submit")->click();
    ASSERT_TRUE(fixture.store->isWorking());
    QCoreApplication::processEvents();  // the redraw turn
    auto* submit = button("account.submit");
    EXPECT_FALSE(submit->isEnabled());
    EXPECT_TRUE(submit->text().isEmpty());  // the progress indicator stands in for the label
    EXPECT_FALSE(button("account.googleSignIn")->isEnabled());
    EXPECT_FALSE(button("account.appleSignIn")->isEnabled());
    EXPECT_FALSE(view("account.modePicker")->isEnabled());
    EXPECT_FALSE(button("account.forgotPassword")->isEnabled());
    EXPECT_TRUE(field("account.email")->isEnabled());
    EXPECT_TRUE(saveScreenshot(&window, QStringLiteral("sign-in-form-working")));

    fixture.client->release();
    // There is no test for an already recorded signal here, so release() must not finish the
    // action itself; the signal has to arrive through the event loop during this wait.
    ASSERT_TRUE(finished.wait(vk::test::waitCeiling()));
    QCoreApplication::processEvents();  // the redraw turn
    EXPECT_EQ(submit->text(), texts::signIn());
    EXPECT_TRUE(submit->isEnabled());
    // A plain successful sign-in sets neither notice nor error: no toast.
    EXPECT_FALSE(form->toasts().toast().has_value());
}

TEST_F(SignInFormTest, TheAppleButtonDisablesBothProvidersFromThePressUntilItReturns) {
    build();
    fixture.client->hold();
    QPushButton* google = button("account.googleSignIn");
    QPushButton* apple = button("account.appleSignIn");
    EXPECT_EQ(apple->accessibleName(), QStringLiteral("Continue with Apple"));
    EXPECT_EQ(google->toolTip(), texts::continueWithGoogle());
    QSignalSpy finished(form, &AccountAuthenticationView::actionFinished);
    apple->click();
    // Checked straight after the click, with no turn of the event loop between. Both providers
    // must be blocked at once, so that a quick second press cannot start another authorization.
    EXPECT_TRUE(form->isAppleAuthorizationInProgress());
    EXPECT_FALSE(google->isEnabled());
    EXPECT_FALSE(apple->isEnabled());
    ASSERT_EQ(fixture.client->oauthSignIns.size(), 1U);
    EXPECT_EQ(fixture.client->oauthSignIns.front(), BackendOAuthProvider::apple);

    fixture.client->release();
    ASSERT_TRUE(finished.wait(vk::test::waitCeiling()));
    EXPECT_FALSE(form->isAppleAuthorizationInProgress());
    EXPECT_TRUE(google->isEnabled());
    EXPECT_TRUE(apple->isEnabled());
    // The test sets no result for the provider sign-in, and the attempt ends as an error once it
    // is released. Both buttons have to come back after a failure too.
    ASSERT_TRUE(form->toasts().toast().has_value());
    EXPECT_EQ(form->toasts().toast()->kind, AuthenticationToast::Kind::error);
}

// Closing the browser's tab tells the application nothing: while a provider sign-in waits for
// the browser, the form offers Cancel, which ends the sign-in as cancelled and frees the
// providers at once.
TEST_F(SignInFormTest, CancelEndsAProviderSignInThatWaitsForTheBrowser) {
    // The router and the browser hook go into the fixture before build() makes the store. The hook
    // stands in for the desktop's browser: it counts the calls and reports success, so the store
    // goes on to wait for a callback that does not come.
    CallbackUrlRouter router;
    int browserOpened = 0;
    fixture.router = &router;
    fixture.openBrowser = [&browserOpened](const QUrl&) {
        ++browserOpened;
        return true;  // and the user closes the tab without coming back
    };
    fixture.client->oauthAuthorizationUrl =
        QUrl(QStringLiteral("https://backend.example/auth/v1/authorize?provider=google"));
    build();
    QPushButton* google = button("account.googleSignIn");
    QPushButton* cancel = button("account.cancelWebSignIn");
    EXPECT_FALSE(isShown(cancel));

    QSignalSpy finished(form, &AccountAuthenticationView::actionFinished);
    google->click();
    // Lets the work started by the click run, so that the browser has been asked for and the form
    // redrawn before the checks.
    QApplication::processEvents();
    ASSERT_EQ(browserOpened, 1);
    ASSERT_TRUE(fixture.store->isAwaitingWebSignIn());
    EXPECT_TRUE(isShown(cancel));
    EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(cancel->accessibleName(), QStringLiteral("Cancel sign-in in the browser"));
    EXPECT_FALSE(google->isEnabled());
    EXPECT_TRUE(saveScreenshot(&window, QStringLiteral("sign-in-form-waiting-for-browser")));

    cancel->click();
    ASSERT_TRUE(finished.wait(vk::test::waitCeiling()));
    QApplication::processEvents();
    EXPECT_FALSE(fixture.store->isAwaitingWebSignIn());
    EXPECT_FALSE(fixture.store->isWorking());
    EXPECT_EQ(fixture.store->errorMessage(), QStringLiteral("Sign-in was cancelled."));
    // Cancelling must also give up the claim on the callback address. A claim left behind would
    // still be pending in the router after the sign-in had ended.
    EXPECT_EQ(router.pendingClaimCount(), 0);
    EXPECT_TRUE(google->isEnabled());
    EXPECT_FALSE(isShown(cancel));
}

TEST_F(SignInFormTest, WithoutABackendTheFormStaysUsableButCannotSubmit) {
    build(true, false);
    auto* notice = view("account.configurationMissing");
    EXPECT_TRUE(isShown(notice));
    // Both fields are filled, which is enough for submit in a configured form. What keeps it
    // disabled here is the lack of a backend.
    type("account.email", QStringLiteral("jane@example.com"));
    type("account.password", QStringLiteral("pw"));
    EXPECT_FALSE(button("account.submit")->isEnabled());
    EXPECT_FALSE(button("account.googleSignIn")->isEnabled());
    EXPECT_FALSE(button("account.appleSignIn")->isEnabled());
    EXPECT_TRUE(view("account.modePicker")->isEnabled());
    EXPECT_TRUE(field("account.email")->isEnabled());
    EXPECT_TRUE(saveScreenshot(&window, QStringLiteral("sign-in-form-unconfigured")));

    // The forgot-password link follows its own rule; the store answers with its configuration
    // error, shown as an error toast.
    QPushButton* forgot = button("account.forgotPassword");
    // This link needs just an address, so it stays enabled without a backend. The click is how the
    // user gets to hear the reason.
    ASSERT_TRUE(forgot->isEnabled());
    clickAndWait(forgot);
    ASSERT_TRUE(form->toasts().toast().has_value());
    EXPECT_EQ(form->toasts().toast()->kind, AuthenticationToast::Kind::error);
    EXPECT_EQ(form->toasts().toast()->message, texts::configurationMissing());
}

TEST_F(SignInFormTest, TheRecoveryFormSetsTheNewPasswordAndThenGivesWayToSignIn) {
    build();
    // Both answers are set before the link is handled: the first turns the link into a session,
    // the second is the reply to the password update.
    fixture.client->sessionFromUrlResult =
        UiBackendClient::session(QStringLiteral("jane@example.com"));
    fixture.client->updateUserResult =
        BackendUser{QUuid::createUuid(), QStringLiteral("jane@example.com")};
    fixture.store->handleAuthURL(QUrl(QStringLiteral("vembakrolt://auth/recovery?code=abc")));
    // The link is exchanged for a session asynchronously, so the test waits for the store's state
    // and then gives the form a turn to swap its pages.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fixture.store->isRecoveringPassword(); },
                                vk::test::waitCeiling()));
    QCoreApplication::processEvents();  // the redraw turn
    EXPECT_TRUE(isShown(view("account.recoveryForm")));
    EXPECT_FALSE(isShown(view("account.signInForm")));

    QPushButton* update = button("account.updatePassword");
    QLabel* mismatch = view<QLabel>("account.recoveryMismatch");
    EXPECT_FALSE(update->isEnabled());
    // An empty confirmation disables the button but is not yet a mismatch, as in create mode.
    type("account.recoveryPassword", QStringLiteral("new secret"));
    EXPECT_FALSE(update->isEnabled());
    EXPECT_FALSE(isShown(mismatch));
    // Differs from the password in the case of its last letter alone, so the comparison has to be
    // case-sensitive.
    type("account.recoveryConfirmation", QStringLiteral("new secreT"));
    EXPECT_FALSE(update->isEnabled());
    EXPECT_TRUE(isShown(mismatch));
    QTest::keyClick(field("account.recoveryConfirmation"), Qt::Key_Return);
    EXPECT_TRUE(fixture.client->passwordUpdates.empty());
    type("account.recoveryConfirmation", QStringLiteral("new secret"));
    EXPECT_TRUE(update->isEnabled());
    EXPECT_TRUE(saveScreenshot(&window, QStringLiteral("sign-in-form-recovery")));

    clickAndWait(update);
    ASSERT_EQ(fixture.client->passwordUpdates.size(), 1U);
    EXPECT_EQ(fixture.client->passwordUpdates.front(), QStringLiteral("new secret"));
    EXPECT_FALSE(fixture.store->isRecoveringPassword());
    // Saving the password ends the recovery, and that brings the sign-in page back in place of the
    // recovery page.
    EXPECT_TRUE(isShown(view("account.signInForm")));
    ASSERT_TRUE(form->toasts().toast().has_value());
    EXPECT_EQ(form->toasts().toast()->message, kPasswordUpdated);
    // A notice other than the two e-mail notices also shows on its line.
    EXPECT_TRUE(isShown(view<QLabel>("account.notice")));
    EXPECT_EQ(view<QLabel>("account.notice")->text(), kPasswordUpdated);
}

TEST_F(SignInFormTest, WithoutFeedbackOnlyToastsAppear) {
    // With feedback off the two lines are not even created. The lookups use findView() directly,
    // because view() would record a failure for the null expected here.
    build(false);
    EXPECT_EQ(findView(form, QStringLiteral("account.notice")), nullptr);
    EXPECT_EQ(findView(form, QStringLiteral("account.error")), nullptr);
    type("account.email", QStringLiteral("jane@example.com"));
    // A reset needs no password, so the address is the only field filled in.
    clickAndWait(button("account.forgotPassword"));
    ASSERT_EQ(fixture.client->resets.size(), 1U);
    ASSERT_TRUE(form->toasts().toast().has_value());
    EXPECT_EQ(form->toasts().toast()->message, kResetEmailSent);
    EXPECT_EQ(fixture.store->noticeKind(), NoticeKind::resetEmailSent);
}

}  // namespace
}  // namespace vk::test
