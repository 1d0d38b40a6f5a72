/*
 * Runs the Privacy and Diagnostics tabs against collaborators the tests can steer. For privacy,
 * the export and erase actions are replaced before the window is built; the tests start them from
 * the tab, wait for actionFinished and then read the message, the error and the retry button.
 * Signing in and out goes through the shared account store, since erasing also touches the
 * session. For diagnostics, failures and notes are recorded in the shared store before the tab
 * opens, and the tests check both the lines shown and the text that ends up on the clipboard.
 */
#include "ui/settings/SettingsFixture.h"

#include "ui/common/SymbolLabel.h"
#include "ui/settings/LocalDataSettingsView.h"
#include "ui/settings/ProviderDiagnosticsSettingsView.h"

#include <QCheckBox>
#include <QClipboard>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <QCoroTimer>
#include <QTimeZone>

#include "common/TaskRunner.h"

namespace vk::test {
namespace {

using ui::LocalDataSettingsView;

// The Privacy tab over actions a test controls: each one waits until the test lets it finish.
class PrivacyTest : public SettingsTest {
public:
    // Builds the window itself and does not use open(), because the actions must be swapped in
    // before the collaborators are moved into it. The lambdas work on the members of this fixture,
    // so tests steer and read them there.
    LocalDataSettingsView& tab() {
        ui::SettingsWindowView::Collaborators c = collaborators();
        c.localData.chooseExportPath = [this](QWidget*, const QString& proposed,
                                              std::function<void(std::optional<QString>)> chosen) {
            proposedNames.append(proposed);
            chosen(chosenPath);
        };
        // The path is noted before the loop, so a test can see that the export has started while
        // it is held. Each 5 ms sleep hands control back to the event loop. exportSucceeds is read
        // only at the end, and the lambda has to outlive the coroutine, because its captured this
        // is used again after each sleep.
        c.localData.exportTo = [this](QString path) -> QCoro::Task<bool> {
            exportedTo.append(path);
            while (holdActions) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            }
            co_return exportSucceeds;
        };
        // Does not look at holdActions and never suspends, so actionFinished can arrive before a
        // test starts to wait.
        c.localData.forgetThisComputer = [this]() -> QCoro::Task<bool> {
            ++erases;
            co_return eraseSucceeds;
        };
        window = std::make_unique<ui::SettingsWindowView>(std::move(c));
        window->resize(640, 560);
        window->show();
        window->tabs()->setCurrentIndex(2);
        settleEvents();
        return *view<LocalDataSettingsView>(QStringLiteral("settings.privacy"));
    }
    QPushButton* button(const char* identifier) const {
        return view<QPushButton>(QLatin1String(identifier));
    }
    // Returns an empty text for a row that is hidden, so comparing with QString() checks that
    // nothing is shown. The row itself must exist, or view() records a failure.
    QString shownText(const char* identifier) const {
        auto* row = view<ui::SymbolLabel>(QLatin1String(identifier));
        return isShown(row) ? row->text() : QString();
    }

    // No value plays a cancelled save dialog.
    std::optional<QString> chosenPath = QStringLiteral("/tmp/out.json");
    bool holdActions = false;
    bool exportSucceeds = true;
    bool eraseSucceeds = true;
    QStringList proposedNames;
    QStringList exportedTo;
    int erases = 0;
};

TEST_F(PrivacyTest, ExportShowsItsProgressAndItsOutcome) {
    LocalDataSettingsView& privacy = tab();
    // Set before the start, so that the tab can be looked at while the export is still running.
    holdActions = true;
    privacy.exportLocalData();
    settleEvents();
    EXPECT_EQ(proposedNames, QStringList{QStringLiteral("VembaKrolt-Local-Data.json")});
    EXPECT_EQ(exportedTo, QStringList{QStringLiteral("/tmp/out.json")});
    EXPECT_EQ(button("settings.exportLocalData")->text(), QStringLiteral("Preparing export\u2026"));
    EXPECT_FALSE(button("settings.exportLocalData")->isEnabled());
    EXPECT_TRUE(button("settings.forgetThisMac")->isEnabled());
    saveScreenshot(window.get(), QStringLiteral("settings-privacy-exporting"));

    // Connected while the export is still held, so its signal cannot slip past.
    QSignalSpy finished(&privacy, &LocalDataSettingsView::actionFinished);
    holdActions = false;
    ASSERT_TRUE(finished.wait(vk::test::waitCeiling()));
    EXPECT_EQ(shownText("settings.localDataMessage"),
              QStringLiteral("Local reporting data exported."));
    EXPECT_TRUE(button("settings.exportLocalData")->isEnabled());

    exportSucceeds = false;
    privacy.exportLocalData();
    // The spy already holds the signal of the first export. This one is not held and may be done
    // by now; waiting without the check could then wait for a third signal that does not come.
    if (finished.size() < 2) {
        ASSERT_TRUE(finished.wait(vk::test::waitCeiling()));
    }
    settleEvents();
    EXPECT_EQ(shownText("settings.localDataError"),
              QStringLiteral("Could not export local data. Check access to the chosen location."));
    EXPECT_EQ(shownText("settings.localDataMessage"), QString());
    EXPECT_TRUE(button("settings.exportLocalData")->isEnabled());
    EXPECT_EQ(button("settings.exportLocalData")->text(),
              QStringLiteral("Export local data\u2026"));
    saveScreenshot(window.get(), QStringLiteral("settings-privacy-exportFailed"));

    // A cancelled save dialog changes nothing further.
    chosenPath.reset();
    button("settings.exportLocalData")->click();
    settleEvents();
    // Still the two earlier exports, one good and one failed. The error of the failed one is gone
    // all the same, since a new attempt takes it down even when it is cancelled.
    EXPECT_EQ(exportedTo.size(), 2);
    EXPECT_EQ(shownText("settings.localDataError"), QString());
}

TEST_F(PrivacyTest, ForgetAsksFirstErasesAndSignsOut) {
    account.client->signInResult = UiBackendClient::session(QStringLiteral("ana@example.com"));
    LocalDataSettingsView& privacy = tab();
    runVoidTask(account.store->signIn(QStringLiteral("ana@example.com"), QStringLiteral("pw")));
    ASSERT_TRUE(account.store->isSignedIn());

    button("settings.forgetThisMac")->click();
    settleEvents();
    QMessageBox* confirmation = alert(QLatin1String(LocalDataSettingsView::confirmationIdentifier));
    ASSERT_NE(confirmation, nullptr);
    EXPECT_EQ(confirmation->text(), QStringLiteral("Forget this computer?"));
    saveScreenshot(confirmation, QStringLiteral("settings-privacy-confirmation"));
    confirmation->findChild<QPushButton*>(QStringLiteral("settings.forgetThisMacCancel"))->click();
    settleEvents();
    EXPECT_EQ(erases, 0);

    button("settings.forgetThisMac")->click();
    settleEvents();
    QSignalSpy finished(&privacy, &LocalDataSettingsView::actionFinished);
    alert(QLatin1String(LocalDataSettingsView::confirmationIdentifier))
        ->findChild<QPushButton*>(QStringLiteral("settings.forgetThisMacConfirm"))
        ->click();
    // The erase can finish inside the click above, in which case the spy is already filled and
    // wait() would look for another signal.
    if (finished.isEmpty()) {
        ASSERT_TRUE(finished.wait(vk::test::waitCeiling()));
    }
    settleEvents();
    EXPECT_EQ(erases, 1);
    EXPECT_EQ(shownText("settings.localDataMessage"),
              QStringLiteral("Local data was erased from this computer."));
    // The sign-out may still be running when actionFinished arrives, so it is polled for and not
    // checked once.
    QTRY_VERIFY_WITH_TIMEOUT(!account.store->isSignedIn(), vk::test::waitCeiling());
    EXPECT_FALSE(isShown(button("settings.retryLocalErase")));
}

TEST_F(PrivacyTest, AFailedEraseSaysSoKeepsTheSessionAndOffersARetry) {
    account.client->signInResult = UiBackendClient::session(QStringLiteral("ana@example.com"));
    LocalDataSettingsView& privacy = tab();
    runVoidTask(account.store->signIn(QStringLiteral("ana@example.com"), QStringLiteral("pw")));
    eraseSucceeds = false;
    QSignalSpy finished(&privacy, &LocalDataSettingsView::actionFinished);
    // Called on the view directly, which goes past the confirmation the button asks for.
    privacy.forgetThisMac();
    if (finished.isEmpty()) {
        ASSERT_TRUE(finished.wait(vk::test::waitCeiling()));
    }
    settleEvents();
    EXPECT_EQ(shownText("settings.localDataError"),
              QStringLiteral("VembaKrolt could not erase all local data. Try again or remove "
                             "provider connections individually."));
    EXPECT_EQ(shownText("settings.localDataMessage"), QString());
    EXPECT_TRUE(account.store->isSignedIn());
    ASSERT_TRUE(isShown(button("settings.retryLocalErase")));
    saveScreenshot(window.get(), QStringLiteral("settings-privacy-eraseFailed"));

    eraseSucceeds = true;
    button("settings.retryLocalErase")->click();  // no confirmation for the retry
    if (finished.size() < 2) {
        ASSERT_TRUE(finished.wait(vk::test::waitCeiling()));
    }
    settleEvents();
    EXPECT_EQ(erases, 2);
    EXPECT_EQ(shownText("settings.localDataError"), QString());
    EXPECT_FALSE(isShown(button("settings.retryLocalErase")));
}

// Here the retry button comes from the account's notice and not from a failed erase on this tab.
// That is why it stays after a successful retry, while in the test before it goes away.
TEST_F(PrivacyTest, AfterADeletionThatLeftDataTheRetryErasesWithoutSigningOut) {
    account.client->signInResult = UiBackendClient::session(QStringLiteral("ana@example.com"));
    account.client->functionResults.push_back(BackendFunctionResponse{204, {}, {}});
    LocalDataSettingsView& privacy = tab();
    EXPECT_FALSE(isShown(button("settings.retryLocalErase")));
    runVoidTask(account.store->signIn(QStringLiteral("ana@example.com"), QStringLiteral("pw")));
    // The store of this test erases nothing itself, so the deletion reports data left behind.
    runVoidTask(account.store->deleteAccount());
    settleEvents();
    ASSERT_EQ(account.store->noticeKind(),
              AccountSessionStore::NoticeKind::accountDeletedLocalDataLeft);
    ASSERT_TRUE(isShown(button("settings.retryLocalErase")));
    saveScreenshot(window.get(), QStringLiteral("settings-privacy-retry"));

    // Noted after the deletion, which may have signed out itself, so only a sign-out caused by the
    // retry would change it.
    const int signOuts = account.client->signOutCalls;
    QSignalSpy finished(&privacy, &LocalDataSettingsView::actionFinished);
    button("settings.retryLocalErase")->click();
    if (finished.isEmpty()) {
        ASSERT_TRUE(finished.wait(vk::test::waitCeiling()));
    }
    settleEvents();
    EXPECT_EQ(erases, 1);
    EXPECT_EQ(shownText("settings.localDataMessage"),
              QStringLiteral("Local data was erased from this computer."));
    EXPECT_EQ(account.client->signOutCalls, signOuts);
    // The warning is still the account's notice, so the button stays.
    EXPECT_TRUE(isShown(button("settings.retryLocalErase")));
}

// Twelve recorded failures, newest first.
class DiagnosticsTest : public SettingsTest {
public:
    ui::ProviderDiagnosticsSettingsView& tab() {
        open();
        window->tabs()->setCurrentIndex(4);
        settleEvents();
        return *view<ui::ProviderDiagnosticsSettingsView>(QStringLiteral("settings.diagnostics"));
    }
};

TEST_F(DiagnosticsTest, TheEightNewestShowTheCopyHoldsAllAndClearEmptiesAndStopsSharing) {
    // Reasons alternate from network at 0, so the last and newest failure, at 11, is rate limited.
    // That is the ending expected of the first line shown. The clock moves 60 before each one,
    // which gives every failure its own time.
    for (int i = 0; i < 12; ++i) {
        clock->advance(60);
        diagnostics.recordRevenueCatFailure(
            i % 2 == 0 ? ProviderFailureReason::network : ProviderFailureReason::rateLimited,
            ProviderFailureArea::charts);
    }
    ui::ProviderDiagnosticsSettingsView& view = tab();
    view.sharingToggle()->click();
    EXPECT_TRUE(diagnostics.sharingEnabled());
    const QStringList shown = view.shownLines();
    ASSERT_EQ(shown.size(), 8);
    // Built with the locale and time zone of the machine, as the tab does, so the comparison holds
    // wherever the test runs.
    EXPECT_EQ(shown.front(),
              diagnostics.entries().front().supportLine(QLocale(), QTimeZone::systemTimeZone()));
    EXPECT_TRUE(shown.front().endsWith(QStringLiteral(" · revenueCat · charts · rate_limited")))
        << shown.front().toStdString();
    saveScreenshot(window.get(), QStringLiteral("settings-diagnostics-twelve"));

    findView<QPushButton>(window.get(), QStringLiteral("settings.copyProviderDiagnostics"))
        ->click();
    const QStringList copied = QGuiApplication::clipboard()->text().split(QLatin1Char('\n'));
    // Three heading lines and one line for each failure, 15 in all.
    ASSERT_EQ(copied.size(), 3 + 12);
    EXPECT_EQ(copied[0], QStringLiteral("VembaKrolt provider diagnostics (sanitized)"));
    EXPECT_EQ(copied[1], QStringLiteral("App version: 2.4.0+118"));

    findView<QPushButton>(window.get(), QStringLiteral("settings.clearProviderDiagnostics"))
        ->click();
    settleEvents();
    EXPECT_TRUE(view.shownLines().isEmpty());
    EXPECT_FALSE(view.sharingToggle()->isChecked());
    EXPECT_FALSE(diagnostics.sharingEnabled());
    EXPECT_TRUE(isShown(findView(window.get(), QStringLiteral("settings.noProviderFailures"))));
    // With nothing left to copy, the button cannot be found at all. findView() is used because
    // view() would record a missing widget as a failure.
    EXPECT_EQ(findView(window.get(), QStringLiteral("settings.copyProviderDiagnostics")), nullptr);
}

// Preferences found damaged are noted beside the failures: with no failure recorded, the notes
// show under "No provider failures recorded." all the same, and can be copied and cleared.
TEST_F(DiagnosticsTest, PreferencesNotesShowAndAreCopiedWithNoProviderFailure) {
    // The reset is recorded first and the dropped value 60 later. Newest first puts the dropped
    // value at notes[0] and the reset at notes[1].
    diagnostics.recordPreferencesReset();
    clock->advance(60);
    diagnostics.recordDroppedPreferenceValues(1);
    ui::ProviderDiagnosticsSettingsView& view = tab();

    EXPECT_TRUE(isShown(findView(window.get(), QStringLiteral("settings.noProviderFailures"))));
    EXPECT_TRUE(view.shownLines().isEmpty());
    const QStringList notes = view.shownNotes();
    ASSERT_EQ(notes.size(), 2);
    EXPECT_TRUE(notes[0].endsWith(
        QStringLiteral(" \u00B7 1 damaged preference value dropped (file copied aside)")))
        << notes[0].toStdString();
    EXPECT_TRUE(
        notes[1].endsWith(QStringLiteral(" \u00B7 preferences reset (damaged file set aside)")))
        << notes[1].toStdString();
    saveScreenshot(window.get(), QStringLiteral("settings-diagnostics-preferences-notes"));

    auto* copy =
        findView<QPushButton>(window.get(), QStringLiteral("settings.copyProviderDiagnostics"));
    ASSERT_TRUE(isShown(copy));
    copy->click();
    const QStringList copied = QGuiApplication::clipboard()->text().split(QLatin1Char('\n'));
    // The same three heading lines, then the notes in the order shown, at copied[3] and copied[4].
    ASSERT_EQ(copied.size(), 3 + 2);
    EXPECT_TRUE(copied[3].endsWith(
        QStringLiteral("1 damaged preference value dropped (file copied aside)")));
    EXPECT_TRUE(copied[4].endsWith(QStringLiteral("preferences reset (damaged file set aside)")));

    findView<QPushButton>(window.get(), QStringLiteral("settings.clearProviderDiagnostics"))
        ->click();
    settleEvents();
    EXPECT_TRUE(view.shownNotes().isEmpty());
    EXPECT_EQ(findView(window.get(), QStringLiteral("settings.copyProviderDiagnostics")), nullptr);
}

}  // namespace
}  // namespace vk::test
