#pragma once

#include "ui/settings/NotificationPermissionSwitch.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>

class QCheckBox;

namespace vk {
class PurchaseSoundNotifier;
class UserDefaults;
}  // namespace vk

namespace vk::ui {

// "Notify me when an update is available", bound to "notifications.appUpdatesEnabled". Turning
// it on asks for notification permission and proves it with the test banner and the chime; the
// switch stays off until permission is there. When notifications cannot be shown, or their sound
// is off, an alert explains how to allow them.
class AppUpdateNotificationToggle final : public QWidget {
    Q_OBJECT
public:
    static constexpr auto alertIdentifier = "appUpdateNotifications.permissionAlert";

    // Fetches the version policy, which may post an update alert at once.
    using RefreshUpdatePolicy = std::function<QCoro::Task<>()>;

    AppUpdateNotificationToggle(PurchaseSoundNotifier& notifier,
                                std::shared_ptr<UserDefaults> defaults,
                                const QString& accessibilityIdentifier,
                                RefreshUpdatePolicy refreshUpdatePolicy, QWidget* parent = nullptr);

    QCheckBox* toggle() const { return toggle_; }
    bool isEnabled() const;
    // Whether the permission alert is up.
    bool notificationPermissionUnavailable() const { return permissionAlert() != nullptr; }
    QMessageBox* permissionAlert() const { return switch_->permissionAlert(); }

Q_SIGNALS:
    // A switch-on has run all of its steps (tests wait for it).
    void flowFinished();

protected:
    // The same preference has a switch in the settings and in the setup guide: each shows what
    // is stored when it comes on screen.
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<> turnOn();

    QPointer<PurchaseSoundNotifier> notifier_;
    std::shared_ptr<UserDefaults> defaults_;
    RefreshUpdatePolicy refreshUpdatePolicy_;
    QCheckBox* toggle_;
    NotificationPermissionSwitch* switch_;
};

}  // namespace vk::ui
