/*
 * Drives the notifications tab of the settings window through its checkboxes and compares the
 * widgets with the stored preferences. A test sets up the shared defaults, the fake notification
 * centre and the connected accounts, opens the window, clicks, and lets the started work finish
 * before it looks. The source switches are covered as a view of a text list of muted IDs,
 * including changes that arrive from outside the tab. The last test leaves the tab and calls the
 * function that opens the desktop's notification settings directly.
 */
#include "ui/settings/SettingsFixture.h"

#include "support/AppUpdatePolicyStore.h"
#include "ui/common/NotificationPermissionAlert.h"
#include "ui/settings/AppUpdateNotificationToggle.h"
#include "ui/settings/PurchaseAlertsSettingsView.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>

namespace vk::test {
namespace {

using ui::AppUpdateNotificationToggle;
using ui::PurchaseAlertsSettingsView;
using Auth = NotificationAuthorizationStatus;

class NotificationSettingsTest : public SettingsTest {
public:
    // Each call builds a new window through open() and drops the previous one, so a reference from
    // an earlier call must not be used afterwards. Preferences meant to be there from the start
    // have to be written before the call.
    PurchaseAlertsSettingsView& tab() {
        open();
        window->tabs()->setCurrentIndex(1);
        settleEvents();
        return *view<PurchaseAlertsSettingsView>(QStringLiteral("settings.notifications"));
    }
    bool stored(const PreferenceKey<bool>& key) const { return standard.defaults->value(key); }
};

// Each row is one click on a switch that starts off. The switch may end on only if permission is
// there and the test banner got out; disabled sounds still let it end on, but with the alert.
TEST_F(NotificationSettingsTest, UpdateAlertsAskProveAndRefreshThePolicy) {
    struct Case {
        const char* name;
        NotificationSettings before;
        bool granted;
        std::optional<NotificationError> addFailure;
        bool soundOn;
        bool endsOn;
        bool alert;
        int refreshes;
    };
    const Case cases[] = {
        {"asked and granted", FakeNotificationCenter::withStatus(Auth::notDetermined), true,
         std::nullopt, true, true, false, 1},
        {"denied earlier", FakeNotificationCenter::withStatus(Auth::denied), false, std::nullopt,
         true, false, true, 0},
        {"test banner refused", FakeNotificationCenter::authorizedWithBanners(), true,
         NotificationError{QStringLiteral("org.freedesktop.DBus.Error.NoReply")}, true, false, true,
         0},
        {"sounds off", FakeNotificationCenter::authorizedWithBanners(), true, std::nullopt, false,
         true, true, 1},
    };
    for (const Case& c : cases) {
        // The first row leaves the preference on. Without this wipe the click of the second row
        // would start from a switch that is on and turn it off instead of asking.
        standard.defaults->removeAll();
        // Seeded after the wipe so that its later absence proves a removal. Only the presence of
        // the key is checked, not the version in it.
        standard.defaults->setString(preference::lastAppUpdateAlertVersion.key(),
                                     QStringLiteral("2.5.0"));
        center.settings = c.before;
        center.authorizationAnswer = c.granted;
        center.addFailure = c.addFailure;
        center.settingsAfterGrant = FakeNotificationCenter::authorizedWithBanners();
        if (!c.soundOn) {
            center.settings.soundSetting = NotificationSetting::disabled;
        }
        // The fake centre and the counter outlive the row. Without the reset the last row would
        // read 2 refreshes, one from the first row and one of its own, where 1 is expected.
        center.added.clear();
        updatePolicyRefreshes = 0;
        AppUpdateNotificationToggle* toggle = tab().appUpdateToggle();
        EXPECT_EQ(toggle->toggle()->objectName(),
                  QStringLiteral("settings.appUpdateNotifications"));
        // The click starts work that can go on after click() returns, so the checks wait for
        // flowFinished to see where the switch settles and not where the click put it.
        clickAndWait(toggle->toggle(), toggle, &AppUpdateNotificationToggle::flowFinished);
        EXPECT_EQ(toggle->toggle()->isChecked(), c.endsOn) << c.name;
        EXPECT_EQ(stored(preference::appUpdatesEnabled), c.endsOn) << c.name;
        EXPECT_EQ(alert(QLatin1String(AppUpdateNotificationToggle::alertIdentifier)) != nullptr,
                  c.alert)
            << c.name;
        EXPECT_EQ(updatePolicyRefreshes, c.refreshes) << c.name;
        // The current version may be announced again only once alerts are really on.
        EXPECT_EQ(standard.defaults->contains(preference::lastAppUpdateAlertVersion.key()),
                  !c.endsOn)
            << c.name;
        if (c.alert && c.endsOn) {
            saveScreenshot(window.get(), QStringLiteral("settings-notifications-soundAlert"));
            saveScreenshot(alert(QLatin1String(AppUpdateNotificationToggle::alertIdentifier)),
                           QStringLiteral("settings-notifications-permissionAlert"));
        }
        if (QMessageBox* shown =
                alert(QLatin1String(AppUpdateNotificationToggle::alertIdentifier))) {
            shown
                ->findChild<QPushButton*>(
                    QLatin1String(AppUpdateNotificationToggle::alertIdentifier) +
                    QStringLiteral(".open"))
                ->click();
            EXPECT_FALSE(launchedPrograms.isEmpty()) << c.name;
            settleEvents();
            EXPECT_FALSE(toggle->notificationPermissionUnavailable()) << c.name;
        }
    }
}

// The purchase switch needs a banner that works, as the update switch does. One expected value
// serves three checks: the checkbox and the preference equal endsOn, and the missing-permission
// mark is its opposite.
TEST_F(NotificationSettingsTest, PurchaseAlertsStayOffWithoutABanner) {
    struct Case {
        const char* name;
        Auth status;
        std::optional<NotificationError> addFailure;
        bool endsOn;
    };
    const Case cases[] = {
        {"allowed", Auth::authorized, std::nullopt, true},
        {"denied", Auth::denied, std::nullopt, false},
        {"banner refused", Auth::authorized, NotificationError{QStringLiteral("x")}, false},
    };
    for (const Case& c : cases) {
        standard.defaults->removeAll();
        center.settings = FakeNotificationCenter::withStatus(c.status);
        center.addFailure = c.addFailure;
        PurchaseAlertsSettingsView& notifications = tab();
        clickAndWait(notifications.purchaseAlertsToggle(), &notifications,
                     &PurchaseAlertsSettingsView::flowFinished);
        EXPECT_EQ(notifications.purchaseAlertsToggle()->isChecked(), c.endsOn) << c.name;
        EXPECT_EQ(stored(preference::purchaseAlertsEnabled), c.endsOn) << c.name;
        EXPECT_EQ(notifications.notificationPermissionUnavailable(), !c.endsOn) << c.name;
    }
    // Off is off at once, without asking anything.
    PurchaseAlertsSettingsView& notifications = tab();
    // The last row ended off and nothing was wiped since, so the next click turns the switch on.
    // Working banners and no failure replace what that row left in the centre.
    center.settings = FakeNotificationCenter::authorizedWithBanners();
    center.addFailure.reset();
    clickAndWait(notifications.purchaseAlertsToggle(), &notifications,
                 &PurchaseAlertsSettingsView::flowFinished);
    // Taken after switching on, which may itself ask for permission, so that only a request caused
    // by switching off would change the number.
    const auto requests = center.authorizationRequests.size();
    // No wait and no event processing here: the preference has to be false by the time click()
    // returns.
    notifications.purchaseAlertsToggle()->click();
    EXPECT_FALSE(stored(preference::purchaseAlertsEnabled));
    EXPECT_EQ(center.authorizationRequests.size(), requests);
}

// A switch is on when its account is missing from the stored text, which holds one muted ID per
// line. IDs without a switch must survive each rewrite.
TEST_F(NotificationSettingsTest, SourceSwitchesRewriteTheMuteListSortedAndKeepOtherIDs) {
    const QString key = preference::mutedStripeAccountIDs.key();
    // Empty lines, unsorted, and an account that is no longer connected.
    standard.defaults->setString(key, QStringLiteral("acct_b\n\nacct_gone\nacct_a\n"));
    showAccounts(
        {stripeAccount(QStringLiteral("acct_a"), QStringLiteral("Alpha"), true),
         stripeAccount(QStringLiteral("acct_b"), QStringLiteral("Beta"), true),
         stripeAccount(QStringLiteral("acct_c"), QStringLiteral("<b>Gamma</b> & Co"), true)});
    PurchaseAlertsSettingsView& notifications = tab();
    const QList<QCheckBox*> sources = notifications.sourceToggles();
    ASSERT_EQ(sources.size(), 3);
    EXPECT_EQ(sources[0]->text(), QStringLiteral("Stripe · Alpha"));
    // Shown as named: no markup, and the ampersand is no shortcut marker.
    EXPECT_EQ(sources[2]->text(), QStringLiteral("Stripe · <b>Gamma</b> && Co"));
    EXPECT_EQ(sources[2]->accessibleName(), QStringLiteral("Stripe · <b>Gamma</b> & Co"));
    // acct_a and acct_b stand in the seeded text, so their switches are off; acct_c does not, so
    // its switch is on.
    EXPECT_FALSE(sources[0]->isChecked());
    EXPECT_FALSE(sources[1]->isChecked());
    EXPECT_TRUE(sources[2]->isChecked());
    saveScreenshot(window.get(), QStringLiteral("settings-notifications-sources"));

    sources[2]->click();  // mute Gamma
    // From acct_b, an empty line, acct_gone and acct_a, muting acct_c gives four sorted lines: the
    // empty one is dropped, there is no newline at the end, and acct_gone stays though it has no
    // switch.
    EXPECT_EQ(standard.defaults->string(key), QStringLiteral("acct_a\nacct_b\nacct_c\nacct_gone"));
    sources[0]->click();  // unmute Alpha
    sources[1]->click();
    sources[2]->click();
    EXPECT_EQ(standard.defaults->string(key), QStringLiteral("acct_gone"));
    // The RevenueCat list is a list of its own.
    EXPECT_FALSE(standard.defaults->contains(preference::mutedRevenueCatProjectIDs.key()));
}

TEST_F(NotificationSettingsTest, WithoutSourcesOnlyTheHintFollowsTheToggle) {
    PurchaseAlertsSettingsView& notifications = tab();
    EXPECT_TRUE(notifications.sourceToggles().isEmpty());
    auto* hint = view<QLabel>(QStringLiteral("settings.purchaseAlerts.noSources"));
    EXPECT_TRUE(isShown(hint));
    EXPECT_EQ(
        hint->text(),
        QStringLiteral("Connect Stripe or RevenueCat to choose which sources can send alerts."));
    // Unmuting the only muted source stores the empty text.
    const QString key = preference::mutedStripeAccountIDs.key();
    // Written while the tab is open and before the account arrives, so the new switch appears
    // already off and the click below unmutes it.
    standard.defaults->setString(key, QStringLiteral("acct_a"));
    showAccounts({stripeAccount(QStringLiteral("acct_a"), QStringLiteral("Alpha"), true)});
    settleEvents();
    ASSERT_EQ(notifications.sourceToggles().size(), 1);
    notifications.sourceToggles().front()->click();
    EXPECT_EQ(standard.defaults->string(key), QString());
}

// The open tab follows changes made elsewhere in the process (the notifier switching alerts off
// when notifications stopped working, the speaker button, another mute-list writer), without
// being shown again.
TEST_F(NotificationSettingsTest, AnOpenTabShowsPreferenceChangesMadeElsewhere) {
    const QString alerts = preference::purchaseAlertsEnabled.key();
    const QString updates = preference::appUpdatesEnabled.key();
    const QString muted = preference::mutedStripeAccountIDs.key();
    standard.defaults->setBool(alerts, true);
    standard.defaults->setBool(updates, true);
    showAccounts({stripeAccount(QStringLiteral("acct_a"), QStringLiteral("Alpha"), true)});
    PurchaseAlertsSettingsView& notifications = tab();
    ASSERT_TRUE(notifications.purchaseAlertsToggle()->isChecked());
    ASSERT_TRUE(notifications.appUpdateToggle()->toggle()->isChecked());
    ASSERT_EQ(notifications.sourceToggles().size(), 1);
    ASSERT_TRUE(notifications.sourceToggles().front()->isChecked());

    // Written straight to the store, past the widgets, so the tab can learn of it only from the
    // store.
    standard.defaults->setBool(alerts, false);
    standard.defaults->setBool(updates, false);
    standard.defaults->setString(muted, QStringLiteral("acct_a"));
    settleEvents();
    EXPECT_FALSE(notifications.purchaseAlertsToggle()->isChecked());
    EXPECT_FALSE(notifications.appUpdateToggle()->toggle()->isChecked());
    EXPECT_FALSE(notifications.sourceToggles().front()->isChecked());
    // Showing what changed wrote nothing back.
    EXPECT_EQ(standard.defaults->string(muted), QStringLiteral("acct_a"));

    standard.defaults->setBool(alerts, true);
    // Removing the key mutes nobody, the same as a list without this ID, so the switch comes back
    // on.
    standard.defaults->remove(muted);
    settleEvents();
    EXPECT_TRUE(notifications.purchaseAlertsToggle()->isChecked());
    EXPECT_TRUE(notifications.sourceToggles().front()->isChecked());
}

// A publication of the models updates the source switches in place: the focused switch stays
// the same object with the focus, and only sources that came or went gain or lose a switch.
TEST_F(NotificationSettingsTest, SourceSwitchesAreUpdatedInPlaceAndKeepTheFocus) {
    showAccounts({stripeAccount(QStringLiteral("acct_a"), QStringLiteral("Alpha"), true),
                  stripeAccount(QStringLiteral("acct_b"), QStringLiteral("Beta"), true)});
    PurchaseAlertsSettingsView& notifications = tab();
    // Pointers are kept, so comparing the lists later checks that the very same objects are there
    // in the same order, not just equal labels.
    const QList<QCheckBox*> before = notifications.sourceToggles();
    ASSERT_EQ(before.size(), 2);
    window->activateWindow();
    before[1]->setFocus(Qt::TabFocusReason);
    settleEvents();
    ASSERT_EQ(window->focusWidget(), before[1]);

    announce();
    EXPECT_EQ(notifications.sourceToggles(), before);
    EXPECT_EQ(window->focusWidget(), before[1]);

    // Renamed, one gone, one new: the kept switch moves up with its new name and the focus.
    showAccounts({stripeAccount(QStringLiteral("acct_b"), QStringLiteral("Beta & Co"), true),
                  stripeAccount(QStringLiteral("acct_c"), QStringLiteral("Gamma"), true)});
    // before[0] belonged to acct_a, which is gone, so from here on only before[1] may be touched.
    const QList<QCheckBox*> after = notifications.sourceToggles();
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after[0], before[1]);
    EXPECT_EQ(after[0]->text(), QStringLiteral("Stripe · Beta && Co"));
    EXPECT_EQ(after[1]->accessibleName(), QStringLiteral("Stripe · Gamma"));
    EXPECT_EQ(window->focusWidget(), before[1]);
    EXPECT_FALSE(isShown(view<QLabel>(QStringLiteral("settings.purchaseAlerts.noSources"))));

    showAccounts({});
    EXPECT_TRUE(notifications.sourceToggles().isEmpty());
    EXPECT_TRUE(isShown(view<QLabel>(QStringLiteral("settings.purchaseAlerts.noSources"))));
}

TEST_F(NotificationSettingsTest, OpeningSettingsSaysSoWhenTheDesktopHasNone) {
    QWidget anchor;
    anchor.show();
    // A desktop with a settings program: it starts, nothing else shows.
    ui::openNotificationSettingsOrExplain(&anchor, &notifier);
    EXPECT_EQ(launchedPrograms.size(), 1);
    EXPECT_EQ(anchor.findChild<QMessageBox*>(QStringLiteral("notificationSettings.unavailable")),
              nullptr);

    // None of the known programs installed: a message says so instead of nothing happening.
    NotificationSettingsLauncher none(
        QStringLiteral("XFCE"), [](const QString&) { return QString(); },
        [](const QString&, const QStringList&) { return true; });
    // Holds the address of none, so none is declared first and destroyed after it. The program
    // lookup of none returns an empty path for each name, which is how a program that is not
    // installed looks here.
    PurchaseSoundNotifier withoutSettings(PurchaseSoundNotifier::Services{
        &center, &sound, &none, standard.defaults, {}, [](const QString&) {}});
    ui::openNotificationSettingsOrExplain(&anchor, &withoutSettings);
    auto* message =
        anchor.findChild<QMessageBox*>(QStringLiteral("notificationSettings.unavailable"));
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->informativeText().contains(QStringLiteral("no notification settings")));
    EXPECT_EQ(launchedPrograms.size(), 1);
    message->close();
}

}  // namespace
}  // namespace vk::test
