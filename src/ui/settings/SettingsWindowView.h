#pragma once

#include "platform/LoginItem.h"
#include "ui/common/UrlOpener.h"
#include "ui/settings/AppUpdateNotificationToggle.h"
#include "ui/settings/LocalDataSettingsView.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;

namespace vk {
class AccountSessionStore;
class ProviderFailureDiagnosticsStore;
class PurchaseSoundNotifier;
class RevenueCatReportingModel;
class StripeSandboxDashboardModel;
class UserDefaults;
}  // namespace vk

namespace vk::ui {

class SettingsForm;
class SymbolLabel;

// The settings window's content: five tabs (General, Notifications, Privacy, Legal,
// Diagnostics). The General tab holds the tray's reporting period, starting at login and the app
// icon; the others are views of their own, created fresh with the window.
class SettingsWindowView final : public QWidget {
    Q_OBJECT
public:
    static constexpr auto identifier = "settings.window";

    struct Collaborators {
        StripeSandboxDashboardModel* stripeModel = nullptr;
        RevenueCatReportingModel* revenueCatModel = nullptr;
        AccountSessionStore* account = nullptr;
        PurchaseSoundNotifier* notifier = nullptr;
        ProviderFailureDiagnosticsStore* diagnostics = nullptr;
        // The standard preferences (the UI-test suite on the UI-test surface).
        std::shared_ptr<UserDefaults> defaults;
        std::shared_ptr<LoginItem> loginItem;
        // Opens the desktop's startup applications; false when it has none we know.
        std::function<bool()> openStartupApplications;
        AppUpdateNotificationToggle::RefreshUpdatePolicy refreshUpdatePolicy;
        LocalDataSettingsView::Actions localData;
        UrlOpener openUrl;
    };

    explicit SettingsWindowView(Collaborators collaborators, QWidget* parent = nullptr);

    QTabWidget* tabs() const { return tabs_; }
    // What the launch-at-login switch shows: on while the item is enabled or waits for approval.
    bool launchAtLogin() const;
    void setLaunchAtLogin(bool on);
    void refreshLoginItemStatus();
    LoginItem::Status loginItemStatus() const { return loginItemStatus_; }
    const std::optional<QString>& loginItemError() const { return loginItemError_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildGeneralTab();
    void addTraySection(SettingsForm* form);
    void addStartupSection(SettingsForm* form);
    void showLoginItemState();
    void showPeriod();

    Collaborators c_;
    QTabWidget* tabs_;
    QComboBox* period_ = nullptr;
    QCheckBox* launchAtLogin_ = nullptr;
    QWidget* approvalRow_ = nullptr;
    QLabel* noStartupSettings_ = nullptr;
    SymbolLabel* errorRow_ = nullptr;
    LoginItem::Status loginItemStatus_ = LoginItem::Status::notRegistered;
    std::optional<QString> loginItemError_;
};

}  // namespace vk::ui
