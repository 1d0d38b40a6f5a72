#include "app/MenuBarApplicationDelegate.h"

#include "account/AccountSessionStore.h"
#include "backend/BackendRuntime.h"
#include "platform/NotificationCenter.h"
#include "ui/account/AuthCallbackWindows.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <utility>

namespace vk {

namespace {

constexpr auto downloadUrlKey = "appUpdateDownloadURL";

void centre(QWidget* window) {
    const QScreen* screen =
        window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

}  // namespace

MenuBarApplicationDelegate::MenuBarApplicationDelegate(AccountSessionStore* accountSessionStore,
                                                       NotificationCenter* notificationCenter,
                                                       UrlOpener openUrl,
                                                       DashboardPresenter showDashboard,
                                                       QObject* parent)
    : QObject(parent),
      accountSessionStore_(accountSessionStore),
      notificationCenter_(notificationCenter),
      openUrl_(std::move(openUrl)),
      showDashboard_(std::move(showDashboard)),
      callbackWindows_(new ui::AuthCallbackWindows(this)),
      activationPolicy_(
          [] {
              for (QWidget* window : QApplication::topLevelWidgets()) {
                  if (isMainCapable(window)) {
                      return true;
                  }
              }
              return false;
          },
          [this](int delayMs, std::function<void()> check) {
              QTimer::singleShot(delayMs, this, std::move(check));
          }) {
    callbackWindows_->setBeforePresenting(
        [this] { activationPolicy_.setPolicy(ActivationPolicy::Policy::regular); });
}

MenuBarApplicationDelegate::~MenuBarApplicationDelegate() = default;

bool MenuBarApplicationDelegate::isMainCapable(const QWidget* window) {
    if (window == nullptr || !window->isWindow() || !window->isVisible()) {
        return false;
    }
    const Qt::WindowType type = window->windowType();
    return type != Qt::Popup && type != Qt::ToolTip && type != Qt::Tool && type != Qt::SplashScreen;
}

QWidget* MenuBarApplicationDelegate::authCallbackWindow() const {
    return callbackWindows_->currentWindow();
}

void MenuBarApplicationDelegate::applicationDidFinishLaunching(const LaunchSteps& steps) {
    // The icon only shows on windows, and drawing it means loading and rendering its picture:
    // it waits for the first window (the event filter below runs it as that window is shown).
    pendingIconTheme_ = steps.applyIconTheme;
    if (steps.startRefreshCoordinator) {
        steps.startRefreshCoordinator();
    }
    if (notificationCenter_) {
        connect(notificationCenter_, &NotificationCenter::notificationActivated, this,
                &MenuBarApplicationDelegate::handleNotification);
    }
    if (steps.startVersionPolicyPolling) {
        steps.startVersionPolicyPolling();
    }
    activationPolicy_.setPolicy(ActivationPolicy::Policy::regular);
    // Every object's events pass the filter; the application object needs to be no more than a
    // QCoreApplication for that (the tests run the delegate under one).
    QCoreApplication::instance()->installEventFilter(this);
    if (steps.makeInitialMainWindow) {
        initialMainWindow_ = steps.makeInitialMainWindow();
        present(initialMainWindow_);
    }
    if (steps.makeUITestWindow) {
        uiTestWindow_ = steps.makeUITestWindow();
        present(uiTestWindow_);
    }
}

void MenuBarApplicationDelegate::present(QWidget* window) {
    if (window == nullptr) {
        return;
    }
    window->show();
    centre(window);
    window->raise();
    window->activateWindow();
}

bool MenuBarApplicationDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow()) {
            if (event->type() == QEvent::Show && pendingIconTheme_) {
                // Before the window reaches the screen, so it opens with the icon.
                std::exchange(pendingIconTheme_, {})();
            }
            if (event->type() == QEvent::WindowActivate) {
                activationPolicy_.windowBecameActive(isMainCapable(widget));
            } else if (event->type() == QEvent::Hide && !widget->isVisible() &&
                       widget->windowType() != Qt::ToolTip) {
                activationPolicy_.windowClosed();
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

void MenuBarApplicationDelegate::open(const QList<QUrl>& urls) {
    for (const QUrl& url : urls) {
        if (accountSessionStore_) {
            if (BackendRuntime::isRecoveryURL(url) || BackendRuntime::isEmailVerificationURL(url)) {
                accountSessionStore_->handleAuthURL(url);
            } else if (BackendRuntime::isOAuthCallbackURL(url) &&
                       !BackendRuntime::isOAuthSessionActive()) {
                // Completes nothing unless this process started that sign-in: the client checks
                // the pending flow's state and verifier.
                BackendRuntime::handleAuthURL(url);
            }
        }
        if (BackendRuntime::isEmailVerificationURL(url)) {
            callbackWindows_->presentEmailVerified();
        } else if (BackendRuntime::isRecoveryURL(url) && accountSessionStore_) {
            callbackWindows_->presentPasswordRecovery(*accountSessionStore_);
        }
    }
}

void MenuBarApplicationDelegate::handleNotification(const NotificationResponse& response) {
    // Our notifications offer no action but the click on the notification itself.
    if (response.actionIdentifier !=
        QString::fromLatin1(NotificationResponse::defaultActionIdentifier)) {
        return;
    }
    if (const auto found = response.userInfo.constFind(QString::fromLatin1(downloadUrlKey));
        found != response.userInfo.constEnd()) {
        const QUrl url(*found, QUrl::StrictMode);
        // The scheme is compared exactly as written: "HTTPS:" is not what the policy promised.
        if (url.isValid() && found->startsWith(QLatin1String("https:")) && !url.host().isEmpty()) {
            if (openUrl_) {
                openUrl_(url);
            }
            return;
        }
    }
    // A purchase alert, the test banner, or an update notice whose link is not one we open: the
    // click brings the application forward, at its dashboard.
    if (showDashboard_) {
        showDashboard_();
    }
}

}  // namespace vk
