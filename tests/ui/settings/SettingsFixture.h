/*
 * Gives the settings tests one base that wires the settings window to fakes and recorders. The
 * constructor prepares the parts, collaborators() bundles them, open() builds the window from that
 * bundle, and view(), clickAndWait() and alert() find and work its widgets. The counters and lists
 * among the members are filled by the lambdas handed out here, and tests read them afterwards.
 */
#pragma once

// What the settings tests share: both reporting models on private stores, an account session on a
// scripted backend, a purchase notifier on a fake notification centre and sound, a diagnostics
// store and a login item that plays any status.

#include "common/FakeLoginItem.h"
#include "common/FakeNotificationCenter.h"
#include "common/FakeSoundPlayer.h"
#include "models/revenuecat/RevenueCatReportingModel.h"
#include "platform/SystemLog.h"
#include "reporting/ProviderFailureDiagnosticsStore.h"
#include "reporting/PurchaseSoundNotifier.h"
#include "ui/settings/SettingsWindowView.h"
#include "ui/stripe/StripeViewFixture.h"

#include "common/TestCeiling.h"
#include "ui/UiBackendClient.h"

#include <QMessageBox>
#include <QSignalSpy>

namespace vk::test {

// Member order matters: launcher, notifier and diagnostics are built from members or base members
// that come before them, and window is declared after the objects it gets raw pointers to, so it
// is destroyed before them.
class SettingsTest : public StripeViewTest {
public:
    // Each name resolves to a path under /usr/bin and each start succeeds, so the desktop seems to
    // have every settings program; nothing is really run, only noted in launchedPrograms.
    SettingsTest()
        : launcher(
              QStringLiteral("GNOME"),
              [](const QString& name) { return QStringLiteral("/usr/bin/") + name; },
              [this](const QString& program, const QStringList&) {
                  launchedPrograms.append(program);
                  return true;
              }),
          notifier(PurchaseSoundNotifier::Services{
              &center, &sound, &launcher, standard.defaults, {}, [](const QString&) {}}),
          diagnostics(*standard.defaults, *clock, nullptr,
                      SystemLog(QStringLiteral("test"),
                                [](SystemLogLevel, const QString&, const QString&) {}),
                      QStringLiteral("2.4.0+118")) {
        account.make();
    }

    // Message boxes a test left open are deleted here, while window still exists; alert() searches
    // all top-level widgets and could find them in a later test.
    ~SettingsTest() override {
        for (QWidget* topLevel : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMessageBox*>(topLevel) != nullptr) {
                delete topLevel;
            }
        }
    }

    // Built on the first call and kept for the test, so each window opened in one test gets the
    // same model.
    RevenueCatReportingModel& revenueCat() {
        if (!revenueCat_) {
            auto worker = std::make_shared<KeychainWorker>();
            RevenueCatReportingModel::Collaborators c(
                RevenueCatReportingClient(nullptr),
                KeychainRevenueCatTokenStore(keychain, worker, QStringLiteral("test.service"),
                                             QStringLiteral("revenuecat.oauth.tokens")));
            c.preferences = preferences.defaults;
            c.clock = clock;
            c.standardDefaults = standard.defaults;
            revenueCat_ = std::make_unique<RevenueCatReportingModel>(std::move(c));
        }
        return *revenueCat_;
    }

    ui::SettingsWindowView::Collaborators collaborators() {
        ui::SettingsWindowView::Collaborators c;
        c.stripeModel = &model();
        c.revenueCatModel = &revenueCat();
        c.account = account.store.get();
        c.notifier = &notifier;
        c.diagnostics = &diagnostics;
        c.defaults = standard.defaults;
        c.loginItem = loginItem;
        c.openStartupApplications = [this] {
            ++startupApplicationsOpened;
            return startupApplicationsFound;
        };
        c.refreshUpdatePolicy = [this]() -> QCoro::Task<> {
            ++updatePolicyRefreshes;
            co_return;
        };
        c.localData.exportTo = [](QString) -> QCoro::Task<bool> { co_return true; };
        c.localData.forgetThisComputer = []() -> QCoro::Task<bool> { co_return true; };
        // Plays a cancelled dialog, so by default no export starts.
        c.localData.chooseExportPath = [](QWidget*, const QString&,
                                          std::function<void(std::optional<QString>)> chosen) {
            chosen(std::nullopt);
        };
        c.openUrl = [this](const QUrl& url) {
            openedUrls.append(url);
            return true;
        };
        return c;
    }

    // The settings window as the app shows it.
    ui::SettingsWindowView& open() {
        // The new window is built before the old one is destroyed; pointers into the old one are
        // dead afterwards.
        window = std::make_unique<ui::SettingsWindowView>(collaborators());
        window->resize(640, 560);
        window->show();
        settleEvents();
        return *window;
    }

    template <typename T = QWidget>
    T* view(const QString& identifier) const {
        // Records a missing widget as a failure, so use findView() where it is expected to be
        // absent.
        T* found = findView<T>(window.get(), identifier);
        EXPECT_NE(found, nullptr) << identifier.toStdString();
        return found;
    }

    // Clicks and lets the work the click started finish.
    template <typename Sender, typename Signal>
    static void clickAndWait(QAbstractButton* button, Sender* sender, Signal signal) {
        // Connected before the click, since the signal may come while click() runs. wait() takes
        // only a signal that comes later, hence the check before it.
        QSignalSpy finished(sender, signal);
        button->click();
        if (finished.isEmpty()) {
            ASSERT_TRUE(finished.wait(vk::test::waitCeiling()));
        }
        settleEvents();
    }

    // The alert of that name on screen, if any.
    static QMessageBox* alert(const QString& identifier) {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            // Hidden boxes do not count, so one that was closed but not yet deleted is not taken
            // for an open alert.
            if (window->objectName() == identifier && window->isVisible()) {
                return qobject_cast<QMessageBox*>(window);
            }
        }
        return nullptr;
    }

    StoreFixture account;
    FakeNotificationCenter center;
    FakeSoundPlayer sound;
    QStringList launchedPrograms;
    NotificationSettingsLauncher launcher;
    PurchaseSoundNotifier notifier;
    ProviderFailureDiagnosticsStore diagnostics;
    std::shared_ptr<FakeLoginItem> loginItem = std::make_shared<FakeLoginItem>();
    std::unique_ptr<RevenueCatReportingModel> revenueCat_;
    std::unique_ptr<ui::SettingsWindowView> window;
    int startupApplicationsOpened = 0;
    bool startupApplicationsFound = true;  // whether the desktop has a settings program to open
    int updatePolicyRefreshes = 0;
    QList<QUrl> openedUrls;
};

}  // namespace vk::test
