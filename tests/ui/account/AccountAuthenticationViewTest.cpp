#include "ui/account/AccountAuthenticationView.h"

#include "ui/account/AccountViewTexts.h"
#include "ui/account/AuthenticationToastPresenter.h"
#include "ui/account/AuthenticationToastView.h"
#include "ui/common/Theme.h"

#include "ui/UiBackendClient.h"
#include "ui/UiTestSupport.h"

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
const QString kResetEmailSent = QStringLiteral(
    "If an account exists for that address, we sent it a link to reset your password.");
const QString kPasswordUpdated = QStringLiteral("Your new password is saved.");

// The form in a cream window, as a host shows it.
class SignInFormTest : public ::testing::Test {
protected:
    void build(bool showsFeedback = true, bool configured = true) {
        if (configured) {
            fixture.make(&window);
        } else {
            fixture.makeUnconfigured();
        }
        ui::theme::applyWindowBackground(&window);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(24, 24, 24, 24);
        form = new AccountAuthenticationView(*fixture.store, showsFeedback, &window);
        layout->addWidget(form);
        layout->addStretch(1);
        window.resize(420, 640);
        window.show();
        QApplication::setActiveWindow(&window);
    }

    template <typename T = QWidget>
    T* view(const char* identifier) {
        T* found = findView<T>(form, QLatin1String(identifier));
        EXPECT_NE(found, nullptr) << identifier;
        return found;
    }
    QLineEdit* field(const char* identifier) { return view<QLineEdit>(identifier); }
    QPushButton* button(const char* identifier) { return view<QPushButton>(identifier); }

    void type(const char* identifier, const QString& text) {
        QLineEdit* edit = field(identifier);
        edit->clear();
        QTest::keyClicks(edit, text);
    }

    // Clicks and waits until the form has shown the action's outcome.
    void clickAndWait(QAbstractButton* target) {
        QSignalSpy finished(form, &AccountAuthenticationView::actionFinished);
        target->click();
        if (finished.isEmpty()) {
            ASSERT_TRUE(finished.wait(5000));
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
    type("account.password", QStringLiteral("secret"));
    EXPECT_FALSE(submit->isEnabled());
    EXPECT_FALSE(forgot->isEnabled());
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
    fixture.client->signUpResult = BackendSignUpResult{
        std::nullopt, BackendUser{QUuid::createUuid(), QStringLiteral("jane@example.com")}};
    chooseCreateAccount();
    type("account.email", QStringLiteral("jane@example.com"));
    type("account.password", QStringLiteral("correct horse"));
    type("account.confirmPassword", QStringLiteral("correct horse"));
    clickAndWait(button("account.submit"));

    ASSERT_EQ(fixture.client->signUps.size(), 1U);
    EXPECT_EQ(fixture.client->signUps.front().password, QStringLiteral("correct horse"));
    EXPECT_FALSE(form->isCreatingAccount());
    EXPECT_EQ(field("account.email")->text(), QStringLiteral("jane@example.com"));
    EXPECT_TRUE(field("account.password")->text().isEmpty());
    EXPECT_TRUE(field("account.confirmPassword")->text().isEmpty());
    EXPECT_EQ(window.focusWidget(), field("account.email"));

    const auto& toast = form->toasts().toast();
    ASSERT_TRUE(toast.has_value());
    EXPECT_EQ(toast->kind, AuthenticationToast::Kind::success);
    EXPECT_EQ(fixture.store->noticeKind(), NoticeKind::signupVerificationSent);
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
    form->toasts().setDisplayTimes(std::chrono::milliseconds(200), std::chrono::milliseconds(300));
    type("account.email", QStringLiteral("jane@example.com"));
    type("account.password", QStringLiteral("wrong"));
    QSignalSpy finished(form, &AccountAuthenticationView::actionFinished);
    QTest::keyClick(field("account.password"), Qt::Key_Return);  // Return submits when allowed
    if (finished.isEmpty()) {
        ASSERT_TRUE(finished.wait(5000));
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

    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->toasts().toast().has_value(); }, 5000));
    EXPECT_TRUE(isShown(errorLine));
    EXPECT_EQ(errorLine->text(), *fixture.store->errorMessage());
    EXPECT_EQ(errorLine->textFormat(), Qt::PlainText);
}

TEST_F(SignInFormTest, WhileTheStoreWorksSubmitShowsProgressAndTheControlsWait) {
    build();
    fixture.client->hold();
    fixture.client->signInResult = UiBackendClient::session(QStringLiteral("jane@example.com"));
    type("account.email", QStringLiteral("jane@example.com"));
    type("account.password", QStringLiteral("pw"));
    QSignalSpy finished(form, &AccountAuthenticationView::actionFinished);
    button("account.submit")->click();
    ASSERT_TRUE(fixture.store->isWorking());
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
    ASSERT_TRUE(finished.wait(5000));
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
    EXPECT_TRUE(form->isAppleAuthorizationInProgress());
    EXPECT_FALSE(google->isEnabled());
    EXPECT_FALSE(apple->isEnabled());
    ASSERT_EQ(fixture.client->oauthSignIns.size(), 1U);
    EXPECT_EQ(fixture.client->oauthSignIns.front(), BackendOAuthProvider::apple);

    fixture.client->release();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_FALSE(form->isAppleAuthorizationInProgress());
    EXPECT_TRUE(google->isEnabled());
    EXPECT_TRUE(apple->isEnabled());
    ASSERT_TRUE(form->toasts().toast().has_value());
    EXPECT_EQ(form->toasts().toast()->kind, AuthenticationToast::Kind::error);
}

TEST_F(SignInFormTest, WithoutABackendTheFormStaysUsableButCannotSubmit) {
    build(true, false);
    auto* notice = view("account.configurationMissing");
    EXPECT_TRUE(isShown(notice));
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
    ASSERT_TRUE(forgot->isEnabled());
    clickAndWait(forgot);
    ASSERT_TRUE(form->toasts().toast().has_value());
    EXPECT_EQ(form->toasts().toast()->kind, AuthenticationToast::Kind::error);
    EXPECT_EQ(form->toasts().toast()->message, texts::configurationMissing());
}

TEST_F(SignInFormTest, TheRecoveryFormSetsTheNewPasswordAndThenGivesWayToSignIn) {
    build();
    fixture.client->sessionFromUrlResult =
        UiBackendClient::session(QStringLiteral("jane@example.com"));
    fixture.client->updateUserResult =
        BackendUser{QUuid::createUuid(), QStringLiteral("jane@example.com")};
    fixture.store->handleAuthURL(QUrl(QStringLiteral("vembakrolt://auth/recovery?code=abc")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fixture.store->isRecoveringPassword(); }, 5000));
    EXPECT_TRUE(isShown(view("account.recoveryForm")));
    EXPECT_FALSE(isShown(view("account.signInForm")));

    QPushButton* update = button("account.updatePassword");
    QLabel* mismatch = view<QLabel>("account.recoveryMismatch");
    EXPECT_FALSE(update->isEnabled());
    type("account.recoveryPassword", QStringLiteral("new secret"));
    EXPECT_FALSE(update->isEnabled());
    EXPECT_FALSE(isShown(mismatch));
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
    EXPECT_TRUE(isShown(view("account.signInForm")));
    ASSERT_TRUE(form->toasts().toast().has_value());
    EXPECT_EQ(form->toasts().toast()->message, kPasswordUpdated);
    // A notice other than the two e-mail notices also shows on its line.
    EXPECT_TRUE(isShown(view<QLabel>("account.notice")));
    EXPECT_EQ(view<QLabel>("account.notice")->text(), kPasswordUpdated);
}

TEST_F(SignInFormTest, WithoutFeedbackOnlyToastsAppear) {
    build(false);
    EXPECT_EQ(findView(form, QStringLiteral("account.notice")), nullptr);
    EXPECT_EQ(findView(form, QStringLiteral("account.error")), nullptr);
    type("account.email", QStringLiteral("jane@example.com"));
    clickAndWait(button("account.forgotPassword"));
    ASSERT_EQ(fixture.client->resets.size(), 1U);
    ASSERT_TRUE(form->toasts().toast().has_value());
    EXPECT_EQ(form->toasts().toast()->message, kResetEmailSent);
    EXPECT_EQ(fixture.store->noticeKind(), NoticeKind::resetEmailSent);
}

}  // namespace
}  // namespace vk::test
