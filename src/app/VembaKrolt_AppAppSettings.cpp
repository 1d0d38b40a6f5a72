// The settings window, the setup guide and "Forget this computer" of the application: what
// the dashboard's settings command, its first-run gate and the Privacy tab reach.
#include "app/VembaKrolt_AppApp.h"

#include "account/AccountSessionStore.h"
#include "app/LocalDataActions.h"
#include "app/LocalDataManager.h"
#include "app/WidgetHostReloadRequest.h"
#include "models/revenuecat/RevenueCatReportingModel.h"
#include "models/stripe/StripeSandboxDashboardModel.h"
#include "platform/DBusNotificationCenter.h"
#include "platform/KeychainWorker.h"
#include "platform/LoginItem.h"
#include "platform/StartupApplicationsLauncher.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "reporting/ProviderFailureDiagnosticsStore.h"
#include "reporting/PurchaseSoundNotifier.h"
#include "snapshot/WidgetHostChannel.h"
#include "storage/EncryptedReportingArchive.h"
#include "storage/ReportingArchiveKeyStore.h"
#include "support/AppUpdatePolicyStore.h"
#include "support/ProductAnalytics.h"
#include "ui/common/UrlOpener.h"
#include "ui/onboarding/OnboardingFlowView.h"
#include "ui/settings/SettingsWindowView.h"

#include <QDir>
#include <QKeySequence>
#include <QShortcut>
#include <QVBoxLayout>

#include <utility>

namespace vk {

namespace {

// Fetches the version policy at once: turning update alerts on may announce the latest version.
QCoro::Task<> refreshUpdatePolicyNow() {
    // Works on the shared store and captures nothing, so the settings window and the setup guide
    // can each keep this function without holding a pointer to the application.
    co_await AppUpdatePolicyStore::shared().refresh(false);
}

}  // namespace

// Builds the window only while `settingsWindow_` is null. That QPointer clears itself once a
// closed window is deleted, so the next call builds a fresh one; while a window exists, the call
// skips straight to showing and raising it.
void VembaKrolt_AppApp::openSettings() {
    if (!settingsWindow_) {
        ui::SettingsWindowView::Collaborators c;
        c.stripeModel = stripeModel_;
        c.revenueCatModel = revenueCatModel_;
        c.account = accountSession_;
        c.notifier = purchaseNotifier_;
        c.diagnostics = diagnostics_;
        c.defaults = defaults_;
        c.loginItem = loginItem_;
        c.openStartupApplications = [] { return StartupApplicationsLauncher().open(); };
        // In a UI-test launch the callback stays unset, so the settings window gets no way from
        // here to start a fetch of the version policy.
        if (!launch_.isUITestLaunch()) {
            c.refreshUpdatePolicy = refreshUpdatePolicyNow;
        }
        // The surface exports from an archive folder of its own, never the user's reports.
        const EncryptedReportingArchive archive =
            launch_.isUITestLaunch()
                ? EncryptedReportingArchive(
                      uiTestFolder_->filePath(QStringLiteral("ReportingArchive")),
                      ReportingArchiveKeyStore(keychain_, QString::fromLatin1(uiTestService),
                                               QStringLiteral("reporting.archive.key")))
                : EncryptedReportingArchive(std::nullopt,
                                            ReportingArchiveKeyStore::standard(keychain_));
        // The archive is captured by value because the local one ends with openSettings, while an
        // export runs later, when the window asks for it.
        c.localData.exportTo = [archive](QString path) -> QCoro::Task<bool> {
            const auto written =
                co_await local_data::exportTo(archive, KeychainWorker::shared(), path);
            // The caller learns only true or false; the reason for a failure goes to the log
            // alone.
            if (!written) {
                SystemLog(QStringLiteral("local-data"))
                    .write(SystemLogLevel::error,
                           QStringLiteral("export failed: ") + written.error().description());
            }
            co_return written.has_value();
        };
        // Not a coroutine itself: it passes on the member's task, so nothing in that task depends
        // on this lambda's capture after the call returns.
        c.localData.forgetThisComputer = [this]() -> QCoro::Task<bool> {
            return forgetThisComputer();
        };
        c.openUrl = ui::desktopUrlOpener();
        auto* view = new ui::SettingsWindowView(std::move(c));
        // Has no parent widget to delete it, so closing has to free it. The view, through the
        // layout, and the shortcuts are its children and go with it.
        auto* window = new QWidget(nullptr, Qt::Window);
        window->setObjectName(QStringLiteral("settings"));
        window->setWindowRole(QStringLiteral("settings"));
        window->setWindowTitle(QStringLiteral("VembaKrolt Settings"));
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        window->resize(640, 560);
        // Each opening after a close starts with the tabs as new.
        window->setAttribute(Qt::WA_DeleteOnClose, true);
        for (const QKeySequence& keys :
             {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)}) {
            auto* shortcut = new QShortcut(keys, window);
            connect(shortcut, &QShortcut::activated, window, &QWidget::close);
        }
        settingsWindow_ = window;
    }
    settingsWindow_->show();
    settingsWindow_->raise();
    settingsWindow_->activateWindow();
}

// The view comes back without a parent, so the caller has to place it in a window or delete it. It
// holds plain pointers to the application's objects and must not outlive them.
QWidget* VembaKrolt_AppApp::makeOnboarding(std::function<void()> finish) {
    ui::OnboardingFlowView::Collaborators c;
    c.account = accountSession_;
    c.stripeModel = stripeModel_;
    c.revenueCatModel = revenueCatModel_;
    c.defaults = defaults_;
    c.notifier = purchaseNotifier_;
    c.notificationCenter = notifications_.get();
    // With no analytics to use, `analytics` is null and all four callbacks set in this block stay
    // empty. Otherwise the lambdas keep the raw pointer, which `analytics_` goes on owning.
    if (ProductAnalytics* analytics = launch_.isUITestLaunch() ? nullptr : analytics_.get()) {
        c.analytics.capture = [analytics](const QString& event,
                                          const AnalyticsProperties& properties, bool meaningful) {
            analytics->capture(event, properties, meaningful);
        };
        c.analytics.markOnboardingStarted = [analytics] { analytics->markOnboardingStarted(); };
        c.analytics.markOnboardingCompleted = [analytics] { analytics->markOnboardingCompleted(); };
        c.refreshUpdatePolicy = refreshUpdatePolicyNow;
    }
    c.integrationTracker =
        ui::productAnalyticsTracker(launch_.isUITestLaunch() ? nullptr : analytics_.get());
    c.openUrl = ui::desktopUrlOpener();
    c.onFinish = std::move(finish);
    return new ui::OnboardingFlowView(std::move(c));
}

// Holds back widget snapshots, erases, then settles the hold by the outcome. The result is true
// only when the erase went through.
QCoro::Task<bool> VembaKrolt_AppApp::forgetThisComputer() {
    const QPointer<VembaKrolt_AppApp> self(this);
    // The surface's stores are the models' own: emptying the models and the surface's
    // preferences is its whole erase. The application erases everything else as well.
    std::optional<LocalDataManager> erase;
    if (!launch_.isUITestLaunch()) {
        erase = LocalDataManager::application(keychain_, KeychainWorker::shared(), [] {
            WidgetHostReloadRequest::send(WidgetHostChannel::serverName());
        });
    }
    // The hold is raised before the first suspension, and its old value is kept for a failure. If
    // a first erase succeeded and a second one fails, `wasHeld` is true and the hold stays; if the
    // very first one fails, it returns to false and snapshots go on.
    const bool wasHeld = std::exchange(snapshotHeldAfterErase_, true);
    const auto forgotten =
        co_await local_data::forgetThisComputer(stripeModel_, revenueCatModel_, std::move(erase));
    // The application may have been destroyed during the wait. From here no member may be touched,
    // but the outcome is still reported.
    if (!self) {
        co_return forgotten.has_value();
    }
    if (!forgotten) {
        snapshotHeldAfterErase_ = wasHeld;
        SystemLog(QStringLiteral("local-data"))
            .write(SystemLogLevel::error,
                   QStringLiteral("erase stopped at ") + forgotten.error().description);
        co_return false;
    }
    // A publication while the erase ran may have let go of the hold; the figures are gone now.
    snapshotHeldAfterErase_ = true;
    // No manager was passed for this kind of launch, so its diagnostics and preferences are
    // emptied here, and only after the models were emptied without an error.
    if (launch_.isUITestLaunch()) {
        if (diagnostics_ != nullptr) {
            diagnostics_->clear();
        }
        defaults_->removeAll();
    }
    co_return true;
}

}  // namespace vk
