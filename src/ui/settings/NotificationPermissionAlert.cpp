/*
 * Builds the permission dialog, opens it without blocking and hands it to the caller.
 */
#include "ui/settings/NotificationPermissionAlert.h"

#include "reporting/PurchaseSoundNotifier.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace vk::ui {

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
    // Return opens the settings, while Escape or closing the window counts as "Not Now", which
    // only dismisses the dialog.
    alert->setDefaultButton(open);
    alert->setEscapeButton(notNow);
    // The dialog can outlive the notifier, so the click goes through a guarded pointer and does
    // nothing once the notifier is gone or if none was given.
    QPointer<PurchaseSoundNotifier> guarded = notifier;
    QObject::connect(open, &QPushButton::clicked, alert, [guarded] {
        if (guarded) {
            guarded->openNotificationSettings();
        }
    });
    // open() returns immediately, so the caller gets a live dialog. It is deleted on closing; hold
    // the result in a QPointer, as NotificationPermissionSwitch does.
    alert->open();
    return alert;
}

}  // namespace vk::ui
