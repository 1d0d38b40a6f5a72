#pragma once

#include "app/LaunchArguments.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include "platform/tray/TrayItem.h"
#include "reporting/PurchaseRefreshOrigin.h"

#include <functional>
#include <memory>
#include <vector>

#include <QWidget>

#include <QCoroTask>

namespace vk {

class AccountSessionStore;
class BackendClient;
class CallbackUrlRouter;
class DBusNotificationCenter;
class HttpClient;
class Keychain;
class LoginItem;
class NotificationSettingsLauncher;
class MenuBarApplicationDelegate;
class TrayPopoverPanel;
class MenuBarStatusLabel;
class ReportingRefreshCoordinator;
class SystemRefreshEvents;
class ProductAnalytics;
class ProviderFailureDiagnosticsStore;
class PurchaseSoundNotifier;
class SoundPlayer;
class RevenueCatAccountSession;
class RevenueCatReportingModel;
class StripeSandboxDashboardModel;
class SystemClock;
class UserDefaults;
class VembaKroltWidgetSnapshotStore;

// Notes in the diagnostics each of `stores` that found damage when it opened: a reset where the
// whole file was set aside, the number of values dropped where only single values were damaged.
void noteResetPreferences(ProviderFailureDiagnosticsStore& diagnostics,
                          const std::vector<std::shared_ptr<UserDefaults>>& stores);

// The application: the start-up of the whole system. It decides whether this is a UI-test launch,
// builds the one account session, the reporting archive, both reporting models with their stores
// and the tray item, and hands them to the delegate, which finishes the launch. A UI-test launch
// builds only isolated collaborators (its own keyring service and preferences suite, no archive,
// no analytics, no refresh loop). Nothing here sends a request: refreshes start when the views
// appear.
class VembaKrolt_AppApp final : public QObject {
    Q_OBJECT

public:
    // Service of the archive key and the RevenueCat grant, and service of every Stripe item; they
    // differ by one letter, as the stored items of earlier versions do.
    static constexpr auto applicationService = "pellwyndarose.VembaKrolt";
    static constexpr auto stripeService = "pellwynddarose.VembaKrolt";
    static constexpr auto uiTestService = "com.vembakrolt.uitest";

    explicit VembaKrolt_AppApp(const QStringList& arguments, QObject* parent = nullptr);
    ~VembaKrolt_AppApp() override;

    // Shows the tray item and, once it shows its first figure, finishes the launch: the delegate
    // then opens the first window (the dashboard of a normal launch, or the UI-test window).
    void start();
    // Routes links of the application's scheme; those that come before the launch has finished
    // wait for it.
    void open(const QList<QByteArray>& encodedUrls);

    const LaunchArguments& launch() const { return launch_; }
    AccountSessionStore* accountSession() const { return accountSession_; }
    StripeSandboxDashboardModel* stripeModel() const { return stripeModel_; }
    RevenueCatReportingModel* revenueCatModel() const { return revenueCatModel_; }
    MenuBarApplicationDelegate* delegate() const { return delegate_; }
    CallbackUrlRouter* router() const { return router_; }

    // A dashboard window on the given models (the first window, the popover's "open dashboard").
    QWidget* makeDashboardWindow();
    // Shows the one dashboard window and brings it to the front (the popover's "open dashboard",
    // and a second start of the program without links).
    void showDashboard();
    // Shows the settings window, or brings it to the front; a closed one comes back with its
    // tabs as new.
    void openSettings();
    // The setup guide of the dashboard window; `finish` ends it.
    QWidget* makeOnboarding(std::function<void()> finish);

private:
    void makePurchaseNotifier();
    // A preferences file read anew while running is followed by what shows its choices.
    void followPreferencesReadAgain();
    // The figures of the tray's period, asked for now rather than at the next refresh: Stripe
    // when connected, then the RevenueCat report in the settled currency.
    QCoro::Task<> loadFiguresOfPeriod();
    // Stripe when connected, then the RevenueCat report for the tray's period and currency; false
    // when a model went meanwhile.
    QCoro::Task<bool> refreshStripeThenReport(PurchaseRefreshOrigin origin, bool forced);
    // The collaborators of either launch profile, a normal one or a UI-test one.
    void buildCollaborators();
    void buildModels(bool uiTest);
    void shareUpdatePolicyServices();
    void buildAccountSession();
    void buildRefreshCoordinator();
    void showTrayItem();
    // The tray item's right-click menu: dashboard, refresh, settings, quit.
    std::vector<TrayItem::MenuEntry> trayMenu();
    QCoro::Task<> refreshFromTray();
    QCoro::Task<> readRevenueCatBesideStripe();
    QWidget* makeUITestWindow();
    // The popover beside the setup guide, on the surface's collaborators: the UI-test window's
    // content, and what the tray shows in a "--ui-test-surface" launch.
    QWidget* makeUITestSurface(QWidget* parent, std::function<void()> closePanel);
    // The tray popover on the application's collaborators; `closePanel` hides its window.
    QWidget* makePopoverView(QWidget* parent, std::function<void()> closePanel);
    // Saves the widget snapshot of the models' figures; false when nothing was saved (a UI-test
    // launch, figures held after an erase, or a provider whose connection is not known yet).
    bool publishSnapshot();
    // The widgets follow the models, not a window: a snapshot whenever their figures move, and a
    // first one as soon as both providers are known as connected or not.
    void publishSnapshotOnChanges();
    // Hands the launch to the delegate once the tray shows its first figure (both providers known
    // as connected or not), or once the keyring is known to be missing, or after a ceiling.
    void finishLaunchingAfterTrayFigure();
    void finishLaunching();
    QCoro::Task<bool> forgetThisComputer();
    // Asks whether a Secret Service answers (on the keychain worker) and says so on the tray and
    // the dashboard while none does; asked again every minute until one does.
    QCoro::Task<> checkKeyring();
    void applyKeyringAvailability(bool available);

    LaunchArguments launch_;
    // A UI-test launch's own files (its autostart entry, its export archive): a fresh private
    // folder in the user's runtime directory, removed when the launch ends.
    std::unique_ptr<QTemporaryDir> uiTestFolder_;
    std::shared_ptr<Keychain> keychain_;
    std::shared_ptr<UserDefaults> defaults_;
    // The widget snapshot's store on the shared suite; none in a UI-test launch.
    std::unique_ptr<VembaKroltWidgetSnapshotStore> widgetSnapshots_;
    std::shared_ptr<HttpClient> http_;
    std::shared_ptr<SystemClock> clock_;
    // The hosted backend's client; none in a UI-test launch or without a configuration.
    std::shared_ptr<BackendClient> backendClient_;
    CallbackUrlRouter* router_ = nullptr;
    std::unique_ptr<ProductAnalytics> analytics_;
    std::unique_ptr<DBusNotificationCenter> notifications_;
    std::unique_ptr<SoundPlayer> sound_;
    std::unique_ptr<NotificationSettingsLauncher> notificationSettings_;
    std::shared_ptr<LoginItem> loginItem_;
    PurchaseSoundNotifier* purchaseNotifier_ = nullptr;
    ProviderFailureDiagnosticsStore* diagnostics_ = nullptr;
    AccountSessionStore* accountSession_ = nullptr;
    std::shared_ptr<RevenueCatAccountSession> revenueCatSession_;
    StripeSandboxDashboardModel* stripeModel_ = nullptr;
    RevenueCatReportingModel* revenueCatModel_ = nullptr;
    TrayItem* trayItem_ = nullptr;
    MenuBarStatusLabel* statusLabel_ = nullptr;
    SystemRefreshEvents* refreshEvents_ = nullptr;
    ReportingRefreshCoordinator* coordinator_ = nullptr;
    MenuBarApplicationDelegate* delegate_ = nullptr;
    QPointer<QWidget> dashboardWindow_;
    QPointer<QWidget> settingsWindow_;
    // After "Forget this computer" no widget snapshot is written until a model has figures again.
    bool snapshotHeldAfterErase_ = false;
    QPointer<TrayPopoverPanel> popoverPanel_;
    bool keyringUnavailable_ = false;
    // Set once the launch was handed to the delegate; until then `launchGate_` waits for the
    // tray's first figure.
    bool launchFinishing_ = false;
    bool launchFinished_ = false;
    // Links that arrived before the launch finished; handled right after it.
    QList<QByteArray> pendingUrls_;
    QPointer<QObject> launchGate_;
    bool snapshotDue_ = false;
    QTimer keyringRetry_;
    QPointer<QWidget> keyringBanner_;
};

}  // namespace vk
