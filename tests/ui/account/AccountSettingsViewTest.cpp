/*
 * Checks the account screen, which shows a signed-in block or an embedded authentication form
 * depending on the store's state. A test that starts signed in gives the client a stored session
 * before build(), then waits, because the store restores it asynchronously. Actions go from a
 * button through the store to the client and end with the screen's actionFinished signal. As the
 * screen redraws in a later turn of the event loop, a check made while an action is held comes
 * after processEvents().
 */
#include "ui/account/AccountSettingsView.h"

#include "ui/account/AccountViewTexts.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/Theme.h"

#include "common/TestCeiling.h"
#include "ui/UiBackendClient.h"
#include "ui/UiTestSupport.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <vector>

namespace vk::test {
namespace {

using ui::AccountSettingsView;
namespace texts = ui::account_texts;

class AccountScreenTest : public ::testing::Test {
protected:
    ~AccountScreenTest() override {
        // A message box is a window of its own even when it has a parent, so a confirmation still
        // around at the end of a test is found among the top-level widgets. Deleting it here keeps
        // it from reaching the next test. The members, window included, are still alive at this
        // point.
        for (QWidget* topLevel : QApplication::topLevelWidgets()) {
            if (topLevel->objectName() ==
                QLatin1String(AccountSettingsView::deleteConfirmationIdentifier)) {
                delete topLevel;
            }
        }
    }

    // Has to run once, before view(), which searches under screen. A session that the store should
    // restore must be set on the client before this call.
    void build(bool configured = true) {
        if (configured) {
            fixture.make(&window);
        } else {
            fixture.makeUnconfigured();
        }
        ui::theme::applyWindowBackground(&window);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(24, 24, 24, 24);
        // The callback stands in for opening the settings and just counts. It captures the
        // fixture, which outlives the screen because the window that owns the screen is a member.
        screen = new AccountSettingsView(
            *fixture.store, [this] { ++settingsOpened; }, &window);
        layout->addWidget(screen);
        layout->addStretch(1);
        window.resize(460, 640);
        window.show();
    }

    template <typename T = QWidget>
    T* view(const char* identifier) {
        // Not an ASSERT, since those need a void function. A failed lookup is recorded with its
        // identifier and null is returned.
        T* found = findView<T>(screen, QLatin1String(identifier));
        EXPECT_NE(found, nullptr) << identifier;
        return found;
    }

    QWidget window;
    StoreFixture fixture;
    AccountSettingsView* screen = nullptr;
    int settingsOpened = 0;
};

TEST_F(AccountScreenTest, WithoutABackendTheNoticeLeadsAndTheSettingsLinkWorks) {
    build(false);
    EXPECT_EQ(screen->objectName(), QStringLiteral("account.settings"));
    // Said once, above the form: the embedded form leaves it to the screen.
    std::vector<QWidget*> shownNotices;
    // More than one widget can carry this identifier, because the embedded form may have a notice
    // of its own. The test therefore collects those that are shown and expects exactly one,
    // outside the form.
    for (QWidget* notice :
         screen->findChildren<QWidget*>(QStringLiteral("account.configurationMissing"))) {
        if (isShown(notice)) {
            shownNotices.push_back(notice);
        }
    }
    ASSERT_EQ(shownNotices.size(), 1U);
    ASSERT_NE(screen->authenticationView(), nullptr);
    EXPECT_FALSE(screen->authenticationView()->isAncestorOf(shownNotices.front()));
    // Both positions are mapped to the screen, where a smaller y is higher up, so the notice
    // stands above the form.
    EXPECT_LT(shownNotices.front()->mapTo(screen, QPoint()).y(),
              screen->authenticationView()->mapTo(screen, QPoint()).y());
    EXPECT_FALSE(isShown(view("account.signedIn")));
    auto* openSettings = view<QPushButton>("account.openSettings");
    EXPECT_EQ(openSettings->text(), QStringLiteral("Open Settings\u2026"));
    openSettings->click();
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_TRUE(saveScreenshot(&window, QStringLiteral("account-screen-unconfigured")));
}

TEST_F(AccountScreenTest, SignedInShowsTheAddressAndCancellingTheDeletionChangesNothing) {
    // Long enough to need shortening: a window of 460 px less two margins of 24 px leaves 412 px
    // for the screen.
    const QString longAddress = QStringLiteral(
        "jane.alexandra.montgomery-featherstonehaugh.billing@subscriptions.example.com");
    fixture.client->storedSessionResult = UiBackendClient::session(longAddress);
    build();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return fixture.store->isSignedIn(); }, vk::test::waitCeiling()));
    EXPECT_TRUE(isShown(view("account.signedIn")));
    EXPECT_EQ(screen->authenticationView(), nullptr);
    auto* address = view<ui::ElidedLabel>("account.signedInEmail");
    EXPECT_EQ(address->text(), longAddress);
    // One line, shortened in the middle: both ends stay.
    const QString shown = address->displayedText();
    EXPECT_NE(shown, longAddress);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("jane.")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral(".com")));
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    // The shortening is for the eye alone; assistive technologies still get the whole address.
    EXPECT_EQ(address->accessibleName(), longAddress);
    EXPECT_TRUE(saveScreenshot(&window, QStringLiteral("account-screen-signed-in")));

    view<QPushButton>("account.deleteAccount")->click();
    // The click has returned while the question is still open, so the alert must not run a
    // blocking loop of its own. That is what lets the test look at it and press its buttons.
    QMessageBox* alert = screen->deleteConfirmation();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), texts::deleteTitle());
    EXPECT_EQ(alert->informativeText(), texts::deleteExplanation());
    auto* cancel = findView<QPushButton>(alert, QStringLiteral("account.cancel"));
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    QApplication::processEvents();
    EXPECT_FALSE(screen->isConfirmingAccountDeletion());
    // Deleting goes through a function call on the client, so an empty record shows that nothing
    // was sent.
    EXPECT_TRUE(fixture.client->functionCalls.empty());
    EXPECT_TRUE(fixture.store->isSignedIn());
    EXPECT_FALSE(fixture.store->notice().has_value());
}

TEST_F(AccountScreenTest, SigningOutShowsItsOwnProgressThenTheFormAndTheNotice) {
    fixture.client->storedSessionResult =
        UiBackendClient::session(QStringLiteral("jane@example.com"));
    build();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return fixture.store->isSignedIn(); }, vk::test::waitCeiling()));
    // Held only once the session is restored, so that it catches the sign-out and not the
    // restoring.
    fixture.client->hold();
    QSignalSpy finished(screen, &AccountSettingsView::actionFinished);
    view<QPushButton>("account.signOut")->click();
    ASSERT_TRUE(fixture.store->isWorking());
    QCoreApplication::processEvents();  // the redraw turn
    auto* signOut = view<QPushButton>("account.signOut");
    auto* deleteAccount = view<QPushButton>("account.deleteAccount");
    EXPECT_FALSE(signOut->isEnabled());
    EXPECT_FALSE(deleteAccount->isEnabled());
    // A sign-out shows as one: the delete button keeps its label and shows no progress.
    EXPECT_EQ(deleteAccount->text(), texts::deleteAccount());
    // Both buttons contain a widget with this same name. The search starts at the button itself,
    // which tells whose progress is shown.
    EXPECT_FALSE(isShown(findView(deleteAccount, QStringLiteral("progressIndicator"))));
    EXPECT_TRUE(isShown(findView(signOut, QStringLiteral("progressIndicator"))));
    EXPECT_TRUE(saveScreenshot(&window, QStringLiteral("account-screen-signing-out")));

    fixture.client->release();
    ASSERT_TRUE(finished.wait(vk::test::waitCeiling()));
    EXPECT_EQ(fixture.client->signOutCalls, 1);
    EXPECT_FALSE(isShown(view("account.signedIn")));
    // The screen has no authentication view while signed in, so it has to provide one as the
    // sign-out completes.
    ASSERT_NE(screen->authenticationView(), nullptr);
    EXPECT_TRUE(isShown(screen->authenticationView()));
    auto* notice = view<QLabel>("account.notice");
    EXPECT_TRUE(isShown(notice));
    EXPECT_EQ(notice->text(), *fixture.store->notice());
    EXPECT_TRUE(saveScreenshot(&window, QStringLiteral("account-screen-signed-out")));
}

TEST_F(AccountScreenTest, ADeletionShowsTheDeletingLabelOnTheDeleteButtonOnly) {
    fixture.client->storedSessionResult =
        UiBackendClient::session(QStringLiteral("jane@example.com"));
    build();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return fixture.store->isSignedIn(); }, vk::test::waitCeiling()));
    // These pointers are used again after the redraw, so the screen must update its buttons in
    // place and not build new ones.
    auto* signOut = view<QPushButton>("account.signOut");
    auto* deleteAccount = view<QPushButton>("account.deleteAccount");
    deleteAccount->click();
    ASSERT_NE(screen->deleteConfirmation(), nullptr);
    // The deletion starts with the confirm button, not with the first click, so holding the client
    // here is early enough.
    fixture.client->hold();
    QSignalSpy finished(screen, &AccountSettingsView::actionFinished);
    findView<QPushButton>(screen->deleteConfirmation(), QStringLiteral("account.deleteConfirm"))
        ->click();
    ASSERT_TRUE(fixture.store->isWorking());
    QCoreApplication::processEvents();  // the redraw turn
    EXPECT_TRUE(deleteAccount->text().startsWith(texts::deleting()));
    EXPECT_TRUE(isShown(findView(deleteAccount, QStringLiteral("progressIndicator"))));
    EXPECT_FALSE(isShown(findView(signOut, QStringLiteral("progressIndicator"))));
    EXPECT_FALSE(signOut->isEnabled());
    EXPECT_TRUE(saveScreenshot(&window, QStringLiteral("account-screen-deleting")));
    // Ends the held deletion before the fixture is torn down. Its result is not checked here.
    fixture.client->release();
    ASSERT_TRUE(finished.wait(vk::test::waitCeiling()));
}

TEST_F(AccountScreenTest, ARecoverySessionShowsTheNewPasswordFormAndBothLinesCanShow) {
    // Two separate answers: the stored session signs the user in at the start, and the second one
    // turns the recovery link into a session.
    fixture.client->storedSessionResult =
        UiBackendClient::session(QStringLiteral("jane@example.com"));
    fixture.client->sessionFromUrlResult =
        UiBackendClient::session(QStringLiteral("jane@example.com"));
    build();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return fixture.store->isSignedIn(); }, vk::test::waitCeiling()));
    fixture.store->handleAuthURL(QUrl(QStringLiteral("vembakrolt://auth/recovery?code=1")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fixture.store->isRecoveringPassword(); },
                                vk::test::waitCeiling()));
    QCoreApplication::processEvents();  // the redraw turn
    // Signed in, yet the new-password form replaces the signed-in block.
    EXPECT_FALSE(isShown(view("account.signedIn")));
    ASSERT_NE(screen->authenticationView(), nullptr);
    EXPECT_TRUE(isShown(view("account.recoveryForm")));
    EXPECT_TRUE(saveScreenshot(&window, QStringLiteral("account-screen-recovery")));

    // A sign-out notice, then a refused link: the notice stays and the error joins it.
    fixture.client->sessionFromUrlResult = UiBackendClient::fail(BackendErrorKind::rejected);
    // A QCoro task starts running when it is called, so the sign-out is already under way here.
    // The loop below lets it finish before the next link is handled.
    QCoro::Task<> signingOut = fixture.store->signOut();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !fixture.store->isWorking(); }, vk::test::waitCeiling()));
    fixture.store->handleAuthURL(QUrl(QStringLiteral("vembakrolt://auth/recovery?code=3")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fixture.store->errorMessage().has_value(); },
                                vk::test::waitCeiling()));
    // The refused link must add its error without removing the sign-out notice, or the check that
    // both lines show would have nothing to compare.
    ASSERT_TRUE(fixture.store->notice().has_value());
    QCoreApplication::processEvents();  // the redraw turn
    auto* notice = view<QLabel>("account.notice");
    auto* error = view<QLabel>("account.error");
    EXPECT_TRUE(isShown(notice));
    EXPECT_TRUE(isShown(error));
    // The notice comes first and the error stands below it.
    EXPECT_LT(notice->mapTo(screen, QPoint()).y(), error->mapTo(screen, QPoint()).y());
    EXPECT_EQ(error->text(), *fixture.store->errorMessage());
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
    EXPECT_TRUE(saveScreenshot(&window, QStringLiteral("account-screen-notice-and-error")));
}

}  // namespace
}  // namespace vk::test
