#pragma once

#include <QString>

class QMessageBox;
class QWidget;

namespace vk {
class PurchaseSoundNotifier;
}

namespace vk::ui {

// "Allow Notifications for VembaKrolt": how to allow banners in the desktop's settings, with
// "Open Notification Settings" and "Not Now". Window-modal over `anchor`'s window, deleted when
// closed. `identifier` names it for tests; its buttons are "<identifier>.open" and
// "<identifier>.notNow".
QMessageBox* presentNotificationPermissionAlert(QWidget* anchor, const QString& identifier,
                                                const QString& message,
                                                PurchaseSoundNotifier* notifier);

}  // namespace vk::ui
