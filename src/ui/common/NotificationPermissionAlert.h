#pragma once

#include <QString>

class QMessageBox;
class QWidget;

namespace vk {
class PurchaseSoundNotifier;
}

namespace vk::ui {

// Opens the desktop's notification settings through `notifier`; when no settings program of
// this desktop is found, says so in a window-modal message over `anchor`'s window (named
// "notificationSettings.unavailable") instead of doing nothing.
void openNotificationSettingsOrExplain(QWidget* anchor, PurchaseSoundNotifier* notifier);

// "Allow Notifications for VembaKrolt": how to allow notifications in the desktop's settings, with
// "Open Notification Settings" and "Not Now". Window-modal over `anchor`'s window, deleted when
// closed. `identifier` names it for tests; its buttons are "<identifier>.open" and
// "<identifier>.notNow".
QMessageBox* presentNotificationPermissionAlert(QWidget* anchor, const QString& identifier,
                                                const QString& message,
                                                PurchaseSoundNotifier* notifier);

}  // namespace vk::ui
