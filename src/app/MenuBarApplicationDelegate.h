#pragma once

#include "app/ActivationPolicy.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>

#include <QWidget>

namespace vk {

class AccountSessionStore;
class NotificationCenter;
struct NotificationResponse;

namespace ui {
class AuthCallbackWindows;
}

// Finishes the launch and then looks after the windows: it opens the first dashboard window of a
// normal launch (or the UI-test window), routes the account e-mail links to the session store and
// shows the matching callback window, answers a click on one of our notifications (the download
// link of an update notice opens in the browser; any other brings the dashboard forward, as a
// click on an application's notification brings that application forward), and keeps the
// activation policy in step with the windows that are open.
class MenuBarApplicationDelegate final : public QObject {
    Q_OBJECT

public:
    struct LaunchSteps {
        // Draws the saved application icon; run once, as the first window is shown (a launch
        // that shows none draws nothing).
        std::function<void()> applyIconTheme;
        std::function<void()> startRefreshCoordinator;
        std::function<void()> startVersionPolicyPolling;  // empty in a UI-test launch
        // Builds the first dashboard window of a normal launch; empty in a UI-test launch.
        std::function<QWidget*()> makeInitialMainWindow;
        // Builds the UI-test window, when this is a UI-test launch.
        std::function<QWidget*()> makeUITestWindow;
    };

    // Opens an https URL in the default browser (a test passes a recorder).
    using UrlOpener = std::function<void(const QUrl&)>;
    // Brings the one dashboard window forward, building it when it is not open.
    using DashboardPresenter = std::function<void()>;

    MenuBarApplicationDelegate(AccountSessionStore* accountSessionStore,
                               NotificationCenter* notificationCenter, UrlOpener openUrl,
                               DashboardPresenter showDashboard, QObject* parent = nullptr);
    ~MenuBarApplicationDelegate() override;

    void applicationDidFinishLaunching(const LaunchSteps& steps);

    // Links of the application's own scheme, in the order given.
    void open(const QList<QUrl>& urls);

    QWidget* initialMainWindow() const { return initialMainWindow_; }
    QWidget* uiTestWindow() const { return uiTestWindow_; }
    QWidget* authCallbackWindow() const;

    // Whether a window counts for the activation policy: a visible top-level window that is not a
    // popup (the popover) or a tool window.
    static bool isMainCapable(const QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void handleNotification(const NotificationResponse& response);
    void present(QWidget* window);

    QPointer<AccountSessionStore> accountSessionStore_;
    QPointer<NotificationCenter> notificationCenter_;
    UrlOpener openUrl_;
    DashboardPresenter showDashboard_;
    std::function<void()> pendingIconTheme_;
    ui::AuthCallbackWindows* callbackWindows_;
    QPointer<QWidget> initialMainWindow_;
    QPointer<QWidget> uiTestWindow_;
    ActivationPolicy activationPolicy_;
};

}  // namespace vk
