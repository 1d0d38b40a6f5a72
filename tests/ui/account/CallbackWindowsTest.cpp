/*
 * Opens the windows that answer an auth callback, one confirming a verified email and one for
 * resetting a password, against a store whose client gives scripted results. A test sets the
 * client's result, hands the store a recovery link and presents the window through
 * AuthCallbackWindows, where a new window replaces the one before. The recovery content then
 * follows the store from verifying to the password form and its success page, or to a failed link.
 * Calling hold() on the client before a link keeps the exchange pending so that the state in
 * between can be checked, and release() lets it go on.
 */
#include "ui/account/AuthCallbackWindows.h"
#include "ui/account/EmailVerificationCallbackView.h"
#include "ui/account/PasswordRecoveryCallbackView.h"

#include "ui/account/AccountViewTexts.h"

#include "common/TestCeiling.h"
#include "ui/UiBackendClient.h"
#include "ui/UiTestSupport.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vk::test {
namespace {

using ui::AuthCallbackWindows;
using ui::PasswordRecoveryCallbackView;
using State = PasswordRecoveryCallbackView::State;
namespace texts = ui::account_texts;

// The client's sessionFromUrlResult decides how the exchange ends, not the link, so the same link
// serves the accepted and the refused cases.
const QUrl recoveryLink(QStringLiteral("vembakrolt://auth/recovery?code=reset-1"));

// Both windows close from the keyboard, also while the focus is in a password field.
TEST(CallbackWindowsTest, EscapeAndCtrlWCloseEachWindow) {
    StoreFixture fixture;
    fixture.make();
    // The result has to be in place before the link is handled, because the exchange takes its
    // answer from it.
    fixture.client->sessionFromUrlResult =
        UiBackendClient::session(QStringLiteral("jane@example.com"));
    fixture.store->handleAuthURL(recoveryLink);
    // Waiting until the recovery is active makes the window open on the password form instead of
    // the verifying state.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fixture.store->isRecoveringPassword(); },
                                vk::test::waitCeiling()));
    AuthCallbackWindows windows;
    // These are functions and not windows because each key press closes the window it is tried on.
    // Two windows with two keys each make four presentations.
    const std::vector<std::pair<const char*, std::function<QWidget*()>>> presenters{
        {"email verified", [&] { return windows.presentEmailVerified(); }},
        {"password recovery", [&] { return windows.presentPasswordRecovery(*fixture.store); }},
    };
    for (const auto& [name, present] : presenters) {
        for (const QKeySequence& keys :
             {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
            SCOPED_TRACE(std::string(name) + " " + keys.toString().toStdString());
            QWidget* window = present();
            // Without an active window there would be no focus widget to send the keys to.
            QApplication::setActiveWindow(window);
            ASSERT_TRUE(QTest::qWaitForWindowActive(window));
            // The keys go where a user's typing would go, to the focused widget, and to the window
            // itself when nothing has the focus.
            QWidget* target =
                QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : window;
            QTest::keySequence(target, keys);
            EXPECT_EQ(windows.currentWindow(), nullptr);
        }
    }
}

TEST(CallbackWindowsTest, EmailVerifiedContinuesOnReturnAndOnlyOneWindowIsOpen) {
    StoreFixture fixture;
    fixture.make();
    AuthCallbackWindows windows;
    int presented = 0;
    // The callback counts presentations, and the count of 2 further down shows that it runs again
    // when a window is replaced.
    windows.setBeforePresenting([&presented] { ++presented; });

    QWidget* verified = windows.presentEmailVerified();
    ASSERT_NE(verified, nullptr);
    EXPECT_EQ(verified->windowTitle(), QStringLiteral("Email verified"));
    EXPECT_EQ(verified->size(), QSize(400, 250));
    EXPECT_EQ(windows.currentWindow(), verified);
    auto* content = findView(verified, QStringLiteral("auth.emailVerified"));
    ASSERT_NE(content, nullptr);
    auto* proceed = findView<QPushButton>(verified, QStringLiteral("auth.emailVerified.continue"));
    ASSERT_NE(proceed, nullptr);
    EXPECT_EQ(proceed->text(), QStringLiteral("Continue to VembaKrolt"));
    EXPECT_TRUE(saveScreenshot(verified, QStringLiteral("callback-email-verified")));

    // A second window replaces the first.
    QWidget* recovery = windows.presentPasswordRecovery(*fixture.store);
    EXPECT_EQ(presented, 2);
    EXPECT_EQ(recovery->windowTitle(), QStringLiteral("Reset password"));
    EXPECT_EQ(recovery->size(), QSize(490, 440));
    EXPECT_EQ(windows.currentWindow(), recovery);
    QApplication::processEvents();
    int open = 0;
    // All top-level widgets are searched, since currentWindow() knows just one window and could
    // not reveal an older one that is still visible.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QLatin1String("auth.callbackWindow") && window->isVisible()) {
            ++open;
        }
    }
    EXPECT_EQ(open, 1);

    // Return presses the continue button, which closes the window.
    verified = windows.presentEmailVerified();
    // The window was made anew, so its content has to be looked up again; the earlier pointer
    // belongs to the replaced window.
    content = findView(verified, QStringLiteral("auth.emailVerified"));
    ASSERT_NE(content, nullptr);
    // The key is sent to the content and not to the button, so Return must work without being
    // aimed at the button.
    QTest::keyClick(content, Qt::Key_Return);
    EXPECT_EQ(windows.currentWindow(), nullptr);
    // The window is read directly after closing, so closing must hide it at once and leave any
    // deletion for later.
    EXPECT_FALSE(verified->isVisible());
}

// Members are destroyed in reverse order, so windows goes before fixture and the recovery view
// never outlives the store it was given. A test must call fixture.make() before open(), which
// dereferences the store.
class RecoveryWindowTest : public ::testing::Test {
protected:
    void open() {
        window = windows.presentPasswordRecovery(*fixture.store);
        content =
            findView<PasswordRecoveryCallbackView>(window, QStringLiteral("auth.passwordRecovery"));
        ASSERT_NE(content, nullptr);
    }
    void waitForState(State state) {
        // qWaitFor() runs the event loop while it polls, which lets the store's pending work move
        // on and change the state.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return content->state() == state; }, vk::test::waitCeiling()));
    }

    StoreFixture fixture;
    AuthCallbackWindows windows;
    QWidget* window = nullptr;
    PasswordRecoveryCallbackView* content = nullptr;
};

TEST_F(RecoveryWindowTest, TheWindowFollowsTheRecoveryThroughItsStates) {
    fixture.make();
    fixture.client->sessionFromUrlResult =
        UiBackendClient::session(QStringLiteral("jane@example.com"));
    fixture.client->updateUserResult =
        BackendUser{QUuid::createUuid(), QStringLiteral("jane@example.com")};
    // The hold comes before the link. Otherwise the exchange could finish before the verifying
    // state is checked.
    fixture.client->hold();
    fixture.store->handleAuthURL(recoveryLink);
    open();
    EXPECT_EQ(content->state(), State::verifying);
    EXPECT_TRUE(isShown(findView(content, QStringLiteral("auth.passwordRecovery.verifying"))));
    EXPECT_TRUE(saveScreenshot(window, QStringLiteral("callback-reset-verifying")));

    fixture.client->release();
    waitForState(State::newPassword);
    ASSERT_NE(content->authenticationView(), nullptr);
    // A fresh form must not carry over a message from the link exchange that led to it.
    EXPECT_FALSE(content->authenticationView()->showsFeedback());
    auto* password = findView<QLineEdit>(content, QStringLiteral("account.recoveryPassword"));
    auto* confirmation =
        findView<QLineEdit>(content, QStringLiteral("account.recoveryConfirmation"));
    ASSERT_NE(password, nullptr);
    ASSERT_NE(confirmation, nullptr);
    EXPECT_TRUE(isShown(password));
    QTest::keyClicks(password, QStringLiteral("a new secret"));
    QTest::keyClicks(confirmation, QStringLiteral("a new secret"));
    EXPECT_TRUE(saveScreenshot(window, QStringLiteral("callback-reset-new-password")));

    QTest::keyClick(confirmation, Qt::Key_Return);
    waitForState(State::passwordUpdated);
    // A size of exactly one shows that Return in the confirmation field submitted the form, and
    // did so once.
    ASSERT_EQ(fixture.client->passwordUpdates.size(), 1U);
    EXPECT_EQ(fixture.client->passwordUpdates.front(), QStringLiteral("a new secret"));
    EXPECT_TRUE(isShown(findView(content, QStringLiteral("auth.passwordRecovery.updated"))));
    EXPECT_TRUE(saveScreenshot(window, QStringLiteral("callback-reset-updated")));

    // A later notice of another kind, with no error, turns the content back to verifying.
    QCoro::Task<> signingOut = fixture.store->signOut();
    // The wait is for the content's state and not for the sign-out task, whose own end does not
    // matter here.
    waitForState(State::verifying);
}

TEST_F(RecoveryWindowTest, ARefusedLinkShowsTheStoresMessageVerbatim) {
    fixture.make();
    fixture.client->sessionFromUrlResult = UiBackendClient::fail(BackendErrorKind::rejected);
    fixture.client->hold();
    fixture.store->handleAuthURL(recoveryLink);
    open();
    // An error while the link is still being handled keeps the verifying state.
    EXPECT_EQ(content->state(), State::verifying);
    fixture.client->release();
    waitForState(State::linkFailed);
    auto* message = findView<QLabel>(content, QStringLiteral("auth.passwordRecovery.error"));
    ASSERT_NE(message, nullptr);
    // The expected text is taken from the store and not written out, so the check holds for
    // whatever wording the store uses. It also needs the store to have a message in this state.
    EXPECT_EQ(message->text(), *fixture.store->errorMessage());
    // Plain text keeps the label from reading markup in the message, which Qt's default automatic
    // format could do.
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_TRUE(isShown(message));
    EXPECT_TRUE(saveScreenshot(window, QStringLiteral("callback-reset-link-failed")));
}

TEST_F(RecoveryWindowTest, AnActiveRecoverySessionOpensStraightIntoTheNewPasswordState) {
    fixture.make();
    fixture.client->sessionFromUrlResult =
        UiBackendClient::session(QStringLiteral("jane@example.com"));
    fixture.store->handleAuthURL(recoveryLink);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fixture.store->isRecoveringPassword(); },
                                vk::test::waitCeiling()));
    // The hold starts after the first exchange has ended, so it stops only the second one.
    fixture.client->hold();
    fixture.store->handleAuthURL(recoveryLink);  // a second link while recovering
    open();
    // The store is now both recovering and handling a callback. The active recovery wins, so the
    // form shows instead of the verifying state.
    EXPECT_EQ(content->state(), State::newPassword);
    // Let the second link's exchange finish: the test must not end with it still waiting.
    fixture.client->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fixture.store->isHandlingAuthCallback(); },
                                vk::test::waitCeiling()));
    // The second exchange succeeds as well, and its end must not take the form away from the user.
    EXPECT_EQ(content->state(), State::newPassword);
}

}  // namespace
}  // namespace vk::test
