#include "app/VembaKrolt_AppApp.h"

#include "account/AccountSessionStore.h"
#include "app/DesktopRefreshEvents.h"
#include "app/LocalDataManager.h"
#include "app/MenuBarApplicationDelegate.h"
#include "app/ReportingRefreshCoordinator.h"
#include "app/SystemRefreshTriggerHandler.h"
#include "app/UITestDefaults.h"
#include "app/WidgetHostReloadRequest.h"
#include "app/WidgetSnapshotPublisher.h"
#include "app/tray/MenuBarStatusLabel.h"
#include "app/tray/TrayAppearance.h"
#include "app/tray/TrayDockedFigure.h"
#include "app/tray/TrayItemSwitch.h"
#include "app/tray/TrayPopoverPanel.h"
#include "app/tray/TraySystemIconItem.h"
#include "backend/BackendRuntime.h"
#include "models/revenuecat/RevenueCatAccountSession.h"
#include "models/revenuecat/RevenueCatReportingModel.h"
#include "models/stripe/StripeSandboxDashboardModel.h"
#include "models/stripe/TrayReportingScope.h"
#include "platform/AppInfo.h"
#include "platform/CallbackUrlRouter.h"
#include "platform/Clock.h"
#include "platform/DBusNotificationCenter.h"
#include "platform/KeychainWorker.h"
#include "platform/LoginItem.h"
#include "platform/NotificationSettingsLauncher.h"
#include "platform/PresentationWindow.h"
#include "platform/SecretServiceKeychain.h"
#include "platform/StringCatalog.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "platform/media/ProcessSoundPlayer.h"
#include "platform/network/LoadedHttpClient.h"
#include "platform/tray/StatusNotifierItem.h"
#include "reporting/AllSourcesRevenueSummary.h"
#include "reporting/ProviderFailureDiagnosticsStore.h"
#include "reporting/PurchaseRefreshOrigin.h"
#include "reporting/PurchaseSoundNotifier.h"
#include "reporting/StripeDashboardFigures.h"
#include "revenuecat/RevenueCatOAuthService.h"
#include "snapshot/VembaKroltWidgetSnapshotStore.h"
#include "snapshot/WidgetHostChannel.h"
#include "storage/EncryptedReportingArchive.h"
#include "storage/ProviderModePolicy.h"
#include "storage/ReportingArchiveKeyStore.h"
#include "stripe/StripeMoney.h"
#include "stripe/StripeReportingPeriod.h"
#include "support/AppUpdatePolicyStore.h"
#include "support/ProductAnalytics.h"
#include "ui/common/DesktopAppearance.h"
#include "ui/common/ReportingModelWatch.h"
#include "ui/common/UrlOpener.h"
#include "ui/dashboard/DashboardSectionViews.h"
#include "ui/dashboard/InsightsSourcePicker.h"
#include "ui/dashboard/MainDashboardWindowView.h"
#include "ui/popover/MenuBarPopoverView.h"
#include "ui/settings/AppIconTheme.h"
#include "ui/support/PurchaseSoundButton.h"

#include <QApplication>
#include <QCoroFuture>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QResource>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>

namespace vk {

namespace {

// The RevenueCat model asks the account session for the backend client through which the grant
// is renewed; the session store answers with its client (none while the backend is off).
class AccountSessionAdapter final : public RevenueCatAccountSession {
public:
    explicit AccountSessionAdapter(QPointer<AccountSessionStore> store)
        : store_(std::move(store)) {}
    std::shared_ptr<BackendClient> backendClientForRevenueCatOAuth() const override {
        return store_ ? store_->backendClientForRevenueCatOAuth() : nullptr;
    }

private:
    QPointer<AccountSessionStore> store_;
};

// Drawn from its SVG when the program is built, 32 × 32 premultiplied R, G, B, A bytes: shown
// at every start, it is copied out of the program as it is, with no image decoder loaded for it.
QImage trayIcon() {
    constexpr int side = 32;
    const QResource resource(QStringLiteral(":/images/VembaKroltMenuBar-32.rgba"));
    if (resource.compressionAlgorithm() != QResource::NoCompression ||
        resource.size() != qint64{side} * side * 4) {
        return {};
    }
    const QImage pixels(resource.data(), side, side, side * 4,
                        QImage::Format_RGBA8888_Premultiplied);
    return pixels.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// A top-level window around a view, as the delegate opens them: titled, closable, of the given
// content size, named for tests and for the window manager.
QWidget* windowAround(QWidget* view, const QString& title, const QString& identifier, QSize size) {
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setObjectName(identifier);
    window->setWindowTitle(title);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    window->resize(size);
    // The window role lets the window manager (and the shell's end-to-end test) tell it apart.
    window->setWindowRole(identifier);
    return window;
}

bool openInBrowser(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

// The window a browser hand-off belongs to: the active window, else the main window (the
// dashboard while it is on screen), else, with `anyVisible`, the first window on screen that can
// be a main window (the popover, a tool tip or a popup is none).
QObject* handOffWindow(QWidget* dashboard, bool anyVisible) {
    QObject* main = MenuBarApplicationDelegate::isMainCapable(dashboard) ? dashboard : nullptr;
    QList<QObject*> visible;
    if (anyVisible) {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (MenuBarApplicationDelegate::isMainCapable(window)) {
                visible.append(window);
            }
        }
    }
    return choosePresentationWindow(QApplication::activeWindow(), main, visible);
}

}  // namespace

void noteResetPreferences(ProviderFailureDiagnosticsStore& diagnostics,
                          const std::vector<std::shared_ptr<UserDefaults>>& stores) {
    for (const std::shared_ptr<UserDefaults>& store : stores) {
        if (!store) {
            continue;
        }
        // Damaged values dropped from a sound file cost those values only: every other choice
        // stayed, and the note says so.
        if (store->damagedValuesDropped() > 0) {
            diagnostics.recordDroppedPreferenceValues(store->damagedValuesDropped());
        } else if (store->damagedFileSetAside()) {
            diagnostics.recordPreferencesReset();
        }
    }
}

VembaKrolt_AppApp::VembaKrolt_AppApp(const QStringList& arguments, QObject* parent)
    : QObject(parent), launch_(LaunchArguments::from(arguments)) {
    clock_ = std::make_shared<SystemClock>();
    http_ = makeHttpClient();
    keychain_ = std::make_shared<SecretServiceKeychain>();
    // Asked at once: the first question to the keyring opens its session (a key exchange and a
    // round trip), which then happens on the keyring's worker while the models are built here,
    // instead of in front of the first read of the saved figures.
    checkKeyring();
    router_ = new CallbackUrlRouter(this);
    buildCollaborators();
    revenueCatSession_ = std::make_shared<AccountSessionAdapter>(accountSession_);
    // What the tray's first figure needs (the RevenueCat grant, the Stripe accounts and their
    // cached report) is read from here on, on the keyring's worker, while the tray item is built;
    // the label's first appearance then joins these reads instead of starting them. The grant is
    // a single read and goes first, so that it is known by the time the Stripe reads are over.
    readRevenueCatBesideStripe();
    stripeModel_->loadConnectionStatus();
    delegate_ = new MenuBarApplicationDelegate(
        accountSession_, notifications_.get(),
        [](const QUrl& url) { QDesktopServices::openUrl(url); }, [this] { showDashboard(); }, this);
    // Links this process did not wait for itself: the account e-mail links.
    connect(router_, &CallbackUrlRouter::unclaimedUrlReceived, this,
            [this](const QUrl& url) { delegate_->open({url}); });
    followPreferencesReadAgain();
}

void VembaKrolt_AppApp::followPreferencesReadAgain() {
    // The Stripe model reads the tray's period once, as it is made (the windows follow a file
    // read again themselves). A preferences file the store ran beside from memory (damaged, or
    // not checked, and kept in place while its folder could not be written, say) and reads now
    // may hold another period: the tray's figure and tool tip follow the saved one, and its
    // figures are loaded at once (the period's change empties those of the old one).
    connect(defaults_->changes(), &UserDefaultsChanges::reread, this, [this] {
        if (stripeModel_ == nullptr) {
            return;
        }
        const auto period =
            stripeReportingPeriodFromRawValue(defaults_->value(preference::stripeMenuBarPeriod));
        if (!period || *period == stripeModel_->menuBarPeriod()) {
            return;
        }
        stripeModel_->setMenuBarPeriod(*period);
        loadFiguresOfPeriod();
    });
}

QCoro::Task<> VembaKrolt_AppApp::loadFiguresOfPeriod() {
    co_await refreshStripeThenReport(PurchaseRefreshOrigin::automatic, false);
}

QCoro::Task<bool> VembaKrolt_AppApp::refreshStripeThenReport(PurchaseRefreshOrigin origin,
                                                             bool forced) {
    QPointer<StripeSandboxDashboardModel> stripe = stripeModel_;
    QPointer<RevenueCatReportingModel> revenueCat = revenueCatModel_;
    const std::shared_ptr<RevenueCatAccountSession> account = revenueCatSession_;
    if (!stripe || !revenueCat) {
        co_return false;
    }
    if (stripe->isConnected()) {
        co_await stripe->refresh(origin);
        if (!stripe || !revenueCat) {
            co_return false;
        }
    }
    // A refresh already under way took this one in: its currency is the one to ask in.
    const TrayReportingScope scope = co_await TrayReportingScope::settled(stripe);
    if (!revenueCat) {
        co_return false;
    }
    co_await revenueCat->refresh(account, scope.period, scope.currency, forced,
                                 QDateTime::currentDateTimeUtc());
    co_return !revenueCat.isNull();
}

VembaKrolt_AppApp::~VembaKrolt_AppApp() {
    if (ProductAnalytics::shared() == analytics_.get()) {
        ProductAnalytics::setShared(nullptr);
    }
    if (ProviderFailureDiagnosticsStore::shared() == diagnostics_) {
        ProviderFailureDiagnosticsStore::setShared(nullptr);
    }
}

// The collaborators of both launch profiles. A UI-test launch gets isolated ones: its own
// keyring service and preferences suite (emptied now), its own folder, no archive, no analytics,
// no backend, no refresh loop; it never opens the user's preferences.
void VembaKrolt_AppApp::buildCollaborators() {
    const bool uiTest = launch_.isUITestLaunch();
    if (uiTest) {
        // Every preference of the surface lives in its own suite; the Stripe registry of the
        // surface has a store of its own, so it outlasts the suite's reset.
        defaults_ = UITestDefaults::store();
        if (!UITestDefaults::reset()) {
            qFatal("Unable to create the UI test preferences suite.");
        }
    } else {
        defaults_ = UserDefaults::standard();
        // The widgets' suite lives as long as the application, as the standard store does: a
        // snapshot another process's lock holds back is tried again until it is written, and
        // written at the end.
        widgetSnapshots_ = std::make_unique<VembaKroltWidgetSnapshotStore>(
            VembaKroltWidgetSnapshotStore::appGroup());
        analytics_ =
            std::make_unique<ProductAnalytics>(AppInfo::main(), *http_, *defaults_, *clock_);
        analytics_->configure();
        ProductAnalytics::setShared(analytics_.get());
        backendClient_ =
            BackendRuntime::makeClient({makeHttpClient(), std::make_shared<SecretServiceKeychain>(),
                                        KeychainWorker::shared(), std::make_shared<SystemClock>()});
        BackendRuntime::installClient(backendClient_);
    }

    // Alerts, diagnostics and the login item, on the preferences (and, for a UI-test launch, the
    // folder) of this launch.
    makePurchaseNotifier();
    diagnostics_ = new ProviderFailureDiagnosticsStore(*defaults_, *clock_, backendClient_.get());
    diagnostics_->setParent(this);
    if (uiTest) {
        uiTestFolder_ = std::make_unique<QTemporaryDir>(
            QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
                .filePath(QStringLiteral("vembakrolt-ui-test-XXXXXX")));
        if (!uiTestFolder_->isValid()) {
            qFatal("Unable to create the UI test folder.");
        }
        loginItem_ = std::make_shared<XdgAutostartLoginItem>(
            uiTestFolder_->filePath(QStringLiteral("autostart")),
            QCoreApplication::applicationFilePath());
    } else {
        loginItem_ = std::make_shared<XdgAutostartLoginItem>();
        ProviderFailureDiagnosticsStore::setShared(diagnostics_);
        // Preferences found damaged on opening were set aside and started again empty (the
        // Stripe registry comes back from the keyring when the model loads): the diagnostics
        // keep a note.
        noteResetPreferences(
            *diagnostics_,
            {defaults_, UserDefaults::suite(QString::fromLatin1(UserDefaults::appGroupSuiteName))});
        shareUpdatePolicyServices();
    }
    buildAccountSession();
    buildModels(uiTest);
    if (!uiTest) {
        buildRefreshCoordinator();
    }
}

// The two models, on this launch's keyring service, preferences and archive.
void VembaKrolt_AppApp::buildModels(bool uiTest) {
    // Only a normal launch keeps its reports; the surface's models restore and save nothing.
    const std::optional<EncryptedReportingArchive> archive =
        uiTest ? std::nullopt
               : std::optional(EncryptedReportingArchive(
                     std::nullopt, ReportingArchiveKeyStore::standard(keychain_)));
    // The surface's failures and purchases are its own business: nothing is recorded or
    // announced for them.
    ProviderFailureDiagnosticsStore* modelDiagnostics = uiTest ? nullptr : diagnostics_;
    PurchaseSoundNotifier* modelNotifier = uiTest ? nullptr : purchaseNotifier_;

    const QString service = QString::fromLatin1(uiTest ? uiTestService : stripeService);
    const KeychainStripeTestKeyStore legacy(
        keychain_, service,
        uiTest ? QStringLiteral("stripe.legacy")
               : QString(KeychainStripeAccountsStore::legacyKeyAccount));
    StripeSandboxDashboardModel::Collaborators stripe{
        .store = legacy,
        .balanceHistoryStore =
            uiTest
                ? KeychainStripeBalanceHistoryStore(
                      keychain_, service, QString(KeychainStripeBalanceHistoryStore::legacyAccount))
                : KeychainStripeBalanceHistoryStore::legacyStore(keychain_),
        .accountsStore =
            uiTest ? KeychainStripeAccountsStore(keychain_, service, legacy,
                                                 preference::stripeConnectedAccountsUITest.key(),
                                                 UITestDefaults::registryStore())
                   : KeychainStripeAccountsStore::applicationStore(keychain_, defaults_),
        .preferences = defaults_,
        .standardDefaults = defaults_,
        .modePolicy = ProviderModePolicy::current(),
        .keychain = keychain_,
        .keychainWorker = KeychainWorker::shared(),
        .session = http_,
        .clientOptions = {},
        .reportingArchive = archive,
        .clock = clock_,
        .diagnostics = modelDiagnostics,
        .purchaseNotifier = modelNotifier,
    };
    stripeModel_ = new StripeSandboxDashboardModel(std::move(stripe), this);

    const KeychainRevenueCatTokenStore tokens = RevenueCatReportingModel::tokenStoreFor(
        keychain_, KeychainWorker::shared(),
        uiTest ? RevenueCatReportingModel::Launch::uiTest
               : RevenueCatReportingModel::Launch::application);
    RevenueCatReportingModel::Collaborators revenueCat(RevenueCatReportingClient(http_), tokens);
    RevenueCatOAuthService::Options oauth;
    oauth.applicationWindow = [this]() -> QObject* {
        return handOffWindow(dashboardWindow_, false);
    };
    revenueCat.oauthService =
        std::make_shared<RevenueCatOAuthService>(tokens, router_, openInBrowser, clock_, oauth);
    revenueCat.preferences = defaults_;
    revenueCat.modePolicy = ProviderModePolicy::current();
    revenueCat.reportingArchive = archive;
    if (uiTest) {
        revenueCat.initialPeriod = StripeReportingPeriod::thisMonth;
        revenueCat.initialCurrency = QStringLiteral("USD");
    } else {
        const TrayReportingScope scope = TrayReportingScope::of(*stripeModel_);
        revenueCat.initialPeriod = scope.period;
        revenueCat.initialCurrency = scope.currency;
    }
    revenueCat.clock = clock_;
    revenueCat.standardDefaults = defaults_;
    revenueCat.purchaseNotifier = modelNotifier;
    revenueCat.diagnostics = modelDiagnostics;
    revenueCatModel_ = new RevenueCatReportingModel(std::move(revenueCat), this);
}

// The version policy's collaborators: the preferences, the backend, the installed version, and
// the notification centre and chime of the update notice.
void VembaKrolt_AppApp::shareUpdatePolicyServices() {
    AppUpdatePolicyStore::Services updateServices;
    updateServices.defaults = defaults_;
    updateServices.backendClient = [client = backendClient_] { return client.get(); };
    updateServices.installedVersion =
        AppInfo::main().value(QString::fromLatin1(AppInfo::shortVersionKey));
    updateServices.notificationCenter = notifications_.get();
    QPointer<PurchaseSoundNotifier> notifier = purchaseNotifier_;
    updateServices.notificationAuthorizationIsAvailable = [notifier]() -> QCoro::Task<bool> {
        if (!notifier) {
            co_return false;
        }
        co_return co_await notifier->notificationAuthorizationIsAvailable();
    };
    updateServices.playNotificationSound = [notifier] {
        if (notifier) {
            notifier->playNotificationSound();
        }
    };
    AppUpdatePolicyStore::setSharedServices(std::move(updateServices));
}

// The one session store. A UI-test launch's is isolated: no backend client, nothing restored or
// signed in, nothing erased. The application's reports to analytics and erases through "Forget
// this computer".
void VembaKrolt_AppApp::buildAccountSession() {
    AccountSessionStore::Collaborators account;
    if (launch_.isUITestLaunch()) {
        accountSession_ = new AccountSessionStore(true, std::move(account), this);
        return;
    }
    ProductAnalytics* analytics = analytics_.get();
    account.analytics.identify = [analytics](const QUuid& id) { analytics->identify(id); };
    account.analytics.resetIdentity = [analytics] { analytics->resetIdentity(); };
    account.analytics.noteAccountCreated = [analytics] { analytics->noteAccountCreated(); };
    // The same erase as "Forget this computer": the running models let go of what they hold.
    account.eraseLocalData = [this]() -> QCoro::Task<bool> { return forgetThisComputer(); };
    // The backend client keeps its session item in the system keychain; a deleted account's item
    // is removed from there.
    account.sessionKeychain = keychain_;
    account.keychainWorker = KeychainWorker::shared();
    account.backendClient = backendClient_;
    account.webSignIn.router = router_;
    account.webSignIn.openBrowser = openInBrowser;
    account.webSignIn.presentationWindow = [this]() -> QObject* {
        return handOffWindow(dashboardWindow_, true);
    };
    accountSession_ = new AccountSessionStore(false, std::move(account), this);
}

// The coordinator of the scheduled and system-triggered refreshes, on the desktop's events.
void VembaKrolt_AppApp::buildRefreshCoordinator() {
    refreshEvents_ = new DesktopRefreshEvents(clock_, SystemLog(QStringLiteral("refresh")),
                                              QDBusConnection::systemBus(), this);
    coordinator_ = new ReportingRefreshCoordinator(
        refreshEvents_, 30, [] { return 60.0; },
        [this](ReportingRefreshCoordinator::Trigger trigger) {
            if (stripeModel_ && revenueCatModel_) {
                handleSystemRefreshTrigger(trigger, *stripeModel_, *revenueCatModel_,
                                           revenueCatSession_, &AppUpdatePolicyStore::shared(), {},
                                           purchaseNotifier_);
            }
        },
        {}, {}, {}, this);
    coordinator_->setLog(SystemLog(QStringLiteral("refresh")));
}

void VembaKrolt_AppApp::showTrayItem() {
    auto* notifierItem = new StatusNotifierItem(QDBusConnection::sessionBus(),
                                                QStringLiteral("vembakrolt"), guessPanelLook);
    notifierItem->setIconThemePath(trayIconThemePath());
    auto* trayItem = new TrayItemSwitch(
        notifierItem,
        [](QObject* parent) -> TrayItem* {
            return TraySystemIconItem::available() ? new TraySystemIconItem(parent) : nullptr;
        },
        [](QObject* parent) -> TrayItem* { return new TrayDockedFigure(guessPanelLook, parent); },
        this);
    trayItem_ = trayItem;
    trayItem_->setMenu(trayMenu());
    // With no panel or tray to show the item, a start would show nothing at all: the dashboard
    // opens instead (unless a window is up already), and the item follows when a tray appears.
    if (!launch_.isUITestLaunch()) {
        connect(trayItem, &TrayItemSwitch::hostMissing, this, [this] {
            const QWidgetList windows = QApplication::topLevelWidgets();
            if (std::none_of(windows.cbegin(), windows.cend(), [](const QWidget* window) {
                    return window->isVisible() && !window->isMinimized() &&
                           !(window->windowFlags() & Qt::Popup);
                })) {
                showDashboard();
            }
        });
    }
    statusLabel_ = new MenuBarStatusLabel(trayItem_, stripeModel_, revenueCatModel_,
                                          revenueCatSession_, defaults_, trayIcon(), this);
    trayItem_->show();
    connect(trayItem_, &TrayItem::activated, this, [this](std::optional<QPoint> position) {
        if (!popoverPanel_) {
            // A "--ui-test-surface" launch shows its surface (the popover beside the setup
            // guide) from the tray as well; every other launch the popover.
            const bool surface = launch_.showsUITestSurface;
            popoverPanel_ =
                new TrayPopoverPanel([this, surface](QWidget* panel, std::function<void()> close) {
                    return surface ? makeUITestSurface(panel, std::move(close))
                                   : makePopoverView(panel, std::move(close));
                });
        }
        popoverPanel_->toggleAt(position);
    });
    statusLabel_->runFirstAppearance();
}

// The tray's total waits until both providers are known as connected or not. The label's first
// appearance reads the Stripe accounts and refreshes them before it turns to RevenueCat; reading
// the RevenueCat grant beside them instead lets a cached total show as soon as the Stripe
// accounts are read, not only once their refresh is over.
//
// RevenueCat's figures are asked for in the tray's currency, which is Stripe's: until Stripe's
// accounts and their saved report are read it is only a stand-in ("USD"), and a first round asked
// in it would spend the minute's chart budget on figures never shown. So the figures wait for
// the Stripe reads; when the saved report names no currency they are left to the label, which
// asks for them once its Stripe refresh has read the sales. The label's own RevenueCat refresh
// otherwise finds this one running or fresh and adds nothing.
QCoro::Task<> VembaKrolt_AppApp::readRevenueCatBesideStripe() {
    QPointer<StripeSandboxDashboardModel> stripe = stripeModel_;
    QPointer<RevenueCatReportingModel> revenueCat = revenueCatModel_;
    const std::shared_ptr<RevenueCatAccountSession> account = revenueCatSession_;
    if (!stripe || !revenueCat) {
        co_return;
    }
    QCoro::Task<> grant =
        revenueCat->loadConnectionStatus(account, QDateTime::currentDateTimeUtc());
    co_await std::move(grant);
    if (!stripe || !revenueCat) {
        co_return;
    }
    co_await stripe->loadConnectionStatus();
    if (!stripe || !revenueCat || !revenueCat->isConnected()) {
        co_return;
    }
    const bool currencyKnown =
        !stripe->isConnected() ||
        !StripeDashboardFigures::includedLiveReportingCurrencies(stripe->state()).empty();
    if (!currencyKnown) {
        co_return;
    }
    const TrayReportingScope scope = TrayReportingScope::of(*stripe);
    co_await revenueCat->refresh(account, scope.period, scope.currency, false,
                                 QDateTime::currentDateTimeUtc());
}

std::vector<TrayItem::MenuEntry> VembaKrolt_AppApp::trayMenu() {
    return {
        {uiText("Open dashboard"),
         [this] {
             QWidget* window = makeDashboardWindow();
             if (auto* view = window->findChild<ui::MainDashboardWindowView*>()) {
                 view->reloadPreferences();
             }
             window->show();
             window->raise();
             window->activateWindow();
         }},
        {uiText("Refresh"), [this] { refreshFromTray(); }},
        {uiText("Settings\u2026"), [this] { openSettings(); }},
        {QString(), {}},
        {uiText("Quit"), [] { QApplication::quit(); }},
    };
}

// What the popover's refresh does: Stripe when connected, then the RevenueCat report for the tray
// period and currency and its activity feed, all as asked by the user.
QCoro::Task<> VembaKrolt_AppApp::refreshFromTray() {
    QPointer<RevenueCatReportingModel> revenueCat = revenueCatModel_;
    const std::shared_ptr<RevenueCatAccountSession> account = revenueCatSession_;
    if (!co_await refreshStripeThenReport(PurchaseRefreshOrigin::manual, true) || !revenueCat) {
        co_return;
    }
    co_await revenueCat->refreshActivities(account, true, PurchaseRefreshOrigin::manual,
                                           QDateTime::currentDateTimeUtc());
}

QWidget* VembaKrolt_AppApp::makeDashboardWindow() {
    if (dashboardWindow_) {
        return dashboardWindow_;
    }
    ui::MainDashboardWindowView::Collaborators c;
    c.stripeModel = stripeModel_;
    c.revenueCatModel = revenueCatModel_;
    c.account = revenueCatSession_;
    c.defaults = defaults_;
    c.isUITestSurface = launch_.isUITestLaunch();
    // A UI-test launch neither fetches nor shows the version policy.
    c.updatePolicy = launch_.isUITestLaunch() ? nullptr : &AppUpdatePolicyStore::shared();
    c.analytics = launch_.isUITestLaunch() ? nullptr : analytics_.get();
    QPointer<AccountSessionStore> account = accountSession_;
    c.analyticsUserID = [account]() -> std::optional<QString> {
        if (!account || !account->analyticsUserID()) {
            return std::nullopt;
        }
        return account->analyticsUserID()->toString(QUuid::WithoutBraces);
    };
    c.accountStore = accountSession_;
    c.quit = [] { QApplication::quit(); };
    // The section pages, on the same collaborators (the isolated ones on the UI-test surface,
    // which has no purchase notifier and so shows no purchase-alert switch).
    ui::DashboardSectionServices sections;
    sections.stripeModel = stripeModel_;
    sections.revenueCatModel = revenueCatModel_;
    sections.account = revenueCatSession_;
    sections.accountStore = accountSession_;
    sections.defaults = defaults_;
    sections.purchaseNotifier = purchaseNotifier_;
    sections.integrationTracker =
        ui::productAnalyticsTracker(launch_.isUITestLaunch() ? nullptr : analytics_.get());
    c.sectionFactory = ui::dashboardSectionFactory(std::move(sections));
    c.openSettings = [this] { openSettings(); };
    c.onboardingFactory = [this](std::function<void()> finish) {
        return makeOnboarding(std::move(finish));
    };
    auto* view = new ui::MainDashboardWindowView(std::move(c));
    dashboardWindow_ = windowAround(view, QStringLiteral("VembaKrolt"),
                                    QStringLiteral("main-dashboard"), QSize(1040, 720));
    // Above the content: why nothing loads while no keyring answers.
    auto* banner = new QLabel(MenuBarStatusLabel::keyringUnavailableText(), dashboardWindow_);
    banner->setObjectName(QStringLiteral("dashboard.keyringUnavailable"));
    banner->setAccessibleName(banner->text());
    banner->setTextFormat(Qt::PlainText);
    banner->setWordWrap(true);
    banner->setContentsMargins(16, 10, 16, 10);
    banner->setVisible(keyringUnavailable_);
    if (auto* layout = qobject_cast<QVBoxLayout*>(dashboardWindow_->layout())) {
        layout->insertWidget(0, banner);
    }
    keyringBanner_ = banner;
    return dashboardWindow_;
}

void VembaKrolt_AppApp::showDashboard() {
    // The one dashboard window, brought forward at the section the popover stored.
    QWidget* window = makeDashboardWindow();
    if (auto* view = window->findChild<ui::MainDashboardWindowView*>()) {
        view->reloadPreferences();
    }
    if (window->isMinimized()) {
        window->showNormal();
    } else {
        window->show();
    }
    window->raise();
    window->activateWindow();
}

QWidget* VembaKrolt_AppApp::makeUITestWindow() {
    const bool dashboard = launch_.showsUITestDashboard;
    const QString title =
        dashboard ? QStringLiteral("UI Test Dashboard") : QStringLiteral("UI Test Surface");
    QWidget* content = nullptr;
    if (dashboard) {
        QWidget* window = makeDashboardWindow();
        window->setObjectName(title);
        window->setWindowTitle(title);
        window->resize(1040, 740);
        window->setMinimumSize(960, 650);
        return window;
    }
    content = makeUITestSurface(nullptr, {});
    return windowAround(content, title, title, QSize(1480, 820));
}

QWidget* VembaKrolt_AppApp::makeUITestSurface(QWidget* parent, std::function<void()> closePanel) {
    auto* content = new QWidget(parent);
    content->setObjectName(QStringLiteral("uiTestSurface"));
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(24);
    row->addWidget(makePopoverView(content, std::move(closePanel)), 0, Qt::AlignTop);
    // The guide's finish button changes no window and opens nothing.
    QWidget* onboarding = makeOnboarding({});
    onboarding->setParent(content);
    onboarding->setMinimumSize(680, 700);
    row->addWidget(onboarding, 1);
    content->resize(1480, 820);
    return content;
}

QWidget* VembaKrolt_AppApp::makePopoverView(QWidget* parent, std::function<void()> closePanel) {
    const bool uiTest = launch_.isUITestLaunch();
    ui::MenuBarPopoverView::Collaborators c;
    c.stripeModel = stripeModel_;
    c.revenueCatModel = revenueCatModel_;
    c.accountStore = accountSession_;
    c.account = revenueCatSession_;
    c.defaults = defaults_;
    c.isUITestSurface = uiTest;
    // A UI-test launch neither fetches nor shows the version policy, and reports nothing.
    c.updatePolicy = uiTest ? nullptr : &AppUpdatePolicyStore::shared();
    c.analytics = uiTest ? nullptr : analytics_.get();
    c.keychain = keychain_;
    c.keychainWorker = KeychainWorker::shared();
    c.showDashboard = [this] { showDashboard(); };
    c.openSettings = [this] { openSettings(); };
    c.quit = [] { QApplication::quit(); };
    c.closePanel = std::move(closePanel);
    std::shared_ptr<UserDefaults> pickerDefaults = defaults_;
    c.embeds.insightsSourcePicker = [pickerDefaults](QWidget* host) -> QWidget* {
        return new ui::InsightsSourcePicker(pickerDefaults, host);
    };
    if (purchaseNotifier_ != nullptr) {
        PurchaseSoundNotifier* notifier = purchaseNotifier_;
        std::shared_ptr<UserDefaults> defaults = defaults_;
        c.embeds.purchaseSoundButton = [notifier, defaults](QWidget* host) -> QWidget* {
            return new ui::PurchaseSoundButton(*notifier, defaults, host);
        };
    }
    return new ui::MenuBarPopoverView(std::move(c), parent);
}

// The desktop notifications, the chime and the purchase notifier over them, on the preferences
// of this launch (the user's, or the UI-test surface's own).
void VembaKrolt_AppApp::makePurchaseNotifier() {
    notifications_ = std::make_unique<DBusNotificationCenter>();
    sound_ = std::make_unique<ProcessSoundPlayer>();
    notificationSettings_ = std::make_unique<NotificationSettingsLauncher>();
    PurchaseSoundNotifier::Services notifierServices;
    notifierServices.notificationCenter = notifications_.get();
    notifierServices.soundPlayer = sound_.get();
    notifierServices.settingsLauncher = notificationSettings_.get();
    notifierServices.standardDefaults = defaults_;
    purchaseNotifier_ = new PurchaseSoundNotifier(std::move(notifierServices), this);
}

bool VembaKrolt_AppApp::publishSnapshot() {
    if (launch_.isUITestLaunch() || !stripeModel_ || !revenueCatModel_) {
        return false;
    }
    if (snapshotHeldAfterErase_) {
        // Empty figures after an erase are no news for the widgets: they keep showing nothing
        // until a model has figures again.
        if (!stripeModel_->lastUpdated() && !revenueCatModel_->lastUpdated()) {
            return false;
        }
        snapshotHeldAfterErase_ = false;
    }
    if (!widgetSnapshots_) {
        return false;
    }
    return WidgetSnapshotPublisher::publish(
        *stripeModel_, *revenueCatModel_, *widgetSnapshots_,
        [] { WidgetHostReloadRequest::send(WidgetHostChannel::serverName()); }, *clock_,
        QApplication::arguments());
}

void VembaKrolt_AppApp::publishSnapshotOnChanges() {
    if (launch_.isUITestLaunch()) {
        return;
    }
    // Due at once: the first snapshot of the launch goes out as soon as the publisher accepts the
    // figures (both providers known), whether or not anything moves after that.
    snapshotDue_ = true;
    new ui::ReportingModelWatch(
        stripeModel_, revenueCatModel_, {},
        [this](const ui::ReportingModelChanges& moved) {
            if (moved.figures) {
                snapshotDue_ = true;
            }
            if (snapshotDue_ && publishSnapshot()) {
                snapshotDue_ = false;
            }
        },
        this);
}

QCoro::Task<> VembaKrolt_AppApp::checkKeyring() {
    const auto secretService = std::dynamic_pointer_cast<SecretServiceKeychain>(keychain_);
    if (!secretService) {
        co_return;
    }
    const QPointer<VembaKrolt_AppApp> self(this);
    // The future is named before it is awaited: GCC 12 can destroy a temporary of a co_await
    // expression twice, and this lambda's copy of the keychain would then drop a reference it
    // does not own.
    QFuture<bool> probe =
        KeychainWorker::shared()->start([secretService] { return secretService->reachService(); });
    const bool available = co_await probe;
    if (self) {
        applyKeyringAvailability(available);
    }
}

void VembaKrolt_AppApp::applyKeyringAvailability(bool available) {
    const bool wasUnavailable = std::exchange(keyringUnavailable_, !available);
    if (statusLabel_ != nullptr) {
        statusLabel_->setKeyringUnavailable(!available);
    }
    if (keyringBanner_) {
        keyringBanner_->setVisible(!available);
    }
    if (!available) {
        // The tray says why it shows no figure; the launch goes on to the window, which says so
        // as well.
        finishLaunching();
        if (!wasUnavailable) {
            SystemLog(QStringLiteral("keychain"))
                .write(SystemLogLevel::warning, QStringLiteral("no Secret Service on the bus"));
        }
        keyringRetry_.start();
        return;
    }
    keyringRetry_.stop();
    if (wasUnavailable && stripeModel_ != nullptr) {
        // The keys can be read now: what waited for them starts over.
        if (statusLabel_ != nullptr) {
            statusLabel_->runFirstAppearance();
        } else {
            stripeModel_->loadConnectionStatus();
        }
    }
}

void VembaKrolt_AppApp::start() {
    // The desktop's light or dark appearance, before the first window is built.
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        ui::followDesktopAppearance(*application, this);
    }
    showTrayItem();
    keyringRetry_.setSingleShot(true);
    keyringRetry_.setInterval(std::chrono::minutes(1));
    connect(&keyringRetry_, &QTimer::timeout, this, [this] { checkKeyring(); });
    publishSnapshotOnChanges();
    finishLaunchingAfterTrayFigure();
}

void VembaKrolt_AppApp::finishLaunchingAfterTrayFigure() {
    // The tray's figure comes from the saved report and needs only the two connection states;
    // the dashboard window takes longer to build than all of that. Built first, it would keep
    // the figure off the panel, so the launch finishes in the turn after the label has drawn it.
    // A keyring that does not answer, or a read that never ends, must not keep the window away
    // either: the ceiling finishes the launch regardless.
    constexpr int ceilingMs = 3000;
    auto* gate = new QObject(this);
    launchGate_ = gate;
    const auto check = [this] {
        if (stripeModel_->hasLoadedConnectionStatus() &&
            revenueCatModel_->hasLoadedConnectionStatus()) {
            finishLaunching();
        }
    };
    connect(stripeModel_, &StripeSandboxDashboardModel::changed, gate, check);
    connect(revenueCatModel_, &RevenueCatReportingModel::changed, gate, check);
    QTimer::singleShot(ceilingMs, gate, [this] { finishLaunching(); });
    check();
}

void VembaKrolt_AppApp::finishLaunching() {
    if (std::exchange(launchFinishing_, true)) {
        return;
    }
    if (launchGate_) {
        launchGate_->deleteLater();
    }
    // The label hands the figure over in this same turn, but the panel still has to read it back
    // over the bus (or, for a docked figure, have us paint it), and the main thread answers that
    // only between events: building the window at once would hold the figure off the panel for
    // as long as the build takes. The window waits the moment that round trip needs.
    constexpr int figureRoundTripMs = 300;
    QTimer::singleShot(figureRoundTripMs, this, [this] {
        MenuBarApplicationDelegate::LaunchSteps steps;
        std::shared_ptr<UserDefaults> defaults = defaults_;
        steps.applyIconTheme = [defaults] { ui::applySavedPreference(*defaults); };
        if (coordinator_ != nullptr) {
            ReportingRefreshCoordinator* coordinator = coordinator_;
            steps.startRefreshCoordinator = [coordinator] { coordinator->start(); };
        }
        if (!launch_.isUITestLaunch()) {
            steps.startVersionPolicyPolling = [] {
                AppUpdatePolicyStore::shared().startMinutePolling();
            };
            // Every normal launch opens the dashboard: on its setup guide the first time,
            // on the figures once the setup is done. Its activation is the launch's first
            // refresh trigger.
            steps.makeInitialMainWindow = [this] { return makeDashboardWindow(); };
        } else {
            steps.makeUITestWindow = [this] { return makeUITestWindow(); };
        }
        delegate_->applicationDidFinishLaunching(steps);
        launchFinished_ = true;
        open(std::exchange(pendingUrls_, {}));
    });
}

void VembaKrolt_AppApp::open(const QList<QByteArray>& encodedUrls) {
    if (!launchFinished_) {
        // A link that started the program opens its window over the first dashboard window,
        // not under it.
        pendingUrls_.append(encodedUrls);
        return;
    }
    for (const QByteArray& url : encodedUrls) {
        router_->route(QByteArrayView(url));
    }
}

}  // namespace vk
