/*
 * Drives the button that turns purchase alerts on and off, using a real notifier over a fake
 * notification center, a fake sound player and temporary defaults. A press, or showing the button
 * while alerts are on, starts work that ends with actionFinished, so the tests wait for that
 * signal before they look at results. They then compare the stored preference, the calls the fakes
 * recorded and the button's icon. The icon follows the preference on a later turn of the event
 * loop, which is why events are processed before a changed icon is checked.
 */
#include "ui/support/PurchaseSoundButton.h"

#include "common/FakeNotificationCenter.h"
#include "common/FakeSoundPlayer.h"
#include "reporting/PurchaseSoundNotifier.h"
#include "ui/common/Icons.h"
#include "ui/common/Theme.h"

#include "common/TestCeiling.h"
#include "ui/UiTestSupport.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>

namespace vk::test {
namespace {

using ui::PurchaseSoundButton;

// The order of the members matters: the notifier holds pointers to the center, the sound player
// and the launcher, and the launcher's callback appends to launchedPrograms. Declared last, the
// notifier is built after all of them and destroyed first.
class PurchaseSoundButtonTest : public ::testing::Test {
protected:
    // The launcher believes it runs on GNOME and finds every program under /usr/bin/, but its
    // start callback just records the program and reports success, so no settings window opens.
    PurchaseSoundButtonTest()
        : launcher(
              QStringLiteral("GNOME"),
              [](const QString& name) { return QStringLiteral("/usr/bin/") + name; },
              [this](const QString& program, const QStringList&) {
                  launchedPrograms.append(program);
                  return true;
              }),
          notifier(PurchaseSoundNotifier::Services{
              &center, &sound, &launcher, store.defaults, {}, [](const QString&) {}}) {}

    // A permission alert left standing as a top-level window would still be there for the next
    // test. topLevelWidgets() returns a list of its own, so deleting windows during the loop does
    // not disturb it. The members are still alive while this body runs.
    ~PurchaseSoundButtonTest() override {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->objectName() == QLatin1String(PurchaseSoundButton::alertIdentifier)) {
                delete window;
            }
        }
    }

    // Reads the stored preference rather than the button, so the tests see what would last beyond
    // it.
    bool alertsEnabled() const {
        return store.defaults->boolValue(preference::purchaseAlertsEnabled.key());
    }

    // Presses the button and waits until its work is done.
    static void press(PurchaseSoundButton& button) {
        // The spy is set up before the click because the work may finish within click() itself. In
        // that case wait() must be skipped, since it waits for a further signal and would run into
        // its time limit.
        QSignalSpy finished(&button, &PurchaseSoundButton::actionFinished);
        button.click();
        if (finished.isEmpty()) {
            ASSERT_TRUE(finished.wait(vk::test::waitCeiling()));
        }
    }

    TemporaryDefaults store;
    FakeNotificationCenter center;
    FakeSoundPlayer sound;
    QStringList launchedPrograms;
    NotificationSettingsLauncher launcher;
    PurchaseSoundNotifier notifier;
};

TEST_F(PurchaseSoundButtonTest, ConsentOnAFreshInstallationTurnsAlertsOnWithTheTestBanner) {
    center.settings =
        FakeNotificationCenter::withStatus(NotificationAuthorizationStatus::notDetermined);
    // This button is never shown, so the check that showing starts stays out of the way and the
    // press alone causes what follows.
    PurchaseSoundButton button(notifier, store.defaults);
    EXPECT_EQ(button.objectName(), QStringLiteral("purchaseSound.toggle"));
    EXPECT_EQ(ui::icons::symbolOf(&button), QStringLiteral("speaker.slash.fill"));
    EXPECT_EQ(button.toolTip(), QStringLiteral("Enable purchase alerts"));
    EXPECT_EQ(button.accessibleName(), QStringLiteral("Enable purchase alerts"));

    press(button);
    EXPECT_EQ(center.authorizationRequests.size(), 1U);  // the system prompt came up
    EXPECT_TRUE(alertsEnabled());
    ASSERT_EQ(center.added.size(), 1U);
    EXPECT_TRUE(center.added.front().identifier.startsWith(
        QLatin1String(PurchaseSoundNotifier::testNotificationIdentifierPrefix)));
    // One press yields one prompt, one banner and one sound; the second press below must leave all
    // three counts at 1.
    EXPECT_EQ(sound.playCalls, 1);
    QCoreApplication::processEvents();  // the redraw turn
    EXPECT_EQ(ui::icons::symbolOf(&button), QStringLiteral("speaker.wave.2.fill"));
    EXPECT_EQ(button.toolTip(), QStringLiteral("Mute purchase alerts"));
    EXPECT_EQ(button.permissionAlert(), nullptr);

    // Pressing while on switches off at once: no prompt, no sound, no banner.
    press(button);
    EXPECT_FALSE(alertsEnabled());
    EXPECT_EQ(center.authorizationRequests.size(), 1U);
    EXPECT_EQ(center.added.size(), 1U);
    EXPECT_EQ(sound.playCalls, 1);
    QCoreApplication::processEvents();  // the redraw turn
    EXPECT_EQ(ui::icons::symbolOf(&button), QStringLiteral("speaker.slash.fill"));
}

TEST_F(PurchaseSoundButtonTest, UnusableNotificationsShowTheAlertAndKeepAlertsOff) {
    // Permission is granted here, but with the alert style in place of banners, and the button
    // must treat that like a denial.
    NotificationSettings persistentAlerts = FakeNotificationCenter::authorizedWithBanners();
    persistentAlerts.alertStyle = NotificationAlertStyle::alert;
    for (const NotificationSettings& settings :
         {FakeNotificationCenter::withStatus(NotificationAuthorizationStatus::denied),
          persistentAlerts}) {
        center.settings = settings;
        // Requests are cleared for each round, while the banners and sounds are not: they have to
        // stay at zero through both.
        center.authorizationRequests.clear();
        PurchaseSoundButton button(notifier, store.defaults);
        press(button);
        EXPECT_FALSE(alertsEnabled());
        EXPECT_TRUE(center.authorizationRequests.empty());  // no system prompt
        EXPECT_TRUE(center.added.empty());
        EXPECT_EQ(sound.playCalls, 0);
        EXPECT_EQ(ui::icons::symbolOf(&button), QStringLiteral("speaker.slash.fill"));

        // Read without processing events, so the alert must already exist by the time
        // actionFinished arrives.
        QMessageBox* alert = button.permissionAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->objectName(), QStringLiteral("purchaseSound.permissionAlert"));
        EXPECT_EQ(alert->text(), QStringLiteral("Notifications are disabled"));
        EXPECT_EQ(alert->informativeText(),
                  QStringLiteral("Allow VembaKrolt notifications in your desktop's notification "
                                 "settings. Purchase alerts need the desktop's notification "
                                 "service to be running."));
        auto* open =
            findView<QPushButton>(alert, QStringLiteral("purchaseSound.openNotificationSettings"));
        auto* notNow = findView<QPushButton>(alert, QStringLiteral("purchaseSound.notNow"));
        ASSERT_NE(open, nullptr);
        ASSERT_NE(notNow, nullptr);
        EXPECT_EQ(open->text(), QStringLiteral("Open Notification Settings"));
        EXPECT_EQ(notNow->text(), QStringLiteral("Not Now"));
        // Emptied so that the count below stands for this click alone and not for the round
        // before.
        launchedPrograms.clear();
        open->click();
        EXPECT_EQ(launchedPrograms.size(), 1);
        // Gives work queued by the click a turn while the button still exists; it is destroyed at
        // the end of the round.
        QApplication::processEvents();
    }
}

TEST_F(PurchaseSoundButtonTest, ShowingTheButtonAfterNotificationsWereRevokedSwitchesAlertsOff) {
    // Set before the buttons are created, so both start out with the icon for alerts that are on.
    store.defaults->setBool(preference::purchaseAlertsEnabled.key(), true);
    center.settings = FakeNotificationCenter::withStatus(NotificationAuthorizationStatus::denied);
    QWidget host;
    auto* button = new PurchaseSoundButton(notifier, store.defaults, &host);
    auto* twin = new PurchaseSoundButton(notifier, store.defaults, &host);
    EXPECT_EQ(ui::icons::symbolOf(twin), QStringLiteral("speaker.wave.2.fill"));
    // Listens to one button only, and before host.show(), because showing is what starts the check
    // and it may finish at once.
    QSignalSpy finished(button, &PurchaseSoundButton::actionFinished);
    host.show();
    if (finished.isEmpty()) {
        ASSERT_TRUE(finished.wait(vk::test::waitCeiling()));
    }
    EXPECT_FALSE(alertsEnabled());
    // Both buttons run into the same denial, and the test leaves open which of them puts up the
    // alert.
    EXPECT_TRUE(button->permissionAlert() != nullptr || twin->permissionAlert() != nullptr);
    // Every button on screen follows the one preference.
    QCoreApplication::processEvents();  // the redraw turn
    EXPECT_EQ(ui::icons::symbolOf(button), QStringLiteral("speaker.slash.fill"));
    EXPECT_EQ(ui::icons::symbolOf(twin), QStringLiteral("speaker.slash.fill"));
}

TEST_F(PurchaseSoundButtonTest, AllowedNotificationsLeaveTheSwitchOnWhenShown) {
    store.defaults->setBool(preference::purchaseAlertsEnabled.key(), true);
    QWidget host;
    ui::theme::applyWindowBackground(&host);
    auto* row = new QHBoxLayout(&host);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(16);
    auto* on = new PurchaseSoundButton(notifier, store.defaults, &host);
    row->addWidget(on);
    // As above, the spy must exist before the host is shown, or a check that finishes at once
    // would be missed.
    QSignalSpy finished(on, &PurchaseSoundButton::actionFinished);
    host.show();
    if (finished.isEmpty()) {
        ASSERT_TRUE(finished.wait(vk::test::waitCeiling()));
    }
    EXPECT_TRUE(alertsEnabled());
    EXPECT_EQ(on->permissionAlert(), nullptr);
    // Permission is already there, so the check on showing must not bring up the system prompt
    // again.
    EXPECT_TRUE(center.authorizationRequests.empty());
    EXPECT_TRUE(saveScreenshot(&host, QStringLiteral("purchase-sound-button-on")));
    on->click();
    EXPECT_TRUE(saveScreenshot(&host, QStringLiteral("purchase-sound-button-off")));
}

}  // namespace
}  // namespace vk::test
