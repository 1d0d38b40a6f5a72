/*
 * Builds the message boxes that lead the user to the desktop's notification settings. The
 * permission alert's open button calls the settings opener, which puts up the second box when the
 * notifier reports that it opened nothing. Both boxes are shown with open(), which returns at
 * once, and delete themselves when closed.
 */
#include "ui/common/NotificationPermissionAlert.h"

#include "reporting/PurchaseSoundNotifier.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace vk::ui {

void openNotificationSettingsOrExplain(QWidget* anchor, PurchaseSoundNotifier* notifier) {
    // A null notifier ends here as silently as a successful opening; only a false result goes on
    // to the message.
    if (notifier == nullptr || notifier->openNotificationSettings()) {
        return;
    }
    auto* message = new QMessageBox(anchor->window());
    message->setObjectName(QStringLiteral("notificationSettings.unavailable"));
    message->setAttribute(Qt::WA_DeleteOnClose);
    message->setWindowModality(Qt::WindowModal);
    message->setIcon(QMessageBox::Information);
    message->setWindowTitle(QStringLiteral("No Notification Settings Found"));
    message->setTextFormat(Qt::PlainText);
    message->setText(QStringLiteral("No Notification Settings Found"));
    message->setInformativeText(
        QStringLiteral("VembaKrolt found no notification settings program for this desktop. Open "
                       "your desktop's settings and look for Notifications."));
    message->addButton(QMessageBox::Ok);
    message->open();
}

// The returned alert is already open and destroys itself on closing, so a caller that keeps the
// pointer needs a QPointer or must drop it by then.
QMessageBox* presentNotificationPermissionAlert(QWidget* anchor, const QString& identifier,
                                                const QString& message,
                                                PurchaseSoundNotifier* notifier) {
    const QString title = QStringLiteral("Allow Notifications for VembaKrolt");
    auto* alert = new QMessageBox(anchor->window());
    alert->setObjectName(identifier);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->setIcon(QMessageBox::Information);
    alert->setWindowTitle(title);
    alert->setTextFormat(Qt::PlainText);
    alert->setText(title);
    alert->setInformativeText(message);
    QPushButton* open =
        alert->addButton(QStringLiteral("Open Notification Settings"), QMessageBox::AcceptRole);
    open->setObjectName(identifier + QStringLiteral(".open"));
    QPushButton* notNow = alert->addButton(QStringLiteral("Not Now"), QMessageBox::RejectRole);
    notNow->setObjectName(identifier + QStringLiteral(".notNow"));
    alert->setDefaultButton(open);
    // Escape and the window's close button count as "Not Now", which has no handler and just
    // closes the alert.
    alert->setEscapeButton(notNow);
    // The click comes after this function has returned, so the notifier is held weakly: if it is
    // gone by then, the button only closes the alert.
    QPointer<PurchaseSoundNotifier> guarded = notifier;
    // The anchor's window outlives the alert, so the explanation has somewhere to show.
    QPointer<QWidget> window = anchor->window();
    QObject::connect(open, &QPushButton::clicked, alert, [guarded, window] {
        if (guarded && window) {
            openNotificationSettingsOrExplain(window, guarded);
        }
    });
    alert->open();
    return alert;
}

}  // namespace vk::ui
